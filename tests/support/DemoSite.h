#pragma once
// A download site of signed sample installers, made at test time by
// scripts/make-demo-site: a demo signing authority (its root in RootsPem),
// whose code-signing certificate names "Demo Software Ltd", and
// downloads/zelkwin7.exe (PE32) and downloads/marvwin.exe (PE32+) under
// WwwDir, signed with it. Serve WwwDir with NginxServer.
#include <cstddef>
#include <string>

#include "tests/support/TestSupport.h"

namespace testsupport {

class DemoSite {
 public:
  static constexpr const char* kPublisher = "Demo Software Ltd";

  // Sizes of the two installers in bytes.
  DemoSite(std::size_t zelkwin7Bytes, std::size_t marvwinBytes);
  bool Ok() const { return ok_; }
  // What the maker printed, for failure messages.
  const std::string& Log() const { return log_; }
  std::string WwwDir() const { return dir_.str() + "/www"; }
  // The served file of an installer ("zelkwin7.exe", "marvwin.exe").
  std::string Served(const std::string& name) const { return WwwDir() + "/downloads/" + name; }
  std::string RootsPem() const { return dir_.str() + "/pki/root.pem"; }

 private:
  TempDir dir_{"upd-site"};
  bool ok_ = false;
  std::string log_;
};

}  // namespace testsupport
