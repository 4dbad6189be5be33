#pragma once
// Records which handlers ran, in order, on which thread and with which sender.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/Component.h"

namespace winthread_test {

class Recorder {
 public:
  // Entries read "<name>@main" or "<name>@worker"; a wrong sender adds " (wrong sender)".
  void Add(const std::string& name, const platform::TObject* sender = nullptr,
           const platform::TObject* expected = nullptr) {
    std::string entry = name + (platform::IsMainThread() ? "@main" : "@worker");
    if (sender != expected) entry += " (wrong sender)";
    std::lock_guard lock(lock_);
    log_.push_back(entry);
  }
  std::vector<std::string> Log() const {
    std::lock_guard lock(lock_);
    return log_;
  }
  // A handler that records `name`, checks that the sender is `expected`, then runs `body`.
  platform::TNotifyEvent Handler(const std::string& name, const platform::TObject* expected,
                                 std::function<void()> body = {}) {
    return platform::TNotifyEvent(
        [this, name, expected, body](platform::TObject* sender) {
          Add(name, sender, expected);
          if (body) body();
        },
        name);
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> log_;
};

// An owner component whose destruction can be begun by hand, as an owner's
// destructor begins it before it frees what it owns.
class Host : public platform::TComponent {
 public:
  Host() : platform::TComponent(nullptr) {}
  void BeginDestroying() { Destroying(); }
};

// Sets `flag` when destroyed: shows that a worker unwound through its frames.
struct SetOnUnwind {
  std::atomic<bool>& flag;
  ~SetOnUnwind() { flag = true; }
};

}  // namespace winthread_test
