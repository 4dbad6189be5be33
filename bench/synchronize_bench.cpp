// The cost of one Synchronize round trip from a worker into a main thread
// that waits in its GUI loop, against a plain mutex + condition variable
// ping-pong between two threads, measured in the same run. See README.md.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform/Application.h"
#include "platform/Thread.h"
#include "winthread/WinThread.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 2000;  // round trips per timed iteration

std::atomic<long> g_allocations{0};

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Reference: the worker hands a request to the other thread and sleeps on a
// condition variable until it is answered.
void BM_PlainPingPong(benchmark::State& state) {
  std::mutex m;
  std::condition_variable toServer, toWorker;
  long requested = 0, answered = 0, batches = 0;
  bool quit = false;
  std::thread worker([&] {
    std::unique_lock lock(m);
    long done = 0;
    for (;;) {
      toWorker.wait(lock, [&] { return quit || batches > done; });
      if (quit) return;
      ++done;
      for (int i = 0; i < kBatch; ++i) {
        ++requested;
        toServer.notify_one();
        toWorker.wait(lock, [&] { return answered == requested; });
      }
    }
  });
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::unique_lock lock(m);
    ++batches;
    toWorker.notify_one();
    for (int i = 0; i < kBatch; ++i) {
      toServer.wait(lock, [&] { return requested > answered; });
      answered = requested;
      toWorker.notify_one();
    }
    lock.unlock();
    const double s = Seconds(Clock::now() - start);
    state.SetIterationTime(s);
    total += s;
  }
  {
    std::lock_guard lock(m);
    quit = true;
  }
  toWorker.notify_one();
  worker.join();
  state.counters["us_per_call"] = 1e6 * total / (static_cast<double>(state.iterations()) * kBatch);
}

// A thread component whose worker makes `kBatch` Synchronize calls per batch
// when told to, `gap` apart.
class SyncWorker {
 public:
  explicit SyncWorker(std::chrono::microseconds gap) : gap_(gap), component_(nullptr) {
    component_.SetOnExecute([this](platform::TObject*) { Run(); });
    component_.Execute();
  }
  ~SyncWorker() {
    {
      std::lock_guard lock(m_);
      quit_ = true;
    }
    cv_.notify_one();
    component_.Thread().WaitFor();
  }
  // Main thread: one batch, served by the GUI loop. Returns the worker's own
  // measure of its round trips (wall time of the batch without the gaps).
  double RunBatch() {
    served_ = 0;
    {
      std::lock_guard lock(m_);
      ++batches_;
    }
    cv_.notify_one();
    while (served_ < kBatch) platform::App().HandleMessage();
    return roundTrips_.load();
  }

 private:
  void Run() {
    long done = 0;
    for (;;) {
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return quit_ || batches_ > done; });
        if (quit_) return;
        ++done;
      }
      Clock::duration inCalls{};
      for (int i = 0; i < kBatch; ++i) {
        if (gap_.count() > 0) platform::SleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(gap_));
        const auto t0 = Clock::now();
        component_.Synchronize([this] { ++served_; });
        inCalls += Clock::now() - t0;
      }
      roundTrips_ = Seconds(inCalls);
    }
  }

  const std::chrono::microseconds gap_;
  winthread::TCustomWinThread component_;
  std::mutex m_;
  std::condition_variable cv_;
  long batches_ = 0;  // guarded by m_, like quit_
  bool quit_ = false;
  int served_ = 0;  // main thread only
  std::atomic<double> roundTrips_{0};
};

// Back-to-back calls, as in a fast download: the hand-off spins, no one sleeps.
void BM_SynchronizeIntoGuiLoop(benchmark::State& state) {
  SyncWorker worker(std::chrono::microseconds(0));
  double total = 0;
  long allocations = 0;
  for (auto _ : state) {
    const long before = g_allocations.load();
    const auto start = Clock::now();
    worker.RunBatch();
    const double s = Seconds(Clock::now() - start);
    allocations += g_allocations.load() - before;
    state.SetIterationTime(s);
    total += s;
  }
  const double calls = static_cast<double>(state.iterations()) * kBatch;
  state.counters["us_per_call"] = 1e6 * total / calls;
  state.counters["allocs_per_call"] = static_cast<double>(allocations) / calls;
}

// Calls a few milliseconds apart, as on a slow network: both threads sleep
// between calls, so each call pays for waking the main thread and the worker.
// cpu_share is the process's CPU time over wall time: both threads idle.
void BM_SynchronizeAfterIdleGap(benchmark::State& state) {
  SyncWorker worker(std::chrono::milliseconds(2));
  double inCalls = 0;
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    const std::clock_t c0 = std::clock();
    const auto start = Clock::now();
    const double s = worker.RunBatch();
    wall += Seconds(Clock::now() - start);
    cpu += static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    state.SetIterationTime(s);
    inCalls += s;
  }
  state.counters["us_per_call"] = 1e6 * inCalls / (static_cast<double>(state.iterations()) * kBatch);
  state.counters["cpu_share"] = cpu / wall;
}

BENCHMARK(BM_PlainPingPong)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SynchronizeIntoGuiLoop)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SynchronizeAfterIdleGap)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// Prints the usual table, then each Synchronize figure against the ping-pong.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("us_per_call");
      if (it != r.counters.end()) perCall_[r.run_name.function_name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto ref = perCall_.find("BM_PlainPingPong");
    if (ref == perCall_.end() || ref->second <= 0) return;
    std::printf("\nround trip against the plain ping-pong (%.2f us):\n", ref->second);
    for (const auto& [name, us] : perCall_) {
      if (name != ref->first)
        std::printf("  %-28s %8.2f us  ratio %.3f\n", name.c_str(), us, us / ref->second);
    }
  }

 private:
  std::map<std::string, double> perCall_;
};

}  // namespace

// Counts every allocation of the process, to show that a call allocates nothing.
// (GCC takes the replaced pair for a mismatch once it inlines them.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
