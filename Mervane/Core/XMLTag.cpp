/*
 * Parses XML text from a StringParser into a tree of tags and formats the tree back. ParseTag sets
 * up a ParseContext, then recursion through ParseTagAt, ParseAttribute, ParseContent and
 * ParseEndTag builds the tree. Each child is queued under its parent before it is parsed, so that
 * the parent's destructor frees a partial subtree. Attributes and children sit in OSQueues whose
 * elements point back at their objects. Escaping on output and entity decoding on input share one
 * table.
 */
#include "Mervane/Core/XMLTag.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "Mervane/Core/XMLAttribute.h"
#include "Mervane/Core/XMLVerifier.h"

namespace {

// A name ends at white space, '>', '/' or '='.
constexpr std::array<uint8_t, 256> MakeNameStopMask() {
  std::array<uint8_t, 256> mask{};
  // Bytes 9 to 13 and the space character count as white space.
  for (int c = 9; c <= 13; ++c) mask[c] = 1;
  mask[' '] = 1;
  mask['>'] = 1;
  mask['/'] = 1;
  mask['='] = 1;
  return mask;
}
constexpr std::array<uint8_t, 256> kNameStopMask = MakeNameStopMask();

struct Entity {
  char character;
  const char* text;
  uint32_t length;
};
// Written for the first four characters; all five are decoded.
constexpr Entity kEntities[] = {
    {'&', "&amp;", 5}, {'<', "&lt;", 4}, {'>', "&gt;", 4}, {'"', "&quot;", 6}, {'\'', "&apos;", 6}};
// Escaping uses only the first four entries, so an apostrophe is written as it is while &apos;
// still decodes.
constexpr int kEscapedEntityCount = 4;

// Returns the entity for `c` when the writer escapes it, else null.
const Entity* EntityFor(char c) {
  for (int i = 0; i < kEscapedEntityCount; ++i) {
    if (kEntities[i].character == c) return &kEntities[i];
  }
  return nullptr;
}

void PutEscaped(StringFormatter* formatter, std::string_view text) {
  const char* run = text.data();
  const char* const end = run + text.size();
  // Each unescaped run goes out in one PutBytes; for example a<b gives 'a', then '&lt;', then 'b'
  // after the loop.
  for (const char* p = run; p < end; ++p) {
    const Entity* entity = EntityFor(*p);
    if (entity == nullptr) continue;
    formatter->PutBytes(run, static_cast<uint32_t>(p - run));
    formatter->PutBytes(entity->text, entity->length);
    run = p + 1;
  }
  formatter->PutBytes(run, static_cast<uint32_t>(end - run));
}

// Returns `text` with the five predefined entities decoded; any other '&' stays as it is.
std::string Decode(const StrPtrLen& text) {
  std::string out;
  out.reserve(text.Len);
  const char* p = text.Ptr;
  const char* const end = p + text.Len;
  while (p < end) {
    // Example: 'x&lt;y&z' appends x, then '<' for the matched entity, then y, then a lone '&'
    // since '&z' matches nothing, then z.
    const char* amp = static_cast<const char*>(std::memchr(p, '&', end - p));
    if (amp == nullptr) amp = end;
    out.append(p, amp);
    p = amp;
    if (p == end) break;
    const Entity* match = nullptr;
    for (const Entity& entity : kEntities) {
      // The length check keeps memcmp inside the text when an '&' sits near its end.
      if (static_cast<uint32_t>(end - p) >= entity.length &&
          std::memcmp(p, entity.text, entity.length) == 0) {
        match = &entity;
        break;
      }
    }
    out.push_back(match != nullptr ? match->character : '&');
    p += match != nullptr ? match->length : 1;
  }
  return out;
}

// Empty text is blank; any byte outside StringParser's whitespace mask makes the text not blank.
bool IsBlank(const StrPtrLen& text) {
  for (uint32_t i = 0; i < text.Len; ++i) {
    if (StringParser::WhitespaceMask[static_cast<unsigned char>(text.Ptr[i])] == 0) return false;
  }
  return true;
}

std::string ToString(const StrPtrLen& text) { return std::string(text.Ptr, text.Len); }

int LineOf(const StringParser* parser) { return static_cast<int>(parser->GetCurrentLineNumber()); }

// Returns the next byte, or 0 at the end of the text: cut-off input must not ask the
// parser for a byte past the end.
char Peek(const StringParser* parser) {
  return parser->GetRemaining() > 0 ? parser->CharAt(0) : '\0';
}

// Moves past `terminator`; false (at the end of the text) when there is none.
bool SkipPast(StringParser* parser, const char* terminator) {
  const uint32_t length = static_cast<uint32_t>(std::strlen(terminator));
  // Moves one byte at a time; once fewer bytes remain than the terminator's length, the rest is
  // consumed and the parser sits at the end.
  while (parser->GetRemaining() >= length) {
    if (std::memcmp(parser->GetCurrentPosition(), terminator, length) == 0) {
      parser->ConsumeLength(nullptr, static_cast<int32_t>(length));
      return true;
    }
    parser->ConsumeLength(nullptr, 1);
  }
  parser->ConsumeLength(nullptr, static_cast<int32_t>(parser->GetRemaining()));
  return false;
}

// Skips a construct whose '<' is consumed and whose '!' or '?' is next: a comment to
// "-->", a processing instruction to "?>", anything else to '>'. False at the end of text.
bool SkipMarkup(StringParser* parser) {
  if (parser->ExpectChar('?')) return SkipPast(parser, "?>");
  // Callers reach here only with '!' or '?' next, so this consumes the '!'.
  parser->ExpectChar('!');
  if (parser->GetRemaining() >= 2 && parser->CharAt(0) == '-' && parser->CharAt(1) == '-') {
    parser->ConsumeLength(nullptr, 2);
    return SkipPast(parser, "-->");
  }
  return SkipPast(parser, ">");
}

void SkipWhitespace(StringParser* parser) {
  parser->ConsumeUntilMask(nullptr, StringParser::NonWhitespaceMask);
}

}  // namespace

