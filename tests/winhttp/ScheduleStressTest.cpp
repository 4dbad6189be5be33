// Transfers stopped, killed and freed at random moments while a hook moves
// the worker's steps about (delays and yields at every check point and every
// call into the main thread). After each run the invariants must hold: one
// ending per started transfer and nothing after it, nothing after a free, no
// call of a killed thread run, the next Read taken, a free that is prompt,
// and no worker thread left behind.
//
//   UPD_STRESS_RUNS=<n>   runs (default 2000)
//   UPD_STRESS_SEED=<s>   replays the one run of that seed
// Name lookups of one host hang (tests/http/SlowLookup.h), so that a stop or
// a free also lands while the worker waits for a lookup. Transfers with
// further attempts meet a server that cuts the body (resumed with If-Range)
// or keeps answering 503, so that a stop, a kill or a free also lands in the
// pause between two attempts.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <poll.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "platform/MainThreadQueue.h"
#include "platform/SchedulePoint.h"
#include "platform/Thread.h"
#include "testkit/LoopbackSocket.h"
#include "tests/http/SlowLookup.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/Settle.h"
#include "tests/winhttp/ComponentFixture.h"

using namespace componenttest;
using namespace std::chrono_literals;
using testsupport::HttpReply;
using testsupport::HttpRequestRecord;
using testsupport::ScriptedHttpServer;
using Clock = std::chrono::steady_clock;

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kSlowdown = 5;  // instrumented code runs several times slower
#else
constexpr int kSlowdown = 1;
#endif
// A free must not wait for what the worker waits on (a lookup hangs 20 s, a
// stalled peer for its time-out). The bound says that much and no more: on a
// loaded machine a free that waits for nothing still takes a scheduling turn
// or two, and speed is the benchmarks' to measure.
constexpr auto kFreeLimit = 1000ms * kSlowdown;

// ---- the schedule hook: each thread draws from its own generator
std::atomic<uint64_t> g_hookSeed{0};
std::atomic<uint64_t> g_hookThreads{0};

void Perturb(platform::SchedulePoint) {
  thread_local std::minstd_rand rng;
  thread_local uint64_t seeded = ~uint64_t{0};
  const uint64_t seed = g_hookSeed.load(std::memory_order_relaxed);
  if (seeded != seed) {
    rng.seed(static_cast<uint32_t>(seed * 7919 + g_hookThreads.fetch_add(1, std::memory_order_relaxed)));
    seeded = seed;
  }
  switch (rng() % 8) {
    case 4:
    case 5:
      std::this_thread::yield();
      break;
    case 6:
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200));
      break;
    case 7:
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 1500));
      break;
    default:
      break;
  }
}

// Serves the workers' calls, waiting on the queue's descriptor, until `done`
// holds or `timeout` passes.
bool Serve(const std::function<bool()>& done, Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
#if defined(_WIN32)
    // The calls come as messages, which Serve takes in; a short pause stands for the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
#else
    pollfd p{platform::MainThreadQueue::Fd(), POLLIN, 0};
    ::poll(&p, 1, 1);
#endif
    platform::MainThreadQueue::Serve();
  }
  return true;
}

enum class Source {
  File,
  Script,
  ScriptStall,
  Script404,
  Nginx,
  Nginx404,
  Refused,
  ScriptCut,
  ScriptBusy,
  Lookup
};
#if defined(_WIN32)
// No lookup to hold up there: the resolver works inside the system's HTTP library.
constexpr int kSources = 9;
#else
constexpr int kSources = 10;
#endif
enum class Action { None, PoliteStop, ImmediateStop, SecondRead, Free, WaitedRead };
// AfterPump: the main thread serves for a while first; AfterBusy: it is busy
// elsewhere for a while, so that the worker's call waits unserved.
// InPause: once the server has answered the first request, within the
// longest pause before the next attempt.
enum class Moment { AfterRead, AfterPump, AfterBusy, InProgress, InHeaderInfo, InEnding, InPause };
// Faults: a handler on the worker that throws (the transfer ends in AnyError
// alone), handlers on the main thread that throw (dropped: the transfer goes
// on), a bound on bodies in memory that most bodies here pass (a memory
// stream that cannot grow: AnyError alone).
enum class Fault { None, ThrowBeforeSend, ThrowInProgress, ThrowInHeaderInfo, MemoryBound };

const char* const kSourceNames[] = {"file",      "script",  "script-stall", "script-404",  "nginx",
                                    "nginx-404", "refused", "script-cut",   "script-busy", "lookup"};
const char* const kActionNames[] = {"none",        "polite-stop", "immediate-stop",
                                    "second-read", "free",        "waited-read"};
