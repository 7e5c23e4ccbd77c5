// Parses arbitrary bytes as XML text, as the core does with files someone hands over:
// without a verifier, with one that refuses some names and values, and with an error
// buffer of exactly 500 bytes. A tree that parses must format to text that parses back
// into an equal tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Mervane/Core/TLXXmlHelper.h"
#include "Mervane/Core/XMLAttribute.h"
#include "Mervane/Core/XMLTag.h"
#include "Mervane/Core/XMLVerifier.h"
#include "runtime/StringParser.h"

namespace {

// Refuses every name or value of odd length, so each refusal path is reached.
class OddRefusingVerifier : public XMLVerifier {
 public:
  bool IsValidSubtag(const char*, const char* subtag) override { return Even(subtag); }
  bool IsValidAttributeName(const char*, const char* name) override { return Even(name); }
  bool IsValidAttributeValue(const char*, const char*, const char* value) override {
    return Even(value);
  }
  bool CanHaveValue(const char* tag) override { return Even(tag); }

 private:
  static bool Even(const char* text) { return std::strlen(text) % 2 == 0; }
};

bool Same(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

bool SameTree(XMLTag* a, XMLTag* b) {
  if (!Same(a->GetTagName(), b->GetTagName()) || !Same(a->GetValue(), b->GetValue())) return false;
  if (a->GetNumAttributes() != b->GetNumAttributes()) return false;
  for (uint32_t i = 0; i < a->GetNumAttributes(); ++i) {
    if (!Same(a->GetAttribute(i)->GetName(), b->GetAttribute(i)->GetName()) ||
        !Same(a->GetAttribute(i)->GetValue(), b->GetAttribute(i)->GetValue())) {
      return false;
    }
  }
  if (a->GetNumEmbeddedTags() != b->GetNumEmbeddedTags()) return false;
  for (uint32_t i = 0; i < a->GetNumEmbeddedTags(); ++i) {
    if (!SameTree(a->GetEmbeddedTag(i), b->GetEmbeddedTag(i))) return false;
  }
  return true;
}

// Parses `text` with an exact 500-byte error buffer, which must end up terminated.
bool ParseWithErrorBuffer(const std::string& text, XMLVerifier* verifier, XMLTag* tag) {
  std::string copy = text;
  StrPtrLen source(copy.data());
  StringParser parser(&source);
  std::unique_ptr<char[]> error(new char[XMLTag::kMinErrorBufferSize]);
  error[0] = '\0';
  const bool ok = tag->ParseTag(&parser, verifier, error.get(), XMLTag::kMinErrorBufferSize);
  if (strnlen(error.get(), XMLTag::kMinErrorBufferSize) == XMLTag::kMinErrorBufferSize) abort();
  return ok;
}

// The formatted tree must read back as the same tree.
void CheckRoundTrip(XMLTag* tree) {
  const std::string text = TLXXmlHelper::serializeXml(tree);
  XMLTag again;
  if (!TLXXmlHelper::parseXmlText(text.c_str(), &again) || !SameTree(tree, &again)) {
    std::fprintf(stderr, "round trip changed the tree; formatted text:\n%s\n", text.c_str());
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // up to the first zero

  XMLTag plain;
  if (TLXXmlHelper::parseXmlText(text.c_str(), &plain)) CheckRoundTrip(&plain);

  XMLTag withBuffer;
  if (ParseWithErrorBuffer(text, nullptr, &withBuffer)) CheckRoundTrip(&withBuffer);

  OddRefusingVerifier verifier;
  XMLTag verified;
  if (ParseWithErrorBuffer(text, &verifier, &verified)) CheckRoundTrip(&verified);
  return 0;
}
