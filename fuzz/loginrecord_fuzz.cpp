// The "LInfo" record on any bytes: no read past its end, and the texts it
// gives are written into a record that reads back to them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Stream.h"
#include "winhttp/WinLogin.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  platform::TMemoryStream in;
  if (size != 0) in.Write(data, static_cast<int64_t>(size));
  in.SetPosition(0);
  winhttp::TWinLoginComponent c(nullptr);
  c.SetUsername("old user");
  c.SetPassword("old password");
  c.ReadLoginInfo(in);
  // Both are replaced, by no more than the record holds.
  const size_t held = size == 0 ? 0 : data[0];
  Check(c.Username().size() + c.Password().size() + (held != 0 ? 1 : 0) <= held);
  Check(in.Position() <= static_cast<int64_t>(size) && in.Position() <= 1 + static_cast<int64_t>(held));

  platform::TMemoryStream out;
  c.WriteLoginInfo(out);
  Check(out.Size() == static_cast<int64_t>(c.Username().size() + c.Password().size() + 2));
  out.SetPosition(0);
  winhttp::TWinLoginComponent d(nullptr);
  d.ReadLoginInfo(out);
  Check(d.Username() == c.Username() && d.Password() == c.Password());
  Check(out.Position() == out.Size());
  return 0;
}
