// libcurl and OpenSSL are opened on first use, not when the program starts,
// and a missing library fails the call that needs it instead of the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Authenticode.h"
#include "platform/Http.h"
#include "platform/LastError.h"
#include "platform/Process.h"
#include "testkit/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr const char* kChildVariable = "UPD_LIBRARY_LOADING_CHILD";

bool Mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream all;
  all << maps.rdbuf();
  return all.str().find("/" + library) != std::string::npos;
}

// The child, started with the stand-in libcurl first on its library path:
// prints what it found at each step, one line each.
[[noreturn]] void RunChild() {
  std::printf("at start: curl %d crypto %d\n", Mapped("libcurl.so"), Mapped("libcrypto.so"));
  const uint8_t notAProgram[] = {'n', 'o', 't', ' ', 'a', ' ', 'P', 'E'};
  const platform::AuthenticodeVerdict v = platform::VerifyAuthenticode(notAProgram, {});
  std::printf("after a check: status %d curl %d crypto %d\n", static_cast<int>(v.status),
              Mapped("libcurl.so"), Mapped("libcrypto.so"));
  platform::HttpSession session = platform::HttpSession::Open({});
  std::printf("session open %d error %u\n", static_cast<bool>(session),
              static_cast<unsigned>(platform::GetLastError()));
  std::exit(0);
}

TEST(LibraryLoading, OpenedOnFirstUseAndAMissingOneFailsOnlyItsUser) {
  if (std::getenv(kChildVariable) != nullptr) RunChild();
  testsupport::TempDir dir;
  testkit::ProcessOptions options;
  options.env[kChildVariable] = "1";
  options.env["LD_LIBRARY_PATH"] = CURL_WITHOUT_FUNCTIONS_DIR;
  options.stdoutPath = (dir.path() / "out.txt").string();
  options.stderrPath = (dir.path() / "err.txt").string();
  auto child = testkit::ChildProcess::Start(
      {platform::ExecutablePath(),
       "--gtest_filter=LibraryLoading.OpenedOnFirstUseAndAMissingOneFailsOnlyItsUser"},
      options);
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(child->Wait(), 0) << testsupport::ReadFile(dir.path() / "err.txt");
  const std::string notPe = std::to_string(static_cast<int>(platform::AuthenticodeStatus::NotPe));
  // After the test framework's own lines.
  EXPECT_THAT(testsupport::ReadFile(dir.path() / "out.txt"),
              testing::HasSubstr("at start: curl 0 crypto 0\n"
                                 "after a check: status " +
                                 notPe +
                                 " curl 0 crypto 1\n"
                                 "session open 0 error " +
                                 std::to_string(ELIBACC) + "\n"));
}

}  // namespace