const char* const kMomentNames[] = {"after-read",     "after-pump", "after-busy", "in-progress",
                                    "in-header-info", "in-ending",  "in-pause"};
const char* const kFaultNames[] = {"", ", OnBeforeSendRequest throws", ", OnProgress throws",
                                   ", OnHeaderInfo throws", ", memory bodies bounded at 20000 bytes"};

struct Plan {
  Source source;
  Action action;
  Moment moment;
  bool toFile, progress, deleteFile, interrupt;
  int pumpUs, nthEvent;
  Fault fault;
  int retries = 0, maxDelayMs = 0;  // RetryCount, RetryMaxDelay

  static Plan Draw(uint64_t seed) {
    std::mt19937_64 r(seed);
    Plan p{};
    p.source = static_cast<Source>(r() % kSources);
    p.action = static_cast<Action>(r() % 6);
    p.moment = static_cast<Moment>(r() % 7);
    p.toFile = r() % 2 == 0;
    p.progress = r() % 3 != 0;
    p.deleteFile = r() % 2 == 0;
    p.interrupt = r() % 8 == 0;  // a header-info handler that declines the body
    p.pumpUs = static_cast<int>(r() % 3000);
    p.nthEvent = static_cast<int>(r() % 4);
    if (p.action == Action::WaitedRead) p.moment = Moment::AfterRead;
    if (p.source == Source::Lookup) {
      // A lookup that hangs ends only by a stop or a free, before any event.
      constexpr Action kEnds[] = {Action::PoliteStop, Action::ImmediateStop, Action::Free};
      p.action = kEnds[r() % 3];
      p.moment = r() % 2 == 0 ? Moment::AfterPump : Moment::AfterBusy;
    }
    const uint64_t f = r() % 10;
    p.fault = f < 4 ? static_cast<Fault>(f + 1) : Fault::None;
    // Further attempts: always against the failing scripts, now and then elsewhere.
    const bool failing = p.source == Source::ScriptCut || p.source == Source::ScriptBusy;
    const bool network = p.source != Source::File && p.source != Source::Lookup;
    if (failing || (network && r() % 4 == 0)) {
      p.retries = 1 + static_cast<int>(r() % 2);
      p.maxDelayMs = static_cast<int>(r() % 31);
    }
    if (p.moment == Moment::InPause && (p.retries == 0 || p.action == Action::WaitedRead))
      p.moment = Moment::AfterPump;
    return p;
  }
  // A transfer of this run may end in AnyError alone.
  bool AnyErrorAlone() const { return fault == Fault::ThrowBeforeSend || fault == Fault::MemoryBound; }
  std::string Describe() const {
    std::ostringstream s;
    s << kSourceNames[static_cast<int>(source)] << (toFile ? " into a file" : " into memory")
      << (progress ? " with" : " without") << " OnProgress" << (interrupt ? ", body declined" : "")
      << kFaultNames[static_cast<int>(fault)] << "; " << kActionNames[static_cast<int>(action)] << " "
      << kMomentNames[static_cast<int>(moment)];
    if (moment == Moment::AfterPump || moment == Moment::AfterBusy) s << " (" << pumpUs << " us)";
    if (moment == Moment::InProgress || moment == Moment::InHeaderInfo) s << " #" << nthEvent;
    if (moment == Moment::InPause) s << " (" << pumpUs % (maxDelayMs * 1000 + 1) << " us after the answer)";
    if (retries != 0) s << "; " << retries << " retries, pauses up to " << maxDelayMs << " ms";
    return s.str();
  }
};

// Reads the recorded events: "Read" marks a transfer that started, "Freed"
// the free of the component, "WaitExpired" a waiting Read that gave up. With
// `anyErrorAlone` an AnyError that OutputFileError does not follow ends a
// transfer too (a fault of its work).
struct Verdict {
  std::string problem;  // empty when the order is sound so far
  bool open = false;    // a started transfer has not ended yet
};

