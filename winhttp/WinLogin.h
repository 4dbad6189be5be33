#pragma once
// A component with a user name and password that forms keep in the "LInfo"
// record instead of as plain properties.
#include <string>

#include "platform/Component.h"
#include "platform/FormStore.h"
#include "platform/Stream.h"

namespace winhttp {

class TWinLoginComponent : public platform::TComponent {
 public:
  explicit TWinLoginComponent(platform::TComponent* AOwner) : platform::TComponent(AOwner) {}

  const std::string& Username() const { return username_; }
  const std::string& Password() const { return password_; }
  void SetUsername(const std::string& v) { username_ = v; }
  void SetPassword(const std::string& v) { password_ = v; }

  // Declares "LInfo": written only when the user name or the password is set.
  virtual void DefineProperties(platform::TFiler& Filer);

  // The record: N = |user| + |password| + 1, then N bytes scrambled with
  // N xor S: the user name's length, the user name, the password. N is one
  // byte, so the two together hold at most 254 bytes; WriteLoginInfo throws
  // platform::EWriteError for longer ones and writes nothing.
  void WriteLoginInfo(platform::TStream& Stream) const;
  // Reads a record back and replaces both texts. A short or malformed record
  // never reads past its end: a user-name length beyond the record is cut to
  // what the record holds, and a record of 0 gives two empty texts.
  void ReadLoginInfo(platform::TStream& Stream);

  static constexpr uint8_t kScramble = 0x5A;

 private:
  std::string username_;
  std::string password_;
};

}  // namespace winhttp
