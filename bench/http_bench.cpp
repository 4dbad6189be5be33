// Download throughput and memory of the HTTP client against the curl command
// line, both fetching the same files from nginx on 127.0.0.1.
//
//   build/bench/http_bench [--rounds N] [--sizes 256,1024]   (7 rounds by default)
//
// Each round downloads every file with `curl -o /dev/null` and with the
// client reading blocks of 4096 and of 65536 bytes into a buffer sized to the
// file (faulted in before the clock starts, as a pre-sized memory stream would
// be by the time it fills), in alternating order. Every download runs in a
// process of its own, so its peak memory (VmHWM) is its own. Printed: the
// median throughput of each, its ratio to curl's, and the client's peak
// memory beyond its buffer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/Http.h"
#include "platform/LastError.h"
#include "platform/Process.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::kMiB;
using bench::Median;
using bench::PeakKiB;
using bench::RunAndRead;

// The child: one download with the client. Prints "bytes seconds peakKiB
// peakBeforeKiB" (the peak at the end, and before the download began).
int DownloadOnce(int port, const std::string& object, size_t block, size_t size) {
  std::vector<char> buffer(size + block);
  std::memset(buffer.data(), 1, buffer.size());  // faulted in before the clock starts
  bench::LoadNetworkLibraries();
  const long before = PeakKiB();
  const std::clock_t cpuStart = std::clock();
  const auto start = Clock::now();
  auto session = platform::HttpSession::Open({"UpdBench/1.0", platform::HttpAccess::Direct, "", "", 0});
  auto conn = session.Connect("127.0.0.1", static_cast<uint16_t>(port), "", "", 0);
  platform::HttpRequestParams p;
  p.object = object;
  p.flags = platform::HttpOpen::kReload | platform::HttpOpen::kKeepConnection;
  auto req = conn.OpenRequest(p);
  if (!req.Send()) {
    std::fprintf(stderr, "send failed: %u\n", platform::GetLastError());
    return 1;
  }
  size_t total = 0;
  for (;;) {
    size_t n = 0;
    if (!req.Read(buffer.data() + total, std::min(block, buffer.size() - total), n)) {
      std::fprintf(stderr, "read failed: %u\n", platform::GetLastError());
      return 1;
    }
    if (n == 0) break;
    total += n;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  std::printf("%zu %.6f %ld %ld %.6f\n", total, seconds, PeakKiB(), before, cpu);
  return total == size ? 0 : 1;
}

struct Sample {
  double bytesPerSecond = 0;
  long peakKiB = 0;
  long growthKiB = 0;    // during the download
  double cpuPerGiB = 0;  // the client's processor time (user and system)
};

bool Measure(const std::string& method, const std::string& url, int port, const std::string& object,
             size_t size, const std::string& outFile, Sample& s) {
  std::string out;
  if (method == "curl") return bench::RunCurl(url, "/dev/null", size, outFile, s.bytesPerSecond, s.cpuPerGiB);
  const std::string block = method == "client 4096" ? "4096" : "65536";
  if (!RunAndRead(
          {platform::ExecutablePath(), "--one", std::to_string(port), object, block, std::to_string(size)},
          outFile, out))
    return false;
  double bytes = 0, seconds = 0;
  long before = 0;
  double cpu = 0;
  std::istringstream(out) >> bytes >> seconds >> s.peakKiB >> before >> cpu;
  s.growthKiB = s.peakKiB - before;
  s.cpuPerGiB = cpu / (bytes / (1024.0 * kMiB));
  if (seconds <= 0) return false;
  s.bytesPerSecond = bytes / seconds;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--one")
    return DownloadOnce(std::atoi(argv[2]), argv[3], std::strtoull(argv[4], nullptr, 10),
                        std::strtoull(argv[5], nullptr, 10));
  const bench::Options options = bench::ParseOptions(argc, argv, 7);
  const int rounds = options.rounds;
  const std::vector<size_t>& sizesMiB = options.sizesMiB;

  testsupport::TempDir docs("upd-bench");
  if (!bench::WriteTestFiles(docs.str(), sizesMiB)) return 1;
  testsupport::NginxServer nginx(docs.str());
  if (!nginx.Ok()) {
    std::fprintf(stderr, "nginx did not start:\n%s\n", nginx.Log().c_str());
    return 1;
  }
  const std::vector<std::string> methods = {"curl", "client 4096", "client 65536"};
  std::map<std::pair<size_t, std::string>, std::vector<double>> rates;
  std::map<std::pair<size_t, std::string>, long> peaks;
  std::map<std::pair<size_t, std::string>, long> growths;
  std::map<std::pair<size_t, std::string>, std::vector<double>> cpus;
  const std::string outFile = docs.str() + "/out.txt";
  for (int r = 0; r < rounds; ++r) {
    for (size_t mib : sizesMiB) {
      std::vector<std::string> order = methods;
      if (r % 2 == 1) std::reverse(order.begin(), order.end());
      const std::string object = "/data-" + std::to_string(mib) + ".bin";
      for (const std::string& m : order) {
        Sample s;
        if (!Measure(m, nginx.Url(object), nginx.Port(), object, mib * kMiB, outFile, s)) {
          std::fprintf(stderr, "%s failed on %zu MiB\n", m.c_str(), mib);
          return 1;
        }
        rates[{mib, m}].push_back(s.bytesPerSecond);
        peaks[{mib, m}] = std::max(peaks[{mib, m}], s.peakKiB);
        growths[{mib, m}] = std::max(growths[{mib, m}], s.growthKiB);
        cpus[{mib, m}].push_back(s.cpuPerGiB);
      }
    }
  }

  std::printf("%-6s %-14s %12s %8s %10s %14s %16s %10s\n", "file", "reader", "median MB/s", "vs curl",
              "peak MiB", "beyond buffer", "growth in read", "CPU s/GiB");
  bool met = true;
  for (size_t mib : sizesMiB) {
    const double curl = Median(rates[{mib, "curl"}]);
    for (const std::string& m : methods) {
      const double rate = Median(rates[{mib, m}]);
      const double ratio = rate / curl;
      std::printf("%4zuM  %-14s %12.1f %8.3f", mib, m.c_str(), rate / 1e6, ratio);
      if (m == "curl") std::printf(" %10s %14s %16s %10.3f", "", "", "", Median(cpus[{mib, m}]));
      if (m != "curl") {
        const size_t block = m == "client 4096" ? 4096 : 65536;
        const double beyond =
            (static_cast<double>(peaks[{mib, m}]) * 1024 - static_cast<double>(mib * kMiB + block)) / kMiB;
        std::printf(" %10.1f %14.1f %16.1f %10.3f", static_cast<double>(peaks[{mib, m}]) / 1024, beyond,
                    static_cast<double>(growths[{mib, m}]) / 1024, Median(cpus[{mib, m}]));
        met = met && ratio >= 0.85 && beyond <= 16;
      }
      std::printf("\n");
    }
  }
  std::printf("target (>= 0.85 of curl, <= buffer + 16 MiB): %s\n", met ? "met" : "NOT met");
  return 0;
}
