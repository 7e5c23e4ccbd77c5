// Parses XML text from memory or a file into a caller's document, and turns a tree into
// text. Safe to call from any thread; serialised text lives in a per-thread buffer.
#ifndef MERVANE_CORE_TLXXMLHELPER_H_
#define MERVANE_CORE_TLXXMLHELPER_H_

class TLXXmlDocument;
class XMLTag;

namespace TLXXmlHelper {

// The line that begins every serialised text.
inline constexpr const char kDeclaration[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";

// Parses the zero-terminated `text` into `tag` without a verifier; returns whether it parsed.
bool parseXmlText(const char* text, XMLTag* tag);
// Parses `text` and hands the tree to the document; false when it does not parse or the
// document refuses it.
bool loadXmlText(TLXXmlDocument* document, const char* text);
// As loadXmlText with the contents of the regular file `path` (at most 16 MiB); false when
// it cannot be read.
bool loadXmlFile(TLXXmlDocument* document, const char* path);
// Returns the declaration, CR LF and the formatted tree as zero-terminated text, valid on
// this thread until its next call; null for a null tag.
const char* serializeXml(XMLTag* root);
// Serialises the tree that the document builds and frees the tree; null when it builds none.
const char* saveXml(TLXXmlDocument* document);

}  // namespace TLXXmlHelper

#endif  // MERVANE_CORE_TLXXMLHELPER_H_
