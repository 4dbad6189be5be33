#pragma once
// The test authorities of a process, made with the openssl command line: a
// root the tests trust, an intermediate under it, and a second root that is
// never trusted (it serves the cases of an unknown authority: trust is never
// switched off inside a process, as WinInet reads the root store once).
// UPD_TEST_AUTHORITY may name a folder that holds them, made there on first
// use; scripts/windows-tests makes it and trusts its root before any test
// process starts. Otherwise they are made in a temporary folder, once.
// The authorities' keys are RSA: Wine's chain check finds some ECDSA
// signatures of a certificate's issuer invalid (CERT_TRUST_IS_NOT_SIGNATURE_VALID
// for a server certificate that OpenSSL verifies). Server certificates are
// issued from them on the spot (EC keys unless asked otherwise: quick to make).
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class TestCertificates {
 public:
  // The authorities of this process (made on the first call).
  static const TestCertificates& Get();
  bool Ok() const { return ok_; }
  // The root the tests trust (PEM).
  const std::string& CaFile() const { return root_.cert; }

  enum class Signer { Root, Intermediate, Untrusted, Self };
  struct Request {
    std::string san = "IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost";
    Signer signer = Signer::Root;
    std::string key = "ec";           // "ec" (P-256) or "rsa:BITS"
    std::string digest = "sha256";    // of the issuer's signature
    std::string notBefore, notAfter;  // YYYYMMDDHHMMSSZ; empty: from now, for 30 days
    bool sendChain = true;            // the chain file holds the issuer's certificates too
  };
  struct Pair {
    std::string cert;  // the server's certificate, then what the server sends with it
    std::string key;
  };
  // Issues a certificate with the subject name `name` in the folder `dir`.
  std::optional<Pair> Issue(const std::string& dir, const std::string& name, const Request& r) const;

 private:
  TestCertificates();
  bool MakeRoot(const Pair& p, const std::string& subject) const;

  std::string dir_;
  Pair root_, intermediate_, untrusted_;
  bool ok_ = false;
};

// Runs a program with `argv` and waits for it; true when it exits with 0.
bool RunTool(const std::vector<std::string>& argv, const std::string& workingDir = "");

}  // namespace testsupport
