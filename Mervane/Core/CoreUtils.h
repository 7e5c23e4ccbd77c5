// Small helpers of the core: bounded copies of slices into fixed fields, the media join
// datagram, the first MPEG frame in a buffer, and text, file, time and path helpers.
// Stateless; any thread may call them (isLocalAddressText once the address table exists).
#ifndef MERVANE_CORE_COREUTILS_H_
#define MERVANE_CORE_COREUTILS_H_

#include <cstdint>

#include "runtime/StrPtrLen.h"

class StringFormatter;

// Size of the join datagram: "nat_open" and a big-endian terminal id.
constexpr uint32_t kNatOpenSize = 12;

// Copies at most capacity - 1 bytes of slice and a terminating zero into dest;
// writes nothing when capacity is 0.
void copySlice(const StrPtrLen& slice, char* dest, uint32_t capacity);

// Points slice at a new heap copy of text (delete[] by the caller); a null text gives an
// empty slice and no copy.
void newSliceCopy(StrPtrLen* slice, const char* text);

// Writes the join datagram for *id into buffer; false unless size is kNatOpenSize.
// *id is left in network byte order.
bool buildNatOpen(char* buffer, uint32_t size, uint32_t* id);

// True, with the terminal id in host order, when buffer is a join datagram.
bool parseNatOpen(const char* buffer, uint32_t size, uint32_t* id);

// Offset of the first valid MPEG audio frame header, skipping ID3v2 tags; -1 when there
// is none in the first 204800 bytes.
int32_t findFirstAudioFrame(const uint8_t* buffer, uint32_t length);

// True when text is a dotted IPv4 address of this machine.
bool isLocalAddressText(const char* text);

// True when text ends with suffix, byte for byte when exact is set, else ignoring ASCII case.
bool endsWith(const char* text, const char* suffix, uint8_t exact);

// True when both slices are null or hold the same text ignoring ASCII case.
bool equalsIgnoreCase(const StrPtrLen& a, const StrPtrLen& b);

// Index of the first entry of table equal to text; -1 when none or text is null.
int32_t indexOfText(const char* text, const char* const* table, int32_t count);

// Keeps the first occurrence of every id in order, zero-fills the freed tail and stores
// the new count.
void removeDuplicateIds(uint32_t* ids, uint32_t* count);

// Replaces the formatter's contents with the whole file and a zero byte; returns the
// formatter's buffer, or null when the file cannot be opened or is empty.
char* readFileToFormatter(StringFormatter* formatter, const char* path);

// Writes text (without its zero) to a new file at path; true when every byte was written.
bool writeTextToFile(const char* text, const char* path);

// Local midnight of the day of *time (seconds since 1970), stored and returned.
int64_t startOfDay(int64_t* time);

// Seconds since local midnight of *time, stored and returned; -1 stays -1.
int64_t secondsOfDay(int64_t* time);

// Turns path into a slash-separated path without empty, "." and ".." segments, in place.
// False for a null or empty path.
bool normalizePath(char* path);

#endif  // MERVANE_CORE_COREUTILS_H_
