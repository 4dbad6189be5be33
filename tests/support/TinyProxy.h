#pragma once
// tinyproxy on 127.0.0.1, started for a test and stopped at the end; with a
// user name it demands Basic credentials (407 without them).
#include <memory>
#include <string>

#include "tests/support/TestSupport.h"

namespace testkit {
class ChildProcess;
}

namespace testsupport {

class TinyProxy {
 public:
  explicit TinyProxy(const std::string& user = "", const std::string& password = "");
  ~TinyProxy();
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  bool Ok() const { return process_ != nullptr; }
  int Port() const { return port_; }
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Log() const;

 private:
  TempDir dir_{"upd-tinyproxy"};
  std::unique_ptr<testkit::ChildProcess> process_;
  int port_ = 0;
};

}  // namespace testsupport
