/*
 * Stands in for getaddrinfo and holds lookups of one host name until the test lets them go. A
 * looking-up thread counts itself in `hanging` and sleeps while `armed` is set; the test's object
 * sets and clears `armed`. Both sides wait on one condition variable under one mutex.
 */
#include "tests/http/SlowLookup.h"

#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace httptest {

namespace {

constexpr auto kLongest = std::chrono::seconds(20);

struct State {
  std::mutex mu;
  std::condition_variable cv;
  bool armed = false;
  int hanging = 0;
};

State& Shared() {
  static State* s = new State;  // lookups may still run while statics are destroyed
  return *s;
}

// Until the SlowLookup in force ends; at once without one.
void Hang() {
  State& s = Shared();
  std::unique_lock<std::mutex> lock(s.mu);
  if (!s.armed) return;
  ++s.hanging;
  s.cv.notify_all();
  s.cv.wait_for(lock, kLongest, [&] { return !s.armed; });
  --s.hanging;
  // Wakes the destructor, which waits for the count to fall back to 0.
  s.cv.notify_all();
}

}  // namespace

SlowLookup::SlowLookup() {
  std::lock_guard<std::mutex> lock(Shared().mu);
  Shared().armed = true;
}

SlowLookup::~SlowLookup() {
  State& s = Shared();
  std::unique_lock<std::mutex> lock(s.mu);
  s.armed = false;
  s.cv.notify_all();
  s.cv.wait_for(lock, kLongest, [&] { return s.hanging == 0; });
}

bool SlowLookup::WaitUntilAsked(std::chrono::milliseconds timeout) const {
  State& s = Shared();
  std::unique_lock<std::mutex> lock(s.mu);
  return s.cv.wait_for(lock, timeout, [&] { return s.hanging > 0; });
}

}  // namespace httptest

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  if (node != nullptr && std::strcmp(node, httptest::kSlowHost) == 0) {
    httptest::Hang();
    return EAI_NONAME;
  }
  using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  // RTLD_NEXT looks past this definition to the next one in the search order; calling getaddrinfo
  // by name would recurse.
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  return real(node, service, hints, res);
}
