#pragma once
// The class library's persistent base: objects that copy themselves from
// another (Assign) and that forms store as groups of nested properties.
#include <stdexcept>
#include <string>

#include "platform/Component.h"

namespace platform {

// "Cannot assign a <source> to a <destination>".
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TPersistent : public TObject {
 public:
  // Copies Source into this object. This base knows no source: it asks the
  // source to copy itself (AssignTo), which throws EConvertError.
  virtual void Assign(const TPersistent* Source) {
    if (Source != nullptr)
      Source->AssignTo(this);
    else
      throw EConvertError("Cannot assign a nil to a " + ClassName());
  }
  virtual std::string ClassName() const = 0;

 protected:
  virtual void AssignTo(TPersistent* Dest) const {
    throw EConvertError("Cannot assign a " + ClassName() + " to a " + Dest->ClassName());
  }
};

}  // namespace platform
