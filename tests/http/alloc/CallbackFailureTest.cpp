// A failure inside the library's callbacks (an allocation, here) fails the
// call that ran them; it never unwinds through the library's C frames. The
// executable's operator new fails, on the thread that asks for it, every
// allocation from a given size on.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "platform/Http.h"
#include "platform/LastError.h"
#include "tests/http/HttpTestClient.h"
#include "tests/support/ScriptedHttpServer.h"

namespace {

thread_local std::size_t g_failFrom = 0;  // 0: nothing fails

void* Allocate(std::size_t n) {
  if (g_failFrom != 0 && n >= g_failFrom) throw std::bad_alloc();
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}

// Allocations of `size` bytes or more on this thread fail while it lives.
class FailAllocationsFrom {
 public:
  explicit FailAllocationsFrom(std::size_t size) { g_failFrom = size; }
  ~FailAllocationsFrom() { g_failFrom = 0; }
  FailAllocationsFrom(const FailAllocationsFrom&) = delete;
  FailAllocationsFrom& operator=(const FailAllocationsFrom&) = delete;
};

}  // namespace

// Every form that pairs with these, so that a sanitizer's own never meets them.
void* operator new(std::size_t n) {
  return Allocate(n);
}
void* operator new[](std::size_t n) {
  return Allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
  return operator new(n, t);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

using namespace platform;
using namespace testsupport;

TEST(HttpCallbackFailure, AFailedAllocationInACallbackFailsTheCallWithENOMEM) {
  constexpr std::size_t kLarge = 64 << 10;
  ScriptedHttpServer server({HttpReply::Text(200, "ok", "X-Big: " + std::string(80 << 10, 'b') + "\r\n"),
                             HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n")
                                 .Then(std::chrono::milliseconds(50), std::string(100000, 'x')),
                             HttpReply::Text(200, "fine")});
  {  // a header line: the answer's headers cannot be kept
    auto c = httptest::Open(server.Port());
    FailAllocationsFrom fail(kLarge);
    EXPECT_FALSE(c.request.Send());
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ENOMEM));
  }
  {  // body bytes beyond the caller's block: they cannot be held back
    auto c = httptest::Open(server.Port());
    ASSERT_TRUE(c.request.Send()) << GetLastError();
    httptest::Body b;
    {
      FailAllocationsFrom fail(kLarge);
      b = httptest::ReadBody(c.request, 16);
    }
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.error, static_cast<uint32_t>(ENOMEM));
    EXPECT_LE(b.data.size(), 16u) << "what the block took may still come";
    EXPECT_EQ(b.data, std::string(b.data.size(), 'x'));
  }
  // The library is left sound: the next request goes through.
  auto c = httptest::Open(server.Port());
  ASSERT_TRUE(c.request.Send()) << GetLastError();
  EXPECT_EQ(httptest::ReadBody(c.request).data, "fine");
}