// The verifier and the caller's error buffer, shared by every level of one parse.
struct XMLTag::ParseContext {
  XMLVerifier* verifier;
  char* errorBuffer;
  uint32_t errorBufferSize;

  // Formats a message into the buffer, cut to its real size.
  __attribute__((format(printf, 2, 3))) void Error(const char* format, ...) {
    // A null or too small buffer gets no message; success is still reported by the caller's return
    // value.
    if (errorBuffer == nullptr || errorBufferSize < kMinErrorBufferSize) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(errorBuffer, errorBufferSize, format, args);
    va_end(args);
  }

  // Reads a name into `out`; on an empty one writes its message and returns false.
  bool ReadName(StringParser* parser, StrPtrLen* out) {
    // A name stops at the first byte in kNameStopMask, so '<>' or '< a' gives an empty name.
    parser->ConsumeUntilMask(out, kNameStopMask.data());
    if (out->Len > 0) return true;
    if (parser->GetRemaining() == 0) {
      Error("Unexpected end of file on line %d", LineOf(parser));
    } else {
      Error("Unexpected character (%c) on line %d", parser->CharAt(0), LineOf(parser));
    }
    return false;
  }
};

XMLTag::XMLTag(const char* name) { SetTagName(name); }

XMLTag::~XMLTag() {
  // Both lists are emptied by dequeuing, and each object is deleted through the pointer its
  // element carries.
  while (OSQueueElem* elem = attributes_.Dequeue()) {
    delete static_cast<XMLAttribute*>(elem->GetObject());
  }
  while (OSQueueElem* elem = children_.Dequeue()) delete static_cast<XMLTag*>(elem->GetObject());
  // A tag still linked into a parent's list unlinks itself, so deleting it directly leaves that
  // list valid.
  if (elem_.Queue() != nullptr) elem_.Queue()->Remove(&elem_);
}

bool XMLTag::ParseTag(StringParser* parser, XMLVerifier* verifier, char* errorBuffer,
                      uint32_t errorBufferSize) {
  ParseContext context{verifier, errorBuffer, errorBufferSize};
  // The root is at depth 1, and each child adds 1 until kMaxNestingDepth stops the recursion.
  return ParseTagAt(parser, &context, 1);
}

