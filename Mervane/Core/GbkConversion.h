// Conversion of texts between the GBK code page of terminals and hosts and UTF-8, and a
// cleaner for GBK text shown in fixed-width columns. Stateless; any thread may call.
#ifndef MERVANE_CORE_GBKCONVERSION_H_
#define MERVANE_CORE_GBKCONVERSION_H_

#include <cstddef>

// Converts input from one code to another into output, which is zero-filled first.
// Returns 0 with a zero-terminated result; -1 when a code is unknown, the input is not
// valid in its code, or the result and its terminating zero do not fit (the part that
// fitted stays in output, still terminated).
int convertText(const char* fromCode, const char* toCode, const char* input,
                size_t inputLength, char* output, size_t outputCapacity);

// convertText from "utf-8" to "gbk".
int utf8ToGbk(const char* input, size_t inputLength, char* output, size_t outputCapacity);
// convertText from "gbk" to "utf-8".
int gbkToUtf8(const char* input, size_t inputLength, char* output, size_t outputCapacity);

// Copies GBK text for fixed-width display: control characters and lone lead bytes become
// zero bytes, and a blank after a single-byte character puts each double-byte character
// on an even input column. Returns 0, or -1 when a buffer is missing or output has no room.
int sanitizeGbkText(const char* input, size_t inputLength, char* output, size_t outputCapacity);

#endif  // MERVANE_CORE_GBKCONVERSION_H_
