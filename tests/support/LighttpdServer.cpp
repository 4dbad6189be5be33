/*
 * Writes a configuration into a temporary directory, starts lighttpd on it and waits until its
 * port answers. process_ is set only after that, so Ok() means that the server was reachable. The
 * logs stay readable through Log() after a failed start.
 */
#include "tests/support/LighttpdServer.h"

#include <fstream>

#include "testkit/ChildProcess.h"
#include "testkit/LoopbackSocket.h"

namespace testsupport {

std::string LighttpdProgram() {
  return testkit::FindHostProgram("lighttpd");
}

LighttpdServer::LighttpdServer(const std::string& docRoot, const std::string& extraConfig) {
  // The port is chosen before lighttpd binds it, so another process can take it in between. Each
  // new attempt chooses a port again.
  for (int attempt = 0; attempt < 3 && !process_; ++attempt) Start(docRoot, extraConfig);
}

LighttpdServer::~LighttpdServer() {
  if (process_) process_->Terminate(std::chrono::seconds(5));
}

bool LighttpdServer::Start(const std::string& docRoot, const std::string& extraConfig) {
  const std::string program = LighttpdProgram();
  if (program.empty()) return false;
  const std::string dir = testkit::HostPath(dir_.str());
  port_ = testkit::FreeLoopbackPort();
  // Responses of unknown length (CGI) go out as they come, chunked.
  std::ofstream(dir_.path() / "lighttpd.conf", std::ios::binary)
      << "server.document-root = \"" << testkit::HostPath(docRoot) << "\"\n"
      << "server.bind = \"127.0.0.1\"\nserver.port = " << port_ << "\n"
      << "server.errorlog = \"" << dir << "/error.log\"\n"
      << "server.upload-dirs = (\"" << dir << "\")\n"
      << "server.stream-response-body = 2\n"
      << "server.modules = (\"mod_access\", \"mod_alias\", \"mod_auth\", \"mod_authn_file\", \"mod_cgi\", "
         "\"mod_redirect\")\n"
      << "mimetype.assign = (\"\" => \"application/octet-stream\")\n"
      << extraConfig << "\n";
  testkit::ProcessOptions o;
  o.stderrPath = (dir_.path() / "stderr.log").string();
  // With -D lighttpd stays in the foreground, so the child started here is the server itself and
  // Terminate reaches it.
  auto p = testkit::ChildProcess::Start({program, "-D", "-f", dir + "/lighttpd.conf"}, o);
  if (!p) return false;
  // An early exit ends the wait too, instead of using up the timeout; the next line tells the two
  // cases apart.
  const bool up = WaitUntil([&] { return !p->Running() || testkit::LoopbackPortOpen(port_); });
  if (!up || !p->Running()) return false;
  process_ = std::move(p);
  return true;
}

std::string LighttpdServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string LighttpdServer::Log() const {
  return ReadFile(dir_.path() / "error.log") + ReadFile(dir_.path() / "stderr.log");
}

}  // namespace testsupport
