#pragma once
// The tree of objects behind the HTTP handles, the same on every backend: a
// handle keeps its parent alive, a close reaches every handle under it, and
// an option set on a handle holds for those under it unless they set their own.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Http.h"

namespace platform::http_detail {

struct Handle {
  explicit Handle(std::shared_ptr<Handle> parentHandle) : parent(std::move(parentHandle)) {}
  virtual ~Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // True when this handle or one above it was closed.
  bool IsClosed() const noexcept;
  // Marks this handle and every handle under it closed and wakes their waits.
  void Close() noexcept;
  void AddChild(const std::shared_ptr<Handle>& child);

  void SetNumber(HttpOption option, uint32_t value);
  void SetText(HttpOption option, std::string value);
  // The option's value on this handle, else on the nearest one above it.
  std::optional<uint32_t> Number(HttpOption option) const;
  std::optional<std::string> Text(HttpOption option) const;

  const std::shared_ptr<Handle> parent;

 protected:
  virtual void Wake() noexcept {}

 private:
  std::atomic<bool> closed_{false};
  mutable std::mutex mu_;  // guards what follows
  std::map<HttpOption, uint32_t> numbers_;
  std::map<HttpOption, std::string> texts_;
  std::vector<std::weak_ptr<Handle>> children_;
};

}  // namespace platform::http_detail
