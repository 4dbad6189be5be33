/*
 * Sets a kill switch on a second thread and kills it from there, to show that the thread unwinds
 * by an exception while the main thread, which has no switch, stays unaffected.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/KillSwitch.h"

TEST(KillSwitch, KillIsSeenByTheOwningThreadOnly) {
  platform::KillSwitch ks;
  EXPECT_FALSE(platform::CurrentThreadKilled());
  bool seenBefore = true, threw = false;
  std::thread t([&] {
    platform::SetCurrentKillSwitch(&ks);
    seenBefore = platform::CurrentThreadKilled();
    ks.Kill();
    // A second kill must change nothing.
    ks.Kill();  // idempotent
    try {
      platform::UnwindIfKilled();
    } catch (const platform::ThreadKilled&) {
      threw = true;
    }
    platform::SetCurrentKillSwitch(nullptr);
  });
  t.join();
  EXPECT_FALSE(seenBefore);
  EXPECT_TRUE(threw);
  EXPECT_TRUE(ks.Killed());
  EXPECT_FALSE(platform::CurrentThreadKilled());  // the main thread has no switch
  EXPECT_NE(ks.Fd(), platform::kNoWaitHandle);
}
