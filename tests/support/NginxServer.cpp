#include "tests/support/NginxServer.h"

#include <fstream>

#include "testkit/ChildProcess.h"
#include "testkit/LoopbackSocket.h"
#include "tests/support/TestCertificates.h"

namespace testsupport {

namespace {

std::string Server(int port, const std::string& docRoot, const TestCertificates::Pair* tls,
                   const std::string& extraConfig) {
  std::string s = "  server {\n    listen 127.0.0.1:" + std::to_string(port) + (tls ? " ssl" : "") + ";\n";
  if (tls)
    s += "    ssl_certificate " + testkit::HostPath(tls->cert) + ";\n    ssl_certificate_key " +
         testkit::HostPath(tls->key) + ";\n";
  s += "    root " + testkit::HostPath(docRoot) + ";\n";
  s += "    location = /redirect { return 302 $arg_to; }\n";
  s += extraConfig + "  }\n";
  return s;
}

}  // namespace

std::string NginxProgram() {
  return testkit::FindHostProgram("nginx");
}

NginxServer::NginxServer(const std::string& docRoot, bool tls, const std::string& extraConfig) {
  for (int attempt = 0; attempt < 3 && !process_; ++attempt) Start(docRoot, tls, extraConfig);
}

NginxServer::~NginxServer() {
  if (process_) process_->Terminate(std::chrono::seconds(5));
}

bool NginxServer::Start(const std::string& docRoot, bool tls, const std::string& extraConfig) {
  const std::string program = NginxProgram();
  if (program.empty()) return false;
  const std::string dir = testkit::HostPath(dir_.str());
  std::string servers;
  port_ = testkit::FreeLoopbackPort();
  servers += Server(port_, docRoot, nullptr, extraConfig);
  if (tls) {
    TestCertificates ca(dir_.str());
    auto good = ca.Issue("good", "IP:127.0.0.1,DNS:localhost");
    auto expired = ca.Issue("expired", "IP:127.0.0.1,DNS:localhost", true);
    auto wrong = ca.Issue("wrong", "DNS:wrong.invalid");
    if (!good || !expired || !wrong) return false;
    caFile_ = ca.CaFile();
    const TestCertificates::Pair* certs[3] = {&*good, &*expired, &*wrong};
    for (int i = 0; i < 3; ++i) {
      tlsPorts_[i] = testkit::FreeLoopbackPort();
      servers += Server(tlsPorts_[i], docRoot, certs[i], extraConfig);
    }
  }
  std::ofstream(dir_.path() / "nginx.conf", std::ios::binary)
      << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log warn;\n"
      << "events { worker_connections 256; }\n"
      << "http {\n  access_log off;\n  default_type application/octet-stream;\n"
      << "  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 100000;\n"
      << "  client_body_temp_path " << dir << "/body;\n  proxy_temp_path " << dir << "/proxy;\n"
      << "  fastcgi_temp_path " << dir << "/fastcgi;\n  uwsgi_temp_path " << dir << "/uwsgi;\n"
      << "  scgi_temp_path " << dir << "/scgi;\n"
      << servers << "}\n";
  testkit::ProcessOptions o;
  o.stderrPath = (dir_.path() / "stderr.log").string();
  auto p = testkit::ChildProcess::Start(
      {program, "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log"}, o);
  if (!p) return false;
  const bool up = WaitUntil([&] {
    if (!p->Running()) return true;
    if (!testkit::LoopbackPortOpen(port_)) return false;
    for (int t : tlsPorts_)
      if (t != 0 && !testkit::LoopbackPortOpen(t)) return false;
    return true;
  });
  if (!up || !p->Running()) return false;
  process_ = std::move(p);
  return true;
}

std::string NginxServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string NginxServer::TlsUrl(Cert c, const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(TlsPort(c)) + path;
}

std::string NginxServer::Log() const {
  return ReadFile(dir_.path() / "error.log") + ReadFile(dir_.path() / "stderr.log");
}

}  // namespace testsupport
