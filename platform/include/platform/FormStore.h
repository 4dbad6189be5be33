#pragma once
// Form data in the class library's form streaming place: a component's
// stored properties as readable text, written and read back.
//
//   object WinHTTP1: TWinHTTP
//     CacheOptions = [coAlwaysReload, coReloadIfNoExpireInformation]
//     Proxy.AccessType = atUseProxy
//     URL = 'http://host/a b?x=1'#13#10
//     OnDone = WinHTTP1Done
//     LInfo = {0357A1B2}
//   end
//
// Strings are quoted with '' for a quote and #nn for a control byte; sets in
// brackets; identifiers (enumeration members, True/False, handler names)
// bare; blocks of bytes in braces as hexadecimal.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Stream.h"

namespace platform {

struct FormValue {
  enum class Kind { String, Integer, Ident, Set, Binary };
  Kind kind = Kind::Ident;
  std::string text;              // String, Ident
  int64_t integer = 0;           // Integer
  std::vector<std::string> set;  // Set members
  std::vector<uint8_t> bytes;    // Binary
};

struct FormProperty {
  std::string name;  // nested settings as "Proxy.AccessType"
  FormValue value;
  int line = 0;
};

class FormWriter {
 public:
  FormWriter(const std::string& objectName, const std::string& className);
  void WriteString(const std::string& name, const std::string& value);
  void WriteInteger(const std::string& name, int64_t value);
  void WriteBoolean(const std::string& name, bool value);
  void WriteIdent(const std::string& name, const std::string& ident);
  void WriteSet(const std::string& name, const std::vector<std::string>& members);
  void WriteBinary(const std::string& name, const std::vector<uint8_t>& bytes);
  // Properties written between these carry "<name>." in front.
  void BeginNested(const std::string& name);
  void EndNested();
  // The whole object, "object ... end", each line ended by LF.
  std::string Text() const;

 private:
  void Add(const std::string& name, const std::string& value);
  std::string objectName_, className_, prefix_, body_;
  std::vector<std::string> nested_;
};

class FormReader {
 public:
  // On success returns true with the object's name, class and properties in
  // the order they stand. On failure returns false with `error` naming the line.
  bool Parse(const std::string& text, std::string& error);
  const std::string& ObjectName() const { return objectName_; }
  const std::string& ClassName() const { return className_; }
  const std::vector<FormProperty>& Properties() const { return props_; }
  // The property of that name, or nullptr.
  const FormProperty* Find(const std::string& name) const;

 private:
  std::string objectName_, className_;
  std::vector<FormProperty> props_;
};

// What DefineProperties declares: properties that a component stores in its
// own way, here a block of bytes read and written through a stream.
class TFiler {
 public:
  virtual ~TFiler() = default;
  using StreamProc = std::function<void(TStream&)>;
  virtual void DefineBinaryProperty(const std::string& name, const StreamProc& readData,
                                    const StreamProc& writeData, bool hasData) = 0;
};

// A filer that writes the defined properties that have data.
class FormWriterFiler final : public TFiler {
 public:
  explicit FormWriterFiler(FormWriter& writer) : writer_(writer) {}
  void DefineBinaryProperty(const std::string& name, const StreamProc& readData, const StreamProc& writeData,
                            bool hasData) override;

 private:
  FormWriter& writer_;
};

// A filer that reads the defined properties present in a parsed form.
class FormReaderFiler final : public TFiler {
 public:
  explicit FormReaderFiler(const FormReader& reader) : reader_(reader) {}
  void DefineBinaryProperty(const std::string& name, const StreamProc& readData, const StreamProc& writeData,
                            bool hasData) override;

 private:
  const FormReader& reader_;
};

}  // namespace platform
