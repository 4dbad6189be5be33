#pragma once
// The one main-thread queue that every thread object of the process sends its
// calls through, made with the first thread object and closed with the last.
#include <cstdint>
#include <mutex>

#include "platform/MainThreadQueue.h"

namespace winthread {

// Guards ThreadWindowCount and the making and closing of ThreadWindow.
extern std::mutex ThreadWindowLock;
// Thread objects that use the queue now.
extern int32_t ThreadWindowCount;
// The queue while ThreadWindowCount is above 0, else nullptr. Never freed at
// program end: a worker may still wait in it while the process exits.
extern platform::MainThreadQueue* ThreadWindow;

// Called by a thread object when it is made: the first one opens the queue.
void AcquireThreadWindow();
// Called by a thread object when it is freed: the last one closes the queue.
void ReleaseThreadWindow();

}  // namespace winthread
