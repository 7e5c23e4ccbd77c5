/*
 * Converts text between character codes through iconv, and cleans GBK text for fixed-width
 * display. utf8ToGbk and gbkToUtf8 both go through convertText. sanitizeGbkText works alone, byte
 * by byte.
 */
#include "Mervane/Core/GbkConversion.h"

#include <iconv.h>

#include <cstring>

namespace {

constexpr unsigned char kLeadByte = 0x80;
constexpr unsigned char kFirstPrintable = 32;

bool isLeadByte(char c) { return static_cast<unsigned char>(c) >= kLeadByte; }

}  // namespace

int convertText(const char* fromCode, const char* toCode, const char* input,
                size_t inputLength, char* output, size_t outputCapacity) {
  if (output == nullptr || outputCapacity == 0) return -1;
  std::memset(output, 0, outputCapacity);
  // A null input is accepted only as empty text: output then holds only zeros and the call returns
  // 0.
  if (input == nullptr) return inputLength == 0 ? 0 : -1;
  iconv_t conversion = iconv_open(toCode, fromCode);
  if (conversion == reinterpret_cast<iconv_t>(-1)) return -1;
  char* in = const_cast<char*>(input);
  size_t inLeft = inputLength;
  char* out = output;
  // The last byte stays zero, so a result that fills the buffer exactly is refused too.
  size_t outLeft = outputCapacity - 1;
  const size_t result = iconv(conversion, &in, &inLeft, &out, &outLeft);
  iconv_close(conversion);
  // iconv's count of irreversible conversions is dropped. An invalid sequence or a result that
  // overflows outLeft gives -1.
  return result == static_cast<size_t>(-1) ? -1 : 0;
}

int utf8ToGbk(const char* input, size_t inputLength, char* output, size_t outputCapacity) {
  return convertText("utf-8", "gbk", input, inputLength, output, outputCapacity);
}

int gbkToUtf8(const char* input, size_t inputLength, char* output, size_t outputCapacity) {
  return convertText("gbk", "utf-8", input, inputLength, output, outputCapacity);
}

int sanitizeGbkText(const char* input, size_t inputLength, char* output, size_t outputCapacity) {
  if (input == nullptr || output == nullptr || outputCapacity == 0) return -1;
  // Skipped bytes leave zeros behind, never stale memory.
  std::memset(output, 0, outputCapacity);
  size_t i = 0;
  size_t o = 0;
  while (i < inputLength && o < outputCapacity) {
    const char c = input[i];
    const bool roomForTwo = outputCapacity - o >= 2;
    // A byte of 0x80 or more takes the next byte with it as one character. The pair is copied only
    // when both input bytes exist and two output bytes remain.
    if (isLeadByte(c) && i + 1 < inputLength && roomForTwo) {
      output[o] = c;
      output[o + 1] = input[i + 1];
      i += 2;
      o += 2;
      continue;
    }
    // Control bytes, a lone lead byte at the end and anything meeting fewer than two free bytes
    // are not written, but o still advances, so a zero takes their place.
    if (!isLeadByte(c) && static_cast<unsigned char>(c) >= kFirstPrintable && roomForTwo) {
      output[o] = c;
      const size_t next = i + 1;
      // Example: "a" followed by a lead byte at input index 1 puts 'a' at 0, a blank at 1 and the
      // pair at 2 and 3.
      if (next < inputLength && isLeadByte(input[next]) && next % 2 == 1) {
        output[++o] = ' ';
      }
    }
    ++i;
    ++o;
  }
  output[o < outputCapacity ? o : outputCapacity - 1] = '\0';
  return 0;
}
