// The component base: ownership, the destroying state, and method events.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Component.h"

namespace {

using platform::TComponent;

// Records into a log when it is freed, and what its state was then.
class Probe : public TComponent {
 public:
  Probe(TComponent* owner, std::string name, std::vector<std::string>& log) : TComponent(owner), log_(log) {
    SetName(std::move(name));
  }
  ~Probe() override { log_.push_back(Name() + (IsDestroying() ? " destroying" : " alive")); }

 private:
  std::vector<std::string>& log_;
};

// An owner whose own destructor already counts as destruction.
class EarlyOwner : public TComponent {
 public:
  explicit EarlyOwner(bool& childSawIt) : TComponent(nullptr), childSawIt_(childSawIt) {}
  ~EarlyOwner() override {
    Destroying();
    childSawIt_ = Components(0)->IsDestroying();
  }

 private:
  bool& childSawIt_;
};

TEST(Component, OwnerFreesItsComponentsLastFirstAndTheyLeaveItsListWhenFreedEarlier) {
  std::vector<std::string> log;
  auto owner = std::make_unique<Probe>(nullptr, "owner", log);
  auto* a = new Probe(owner.get(), "a", log);
  auto* b = new Probe(owner.get(), "b", log);
  new Probe(owner.get(), "c", log);
  auto* grandchild = new Probe(a, "a1", log);
  EXPECT_EQ(owner->ComponentCount(), 3);
  EXPECT_EQ(owner->Components(1), b);
  EXPECT_EQ(grandchild->Owner(), a);
  EXPECT_FALSE(grandchild->IsDestroying());

  delete b;  // freed early: not freed again by the owner
  EXPECT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(log, std::vector<std::string>{"b alive"});
  owner.reset();
  // The owner's own destructor body ran before its base marked it; its
  // components all see the destruction of their owner.
  EXPECT_EQ(log, (std::vector<std::string>{"b alive", "owner alive", "c destroying", "a destroying",
                                           "a1 destroying"}));
}

TEST(Component, ComponentCountsAsDestroyingWhileItsOwnerIsDestroyed) {
  bool childSawIt = false;
  auto* owner = new EarlyOwner(childSawIt);
  auto* child = new TComponent(owner);
  EXPECT_EQ(child->ComponentState() & platform::csDestroying, 0u);
  delete owner;
  EXPECT_TRUE(childSawIt);
}

TEST(Component, LifeTokenExpiresWhenTheComponentIsFreed) {
  auto* c = new TComponent(nullptr);
  std::weak_ptr<const void> token = c->LifeToken();
  EXPECT_FALSE(token.expired());
  delete c;
  EXPECT_TRUE(token.expired());
}

TEST(Event, UnassignedUntilAssignedAndCarriesItsHandlerName) {
  struct Form {
    int clicks = 0;
    void bOkClick(platform::TObject*) { ++clicks; }
  } form;
  platform::TNotifyEvent e;
  EXPECT_FALSE(e);
  EXPECT_EQ(e.HandlerName(), "");
  e = platform::TNotifyEvent::Method(&form, &Form::bOkClick, "bOkClick");
  ASSERT_TRUE(e.Assigned());
  EXPECT_EQ(e.HandlerName(), "bOkClick");
  e(nullptr);
  EXPECT_EQ(form.clicks, 1);

  platform::Event<void(platform::TObject*, bool&)> timeout = [](platform::TObject*, bool& terminate) {
    terminate = false;
  };
  bool terminate = true;
  timeout(nullptr, terminate);
  EXPECT_FALSE(terminate);
  EXPECT_EQ(timeout.HandlerName(), "");

  e.Clear();
  EXPECT_FALSE(e);
  EXPECT_EQ(e.HandlerName(), "");
}

}  // namespace
