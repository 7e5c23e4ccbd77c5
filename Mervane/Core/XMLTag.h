// One XML element: its name, its attributes in document order, and either a text value or
// child tags in document order. A tag owns its attributes and children and frees them; it
// sits in its parent's child list by its queue element. Used by the thread that owns the
// tree.
#ifndef MERVANE_CORE_XMLTAG_H_
#define MERVANE_CORE_XMLTAG_H_

#include <cstdint>
#include <string>

#include "runtime/OSQueue.h"
#include "runtime/StringFormatter.h"
#include "runtime/StringParser.h"

class XMLAttribute;
class XMLVerifier;

class XMLTag {
 public:
  // Tags nested deeper than this are refused, so a hostile file cannot exhaust the stack.
  static constexpr uint32_t kMaxNestingDepth = 256;
  // Error texts are written only into buffers of at least this size.
  static constexpr uint32_t kMinErrorBufferSize = 500;

  XMLTag() = default;
  explicit XMLTag(const char* name);
  XMLTag(const XMLTag&) = delete;
  XMLTag& operator=(const XMLTag&) = delete;
  // Frees the attributes and children, and leaves the parent's child list.
  ~XMLTag();

  // Parses one tag with its contents from the parser's position. `verifier` may be null;
  // a message goes to `errorBuffer` when it has at least kMinErrorBufferSize bytes.
  // Returns false on a parse failure; the caller frees what was built.
  bool ParseTag(StringParser* parser, XMLVerifier* verifier, char* errorBuffer,
                uint32_t errorBufferSize);

  const char* GetTagName() const { return name_.c_str(); }
  // Returns the value, or null when the tag has none.
  const char* GetValue() const { return hasValue_ ? value_.c_str() : nullptr; }

  // Returns the value of the first attribute `name`, or null.
  const char* GetAttributeValue(const char* name);
  uint32_t GetNumAttributes() const { return attributes_.GetLength(); }
  // Returns the index-th attribute (from 0), or null.
  XMLAttribute* GetAttribute(uint32_t index);

  uint32_t GetNumEmbeddedTags() const { return children_.GetLength(); }
  // Each returns the index-th child (from 0) that matches exactly, or null.
  XMLTag* GetEmbeddedTag(uint32_t index = 0);
  XMLTag* GetEmbeddedTagByName(const char* name, uint32_t index = 0);
  XMLTag* GetEmbeddedTagByAttr(const char* attrName, const char* attrValue, uint32_t index = 0);
  XMLTag* GetEmbeddedTagByNameAndAttr(const char* name, const char* attrName,
                                      const char* attrValue, uint32_t index = 0);

  // Appends an attribute; the integer form writes the value in decimal.
  void AddAttribute(const char* name, const char* value);
  void AddAttribute(const char* name, int32_t value);
  // Removes and frees the first attribute `name`.
  void RemoveAttribute(const char* name);

  // Appends `tag` as the last child and takes it over. Refused (false, nothing changes)
  // when this tag has a value, or `tag` is null or already in a list.
  bool AddEmbeddedTag(XMLTag* tag);
  // Unlinks `tag` from the children; the caller owns it again.
  void RemoveEmbeddedTag(XMLTag* tag);

  void SetTagName(const char* name);
  // Sets the value (null: none). Refused (false, nothing changes) for a value on a tag
  // with children, since formatting could not show both.
  bool SetValue(const char* value);

  // Appends the tag as text indented by `indent` tabs, with CR LF line ends.
  void FormatData(StringFormatter* formatter, uint32_t indent);

 private:
  struct ParseContext;

  bool ParseTagAt(StringParser* parser, ParseContext* context, uint32_t depth);
  bool ParseAttribute(StringParser* parser, ParseContext* context);
  bool ParseContent(StringParser* parser, ParseContext* context, uint32_t declaredLine,
                    uint32_t depth);
  bool ParseEndTag(StringParser* parser, ParseContext* context, uint32_t declaredLine);
  void TakeText(const StrPtrLen& text, ParseContext* context, uint32_t line);

  std::string name_;
  std::string value_;
  bool hasValue_ = false;
  OSQueue attributes_;
  OSQueue children_;
  OSQueueElem elem_{this};
};

#endif  // MERVANE_CORE_XMLTAG_H_
