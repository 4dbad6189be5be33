// Download throughput and memory of the HTTP component (TWinHTTP) against the
// curl command line, both fetching the same files from nginx on 127.0.0.1.
//
//   build/bench/component_bench [--rounds N] [--sizes 256,1024] [--paced-rounds N]
//   (5 rounds by default, 3 paced rounds; --paced-rounds 0 leaves the paced rows out)
//
// Each round downloads every file with `curl -s -o /dev/null` and with the
// component into memory and into OutputFileName, each without and with an
// OnProgress handler (the default 4096-byte blocks, so one main-thread call
// per block), curl writing the file where the component writes it (the file
// path's floor), and a memory stream filled without any network (the memory
// path's floor on this machine), in alternating order; then the same file as
// a `file:` address with curl and with the component into OutputFileName.
// Once a round synchronize_bench measures the Synchronize round trip.
// The child's content is checked after its clock stops. Every download runs
// in a process of its own, whose main thread waits inside Read(true) and
// serves the worker's calls there, so its peak memory (VmHWM) is its own.
//
// Printed: the median throughput of each, its ratio to curl into /dev/null
// and to its reference measured in the same run, the peak memory and the
// median processor time per GiB; then the time OnProgress adds per block
// beside the round trip. Targets:
//  - into a file: at least 1.0 of curl writing the same file (`curl -o`);
//  - into memory: at least 0.8 of curl into /dev/null plus the stream fill
//    (the two times added: curl into /dev/null pays no fresh memory);
//  - OnProgress: the time added per 4096-byte block near the floor of the
//    specified hand-off, 4.5 us on a quiet machine and 6.3 us on a busy one
//    (at most a quarter above it);
//  - memory: at most the body + 32 MiB into memory, under 64 MiB into a file.
// See README.md.
#include <unistd.h>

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
#include "platform/Application.h"
#include "platform/LastError.h"
#include "platform/Process.h"
#include "platform/Stream.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestSupport.h"
#include "winhttp/WinHTTP.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::kMiB;
using bench::Median;
using bench::PatternBlock;
using bench::PeakKiB;
using bench::RunAndRead;

// True when `stream` holds exactly `size` bytes of the pattern.
bool StreamHoldsPattern(platform::TStream& stream, size_t size) {
  if (stream.Size() != static_cast<int64_t>(size)) return false;
  const std::vector<char> block = PatternBlock();
  std::vector<char> got(block.size());
  stream.SetPosition(0);
  for (size_t done = 0; done < size; done += block.size()) {
    const size_t n = std::min(block.size(), size - done);
    if (stream.Read(got.data(), static_cast<int64_t>(n)) != static_cast<int64_t>(n) ||
        std::memcmp(got.data(), block.data(), n) != 0)
      return false;
  }
  return true;
}

bool FileHoldsPattern(const std::string& path, size_t size) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> block = PatternBlock();
  std::vector<char> got(block.size());
  for (size_t done = 0; done < size; done += block.size()) {
    const size_t n = std::min(block.size(), size - done);
    if (!in.read(got.data(), static_cast<std::streamsize>(n)) ||
        std::memcmp(got.data(), block.data(), n) != 0)
      return false;
  }
  return in.peek() == std::char_traits<char>::eof();
}

