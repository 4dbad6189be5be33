#pragma once
// A test's own certificate authority, trusted by the HTTP layer for TLS: on
// Linux through CURL_CA_BUNDLE, which each new session reads in place of the
// system's store, while the object lives; on Windows in the user's root
// store, committed at once and kept there. WinInet's TLS check reads the root
// store once per process, at its first TLS connection: a root added later is
// not seen, and one removed stays trusted, so a process trusts its root
// before its first TLS connection and never distrusts it.
#include <string>

namespace testkit {

class TlsRootTrust {
 public:
  // `pemFile`: the authority's certificate, PEM.
  explicit TlsRootTrust(const std::string& pemFile);
  ~TlsRootTrust();
  TlsRootTrust(const TlsRootTrust&) = delete;
  TlsRootTrust& operator=(const TlsRootTrust&) = delete;
  bool Ok() const { return ok_; }

 private:
  bool ok_ = false;
};

}  // namespace testkit