Verdict Check(const std::vector<std::string>& ev, bool anyErrorAlone) {
  enum { Idle, Open, NeedAnyError, NeedFileError } state = Idle;
  bool gone = false;
  for (size_t i = 0; i < ev.size(); ++i) {
    const std::string& e = ev[i];
    const std::string at = " (event " + std::to_string(i) + ")";
    if (gone) return {"'" + e + "' after the free" + at};
    if (e == "Freed") {
      gone = true;
      continue;
    }
    // The fault's AnyError was the whole ending: this event comes after it.
    if (state == NeedFileError && anyErrorAlone && e != "OutputFileError") state = Idle;
    switch (state) {
      case Idle:
        if (e != "Read") return {"'" + e + "' after the ending" + at};
        state = Open;
        break;
      case Open:
        if (e == "Read") return {"a second transfer started before the first ended" + at};
        if (e == "Progress" || e == "HeaderInfo") break;
        if (e == "Done" || e == "DoneInterrupted" || e == "Aborted" || e == "WaitExpired")
          state = Idle;
        else if (e == "ConnLost" || e == "HTTPError" || e == "HostUnreachable")
          state = NeedAnyError;
        else if (e == "AnyError")
          state = NeedFileError;
        else
          return {"unexpected '" + e + "'" + at};
        break;
      case NeedAnyError:
        if (e != "AnyError") return {"'" + e + "' where AnyError must follow" + at};
        state = Idle;
        break;
      case NeedFileError:
        if (e != "OutputFileError") return {"'" + e + "' where OutputFileError must follow AnyError" + at};
        state = Idle;
        break;
    }
  }
  return {{}, !gone && state != Idle && !(state == NeedFileError && anyErrorAlone)};
}

std::string Joined(const std::vector<std::string>& ev) {
  std::string s;
  for (const std::string& e : ev) s += (s.empty() ? "" : " ") + e;
  return s;
}

class ScheduleStress : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new testsupport::TempDir("upd-stress");
    const std::string docs = root_->str() + "/docs";
    std::filesystem::create_directories(docs);
    std::ofstream(docs + "/big.bin", std::ios::binary) << Pattern(256 * 1024);
    fileSource_ = root_->Write("src.bin", Pattern(64 * 1024));
    smallSource_ = root_->Write("small.bin", "small");
    nginx_ = new testsupport::NginxServer(docs);
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete root_;
  }

  static std::string UrlOf(Source s, const ScriptedHttpServer& script) {
    switch (s) {
      case Source::File:
        return testsupport::FileUrl(fileSource_);
      case Source::Script:
        return script.Url("/ok");
      case Source::ScriptStall:
        return script.Url("/stall");
      case Source::Script404:
        return script.Url("/missing");
      case Source::Nginx:
        return nginx_->Url("/big.bin");
      case Source::Nginx404:
        return nginx_->Url("/missing.bin");
      case Source::Refused:
        return "http://127.0.0.1:" + std::to_string(refusedPort_) + "/x";
      case Source::ScriptCut:
        return script.Url("/cut");
      case Source::ScriptBusy:
        return script.Url("/busy");
      case Source::Lookup:
        return std::string("http://") + httptest::kSlowHost + "/x";
    }
    return {};
  }

  static std::string OutputOf(uint64_t seed) {
    return root_->str() + "/out-" + std::to_string(seed) + ".bin";
  }

  static HttpReply Script(const HttpRequestRecord& r) {
    if (r.target == "/ok")
      return HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: 49152\r\n")
          .Then(Pattern(16384))
          .Then(1ms, Pattern(16384, 3))
          .Then(Pattern(16384, 5));
    if (r.target == "/cut") {
      // The whole body cut at a third; a request for the rest gets it.
      const std::string body = Pattern(49152);
      const std::string range = r.Header("Range");
      if (range.rfind("bytes=", 0) == 0 && r.Header("If-Range") == "\"s1\"") {
        const size_t from = std::min<size_t>(std::strtoull(range.c_str() + 6, nullptr, 10), body.size() - 1);
        return HttpReply::Text(
            206, body.substr(from),
            "ETag: \"s1\"\r\nContent-Range: bytes " + std::to_string(from) + "-49151/49152\r\n");
      }
      return HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: 49152\r\nETag: \"s1\"\r\n")
          .Then(body.substr(0, 16384))
          .EndWith(HttpReply::End::Close);
    }
    if (r.target == "/busy") return HttpReply::Text(503, "busy");
    if (r.target == "/stall")
      return HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n")
          .Then(Pattern(8000))
          .EndWith(HttpReply::End::Stall);
    return HttpReply::Text(404, "not here");
  }

  // One run; returns what went wrong, empty when nothing did.
  std::string RunOnce(uint64_t seed, const ScriptedHttpServer& script);
  // Runs whose act came after the first answer and before the next attempt was sent.
  static int actsInPause_;

  static testsupport::TempDir* root_;
  static testsupport::NginxServer* nginx_;
  static std::string fileSource_, smallSource_;
  static int refusedPort_;
};

testsupport::TempDir* ScheduleStress::root_ = nullptr;
testsupport::NginxServer* ScheduleStress::nginx_ = nullptr;
std::string ScheduleStress::fileSource_, ScheduleStress::smallSource_;
int ScheduleStress::refusedPort_ = 0;
int ScheduleStress::actsInPause_ = 0;

