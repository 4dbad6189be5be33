/*
 * Generates an nginx configuration with a plain server block and, for TLS, one more block for each
 * kind of certificate, then runs nginx on it. Start chooses the ports, issues the certificates,
 * writes the file and waits until every port in use answers. process_ is set last, so a failed
 * attempt leaves Ok() false and the constructor tries again, three times at most.
 */
#include "tests/support/NginxServer.h"

#include <fstream>
#include <memory>
#include <vector>

#include "testkit/ChildProcess.h"
#include "testkit/LoopbackSocket.h"
#include "tests/support/TestCertificates.h"

namespace testsupport {

namespace {

using Cert = NginxServer::Cert;

// Builds the text of one server block. A null `tls` gives a plain HTTP port; otherwise the pair's
// paths are copied into the text, so the pair need not outlive the call. `extraConfig` comes last,
// inside the block.
std::string Server(int port, const std::string& docRoot, const TestCertificates::Pair* tls,
                   const std::string& extraConfig, Cert cert = Cert::Good) {
  std::string s = "  server {\n    listen 127.0.0.1:" + std::to_string(port) + (tls ? " ssl" : "") + ";\n";
  if (tls)
    s += "    ssl_certificate " + testkit::HostPath(tls->cert) + ";\n    ssl_certificate_key " +
         testkit::HostPath(tls->key) + ";\n";
  // The host's OpenSSL serves a weak certificate, TLS 1.0 and TLS 1.1 only
  // at security level 0.
  if (cert == Cert::WeakKey || cert == Cert::Sha1Signed || cert == Cert::OldProtocol)
    s += "    ssl_ciphers DEFAULT:@SECLEVEL=0;\n";
  // The security level above only permits these versions; this line also turns the newer ones off,
  // so a client that insists on TLS 1.2 finds nothing to agree on.
  if (cert == Cert::OldProtocol) s += "    ssl_protocols TLSv1 TLSv1.1;\n";
  s += "    root " + testkit::HostPath(docRoot) + ";\n";
  // $arg_to is the query argument `to` as it was sent, without percent-decoding.
  s += "    location = /redirect { return 302 $arg_to; }\n";
  s += extraConfig + "  }\n";
  return s;
}

}  // namespace

std::string NginxProgram() {
  return testkit::FindHostProgram("nginx");
}

NginxServer::NginxServer(const std::string& docRoot, bool tls, const std::string& extraConfig) {
  // The listeners that reserve the ports are closed before nginx binds them, so another process
  // can slip in. A new attempt starts over with new ports and certificates.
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
  // Each port stays taken until all are chosen: two server blocks on one port
  // would serve the first one's certificate on both, without a word.
  std::vector<std::unique_ptr<testkit::LoopbackListener>> held;
  // Opens a listener on a port of the system's choice and keeps it in `held`, so that the next
  // call cannot get the same port.
  const auto freePort = [&held] {
    auto listener = testkit::LoopbackListener::Open(0);
    const int port = listener ? listener->Port() : -1;
    held.push_back(std::move(listener));
    return port;
  };
  port_ = freePort();
  servers += Server(port_, docRoot, nullptr, extraConfig);
  if (tls) {
    const TestCertificates& ca = TestCertificates::Get();
    if (!ca.Ok()) return false;
    using Signer = TestCertificates::Signer;
    struct Kind {
      Cert cert;
      const char* name;
      TestCertificates::Request request;
    };
    // Each request changes only what its case needs and leaves the rest at the defaults, so that a
    // client has one reason to refuse the certificate.
    TestCertificates::Request wrong, expired, early, self, unknown, through, missing, weak, sha1;
    wrong.san = "DNS:wrong.invalid";
    expired.notBefore = "20200101000000Z";
    expired.notAfter = "20200201000000Z";
    early.notBefore = "20900101000000Z";
    early.notAfter = "20910101000000Z";
    self.signer = Signer::Self;
    unknown.signer = Signer::Untrusted;
    through.signer = Signer::Intermediate;
    missing.signer = Signer::Intermediate;
    // The issuer is the same intermediate as in `through`; only the chain sent differs, which
    // leaves the client unable to build a path to the root.
    missing.sendChain = false;
    weak.key = "rsa:1024";
    sha1.digest = "sha1";
    const Kind kinds[] = {
        {Cert::Good, "good", {}},
        {Cert::Expired, "expired", expired},
        {Cert::WrongName, "wrong", wrong},
        {Cert::NotYetValid, "early", early},
        {Cert::SelfSigned, "self", self},
        {Cert::UnknownAuthority, "unknown", unknown},
        {Cert::ThroughIntermediate, "through", through},
        {Cert::MissingIntermediate, "missing", missing},
        {Cert::WeakKey, "weak", weak},
        {Cert::Sha1Signed, "sha1", sha1},
        {Cert::OldProtocol, "old", {}},
    };
    caFile_ = ca.CaFile();
    for (const Kind& k : kinds) {
      auto pair = ca.Issue(dir_.str(), k.name, k.request);
      if (!pair) return false;
      // The enum value is the index into tlsPorts_, which TlsPort() uses as well, so the order of
      // the table does not matter.
      const int i = static_cast<int>(k.cert);
      tlsPorts_[i] = freePort();
      servers += Server(tlsPorts_[i], docRoot, &*pair, extraConfig, k.cert);
    }
  }
  // One foreground process, so that stopping the child stops the server. The temporary paths point
  // into the test's directory, because nginx's built-in ones may not be writable. The stream is a
  // temporary and closes at the end of the statement, so the file is complete before nginx reads
  // it.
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
  held.clear();  // nginx's now
  testkit::ProcessOptions o;
  o.stderrPath = (dir_.path() / "stderr.log").string();
  // -e sends messages from before the configuration is read to the same log, so Log() shows them
  // too.
  auto p = testkit::ChildProcess::Start(
      {program, "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log"}, o);
  if (!p) return false;
  const bool up = WaitUntil([&] {
    // True here means only that waiting is over; whether nginx is still alive is checked after the
    // wait.
    if (!p->Running()) return true;
    if (!testkit::LoopbackPortOpen(port_)) return false;
    // Entries are 0 when TLS was not asked for, and those are skipped.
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