bool XMLTag::ParseTagAt(StringParser* parser, ParseContext* context, uint32_t depth) {
  for (;;) {
    // Text before the next '<' is skipped without a check; comments, processing instructions and
    // declarations are skipped by the loop.
    parser->ConsumeUntilChar(nullptr, '<');
    if (!parser->ExpectChar('<')) {
      context->Error("Couldn't find a valid tag");
      return false;
    }
    const char next = Peek(parser);
    if (next == '/') {
      context->Error("End tag with no begin tag on line %d", LineOf(parser));
      return false;
    }
    // Any other character starts the tag itself, even one that ReadName then rejects.
    if (next != '!' && next != '?') break;
    if (!SkipMarkup(parser)) {
      context->Error("Unexpected end of file on line %d", LineOf(parser));
      return false;
    }
  }
  // Kept for messages about this tag's end, which may come many lines later.
  const uint32_t declaredLine = parser->GetCurrentLineNumber();
  if (depth > kMaxNestingDepth) {
    context->Error("Tags nested too deeply on line %d", LineOf(parser));
    return false;
  }

  StrPtrLen name;
  if (!context->ReadName(parser, &name)) return false;
  name_ = ToString(name);
  SkipWhitespace(parser);

  // At the end of the text Peek gives 0, so the loop calls ParseAttribute, whose ReadName reports
  // the end of the file.
  while (Peek(parser) != '>' && Peek(parser) != '/') {
    if (!ParseAttribute(parser, context)) return false;
  }

  // The attribute loop stops only at '/' or '>'.
  if (parser->ExpectChar('/')) {
    // '/>' closes an empty tag: no content, no end tag and no value.
    if (parser->ExpectChar('>')) return true;
    context->Error("'>' must follow '/' on line %d", LineOf(parser));
    return false;
  }
  parser->ExpectChar('>');
  // The content runs up to an end tag, which ParseEndTag checks against this name.
  return ParseContent(parser, context, declaredLine, depth);
}

bool XMLTag::ParseAttribute(StringParser* parser, ParseContext* context) {
  StrPtrLen nameText;
  if (!context->ReadName(parser, &nameText)) return false;
  const std::string name = ToString(nameText);
  // No white space is allowed before '=' or between '=' and the quote, so 'a = "1"' fails here.
  if (!parser->ExpectChar('=')) {
    context->Error("Missing '=' after attribute %s on line %d", name.c_str(), LineOf(parser));
    return false;
  }
  StrPtrLen rawValue;
  const bool opened = parser->ExpectChar('"');
  // Only double quotes open a value, and the raw value runs up to the next '"', across lines.
  if (opened) parser->ConsumeUntilChar(&rawValue, '"');
  if (!opened || !parser->ExpectChar('"')) {
    context->Error("Attribute %s value not in quotes on line %d", name.c_str(), LineOf(parser));
    return false;
  }
  // The verifier sees the decoded value, for example 'a&amp;b' as 'a&b'.
  std::string value = Decode(rawValue);
  if (XMLVerifier* verifier = context->verifier) {
    // name_ was read before the attributes, so the verifier checks the pair of tag and attribute
    // names.
    if (!verifier->IsValidAttributeName(name_.c_str(), name.c_str())) {
      context->Error("Attribute %s not allowed in tag %s on line %d", name.c_str(), name_.c_str(),
                     LineOf(parser));
      return false;
    }
    if (!verifier->IsValidAttributeValue(name_.c_str(), name.c_str(), value.c_str())) {
      context->Error("Bad value for attribute %s on line %d", name.c_str(), LineOf(parser));
      return false;
    }
  }
  // Duplicate names are not checked; each becomes its own attribute.
  XMLAttribute* attribute = new XMLAttribute(name, std::move(value));
  attributes_.Enqueue(attribute->GetQueueElem());
  SkipWhitespace(parser);
  return true;
}

