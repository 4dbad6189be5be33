#pragma once
// The root object and the component base of the class library: owner, name,
// owned components freed by their owner, and the component state that tells
// that destruction has begun.
//
// Windows: TObject and TComponent of the class library. Differences: C++ runs
// the most derived destructor first, so a component whose destructor must
// already count as "being destroyed" calls Destroying() as its first step
// (the class library does that in BeforeDestruction).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Event.h"

namespace platform {

class TObject {
 public:
  virtual ~TObject() = default;

 protected:
  TObject() = default;
};

// Sender-only event of the class library.
using TNotifyEvent = Event<void(TObject* Sender)>;

// Bits of TComponent::ComponentState.
enum TComponentStateFlag : uint32_t {
  csDestroying = 1u << 0,  // destruction has begun
};

class TComponent : public TObject {
 public:
  // Main thread. With an owner, the owner frees this component in its destructor.
  explicit TComponent(TComponent* AOwner);
  // Main thread. Sets csDestroying, frees the owned components (last created
  // first) and leaves the owner's list.
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const noexcept { return owner_; }
  const std::string& Name() const noexcept { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  int ComponentCount() const noexcept { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(static_cast<size_t>(index)); }

  // This component's own state bits (TComponentStateFlag). Any thread.
  uint32_t ComponentState() const noexcept { return state_.load(std::memory_order_acquire); }
  // True once the destruction of this component or of any of its owners has
  // begun. Any thread: a worker asks it before it calls a handler.
  bool IsDestroying() const noexcept;

  // Expires when this component has been freed: code that runs handlers which
  // may free the component checks it before it touches the component again.
  std::weak_ptr<const void> LifeToken() const noexcept { return life_; }

 protected:
  // Marks the destruction as begun (idempotent).
  void Destroying() noexcept;

 private:
  TComponent* const owner_;
  std::string name_;
  std::vector<TComponent*> components_;
  std::atomic<uint32_t> state_{0};
  std::shared_ptr<const void> life_ = std::make_shared<char>(0);
};

}  // namespace platform
