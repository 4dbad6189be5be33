// The form reader on any text: no crash; a form it takes, written out again
// property by property, reads back the same; and a component that takes the
// form writes a form that the next component reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/FormStore.h"
#include "winhttp/WinHTTP.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

using Kind = platform::FormValue::Kind;

bool Same(const platform::FormValue& a, const platform::FormValue& b) {
  return a.kind == b.kind && a.text == b.text && a.integer == b.integer && a.set == b.set &&
         a.bytes == b.bytes;
}

std::string WrittenAgain(const platform::FormReader& r) {
  platform::FormWriter w(r.ObjectName(), r.ClassName());
  for (const platform::FormProperty& p : r.Properties()) {
    const platform::FormValue& v = p.value;
    switch (v.kind) {
      case Kind::String:
        w.WriteString(p.name, v.text);
        break;
      case Kind::Integer:
        w.WriteInteger(p.name, v.integer);
        break;
      case Kind::Ident:
        w.WriteIdent(p.name, v.text);
        break;
      case Kind::Set:
        w.WriteSet(p.name, v.set);
        break;
      case Kind::Binary:
        w.WriteBinary(p.name, v.bytes);
        break;
    }
  }
  return w.Text();
}

std::string FormOf(TWinHTTP& c) {
  platform::FormWriter w("WinHTTP1", "TWinHTTP");
  c.WriteToForm(w);
  return w.Text();
}

bool Load(TWinHTTP& c, const platform::FormReader& r) {
  std::string error;
  // Every handler name is taken; the events stay unassigned.
  return c.ReadFromForm(
      r, [](TCustomWinHTTP&, const std::string&, const std::string&) { return true; }, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  platform::FormReader r;
  std::string error;
  if (!r.Parse(text, error)) {
    Check(error.rfind("line ", 0) == 0);
    return 0;
  }
  platform::FormReader again;
  Check(again.Parse(WrittenAgain(r), error));
  Check(again.ObjectName() == r.ObjectName() && again.ClassName() == r.ClassName());
  Check(again.Properties().size() == r.Properties().size());
  for (size_t i = 0; i < r.Properties().size(); ++i) {
    Check(again.Properties()[i].name == r.Properties()[i].name);
    Check(Same(again.Properties()[i].value, r.Properties()[i].value));
  }

  TWinHTTP first(nullptr);
  if (!Load(first, r)) return 0;
  const std::string form = FormOf(first);
  platform::FormReader written;
  Check(written.Parse(form, error));
  TWinHTTP second(nullptr);
  Check(Load(second, written));
  Check(FormOf(second) == form);
  return 0;
}
