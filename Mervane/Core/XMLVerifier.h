// What a caller allows in its XML files: the parser asks it about every child, attribute
// and value it reads. Implemented by the caller; called on the parsing thread.
#ifndef MERVANE_CORE_XMLVERIFIER_H_
#define MERVANE_CORE_XMLVERIFIER_H_

class XMLVerifier {
 public:
  virtual ~XMLVerifier() = default;

  // True when a tag `tagName` may hold a child tag `subtagName`.
  virtual bool IsValidSubtag(const char* tagName, const char* subtagName) = 0;
  // True when a tag `tagName` may carry an attribute `attributeName`.
  virtual bool IsValidAttributeName(const char* tagName, const char* attributeName) = 0;
  // True when `value` is a valid value of `attributeName` in a tag `tagName`.
  virtual bool IsValidAttributeValue(const char* tagName, const char* attributeName,
                                     const char* value) = 0;
  // True when a tag `tagName` may hold a text value.
  virtual bool CanHaveValue(const char* tagName) = 0;
};

#endif  // MERVANE_CORE_XMLVERIFIER_H_