bool XMLTag::ParseContent(StringParser* parser, ParseContext* context, uint32_t declaredLine,
                          uint32_t depth) {
  // The smallest thing that can follow is an end tag like "</a>".
  constexpr uint32_t kShortestTag = 4;
  for (;;) {
    StrPtrLen text;
    parser->ConsumeUntilChar(&text, '<');
    // Fewer than 4 bytes from the '<' onward, or none at all, cannot hold an end tag, so the tag
    // is reported as unterminated.
    if (parser->GetRemaining() < kShortestTag) {
      context->Error("Reached end of file without end for tag <%s> declared on line %d",
                     name_.c_str(), static_cast<int>(declaredLine));
      return false;
    }
    // CharAt(1) is in range because at least 4 bytes remain, with the '<' at 0.
    const char next = parser->CharAt(1);
    if (next == '/') {
      // Only the text just before the end tag reaches TakeText; text before a child gets the blank
      // check, and text before a comment is dropped.
      TakeText(text, context, parser->GetCurrentLineNumber());
      return ParseEndTag(parser, context, declaredLine);
    }
    if (next == '!' || next == '?') {
      // SkipMarkup expects the '<' consumed and '!' or '?' next.
      parser->ExpectChar('<');
      if (SkipMarkup(parser)) continue;
      context->Error("Reached end of file without end for tag <%s> declared on line %d",
                     name_.c_str(), static_cast<int>(declaredLine));
      return false;
    }
    // The message is written, but parsing goes on; the result comes from the steps that follow.
    if (!IsBlank(text)) context->Error("Unexpected text outside of tag on line %d", LineOf(parser));
    XMLTag* child = new XMLTag;
    // The child joins the list before it is parsed, so a failed child and its partial subtree are
    // freed with this tag.
    children_.Enqueue(&child->elem_);
    if (!child->ParseTagAt(parser, context, depth + 1)) return false;
    // The check runs after the whole child is parsed, so the line in the message is where the
    // child ended.
    if (context->verifier != nullptr &&
        !context->verifier->IsValidSubtag(name_.c_str(), child->GetTagName())) {
      context->Error("Tag %s not allowed in tag %s on line %d", child->GetTagName(), name_.c_str(),
                     LineOf(parser));
      return false;
    }
  }
}

void XMLTag::TakeText(const StrPtrLen& text, ParseContext* context, uint32_t line) {
  // A tag with children keeps no text; non-blank text there only writes a message.
  if (children_.GetLength() > 0) {
    if (!IsBlank(text)) {
      context->Error("Unexpected text outside of tag on line %d", static_cast<int>(line));
    }
    return;
  }
  // Without a verifier, any tag may hold text.
  if (context->verifier == nullptr || context->verifier->CanHaveValue(name_.c_str())) {
    // An empty element has no value, so that it reads back as it is written.
    if (text.Len > 0) SetValue(Decode(text).c_str());
    return;
  }
  if (!IsBlank(text)) {
    context->Error("Tag <%s> on line %d not allowed to have data", name_.c_str(),
                   static_cast<int>(line));
  }
}

bool XMLTag::ParseEndTag(StringParser* parser, ParseContext* context, uint32_t declaredLine) {
  // ParseContent found '<' and '/' at positions 0 and 1.
  parser->ConsumeLength(nullptr, 2);  // "</"
  StrPtrLen endName;
  // Example: in <a>x</a >, the end name is 'a', and the space before '>' is skipped below.
  parser->ConsumeUntilMask(&endName, kNameStopMask.data());
  // A mismatched end name fails the whole parse.
  if (!endName.EqualCString(name_.c_str())) {
    const std::string shown = ToString(endName);
    context->Error("End tag </%s> on line %d doesn't match tag <%s> declared on line %d",
                   shown.c_str(), LineOf(parser), name_.c_str(), static_cast<int>(declaredLine));
    return false;
  }
  SkipWhitespace(parser);
  if (parser->ExpectChar('>')) return true;
  context->Error("Couldn't find end of tag <%s> declared on line %d", name_.c_str(),
                 static_cast<int>(declaredLine));
  return false;
}

const char* XMLTag::GetAttributeValue(const char* name) {
  // Linear scan that returns the value of the first matching attribute the iterator reaches, or
  // null.
  for (OSQueueIterator it(&attributes_); !it.IsAtEnd(); it.Next()) {
    auto* attribute = static_cast<XMLAttribute*>(it.GetCurrent()->GetObject());
    if (std::strcmp(attribute->GetName(), name) == 0) return attribute->GetValue();
  }
  return nullptr;
}

XMLAttribute* XMLTag::GetAttribute(uint32_t index) {
  for (OSQueueIterator it(&attributes_); !it.IsAtEnd(); it.Next()) {
    // index counts down once per attribute, so index 2 returns the third attribute in iteration
    // order.
    if (index-- == 0) return static_cast<XMLAttribute*>(it.GetCurrent()->GetObject());
  }
  return nullptr;
}

XMLTag* XMLTag::GetEmbeddedTag(uint32_t index) {
  return GetEmbeddedTagByNameAndAttr(nullptr, nullptr, nullptr, index);
}

XMLTag* XMLTag::GetEmbeddedTagByName(const char* name, uint32_t index) {
  return GetEmbeddedTagByNameAndAttr(name, nullptr, nullptr, index);
}

XMLTag* XMLTag::GetEmbeddedTagByAttr(const char* attrName, const char* attrValue, uint32_t index) {
  return GetEmbeddedTagByNameAndAttr(nullptr, attrName, attrValue, index);
}

