// Freeing or stopping the component while its host name is being looked up.
#include <gtest/gtest.h>

#include "tests/http/SlowLookup.h"
#include "tests/http/component/WireTransfer.h"

using httptest::kSlowHost;
using httptest::SlowLookup;
using wiretest::Component;

TEST(ComponentLookup, AFreeOrAnImmediateStopDoesNotWaitForTheLookup) {
  // The lookup would hang for 20 s.
  for (bool stopFirst : {false, true}) {
    SCOPED_TRACE(stopFirst ? "immediate stop, then free" : "free");
    SlowLookup slow;
    Component http;
    http->SetURL(std::string("http://") + kSlowHost + "/downloads/zelkwin7.exe");
    ASSERT_TRUE(http->Read(false));
    ASSERT_TRUE(slow.WaitUntilAsked());
    const auto start = std::chrono::steady_clock::now();
    if (stopFirst) {
      http->Abort(false, true);
      EXPECT_FALSE(http->Busy());
    }
    http.Free();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}
