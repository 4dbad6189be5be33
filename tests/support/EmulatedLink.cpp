/*
 * Builds a slow network path inside one Linux machine from three network namespaces: a server, a
 * client and a link between them. Each end is joined by a veth pair to its own bridge in the link
 * namespace, and vde_switch and wirefilter carry the frames between the two bridges through tap
 * devices, with wirefilter adding delay and limiting bandwidth. The constructor sets all this up
 * and keeps the outcome in ok_; StartNginx then runs a server at the server end. The destructor
 * stops the daemons and deletes the namespaces.
 */
#include "tests/support/EmulatedLink.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <utility>

#include "tests/support/NginxServer.h"

namespace testsupport {

namespace {

bool Sh(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

}  // namespace

// Only builds the command line. The prefix covers a single command: in "a && b" the shell would
// run b outside the namespace.
std::string EmulatedLink::In(const std::string& ns, const std::string& command) {
  return "ip netns exec " + ns + " " + command;
}

EmulatedLink::EmulatedLink(const std::string& tag, const std::string& dir, int rateMbit, int delayMs)
    : dir_(dir) {
  // The process id keeps parallel test processes apart; within one process, each link alive at the
  // same time needs a tag of its own.
  const std::string id = tag + "-" + std::to_string(::getpid());
  server = "upd-" + id + "-srv";
  client = "upd-" + id + "-cli";
  link_ = "upd-" + id + "-link";
  // Comes last because Make uses the names set above. A failure does not throw, and whatever was
  // already made is left to the destructor.
  ok_ = Make(rateMbit, delayMs);
}

EmulatedLink::~EmulatedLink() {
  for (const char* pid : {"/wirefilter.pid", "/switch.pid"}) {
    std::ifstream in(dir_ + pid);
    long n = 0;
    // A pid file may be missing when the setup stopped early; the read then fails and nothing is
    // killed. Zero or a negative number would make kill signal a whole process group.
    if (in >> n && n > 0) Sh("kill " + std::to_string(n) + " 2>/dev/null");
  }
  for (const std::string& ns : {server, client, link_}) Sh("ip netns del " + ns + " 2>/dev/null");
}

std::unique_ptr<testkit::ChildProcess> EmulatedLink::StartNginx(const std::string& docs,
                                                                const std::string& dir, int port,
                                                                const std::string& http) const {
  // The temporary stream closes at the end of this statement, so the file is complete before nginx
  // reads it. `http` is pasted in ahead of the server block and must consist of whole directives.
  std::ofstream(dir + "/nginx.conf", std::ios::binary)
      << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log warn;\n"
      << "events { worker_connections 64; }\n"
      << "http {\n  default_type application/octet-stream;\n"
      << http << "  client_body_temp_path " << dir << "/body;\n  proxy_temp_path " << dir << "/proxy;\n"
      << "  fastcgi_temp_path " << dir << "/fastcgi;\n  uwsgi_temp_path " << dir << "/uwsgi;\n"
      << "  scgi_temp_path " << dir << "/scgi;\n"
      << "  server {\n    listen " << kServerAddress << ":" << port << ";\n    root " << docs
      << ";\n  }\n}\n";
  testkit::ProcessOptions o;
  o.stderrPath = dir + "/nginx.stderr";
  return testkit::ChildProcess::Start({"ip", "netns", "exec", server, NginxProgram(), "-p", dir, "-c",
                                       dir + "/nginx.conf", "-e", dir + "/error.log"},
                                      o);
}

bool EmulatedLink::Make(int rateMbit, int delayMs) {
  for (const std::string& ns : {server, client, link_})
    if (!Sh("ip netns add " + ns)) return false;
  const auto L = [&](const std::string& c) { return Sh(In(link_, c)); };
  // The bridges are not connected to each other, so traffic between the ends has to pass from tap
  // to tap, through wirefilter.
  if (!L("ip tuntap add dev tapa mode tap") || !L("ip tuntap add dev tapb mode tap") ||
      !L("ip link add bra type bridge") || !L("ip link add brb type bridge") ||
      !L("ip link add vsrv type veth peer name eth0 netns " + server) ||
      !L("ip link add vcli type veth peer name eth0 netns " + client) || !L("ip link set tapa master bra") ||
      !L("ip link set vsrv master bra") || !L("ip link set tapb master brb") ||
      !L("ip link set vcli master brb"))
    return false;
  for (const char* d : {"lo", "tapa", "tapb", "bra", "brb", "vsrv", "vcli"})
    if (!L(std::string("ip link set ") + d + " up")) return false;
  for (const auto& [ns, address] : {std::pair{server, kServerAddress}, std::pair{client, kClientAddress}})
    if (!Sh(In(ns, std::string("ip addr add ") + address + "/24 dev eth0")) ||
        !Sh(In(ns, "ip link set eth0 up")) || !Sh(In(ns, "ip link set lo up")))
      return false;
  // Detaches the daemons from the test's own input and output, and keeps their messages in a log.
  const std::string quiet = " </dev/null >>" + dir_ + "/link.log 2>&1";
  if (!L("vde_switch --daemon --hub --tap tapa --sock " + dir_ + "/switch --pidfile " + dir_ + "/switch.pid" +
         quiet))
    return false;
  // The switch's socket is there once it daemonised; wirefilter plugs into it.
  // Bandwidth in bytes per second, the delay in each direction.
  const long bytesPerSecond = static_cast<long>(rateMbit) * 1000000 / 8;
  return L("wirefilter --daemon --pidfile " + dir_ + "/wirefilter.pid -v " + dir_ + "/switch:tap://tapb -d " +
           std::to_string(delayMs) + " -b " + std::to_string(bytesPerSecond) + quiet);
}

}  // namespace testsupport
