// Reads an XML file into a tree of XMLTags and writes a tree back to the file. Owns the
// root tag and a copy of the path; the verifier stays the caller's. Used by one thread.
#ifndef MERVANE_CORE_XMLPARSER_H_
#define MERVANE_CORE_XMLPARSER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "Mervane/Core/XMLTag.h"

class XMLVerifier;

class XMLParser {
 public:
  // `verifier` may be null.
  XMLParser(const char* filePath, XMLVerifier* verifier = nullptr);
  XMLParser(const XMLParser&) = delete;
  XMLParser& operator=(const XMLParser&) = delete;
  ~XMLParser();

  void setFilePath(const char* filePath);

  // Parses the whole file into a new root tag; on failure there is no root and a message
  // goes to `errorBuffer` when it has at least XMLTag::kMinErrorBufferSize bytes.
  bool ParseFile(char* errorBuffer, uint32_t errorBufferSize);

  // True when the path is not a directory and has a length above 0.
  bool DoesFileExist() const;
  bool DoesFileExistAsDirectory() const;
  // True when the file does not exist, or can be opened for appending. Creates nothing.
  bool CanWriteFile() const;

  // Returns the root tag, or null; the parser keeps owning it.
  XMLTag* GetRootTag() const { return root_.get(); }
  // Replaces (and frees) the root; the parser takes `tag` over.
  void SetRootTag(XMLTag* tag);

  // Writes each line of the null-terminated `headerLines` (may be null) with CR LF, then
  // the root tag. The text goes to a temporary file beside the target that then replaces
  // it, so a failure leaves the previous file intact. Returns whether the file was written.
  bool WriteToFile(const char* const* headerLines);

 private:
  std::unique_ptr<XMLTag> root_;
  std::string filePath_;
  XMLVerifier* verifier_;
};

#endif  // MERVANE_CORE_XMLPARSER_H_