// The child: one download through the component. `into` is "memory" or an
// output file's path. Prints "bytes seconds peakKiB peakBeforeKiB cpuSeconds
// progressCalls".
int DownloadOnce(const std::string& url, const std::string& into, bool progress, size_t size) {
  if (url.rfind("file:", 0) != 0) bench::LoadNetworkLibraries();  // a file: address never needs them
  const long before = PeakKiB();
  winhttp::TWinHTTP http(nullptr);
  http.Proxy()->AccessType = winhttp::atDirect;
  http.SetURL(url);
  if (into != "memory") http.SetOutputFileName(into);
  long progressCalls = 0;
  int lastBytesRead = 0;
  if (progress) {
    http.OnProgress = [&](platform::TObject*, const std::string&, int, int bytesRead, int, int, uint8_t,
                          float, platform::TStream*) {
      lastBytesRead = bytesRead;
      ++progressCalls;
    };
  }
  bool done = false, ok = false;
  Clock::time_point end;
  std::clock_t cpuEnd = 0;
  http.OnDone = [&](platform::TObject*, const std::string&, int fileSize, platform::TStream* stream) {
    end = Clock::now();
    cpuEnd = std::clock();
    done = true;
    // Checked after the clock stopped; a memory transfer hands its stream here.
    ok = static_cast<size_t>(fileSize) == size &&
         (stream != nullptr ? StreamHoldsPattern(*stream, size) : FileHoldsPattern(into, size));
  };
  http.OnAnyError = [&](platform::TObject*) {
    end = Clock::now();
    done = true;
  };
  const std::clock_t cpuStart = std::clock();
  const auto start = Clock::now();
  if (!http.Read(true)) {
    std::fprintf(stderr, "the transfer did not start or timed out\n");
    return 1;
  }
  while (!done) {  // OnDone comes on this thread; Read(true) has normally served it already
    platform::App().ProcessMessages();
  }
  if (!ok) {
    std::fprintf(stderr, "the download failed or its content is wrong\n");
    return 1;
  }
  if (progress && lastBytesRead != static_cast<int>(size)) {
    std::fprintf(stderr, "OnProgress saw %d bytes at the end\n", lastBytesRead);
    return 1;
  }
  const double seconds = std::chrono::duration<double>(end - start).count();
  const double cpu = static_cast<double>(cpuEnd - cpuStart) / CLOCKS_PER_SEC;
  std::printf("%zu %.6f %ld %ld %.6f %ld\n", size, seconds, PeakKiB(), before, cpu, progressCalls);
  return 0;
}

// The child: no network, only what the memory path must do with the body:
// a memory stream sized to it takes it in blocks of 4096 bytes. On a
// machine where fresh memory is dear (a virtual machine whose host maps a
// page on its first touch) this bounds the memory path, whatever the
// component does. Prints what DownloadOnce prints.
int FillOnce(size_t size) {
  const long before = PeakKiB();
  const std::vector<char> block = PatternBlock();
  const std::clock_t cpuStart = std::clock();
  const auto start = Clock::now();
  platform::TMemoryStream stream;
  stream.Reserve(static_cast<int64_t>(size));
  for (size_t done = 0; done < size; done += 4096)
    stream.Write(block.data() + done % block.size(),
                 static_cast<int64_t>(std::min<size_t>(4096, size - done)));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  if (!StreamHoldsPattern(stream, size)) {
    std::fprintf(stderr, "the stream does not hold what was written\n");
    return 1;
  }
  std::printf("%zu %.6f %ld %ld %.6f 0\n", size, seconds, PeakKiB(), before, cpu);
  return 0;
}

struct Sample {
  double bytesPerSecond = 0;
  long peakKiB = 0;
  double cpuPerGiB = 0;  // processor time (user and system)
  long progressCalls = 0;
};

// The ways of downloading a file, in the order printed.
struct Method {
  const char* name;
  bool curl;                // the reference
  bool local;               // the file's `file:` address, not nginx
  bool toFile;              // into OutputFileName
  bool progress;            // with an OnProgress handler
  bool fillOnly;            // FillOnce: the memory path's floor on this machine
  bool curlToFile = false;  // curl writing the file where the component does: the file path's floor
};
const std::vector<Method> kMethods = {
    {"curl", true, false, false, false, false},
    {"memory", false, false, false, false, false},
    {"memory+progress", false, false, false, true, false},
    {"file", false, false, true, false, false},
    {"file+progress", false, false, true, true, false},
    {"curl to file", false, false, true, false, false, true},
    {"stream fill only", false, false, false, false, true},
    {"curl file:", true, true, false, false, false},
    {"file: to file", false, true, true, false, false},
};

