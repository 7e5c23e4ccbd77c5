// A caller's document that is read from and built into an XML tree by TLXXmlHelper.
// Implemented by the caller; called on the caller's thread.
#ifndef MERVANE_CORE_TLXXMLDOCUMENT_H_
#define MERVANE_CORE_TLXXMLDOCUMENT_H_

class XMLTag;

class TLXXmlDocument {
 public:
  virtual ~TLXXmlDocument() = default;

  // Takes the document's contents from the tree under `root`; returns whether it could.
  virtual bool readDocument(XMLTag* root) = 0;
  // Returns a new tree of the document's contents (the caller frees it), or null.
  virtual XMLTag* buildDocument() = 0;
};

#endif  // MERVANE_CORE_TLXXMLDOCUMENT_H_