// A null name or attribute name matches every child.
XMLTag* XMLTag::GetEmbeddedTagByNameAndAttr(const char* name, const char* attrName,
                                            const char* attrValue, uint32_t index) {
  for (OSQueueIterator it(&children_); !it.IsAtEnd(); it.Next()) {
    auto* child = static_cast<XMLTag*>(it.GetCurrent()->GetObject());
    if (name != nullptr && child->name_ != name) continue;
    if (attrName != nullptr) {
      const char* value = child->GetAttributeValue(attrName);
      // When an attribute name is given, a null attrValue matches no child, and children without
      // that attribute are skipped.
      if (value == nullptr || attrValue == nullptr || std::strcmp(value, attrValue) != 0) continue;
    }
    // index counts only the children that pass both filters: index 1 with the name 'x' returns the
    // second 'x' child.
    if (index-- == 0) return child;
  }
  return nullptr;
}

void XMLTag::AddAttribute(const char* name, const char* value) {
  XMLAttribute* attribute = new XMLAttribute(name, value);
  attributes_.Enqueue(attribute->GetQueueElem());
}

void XMLTag::AddAttribute(const char* name, int32_t value) {
  // 16 bytes hold any int32_t in decimal: at most 11 characters with the minus sign, plus the
  // zero.
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  AddAttribute(name, text);
}

void XMLTag::RemoveAttribute(const char* name) {
  for (OSQueueIterator it(&attributes_); !it.IsAtEnd(); it.Next()) {
    auto* attribute = static_cast<XMLAttribute*>(it.GetCurrent()->GetObject());
    // Only the first match in iteration order is unlinked and freed.
    if (std::strcmp(attribute->GetName(), name) != 0) continue;
    attributes_.Remove(attribute->GetQueueElem());
    delete attribute;
    return;
  }
}

bool XMLTag::AddEmbeddedTag(XMLTag* tag) {
  // A tag holding a value takes no children, and a tag already in a queue is refused.
  if (hasValue_ || tag == nullptr || tag->elem_.IsInQueue()) return false;
  children_.Enqueue(&tag->elem_);
  return true;
}

void XMLTag::RemoveEmbeddedTag(XMLTag* tag) {
  // Unlinks only, so the caller owns the removed tag from then on.
  if (tag != nullptr) children_.Remove(&tag->elem_);
}

void XMLTag::SetTagName(const char* name) { name_ = name != nullptr ? name : ""; }

bool XMLTag::SetValue(const char* value) {
  // A value is refused while children exist; null clears the value and is allowed at any time.
  if (value != nullptr && children_.GetLength() > 0) return false;
  hasValue_ = value != nullptr;
  value_ = hasValue_ ? value : "";
  return true;
}

void XMLTag::FormatData(StringFormatter* formatter, uint32_t indent) {
  for (uint32_t i = 0; i < indent; ++i) formatter->PutChar('\t');
  formatter->PutChar('<');
  formatter->PutCString(name_.c_str());
  // Each attribute goes out as name="value" followed by a space, for example <a x="1" >.
  if (attributes_.GetLength() > 0) formatter->PutChar(' ');
  for (OSQueueIterator it(&attributes_); !it.IsAtEnd(); it.Next()) {
    auto* attribute = static_cast<XMLAttribute*>(it.GetCurrent()->GetObject());
    formatter->PutCString(attribute->GetName());
    formatter->PutBytes("=\"", 2);
    PutEscaped(formatter, attribute->GetValue());
    formatter->PutBytes("\" ", 2);
  }
  formatter->PutChar('>');
  // Children go on their own lines one tab deeper, with the end tag indented to match; otherwise a
  // value goes inline with its entities escaped.
  if (children_.GetLength() > 0) {
    formatter->PutBytes("\r\n", 2);
    for (OSQueueIterator it(&children_); !it.IsAtEnd(); it.Next()) {
      static_cast<XMLTag*>(it.GetCurrent()->GetObject())->FormatData(formatter, indent + 1);
    }
    for (uint32_t i = 0; i < indent; ++i) formatter->PutChar('\t');
  } else if (hasValue_) {
    PutEscaped(formatter, value_);
  }
  // Every tag gets an explicit end tag, so an empty one reads <a></a>.
  formatter->PutBytes("</", 2);
  formatter->PutCString(name_.c_str());
  formatter->PutBytes(">\r\n", 3);
}
