#pragma once
// Two network namespaces of the caller's own, `server` and `client`, joined
// through a third one that holds the link: a bridge joins each end to a tap,
// `vde_switch --hub` holds one tap and `wirefilter` forwards between the hub
// and the other with a bandwidth and a delay in each direction (this kernel
// has no netem). The server's end is kServerAddress, the client's
// kClientAddress; no route leads anywhere else. Everything goes with the
// object. Needs root, ip, vde_switch and wirefilter.
#include <memory>
#include <string>

#include "testkit/ChildProcess.h"

namespace testsupport {

class EmulatedLink {
 public:
  static constexpr const char* kServerAddress = "10.231.7.1";
  static constexpr const char* kClientAddress = "10.231.7.2";

  // `tag` names the namespaces apart from those of another user of the link;
  // `dir` holds the switch's socket, the pid files and the link's log.
  EmulatedLink(const std::string& tag, const std::string& dir, int rateMbit, int delayMs);
  ~EmulatedLink();
  EmulatedLink(const EmulatedLink&) = delete;
  EmulatedLink& operator=(const EmulatedLink&) = delete;
  bool Ok() const { return ok_; }

  // nginx in the server's namespace, one process, serving `docs` on
  // kServerAddress:`port`, its configuration and logs in `dir`; `http` adds
  // directives to its http block. On failure returns nullptr.
  std::unique_ptr<testkit::ChildProcess> StartNginx(const std::string& docs, const std::string& dir, int port,
                                                    const std::string& http) const;

  // A command line that runs `command` in namespace `ns`.
  static std::string In(const std::string& ns, const std::string& command);

  std::string server, client;

 private:
  bool Make(int rateMbit, int delayMs);

  std::string dir_, link_;
  bool ok_ = false;
};

}  // namespace testsupport
