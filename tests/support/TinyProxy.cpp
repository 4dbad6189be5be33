/*
 * Writes a tinyproxy configuration into a temporary folder, starts the program on a loopback port
 * and holds the child until destruction. The process pointer is set only after the port was seen
 * open with the child still running, so a null pointer stands for a missing program as well as a
 * failed start.
 */
#include "tests/support/TinyProxy.h"

#include <fstream>

#include "testkit/ChildProcess.h"
#include "testkit/LoopbackSocket.h"

namespace testsupport {

TinyProxy::TinyProxy(const std::string& user, const std::string& password) {
  const std::string program = testkit::FindHostProgram("tinyproxy");
  if (program.empty()) return;
  const std::string dir = testkit::HostPath(dir_.str());
  // A port found free can be taken before tinyproxy binds it, so each attempt picks a new port and
  // rewrites the file.
  for (int attempt = 0; attempt < 3 && !process_; ++attempt) {
    port_ = testkit::FreeLoopbackPort();
    std::ofstream conf(dir_.path() / "tinyproxy.conf", std::ios::binary);
    conf << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\n"
         << "LogFile \"" << dir << "/tinyproxy.log\"\nLogLevel Info\nPidFile \"" << dir
         << "/tinyproxy.pid\"\n"
         << "Allow 127.0.0.1\nDisableViaHeader Yes\n";
    if (!user.empty()) conf << "BasicAuth " << user << " " << password << "\n";
    conf.close();
    auto p = testkit::ChildProcess::Start({program, "-d", "-c", dir + "/tinyproxy.conf"});
    if (!p) return;
    // A child that exits ends the wait early; asking Running() again rejects a port that someone
    // else opened.
    if (WaitUntil([&] { return !p->Running() || testkit::LoopbackPortOpen(port_); }) && p->Running())
      process_ = std::move(p);
  }
}

TinyProxy::~TinyProxy() {
  if (process_) process_->Terminate(std::chrono::seconds(5));
}

std::string TinyProxy::Log() const {
  return ReadFile(dir_.path() / "tinyproxy.log");
}

}  // namespace testsupport
