#include "AuthenticodeVerdict.h"

#include <chrono>
#include <ctime>
#include <utility>

namespace platform::authenticode {

std::string Printable(const std::string& s) {
  constexpr size_t kMax = 200;
  std::string out;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7F) ? '?' : c;
    if (out.size() >= kMax) {
      out += "...";
      break;
    }
  }
  return out;
}

Signer NamedSigner(std::vector<std::string> commonNames, std::vector<std::string> organisations) {
  Signer s;
  s.known = true;
  s.commonNames = std::move(commonNames);
  s.organisations = std::move(organisations);
  if (!s.organisations.empty()) {
    s.name = s.organisations.front();
  } else if (!s.commonNames.empty()) {
    s.name = s.commonNames.front();
  }
  return s;
}

bool NamesPublisher(const Signer& s, const std::string& expected) {
  if (expected.empty()) return false;
  auto one = [&](const std::vector<std::string>& entries) {
    return entries.size() == 1 && entries.front() == expected;
  };
  return one(s.organisations) || one(s.commonNames);
}

AuthenticodeVerdict Refusal(const Signer& signer, AuthenticodeStatus status, const std::string& reason) {
  AuthenticodeVerdict v;
  v.status = status;
  v.signer = signer.name;
  if (!signer.known) {
    v.message = reason;
  } else if (signer.name.empty()) {
    v.message = "signed by an unnamed publisher, but " + reason;
  } else {
    v.message = "signed by \"" + Printable(signer.name) + "\", but " + reason;
  }
  return v;
}

AuthenticodeVerdict PublisherVerdict(const Signer& signer, const AuthenticodePolicy& policy,
                                     std::optional<int64_t> timestamp) {
  if (!NamesPublisher(signer, policy.expectedPublisher)) {
    AuthenticodeVerdict v = Refusal(signer, AuthenticodeStatus::WrongPublisher, "");
    const std::string who =
        signer.name.empty() ? "an unnamed publisher" : "\"" + Printable(signer.name) + "\"";
    v.message = policy.expectedPublisher.empty()
                    ? "signed by " + who + ", but no expected publisher is set"
                    : "signed by " + who + ", expected \"" + Printable(policy.expectedPublisher) + "\"";
    return v;
  }
  AuthenticodeVerdict v;
  v.status = AuthenticodeStatus::Trusted;
  v.signer = signer.name;
  v.message = "signed by \"" + Printable(signer.name) + "\"";
  if (timestamp) {
    v.timestamp = std::chrono::system_clock::from_time_t(static_cast<time_t>(*timestamp));
    v.message += ", timestamped " + FormatUtc(*timestamp);
  }
  return v;
}

std::optional<AuthenticodeVerdict> ReadSignatureEntry(const ByteSource& file, PeLayout& pe,
                                                      std::vector<uint8_t>& entry) {
  const Signer unknown;
  const LayoutResult layout = ParsePeLayout(file);
  switch (layout.status) {
    case LayoutStatus::NotPe:
      return Refusal(unknown, AuthenticodeStatus::NotPe,
                     "not a Windows program file (" + layout.detail + ")");
    case LayoutStatus::Unsigned:
      return Refusal(unknown, AuthenticodeStatus::Unsigned, "not signed");
    case LayoutStatus::Damaged:
      return Refusal(unknown, AuthenticodeStatus::Damaged, "the signature is damaged: " + layout.detail);
    case LayoutStatus::Ok:
      break;
  }
  pe = layout.layout;
  entry.assign(static_cast<size_t>(pe.certTableSize - kWinCertHeader), 0);
  if (!file.Read(pe.certTableOffset + kWinCertHeader, entry)) {
    return Refusal(unknown, AuthenticodeStatus::Unreadable, "the file cannot be read");
  }
  return std::nullopt;
}

}  // namespace platform::authenticode
