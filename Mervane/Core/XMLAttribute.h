// One attribute of an XML tag: its name and value, linked into the tag's attribute list by
// its queue element. Owned by its tag; used by the thread that owns the tree.
#ifndef MERVANE_CORE_XMLATTRIBUTE_H_
#define MERVANE_CORE_XMLATTRIBUTE_H_

#include <string>

#include "runtime/OSQueue.h"

class XMLAttribute {
 public:
  XMLAttribute(std::string name, std::string value);
  XMLAttribute(const XMLAttribute&) = delete;
  XMLAttribute& operator=(const XMLAttribute&) = delete;

  const char* GetName() const { return name_.c_str(); }
  const char* GetValue() const { return value_.c_str(); }
  OSQueueElem* GetQueueElem() { return &elem_; }

 private:
  std::string name_;
  std::string value_;
  OSQueueElem elem_{this};
};

#endif  // MERVANE_CORE_XMLATTRIBUTE_H_
