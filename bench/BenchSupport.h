#pragma once
// Pieces the download benchmarks share: options, test files, child runs,
// peak memory and medians.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Http.h"
#include "platform/LastError.h"
#include "testkit/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace bench {

constexpr size_t kMiB = 1024 * 1024;

// This process's peak resident memory (VmHWM) in KiB; -1 when unknown.
inline long PeakKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// The content of every test file: this MiB, repeated.
inline std::vector<char> PatternBlock() {
  std::vector<char> block(kMiB);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return block;
}

inline bool WriteFile(const std::string& path, size_t size) {
  const std::vector<char> block = PatternBlock();
  std::ofstream f(path, std::ios::binary);
  for (size_t done = 0; done < size && f; done += block.size())
    f.write(block.data(), static_cast<std::streamsize>(block.size()));
  return static_cast<bool>(f);
}

// Writes "data-<MiB>.bin" for every size into `dir`.
inline bool WriteTestFiles(const std::string& dir, const std::vector<size_t>& sizesMiB) {
  for (size_t mib : sizesMiB)
    if (!WriteFile(dir + "/data-" + std::to_string(mib) + ".bin", mib * kMiB)) {
      std::fprintf(stderr, "cannot write the test files\n");
      return false;
    }
  return true;
}

struct Options {
  int rounds;
  std::vector<size_t> sizesMiB = {256, 1024};
};

// --rounds N and --sizes 256,1024.
inline Options ParseOptions(int argc, char** argv, int defaultRounds) {
  Options o{defaultRounds};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--rounds") o.rounds = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--sizes") {
      o.sizesMiB.clear();
      std::istringstream in(argv[i + 1]);
      std::string item;
      while (std::getline(in, item, ',')) o.sizesMiB.push_back(std::strtoull(item.c_str(), nullptr, 10));
    }
  }
  return o;
}

// Runs `argv`, returns what it printed on its standard output.
inline bool RunAndRead(const std::vector<std::string>& argv, const std::string& outFile, std::string& out) {
  std::remove(outFile.c_str());
  std::remove((outFile + ".err").c_str());  // the child appends
  testkit::ProcessOptions o;
  o.stdoutPath = outFile;
  o.stderrPath = outFile + ".err";
  auto p = testkit::ChildProcess::Start(argv, o);
  if (!p) {
    std::fprintf(stderr, "cannot start %s: %u\n", argv[0].c_str(), platform::GetLastError());
    return false;
  }
  if (const int status = p->Wait(); status != 0) {
    std::fprintf(stderr, "%s ended with %d: %s\n", argv[0].c_str(), status,
                 testsupport::ReadFile(outFile + ".err").c_str());
    return false;
  }
  out = testsupport::ReadFile(outFile);
  return true;
}

// Downloads `url` with `curl -s -o into` (into: /dev/null or a file), timed
// by curl and by bash's time keyword. Gives its throughput and processor
// time per GiB; false (and a message) unless it got `size` bytes.
inline bool RunCurl(const std::string& url, const std::string& into, size_t size, const std::string& outFile,
                    double& bytesPerSecond, double& cpuPerGiB) {
  const std::string script =
      "TIMEFORMAT='%3U %3S'; time curl -s -o \"$1\" -w '%{size_download} %{time_total}' \"$0\"";
  std::string out;
  if (!RunAndRead({"bash", "-c", script, url, into}, outFile, out)) return false;
  double bytes = 0, seconds = 0, user = 0, system = 0;
  std::istringstream(out) >> bytes >> seconds;
  std::istringstream(testsupport::ReadFile(outFile + ".err")) >> user >> system;
  if (bytes != static_cast<double>(size) || seconds <= 0) {
    std::fprintf(stderr, "curl printed: %s\n", out.c_str());
    return false;
  }
  cpuPerGiB = (user + system) / (bytes / (1024.0 * kMiB));
  bytesPerSecond = bytes / seconds;
  return true;
}

// curl's own time starts once its libraries are loaded; this program opens
// libcurl and OpenSSL on its first session, so a child opens (and drops) one
// before its clock starts, to time the same thing.
inline void LoadNetworkLibraries() {
  platform::HttpSession::Open({});
}

// The machine's load average over the last minute; -1 when unknown. The
// benchmarks print it beside their figures: the machine is shared.
inline double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return in ? load : -1;
}

// The median; 0 for no values.
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench
