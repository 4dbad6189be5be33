/*
 * Keeps a tree of components in which an owner deletes what it owns, newest first, and each
 * component removes itself from its owner's list.
 */
#include "platform/Component.h"

#include <algorithm>

namespace platform {

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner) {
  if (owner_ != nullptr) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  // Marked before the children go, so that IsDestroying, which climbs the owners, is already true
  // in their destructors.
  Destroying();
  while (!components_.empty()) delete components_.back();  // each one leaves the list itself
  if (owner_ != nullptr) {
    auto& siblings = owner_->components_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

bool TComponent::IsDestroying() const noexcept {
  for (const TComponent* c = this; c != nullptr; c = c->owner_) {
    if ((c->ComponentState() & csDestroying) != 0) return true;
  }
  return false;
}

void TComponent::Destroying() noexcept {
  state_.fetch_or(csDestroying, std::memory_order_acq_rel);
}

}  // namespace platform