std::string ScheduleStress::RunOnce(uint64_t seed, const ScriptedHttpServer& script) {
  const Plan plan = Plan::Draw(seed);
  g_hookSeed.store(seed);
  std::vector<std::string> ev;
  auto http = std::make_unique<TWinHTTP>(nullptr);
  bool acted = false, freed = false;
  std::string problem;
  int progress = 0, headers = 0;

  auto act = [&] {
    if (acted || !http) return;
    acted = true;
    switch (plan.action) {
      case Action::None:
      case Action::WaitedRead:
        break;
      case Action::PoliteStop:
        http->Abort(plan.deleteFile, false);
        break;
      case Action::ImmediateStop:
        http->Abort(plan.deleteFile, true);
        break;
      case Action::SecondRead:
        if (http->Read(false)) ev.emplace_back("Read");
        break;
      case Action::Free: {
        const auto t0 = Clock::now();
        http.reset();
        const auto took = Clock::now() - t0;
        ev.emplace_back("Freed");
        freed = true;
        if (took > kFreeLimit)
          problem = "the free took " +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
                    " ms";
        break;
      }
    }
  };
  auto note = [&](const char* name) { ev.emplace_back(name); };
  auto ending = [&](const char* name) {
    note(name);
    if (plan.moment == Moment::InEnding) act();
  };

  TWinHTTP& c = *http;
  c.Proxy()->AccessType = winhttp::atDirect;
  c.SetURL(UrlOf(plan.source, script));
  c.SetOutputFileName(plan.toFile ? OutputOf(seed) : "");
  if (plan.source == Source::ScriptStall) c.Timeouts()->ReceiveTimeout = 150 * kSlowdown;
  c.SetRetryCount(plan.retries);
  c.SetRetryMaxDelay(plan.maxDelayMs);
  const size_t requestsBefore = script.Requests().size();
  c.OnDone = [&](platform::TObject*, const std::string&, int, platform::TStream*) { ending("Done"); };
  c.OnDoneInterrupted = [&](platform::TObject*) { ending("DoneInterrupted"); };
  c.OnAborted = [&](platform::TObject*) { ending("Aborted"); };
  c.OnAnyError = [&](platform::TObject*) { ending("AnyError"); };
  c.OnConnLost = [&](platform::TObject*, const std::string&, int, int, platform::TStream*) {
    ending("ConnLost");
  };
  c.OnHTTPError = [&](platform::TObject*, int, platform::TStream*) { ending("HTTPError"); };
  if (plan.fault == Fault::ThrowBeforeSend)
    c.OnBeforeSendRequest = [](platform::TObject*, void*) { throw std::runtime_error("on the worker"); };
  if (plan.fault == Fault::MemoryBound) c.SetMaxMemoryBody(20000);
  c.OnHostUnreachable = [&](platform::TObject*) { ending("HostUnreachable"); };
  c.OnOutputFileError = [&](platform::TObject*) { ending("OutputFileError"); };
  if (plan.progress)
    c.OnProgress = [&](platform::TObject*, const std::string&, int, int, int, int, uint8_t, float,
                       platform::TStream*) {
      // Read before the act: a free takes this handler, and what it holds, with it.
      const bool fail = plan.fault == Fault::ThrowInProgress;
      note("Progress");
      if (plan.moment == Moment::InProgress && progress++ == plan.nthEvent) act();
      if (fail) throw std::runtime_error("on the main thread");
    };
  c.OnHeaderInfo = [&](platform::TObject*, int, const std::string&, const std::string&, const std::string&,
                       const std::string&, int, const std::string&, TDateTime, TDateTime, TDateTime,
                       const std::string&, bool& go) {
    const bool fail = plan.fault == Fault::ThrowInHeaderInfo;  // as in OnProgress
    note("HeaderInfo");
    if (plan.interrupt) go = false;
    if (plan.moment == Moment::InHeaderInfo && headers++ == plan.nthEvent) act();
    if (fail) throw std::runtime_error("on the main thread");
  };

  // Settled: the transfers ended, or something already went wrong.
  auto settled = [&] {
    const Verdict v = Check(ev, plan.AnyErrorAlone());
    return !v.problem.empty() || !v.open;
  };
  if (plan.action == Action::WaitedRead) {
    c.SetWaitTimeout(30);
    ev.emplace_back("Read");
    if (!c.Read(true)) ev.emplace_back("WaitExpired");
  } else {
    if (!c.Read(false)) return "the first Read was refused";
    ev.emplace_back("Read");
  }
  if (plan.moment == Moment::AfterPump) Serve(settled, std::chrono::microseconds(plan.pumpUs));
  if (plan.moment == Moment::AfterBusy) std::this_thread::sleep_for(std::chrono::microseconds(plan.pumpUs));
  if (plan.moment == Moment::InPause) {
    // The first answer is out when the server has seen the request (the
    // refused port has none: its first failure is at once).
    const bool scripted =
        plan.source != Source::Nginx && plan.source != Source::Nginx404 && plan.source != Source::Refused;
    if (scripted) Serve([&] { return settled() || script.Requests().size() > requestsBefore; }, 10s);
    Serve(settled, std::chrono::microseconds(plan.pumpUs % (plan.maxDelayMs * 1000 + 1)));
    if (scripted && !settled() && script.Requests().size() == requestsBefore + 1) ++actsInPause_;
  }
  if (plan.moment == Moment::AfterRead || plan.moment == Moment::AfterPump ||
      plan.moment == Moment::AfterBusy || plan.moment == Moment::InPause)
    act();
  if (!Serve(settled, 20s)) return "no ending within 20 s: " + Joined(ev);
  if (!testsupport::SettleWorkers()) return "a worker thread did not end: " + Joined(ev);
  if (!problem.empty()) return problem;
  if (const Verdict v = Check(ev, plan.AnyErrorAlone()); !v.problem.empty())
    return v.problem + ": " + Joined(ev);
  if (freed) return {};

  // The component takes the next transfer.
  const size_t before = ev.size();
  c.OnProgress = {};
  c.OnHeaderInfo = {};
  c.OnBeforeSendRequest = {};
  c.SetMaxMemoryBody(0);
  c.SetRetryCount(0);
  c.SetOutputFileName("");
  c.SetURL(testsupport::FileUrl(smallSource_));
  if (!c.Read(false)) return "the next Read was refused: " + Joined(ev);
  ev.emplace_back("Read");
  if (!Serve(settled, 20s)) return "the next transfer did not end: " + Joined(ev);
  if (ev.size() != before + 2 || ev.back() != "Done")
    return "the next transfer did not end in Done: " + Joined(ev);
  const auto t0 = Clock::now();
  http.reset();
  if (Clock::now() - t0 > kFreeLimit) return "the free of an idle component was slow";
  if (!testsupport::SettleWorkers()) return "a worker thread did not end after the free";
  const Verdict v = Check(ev, plan.AnyErrorAlone());
  return v.problem.empty() ? std::string() : v.problem + ": " + Joined(ev);
}

