// The HTTP component on an emulated link: processor time and OnProgress calls
// per block against curl, both downloading the same file from nginx over a
// link with a bandwidth and a delay.
//
//   build/bench/link_bench [--rounds N] [--size MiB] [--rate Mbit/s] [--delay ms]
//   (3 rounds of 16 MiB over 20 Mbit/s with 40 ms each way by default)
//
// Needs root: it makes three network namespaces of its own (a server, a
// client and the link between them), joins them through `vde_switch --hub`
// and `wirefilter` (this kernel has no netem) with the bandwidth and the
// delay in each direction, starts nginx in the server's namespace and runs
// every download in a process of its own in the client's: curl writing the
// body into /dev/shm (the reference), and the component into memory without
// and with an OnProgress handler (component_bench's child, 4096-byte
// blocks), in alternating order. Without root, or without the tools, it says
// that it skips. The namespaces and what runs in them go when it ends.
//
// Printed: per row the median throughput, processor time (user and system)
// and its ratio to curl's, and the OnProgress calls per block. Targets: one
// call per block, and with OnProgress at most 2.0 times curl's processor
// time. See README.md.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/Process.h"
#include "testkit/ChildProcess.h"
#include "tests/support/EmulatedLink.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"

namespace {

using bench::kMiB;
using bench::Median;

using testsupport::EmulatedLink;
using Link = EmulatedLink;

constexpr const char* kServerAddress = EmulatedLink::kServerAddress;
constexpr int kPort = 8080;

// Runs a shell command; true when it exited with 0.
bool Sh(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

struct Sample {
  double seconds = 0;
  double cpu = 0;  // user and system
  long progressCalls = 0;
};

// curl in the client's namespace writing the body into /dev/shm.
bool RunCurl(const Link& link, const std::string& url, size_t size, const std::string& workDir, Sample& s) {
  const std::string shm = "/dev/shm/upd-link-bench-" + std::to_string(::getpid()) + ".bin";
  const std::string script =
      "TIMEFORMAT='%3U %3S'; time curl -s --noproxy '*' -o \"$1\" -w '%{size_download} %{time_total}' \"$0\"";
  std::string out;
  const bool ran = bench::RunAndRead({"ip", "netns", "exec", link.client, "bash", "-c", script, url, shm},
                                     workDir + "/out.txt", out);
  std::remove(shm.c_str());
  if (!ran) return false;
  double bytes = 0, user = 0, system = 0;
  std::istringstream(out) >> bytes >> s.seconds;
  std::istringstream(testsupport::ReadFile(workDir + "/out.txt.err")) >> user >> system;
  s.cpu = user + system;
  return bytes == static_cast<double>(size) && s.seconds > 0;
}

// The component in the client's namespace: component_bench's child, into memory.
bool RunComponent(const Link& link, const std::string& url, size_t size, bool progress,
                  const std::string& workDir, Sample& s) {
  std::string program = platform::ExecutablePath();
  program = program.substr(0, program.rfind('/') + 1) + "component_bench";
  std::string out;
  if (!bench::RunAndRead({"ip", "netns", "exec", link.client, program, "--one", url, "memory",
                          progress ? "progress" : "quiet", std::to_string(size)},
                         workDir + "/out.txt", out))
    return false;
  double bytes = 0;
  long peak = 0, before = 0;
  std::istringstream(out) >> bytes >> s.seconds >> peak >> before >> s.cpu >> s.progressCalls;
  return bytes == static_cast<double>(size) && s.seconds > 0;
}

int OptionOf(int argc, char** argv, const std::string& name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == name) return std::max(1, std::atoi(argv[i + 1]));
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = OptionOf(argc, argv, "--rounds", 3);
  const size_t mib = static_cast<size_t>(OptionOf(argc, argv, "--size", 16));
  const int rateMbit = OptionOf(argc, argv, "--rate", 20);
  const int delayMs = OptionOf(argc, argv, "--delay", 40);
  if (::geteuid() != 0) {
    std::printf("link_bench: skipped: making network namespaces needs root\n");
    return 0;
  }
  for (const char* tool : {"ip", "vde_switch", "wirefilter", "nginx", "curl"})
    if (!Sh(std::string("command -v ") + tool + " >/dev/null")) {
      std::printf("link_bench: skipped: %s is not installed (scripts/install-deps)\n", tool);
      return 0;
    }

  testsupport::TempDir docs("upd-link-bench");
  testsupport::TempDir work("upd-link-bench-work");
  Sh("chmod 755 " + docs.str());
  const std::string name = "/data-" + std::to_string(mib) + ".bin";
  if (!bench::WriteFile(docs.str() + name, mib * kMiB)) return 1;
  Link link("lb", work.str(), rateMbit, delayMs);
  if (!link.Ok()) {
    std::fprintf(stderr, "the link could not be made:\n%s\n",
                 testsupport::ReadFile(work.str() + "/link.log").c_str());
    return 1;
  }
  auto nginx =
      link.StartNginx(docs.str(), work.str(), kPort, "  access_log off;\n  sendfile on;\n  tcp_nopush on;\n");
  const std::string url = std::string("http://") + kServerAddress + ":" + std::to_string(kPort) + name;
  // Up once curl gets an answer over the link.
  bool up = false;
  for (int i = 0; i < 50 && nginx && !up; ++i) {
    up = Sh(EmulatedLink::In(link.client, "curl -s --noproxy '*' -o /dev/null -r 0-0 " + url));
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!up) {
    std::fprintf(stderr, "nginx is not reachable over the link:\n%s\n",
                 testsupport::ReadFile(work.str() + "/error.log").c_str());
    return 1;
  }

  struct Row {
    const char* name;
    bool curl, progress;
  };
  const std::vector<Row> rows = {
      {"curl to /dev/shm", true, false}, {"memory", false, false}, {"memory+progress", false, true}};
  const double loadBefore = bench::LoadAverage();
  std::map<std::string, std::vector<double>> cpu, rate, callsPerBlock;
  const double blocks = std::ceil(static_cast<double>(mib * kMiB) / 4096);
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[r % 2 == 0 ? i : rows.size() - 1 - i];
      Sample s;
      const bool ok = row.curl ? RunCurl(link, url, mib * kMiB, work.str(), s)
                               : RunComponent(link, url, mib * kMiB, row.progress, work.str(), s);
      if (!ok) {
        std::fprintf(stderr, "%s failed\n", row.name);
        return 1;
      }
      cpu[row.name].push_back(s.cpu);
      rate[row.name].push_back(static_cast<double>(mib * kMiB) / s.seconds);
      if (row.progress) callsPerBlock[row.name].push_back(static_cast<double>(s.progressCalls) / blocks);
    }
  }
  const double loadAfter = bench::LoadAverage();

  std::printf(
      "%zu MiB over an emulated link of %d Mbit/s with %d ms each way (vde_switch and wirefilter between "
      "network namespaces), %d rounds; load average %.2f before, %.2f after\n",
      mib, rateMbit, delayMs, rounds, loadBefore, loadAfter);
  std::printf(
      "processor seconds (user and system, median) beside curl writing the same bytes into /dev/shm\n");
  std::printf("%-18s %11s %9s %9s %7s %15s %7s\n", "download", "median MB/s", "CPU s", "vs curl", "target",
              "calls per block", "target");
  std::vector<std::string> missed;
  const double reference = Median(cpu[rows[0].name]);
  for (const Row& row : rows) {
    const double seconds = Median(cpu[row.name]);
    std::printf("%-18s %11.2f %9.3f", row.name, Median(rate[row.name]) / 1e6, seconds);
    if (row.curl) {
      std::printf("\n");
      continue;
    }
    const double ratio = reference > 0 ? seconds / reference : 0;
    if (!row.progress) {
      std::printf(" %9.2f %7s\n", ratio, "-");
      continue;
    }
    const double calls = Median(callsPerBlock[row.name]);
    const bool cpuOk = reference > 0 && ratio <= 2.0;
    // Every block full but the last: the calls are the blocks, rounded.
    const bool callsOk = std::fabs(calls - 1.0) < 0.005;
    if (!cpuOk) missed.push_back(std::string(row.name) + " processor time");
    if (!callsOk) missed.push_back(std::string(row.name) + " calls per block");
    std::printf(" %9.2f %7s %15.2f %7s%s\n", ratio, "<=2.0", calls, "1.00",
                cpuOk && callsOk ? "" : "   <- missed");
  }
  std::printf(
      "\ntargets: with OnProgress one call per block and at most 2.0 times curl's processor time: %s\n",
      missed.empty() ? "met" : "NOT met");
  for (const std::string& m : missed) std::printf("  missed: %s\n", m.c_str());
  if (nginx) nginx->Terminate(std::chrono::seconds(5));
  return 0;
}
