#pragma once
// nginx on 127.0.0.1, started for a test with a generated configuration and
// stopped at the end: a plain port and, when asked, a TLS port for each kind
// of certificate below, issued on the spot by the process's test
// authorities (TestCertificates.h). Each server sends its certificate with
// the issuers above it, the missing intermediate's aside.
//   NginxServer nginx(docRoot, /*tls=*/true);
//   ASSERT_TRUE(nginx.Ok()) << nginx.Log();
//   nginx.Url("/file.bin"); nginx.TlsUrl(NginxServer::Cert::Expired, "/file.bin");
// Files are served from `docRoot` with ranges; "/redirect?to=<url>" answers 302 to <url>.
// `extraConfig` holds further directives for every server block.
#include <memory>
#include <string>

#include "tests/support/TestSupport.h"

namespace testkit {
class ChildProcess;
}

namespace testsupport {

class NginxServer {
 public:
  enum class Cert {
    Good,                 // for 127.0.0.1 and localhost, signed by the trusted test root
    Expired,              // the same, valid only in 2020
    WrongName,            // for another host name
    NotYetValid,          // valid from 2090 on
    SelfSigned,           // signed by its own key
    UnknownAuthority,     // signed by the root nobody trusts
    ThroughIntermediate,  // signed by the intermediate, which the server sends
    MissingIntermediate,  // the same, but the server sends its certificate alone
    WeakKey,              // an RSA key of 1024 bits
    Sha1Signed,           // signed with SHA-1
    OldProtocol,          // good, on a server that speaks only TLS 1.0 and 1.1
    kCount
  };

  explicit NginxServer(const std::string& docRoot, bool tls = false, const std::string& extraConfig = "");
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool Ok() const { return process_ != nullptr; }
  int Port() const { return port_; }
  std::string Url(const std::string& path) const;
  int TlsPort(Cert c) const { return tlsPorts_[static_cast<int>(c)]; }
  std::string TlsUrl(Cert c, const std::string& path) const;
  // The trusted test root (PEM); empty without TLS.
  const std::string& CaFile() const { return caFile_; }
  // nginx's error log, for failure messages.
  std::string Log() const;

 private:
  bool Start(const std::string& docRoot, bool tls, const std::string& extraConfig);

  TempDir dir_{"upd-nginx"};
  std::unique_ptr<testkit::ChildProcess> process_;
  int port_ = 0;
  int tlsPorts_[static_cast<int>(Cert::kCount)] = {};
  std::string caFile_;
};

// The nginx program; empty when it is not installed.
std::string NginxProgram();

}  // namespace testsupport
