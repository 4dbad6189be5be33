/*
 * Keeps a user name and password as one length-prefixed binary record. DefineProperties gives the
 * filer a reader and a writer, and both derive the same XOR key from the record's first byte, so
 * the two must change together.
 */
#include "winhttp/WinLogin.h"

#include <vector>

namespace winhttp {

void TWinLoginComponent::DefineProperties(platform::TFiler& Filer) {
  Filer.DefineBinaryProperty(
      "LInfo", [this](platform::TStream& s) { ReadLoginInfo(s); },
      [this](platform::TStream& s) { WriteLoginInfo(s); }, !username_.empty() || !password_.empty());
}

void TWinLoginComponent::WriteLoginInfo(platform::TStream& Stream) const {
  const size_t total = username_.size() + password_.size();
  // The length byte counts itself out but includes the name-length byte, so 254 characters give n
  // = 255, the largest value that fits.
  if (total > 254) throw platform::EWriteError("Login information too long to store");
  const auto n = static_cast<uint8_t>(total + 1);
  const auto key = static_cast<uint8_t>(n ^ kScramble);
  std::vector<uint8_t> rec;
  rec.reserve(n + 1u);
  rec.push_back(n);
  // For "ab" and "c", n is 4, the key is 0x5E and this byte is 0x5C; five bytes are written.
  rec.push_back(static_cast<uint8_t>(username_.size()) ^ key);
  for (char c : username_) rec.push_back(static_cast<uint8_t>(c) ^ key);
  for (char c : password_) rec.push_back(static_cast<uint8_t>(c) ^ key);
  Stream.WriteBuffer(rec.data(), static_cast<int64_t>(rec.size()));
}

void TWinLoginComponent::ReadLoginInfo(platform::TStream& Stream) {
  uint8_t n = 0;
  if (Stream.Read(&n, 1) != 1) n = 0;
  std::vector<uint8_t> body(n);
  const int64_t got = n != 0 ? Stream.Read(body.data(), n) : 0;
  body.resize(static_cast<size_t>(got > 0 ? got : 0));
  // The key uses the announced length, even after a short read, because the writer did.
  const auto key = static_cast<uint8_t>(n ^ kScramble);
  for (uint8_t& b : body) b ^= key;
  username_.clear();
  password_.clear();
  if (body.empty()) return;
  const size_t lu = std::min<size_t>(body[0], body.size() - 1);
  username_.assign(body.begin() + 1, body.begin() + 1 + static_cast<std::ptrdiff_t>(lu));
  password_.assign(body.begin() + 1 + static_cast<std::ptrdiff_t>(lu), body.end());
}

}  // namespace winhttp
