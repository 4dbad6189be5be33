#pragma once
// nginx on 127.0.0.1, started for a test with a generated configuration and
// stopped at the end: a plain port and, when asked, three TLS ports whose
// certificates come from a test authority made on the spot.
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
    Good,       // for 127.0.0.1 and localhost, signed by the test authority
    Expired,    // the same, valid only in 2020
    WrongName,  // for another host name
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
  // The test authority's certificate (PEM); empty without TLS.
  const std::string& CaFile() const { return caFile_; }
  // nginx's error log, for failure messages.
  std::string Log() const;

 private:
  bool Start(const std::string& docRoot, bool tls, const std::string& extraConfig);

  TempDir dir_{"upd-nginx"};
  std::unique_ptr<testkit::ChildProcess> process_;
  int port_ = 0;
  int tlsPorts_[3] = {0, 0, 0};
  std::string caFile_;
};

// The nginx program; empty when it is not installed.
std::string NginxProgram();

}  // namespace testsupport
