#pragma once
// Method events of components: a callable that the owner calls when it is
// assigned, plus the name of the handler it stands for, so that a form store
// can write and read events by handler name.
//
// Windows: a method pointer of the class library (code and object). Here any callable; the
// handler name is empty unless the code that assigned it gave one.
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace platform {

template <class Signature>
class Event;

template <class R, class... Args>
class Event<R(Args...)> {
 public:
  Event() = default;  // unassigned
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Event> &&
                                              std::is_invocable_r_v<R, F&, Args...>>>
  Event(F fn, std::string handlerName = {})  // NOLINT: events are assigned from plain callables
      : fn_(std::move(fn)), name_(fn_ ? std::move(handlerName) : std::string()) {}

  // An event that calls `method` on `object`, e.g. Event::Method(form, &TfForm::bOkClick, "bOkClick").
  template <class T>
  static Event Method(T* object, R (T::*method)(Args...), std::string handlerName = {}) {
    return Event(
        [object, method](Args... args) -> R { return (object->*method)(std::forward<Args>(args)...); },
        std::move(handlerName));
  }

  bool Assigned() const noexcept { return static_cast<bool>(fn_); }
  explicit operator bool() const noexcept { return Assigned(); }
  // The handler's name as assigned; empty when none was given or the event is unassigned.
  const std::string& HandlerName() const noexcept { return name_; }

  // Calls the handler. Precondition: Assigned() (raising events check it first).
  R operator()(Args... args) const { return fn_(std::forward<Args>(args)...); }

  void Clear() noexcept {
    fn_ = nullptr;
    name_.clear();
  }

 private:
  std::function<R(Args...)> fn_;
  std::string name_;
};

}  // namespace platform