TEST_F(ScheduleStress, EveryTransferEndsOnceWhateverTheMoment) {
  ASSERT_TRUE(nginx_->Ok()) << nginx_->Log();
  refusedPort_ = testkit::FreeLoopbackPort();
  const char* runsText = std::getenv("UPD_STRESS_RUNS");
  const char* seedText = std::getenv("UPD_STRESS_SEED");
  const uint64_t runs = seedText != nullptr   ? 1
                        : runsText != nullptr ? std::strtoull(runsText, nullptr, 10)
                                              : 2000;
  const uint64_t first = seedText != nullptr ? std::strtoull(seedText, nullptr, 10) : std::random_device{}();
  testsupport::ScopedScheduleHook hook(&Perturb);
#if !defined(_WIN32)
  httptest::SlowLookup lookups;
#endif
  std::unique_ptr<ScriptedHttpServer> script;
  int failures = 0;
  for (uint64_t i = 0; i < runs && failures < 5; ++i) {
    // Stalled connections hold a server thread each until the server stops.
    if (i % 64 == 0) {
      script.reset();
      script = std::make_unique<ScriptedHttpServer>(&ScheduleStress::Script);
    }
    const uint64_t seed = first + i;
    const std::string problem = RunOnce(seed, *script);
    std::error_code ignored;
    std::filesystem::remove(OutputOf(seed), ignored);
    if (!problem.empty()) {
      ++failures;
      ADD_FAILURE() << problem << "\n  run: " << Plan::Draw(seed).Describe()
                    << "\n  replay: UPD_STRESS_SEED=" << seed;
    }
  }
  // The pause is a moment of its own: acts must land there, not only around it.
  std::printf("acts between a failed attempt and the next: %d of %llu runs\n", actsInPause_,
              static_cast<unsigned long long>(runs));
  if (runs >= 1000) {
    EXPECT_GT(actsInPause_, static_cast<int>(runs / 200)) << "the pause was hardly ever hit";
  }
}

}  // namespace