// The round trip of a worker's Synchronize call into a main thread that waits
// in its GUI loop, back to back, as synchronize_bench measures it, in
// microseconds; 0 when it could not be measured.
double SynchronizeRoundTrip(const std::string& workDir) {
  std::string program = platform::ExecutablePath();
  program = program.substr(0, program.rfind('/') + 1) + "synchronize_bench";
  const std::string json = workDir + "/synchronize.json";
  std::string out;
  if (!RunAndRead({program, "--benchmark_filter=^BM_SynchronizeIntoGuiLoop/", "--benchmark_min_time=0.5",
                   "--benchmark_out=" + json, "--benchmark_out_format=json"},
                  workDir + "/synchronize.txt", out))
    return 0;
  const std::string text = testsupport::ReadFile(json);
  const std::string key = "\"us_per_call\":";
  const size_t at = text.find(key);
  return at == std::string::npos ? 0 : std::atof(text.c_str() + at + key.size());
}

bool Measure(const Method& m, const std::string& url, size_t size, const std::string& workDir, Sample& s) {
  const std::string outFile = workDir + "/out.txt";
  const std::string target = workDir + "/download.bin";
  std::string out;
  if (m.curl || m.curlToFile) {
    const bool ran = bench::RunCurl(url, m.curlToFile ? target : "/dev/null", size, outFile, s.bytesPerSecond,
                                    s.cpuPerGiB);
    std::remove(target.c_str());
    return ran;
  }
  std::remove(target.c_str());
  const bool ran =
      m.fillOnly ? RunAndRead({platform::ExecutablePath(), "--fill", std::to_string(size)}, outFile, out)
                 : RunAndRead({platform::ExecutablePath(), "--one", url, m.toFile ? target : "memory",
                               m.progress ? "progress" : "quiet", std::to_string(size)},
                              outFile, out);
  std::remove(target.c_str());  // 1 GiB each: not left for the next download
  if (!ran) return false;
  double bytes = 0, seconds = 0, cpu = 0;
  long before = 0;
  std::istringstream(out) >> bytes >> seconds >> s.peakKiB >> before >> cpu >> s.progressCalls;
  if (seconds <= 0) return false;
  s.cpuPerGiB = cpu / (bytes / (1024.0 * kMiB));
  s.bytesPerSecond = bytes / seconds;
  return true;
}

// One set of paced rows: curl writing the body into /dev/shm (the
// reference), the component into memory without and with OnProgress, in
// alternating order; prints their processor time. `limits`: at most this
// many times curl's for the two component rows (0: no target); a miss adds
// a line to `missed`.
bool PacedRows(const std::string& title, const std::string& url, size_t mib, int rounds,
               const std::string& workDir, const double (&limits)[2], std::vector<std::string>& missed) {
  struct Row {
    const char* name;
    Method method;
    double limit;  // 0: the reference, or no target
  };
  const std::vector<Row> rows = {
      {"curl to /dev/shm", {"curl to /dev/shm", true, false, false, false, false}, 0},
      {"memory", {"memory", false, false, false, false, false}, limits[0]},
      {"memory+progress", {"memory+progress", false, false, false, true, false}, limits[1]},
  };
  const std::string shm = "/dev/shm/upd-bench-paced-" + std::to_string(::getpid()) + ".bin";
  std::map<std::string, std::vector<double>> cpu, rate;
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[r % 2 == 0 ? i : rows.size() - 1 - i];
      Sample s;
      bool ok = false;
      if (row.method.curl) {
        ok = bench::RunCurl(url, shm, mib * kMiB, workDir + "/out.txt", s.bytesPerSecond, s.cpuPerGiB);
        std::remove(shm.c_str());
      } else {
        ok = Measure(row.method, url, mib * kMiB, workDir, s);
      }
      if (!ok) {
        std::fprintf(stderr, "paced: %s failed\n", row.name);
        return false;
      }
      cpu[row.name].push_back(s.cpuPerGiB * static_cast<double>(mib) / 1024);
      rate[row.name].push_back(s.bytesPerSecond);
    }
  }
  std::printf(
      "\n%s, %zu MiB into memory, %d rounds; processor seconds (user and system, median) beside curl "
      "writing the same bytes into /dev/shm\n",
      title.c_str(), mib, rounds);
  std::printf("%-18s %11s %9s %9s %7s\n", "download", "median MB/s", "CPU s", "vs curl", "target");
  const double reference = Median(cpu[rows[0].name]);
  for (const Row& row : rows) {
    const double seconds = Median(cpu[row.name]);
    std::printf("%-18s %11.2f %9.3f", row.name, Median(rate[row.name]) / 1e6, seconds);
    if (row.method.curl) {
      std::printf("\n");
      continue;
    }
    const double ratio = reference > 0 ? seconds / reference : 0;
    if (row.limit == 0) {
      std::printf(" %9.2f %7s\n", ratio, "-");
      continue;
    }
    const bool ok = reference > 0 && ratio <= row.limit;
    if (!ok) missed.push_back(title + ": " + row.name + " processor time");
    char target[16];
    std::snprintf(target, sizeof target, "<=%.1f", row.limit);
    std::printf(" %9.2f %7s%s\n", ratio, target, ok ? "" : "   <- missed");
  }
  return true;
}

