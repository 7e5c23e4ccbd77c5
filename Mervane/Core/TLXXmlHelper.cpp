/*
 * Moves XML between text and a caller's document. loadXmlFile reads the file text and hands it to
 * loadXmlText, which parses it into a local tree for readDocument. saveXml has the document build
 * a tree, formats it into a per-thread buffer and frees the tree.
 */
#include "Mervane/Core/TLXXmlHelper.h"

#include <memory>
#include <vector>

#include "Mervane/Core/TLXXmlDocument.h"
#include "Mervane/Core/XMLFileText.h"
#include "Mervane/Core/XMLTag.h"
#include "runtime/ResizeableStringFormatter.h"
#include "runtime/StringParser.h"

namespace TLXXmlHelper {

bool parseXmlText(const char* text, XMLTag* tag) {
  if (text == nullptr || tag == nullptr) return false;
  StrPtrLen source(text);
  StringParser parser(&source);
  return tag->ParseTag(&parser, nullptr, nullptr, 0);
}

bool loadXmlText(TLXXmlDocument* document, const char* text) {
  XMLTag root;
  // root is destroyed when this function returns, so readDocument must copy anything it keeps from
  // the tree.
  if (!parseXmlText(text, &root)) return false;
  return document->readDocument(&root);
}

bool loadXmlFile(TLXXmlDocument* document, const char* path) {
  std::vector<char> text;
  if (!ReadXMLFileText(path, &text)) return false;
  return loadXmlText(document, text.data());
}

const char* serializeXml(XMLTag* root) {
  if (root == nullptr) return nullptr;
  // One buffer per thread: the text stays valid until this thread serialises again.
  thread_local ResizeableStringFormatter formatter;
  // Reset discards the text of this thread's previous call, so a pointer returned earlier now
  // shows the new text.
  formatter.Reset();
  formatter.PutCString(kDeclaration);
  formatter.PutBytes("\r\n", 2);
  root->FormatData(&formatter, 0);
  formatter.PutNul();
  return formatter.GetBuffer();
}

const char* saveXml(TLXXmlDocument* document) {
  // The unique_ptr frees the tree on every path. The returned text lives in the per-thread buffer,
  // not in the tree.
  std::unique_ptr<XMLTag> root(document->buildDocument());
  if (root == nullptr) return nullptr;
  return serializeXml(root.get());
}

}  // namespace TLXXmlHelper
