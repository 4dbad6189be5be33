#pragma once
// A host name whose lookup takes as long as a test wants, on a machine that
// resolves nothing beyond loopback. A test executable that links
// SlowLookup.cpp and exports its getaddrinfo (the dynamic list
// slow-lookup.list; libcurl is opened at run time and finds it there) answers
// lookups of kSlowHost only once the SlowLookup in force ends, with "no such
// name"; every other name goes to the system's resolver.
#include <chrono>

namespace httptest {

inline constexpr const char* kSlowHost = "slow-lookup.invalid";

class SlowLookup {
 public:
  SlowLookup();   // lookups of kSlowHost hang from now on (20 s at most)
  ~SlowLookup();  // lets them end and waits until every one has
  SlowLookup(const SlowLookup&) = delete;
  SlowLookup& operator=(const SlowLookup&) = delete;

  // Waits until a lookup of kSlowHost hangs; false after `timeout`.
  bool WaitUntilAsked(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
};

}  // namespace httptest
