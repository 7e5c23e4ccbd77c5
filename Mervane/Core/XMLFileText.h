// Reads an XML file that someone hands over into memory, refusing anything that is not a
// plain regular file of bounded size. Safe to call from any thread.
#ifndef MERVANE_CORE_XMLFILETEXT_H_
#define MERVANE_CORE_XMLFILETEXT_H_

#include <cstdint>
#include <vector>

// Larger files are refused, so the reader never allocates without bound.
constexpr uint64_t kMaxXmlFileSize = 16 * 1024 * 1024;

// Reads the regular file `path` (1 to kMaxXmlFileSize bytes) into `text`, followed by a
// zero byte. Returns false for a missing path, a directory, a device, a FIFO, an empty or
// too large file, or a failed read.
bool ReadXMLFileText(const char* path, std::vector<char>* text);

#endif  // MERVANE_CORE_XMLFILETEXT_H_
