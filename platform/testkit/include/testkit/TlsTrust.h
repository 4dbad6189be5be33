#pragma once
// A test's own certificate authority, trusted by the HTTP layer for TLS while
// the object lives: on Linux through CURL_CA_BUNDLE, which each new session
// reads in place of the system's store; on Windows in the user's root store,
// whose certificate is removed again at the end.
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
  const void* added_ = nullptr;  // Windows: the certificate in the store
};

}  // namespace testkit
