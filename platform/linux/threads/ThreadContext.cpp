/*
 * Gives each thread one context, made by the first Current() unless Install() has already put one
 * there.
 */
#include "ThreadContext.h"

namespace platform::detail {

namespace {
thread_local std::shared_ptr<ThreadContext> t_context;
}

ThreadContext& ThreadContext::Current() {
  if (!t_context) t_context = std::make_shared<ThreadContext>();
  return *t_context;
}

void ThreadContext::Install(std::shared_ptr<ThreadContext> ctx) {
  t_context = std::move(ctx);
}

}  // namespace platform::detail
