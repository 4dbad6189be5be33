/*
 * Counts the shared queue's users under one lock; every acquire needs one release.
 */
#include "winthread/ThreadWindow.h"

namespace winthread {

std::mutex ThreadWindowLock;
int32_t ThreadWindowCount = 0;
platform::MainThreadQueue* ThreadWindow = nullptr;

void AcquireThreadWindow() {
  std::lock_guard lock(ThreadWindowLock);
  // Made before the count rises, so a throwing new leaves it 0.
  if (ThreadWindowCount == 0) ThreadWindow = new platform::MainThreadQueue;
  ++ThreadWindowCount;
}

void ReleaseThreadWindow() {
  std::lock_guard lock(ThreadWindowLock);
  // Going from 2 to 1 keeps the queue; 1 to 0 deletes it.
  if (--ThreadWindowCount == 0) {
    delete ThreadWindow;
    ThreadWindow = nullptr;
  }
}

}  // namespace winthread