// At a real link's pace, where what counts is the processor time a download
// costs while the user waits. nginx sending at 5 MB/s (limit_rate) writes
// what its pace allows in bursts as large as the loopback socket takes, so
// its blocks mostly come back to back; told to send at most 16 KiB at a time
// it sends four blocks every 3.2 ms; a scripted server that sends one 4 KiB
// block every 0.8 ms shows the hand-off when every block comes alone.
bool Paced(const std::string& docs, const std::string& workDir, int rounds,
           std::vector<std::string>& missed) {
  constexpr size_t kMib = 64;
  const std::string name = "/data-" + std::to_string(kMib) + ".bin";
  if (!bench::WriteFile(docs + name, kMib * kMiB)) return false;
  // One set of rows from an nginx of its own with `config`.
  const auto nginxRows = [&](const std::string& title, const std::string& config, const double(&limits)[2]) {
    testsupport::NginxServer nginx(docs, false, config);
    if (!nginx.Ok()) {
      std::fprintf(stderr, "the paced nginx did not start:\n%s\n", nginx.Log().c_str());
      return false;
    }
    return PacedRows(title, nginx.Url(name), kMib, rounds, workDir, limits, missed);
  };
  if (!nginxRows("At a link's pace: nginx sends at 5 MB/s (limit_rate 5m)", "limit_rate 5m;", {1.2, 1.5}))
    return false;
  // The same pace in pieces of 16 KiB, one every 3.2 ms, as a link spreads
  // its packets: four blocks back to back, then a pause long enough for
  // both threads to fall asleep.
  if (!nginxRows("nginx at 5 MB/s in 16 KiB pieces (sendfile_max_chunk 16k)",
                 "limit_rate 5m; sendfile_max_chunk 16k;", {0, 0}))
    return false;

  constexpr size_t kTrickleMib = 16;
  const std::vector<char> pattern = PatternBlock();
  testsupport::ScriptedHttpServer trickle([&](const testsupport::HttpRequestRecord&) {
    auto reply = testsupport::HttpReply::Head(
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kTrickleMib * kMiB) + "\r\n");
    for (size_t at = 0; at < kTrickleMib * kMiB; at += 4096)
      reply.Then(std::chrono::microseconds(800), std::string(pattern.data() + at % pattern.size(), 4096));
    return reply;
  });
  return PacedRows("One 4 KiB block every 0.8 ms (the scripted server)", trickle.Url("/trickle"), kTrickleMib,
                   rounds, workDir, {0, 0}, missed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--one")
    return DownloadOnce(argv[2], argv[3], std::string(argv[4]) == "progress",
                        std::strtoull(argv[5], nullptr, 10));
  if (argc == 3 && std::string(argv[1]) == "--fill") return FillOnce(std::strtoull(argv[2], nullptr, 10));
  const bench::Options options = bench::ParseOptions(argc, argv, 5);
  int pacedRounds = 3;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--paced-rounds") pacedRounds = std::max(0, std::atoi(argv[i + 1]));
  const int rounds = options.rounds;
  const std::vector<size_t>& sizesMiB = options.sizesMiB;

  testsupport::TempDir docs("upd-bench");
  if (!bench::WriteTestFiles(docs.str(), sizesMiB)) return 1;
  testsupport::NginxServer nginx(docs.str());
  if (!nginx.Ok()) {
    std::fprintf(stderr, "nginx did not start:\n%s\n", nginx.Log().c_str());
    return 1;
  }
  testsupport::TempDir work("upd-bench-work");
  const double loadBefore = bench::LoadAverage();
  std::map<std::pair<size_t, std::string>, std::vector<double>> rates, cpus;
  std::map<std::pair<size_t, std::string>, long> peaks, calls;
  std::vector<double> roundTrips;
  for (int r = 0; r < rounds; ++r) {
    const auto roundTrip = [&] {
      if (const double us = SynchronizeRoundTrip(work.str()); us > 0) roundTrips.push_back(us);
    };
    if (r % 2 == 0) roundTrip();
    for (size_t mib : sizesMiB) {
      std::vector<Method> order = kMethods;
      if (r % 2 == 1) std::reverse(order.begin(), order.end());
      const std::string name = "/data-" + std::to_string(mib) + ".bin";
      for (const Method& m : order) {
        const std::string url = m.local ? "file://" + docs.str() + name : nginx.Url(name);
        Sample s;
        if (!Measure(m, url, mib * kMiB, work.str(), s)) {
          std::fprintf(stderr, "%s failed on %zu MiB\n", m.name, mib);
          return 1;
        }
        rates[{mib, m.name}].push_back(s.bytesPerSecond);
        cpus[{mib, m.name}].push_back(s.cpuPerGiB);
        peaks[{mib, m.name}] = std::max(peaks[{mib, m.name}], s.peakKiB);
        calls[{mib, m.name}] = s.progressCalls;
      }
    }
    if (r % 2 == 1) roundTrip();
  }
  const double loadAfter = bench::LoadAverage();

  // The median time of a row, in seconds for `mib`.
  const auto seconds = [&](size_t mib, const std::string& row) {
    return static_cast<double>(mib * kMiB) / Median(rates[{mib, row}]);
  };
  // The reference of a row, measured in the same run: its name and its time.
  struct Reference {
    const char* name;
    double seconds;
    double minRatio;  // 0: no target
  };
  const auto referenceOf = [&](size_t mib, const Method& m) -> Reference {
    if (m.local) return {"curl file:", seconds(mib, "curl file:"), 0};
    if (m.toFile && !m.curlToFile)
      return {"curl to file", seconds(mib, "curl to file"), m.progress ? 0 : 1.0};
    if (!m.toFile && !m.fillOnly)
      return {"curl+fill", seconds(mib, "curl") + seconds(mib, "stream fill only"), m.progress ? 0 : 0.8};
    return {"curl", seconds(mib, "curl"), 0};
  };

  std::printf(
      "%d rounds, in the same run; load average %.2f before, %.2f after (a machine shared with other "
      "work)\n",
      rounds, loadBefore, loadAfter);
  std::printf("%-6s %-16s %11s %7s %-13s %7s %7s %9s %9s %9s %s\n", "file", "download", "median MB/s",
              "vs curl", "reference", "vs ref", "target", "peak MiB", "limit MiB", "CPU s/GiB",
              "OnProgress calls");
  bool met = true;
  std::vector<std::string> missed;
  for (size_t mib : sizesMiB) {
    for (const Method& m : kMethods) {
      const double rate = Median(rates[{mib, m.name}]);
      const double cpu = Median(cpus[{mib, m.name}]);
      if (m.curl) {
        std::printf("%4zuM  %-16s %11.1f %7s %-13s %7s %7s %9s %9s %9.3f\n", mib, m.name, rate / 1e6, "", "",
                    "", "", "", "", cpu);
        continue;
      }
      const double vsCurl = rate / Median(rates[{mib, m.local ? "curl file:" : "curl"}]);
      const Reference ref = referenceOf(mib, m);
      const double vsRef = ref.seconds / seconds(mib, m.name);
      char target[16] = "-";
      if (ref.minRatio > 0) std::snprintf(target, sizeof target, ">=%.2f", ref.minRatio);
      bool ok = vsRef >= ref.minRatio;
      if (!ok) missed.push_back(std::to_string(mib) + "M " + m.name + " speed");
      std::printf("%4zuM  %-16s %11.1f %7.3f %-13s %7.3f %7s", mib, m.name, rate / 1e6, vsCurl, ref.name,
                  vsRef, target);
      if (m.curlToFile) {  // curl's own row: no memory of ours
        std::printf(" %9s %9s %9.3f\n", "", "", cpu);
        continue;
      }
      const double peak = static_cast<double>(peaks[{mib, m.name}]) / 1024;
      const double limit = m.toFile ? 64 : static_cast<double>(mib) + 32;
      const bool memoryOk = m.toFile ? peak < limit : peak <= limit;
      if (!memoryOk) missed.push_back(std::to_string(mib) + "M " + m.name + " memory");
      ok = ok && memoryOk;
      met = met && ok;
      std::printf(" %9.1f %9.0f %9.3f", peak, limit, cpu);
      if (m.progress) std::printf(" %ld", calls[{mib, m.name}]);
      std::printf("%s\n", ok ? "" : "   <- missed");
    }
  }

  // OnProgress: one Synchronize round trip per block, and nothing more. The
  // target is near the floor of the specified hand-off for the machine's
  // state: at most a quarter above it.
  const bool quiet = loadBefore >= 0 && loadBefore < 1.5;
  const double floorUs = quiet ? 4.5 : 6.3;
  const double limitUs = 1.25 * floorUs;
  const double roundTrip = Median(roundTrips);
  std::printf(
      "\nOnProgress on every 4096-byte block: the time it adds per block (the row with it minus the row "
      "without, medians, over the blocks)\n");
  if (roundTrips.empty()) {
    std::printf(
        "beside the Synchronize round trip: not measured (synchronize_bench did not run; built beside this "
        "program?)\n");
  } else {
    std::printf(
        "beside the Synchronize round trip into the GUI loop, this run (synchronize_bench, back to back, %zu "
        "runs): %.2f us (min %.2f, max %.2f)\n",
        roundTrips.size(), roundTrip, *std::min_element(roundTrips.begin(), roundTrips.end()),
        *std::max_element(roundTrips.begin(), roundTrips.end()));
  }
  std::printf(
      "floor of the specified hand-off: 4.5 us quiet, 6.3 us busy; this run counts as %s (load average %.2f "
      "before it; quiet below 1.5); near it: at most %.1f us\n",
      quiet ? "quiet" : "busy", loadBefore, limitUs);
  for (size_t mib : sizesMiB) {
    const double blocks = static_cast<double>(mib * kMiB) / 4096;
    std::printf("%4zuM ", mib);
    for (const char* path : {"memory", "file"}) {
      const std::string withProgress = std::string(path) + "+progress";
      const double addedUs = 1e6 * (seconds(mib, withProgress) - seconds(mib, path)) / blocks;
      const bool ok = addedUs <= limitUs;
      if (!ok) missed.push_back(std::to_string(mib) + "M " + withProgress + " per block");
      met = met && ok;
      std::printf("  %-6s %6.2f us", path, addedUs);
      if (addedUs < 0) {
        std::printf(" (noise: the row without it was slower)");
      } else if (roundTrip > 0) {
        std::printf(" (%.2f round trips)", addedUs / roundTrip);
      }
      std::printf("%s", ok ? "" : " <- missed");
    }
    std::printf("\n");
  }

  if (pacedRounds > 0 && !Paced(docs.str(), work.str(), pacedRounds, missed)) return 1;
  met = met && missed.empty();

  std::printf(
      "\ntargets: into a file >= 1.0 of curl -o to the file; into memory >= 0.8 of curl + fill; "
      "OnProgress per block near the hand-off floor; memory <= body + 32 MiB, into a file < 64 MiB; "
      "paced processor time: %s\n",
      met ? "met" : "NOT met");
  for (const std::string& m : missed) std::printf("  missed: %s\n", m.c_str());
  return 0;
}
