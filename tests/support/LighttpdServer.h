#pragma once
// lighttpd on 127.0.0.1, started for a test with a generated configuration
// and stopped at the end: a second real server beside nginx.
//   LighttpdServer lighttpd(docRoot, extraConfig);
//   ASSERT_TRUE(lighttpd.Ok()) << lighttpd.Log();
//   lighttpd.Url("/file.bin");
// Files are served from `docRoot` with ranges. `extraConfig` holds further
// configuration lines; the modules for access, aliases, Basic authentication
// from a plain user file, CGI and redirects are loaded.
#include <memory>
#include <string>

#include "tests/support/TestSupport.h"

namespace testkit {
class ChildProcess;
}

namespace testsupport {

class LighttpdServer {
 public:
  explicit LighttpdServer(const std::string& docRoot, const std::string& extraConfig = "");
  ~LighttpdServer();
  LighttpdServer(const LighttpdServer&) = delete;
  LighttpdServer& operator=(const LighttpdServer&) = delete;

  bool Ok() const { return process_ != nullptr; }
  int Port() const { return port_; }
  std::string Url(const std::string& path) const;
  // lighttpd's error log and what it printed, for failure messages.
  std::string Log() const;

 private:
  bool Start(const std::string& docRoot, const std::string& extraConfig);

  TempDir dir_{"upd-lighttpd"};
  std::unique_ptr<testkit::ChildProcess> process_;
  int port_ = 0;
};

// The lighttpd program; empty when it is not installed.
std::string LighttpdProgram();

}  // namespace testsupport
