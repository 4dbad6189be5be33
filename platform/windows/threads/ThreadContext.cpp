#include "ThreadContext.h"

#include "SystemHeaders.h"

namespace platform::detail {

// The calling thread's context lives in a fiber-local slot whose callback
// drops it when the thread ends. A C++ thread_local with a destructor goes
// through the runtime's thread keys: with threads made by CreateThread that
// left the process hanging in exit(), in the deletion of that key (Wine 8).
namespace {
void WINAPI Drop(void* slot) {
  delete static_cast<std::shared_ptr<ThreadContext>*>(slot);
}
const DWORD g_slot = ::FlsAlloc(&Drop);

std::shared_ptr<ThreadContext>*& Slot() {
  thread_local std::shared_ptr<ThreadContext>* slot = nullptr;  // mirrors the fiber slot, for speed
  return slot;
}

void Set(std::shared_ptr<ThreadContext> ctx) {
  auto*& slot = Slot();
  if (slot == nullptr) {
    if (!ctx) return;
    slot = new std::shared_ptr<ThreadContext>();
    ::FlsSetValue(g_slot, slot);
  }
  *slot = std::move(ctx);
}
}  // namespace

ThreadContext& ThreadContext::Current() {
  auto* slot = Slot();
  if (slot == nullptr || !*slot) {
    Set(std::make_shared<ThreadContext>());
    slot = Slot();
  }
  return **slot;
}

void ThreadContext::Install(std::shared_ptr<ThreadContext> ctx) {
  Set(std::move(ctx));
}

}  // namespace platform::detail
