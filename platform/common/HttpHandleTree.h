#pragma once
// The tree of objects behind the HTTP handles, the same on every backend: a
// handle keeps its parent alive, a close reaches every handle under it, and
// an option set on a handle holds for those under it unless they set their own.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HttpHeaders.h"
#include "platform/ErrorCodes.h"
#include "platform/Http.h"
#include "platform/LastError.h"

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

// A session's status callback; set and called from any thread.
class StatusNotifier {
 public:
  void Notify(uintptr_t context, HttpStatus status, std::string_view info) const;
  void SetCallback(HttpStatusCallback cb);

 private:
  mutable std::mutex cbMu_;
  HttpStatusCallback callback_;
};

// The checks before a connection is made on `session` or a request opened
// on `connection`: false with the last error set.
bool CanConnect(const std::shared_ptr<Handle>& session, const std::string& host);
bool CanOpenRequest(const std::shared_ptr<Handle>& connection, const HttpRequestParams& params);

// Adds or replaces a request's own header lines from `block`: false with the
// last error set when the request is closed or the block is malformed.
bool AddHeaderBlock(const Handle* request, HeaderList* headers, std::string_view block, HttpHeaderMode mode);

// A query of a request's answer: the value that value(request) finds, when
// the request is open, answered(request) and the value fits `bufferSize`
// with its closing null; else none, with the last error set.
template <class Request, class Answered, class Value>
std::optional<std::string> QueryAnswer(const Request* r, std::size_t bufferSize, Answered answered,
                                       Value value) {
  if (r == nullptr || r->IsClosed()) {
    SetLastError(kErrorBadHandle);
    return std::nullopt;
  }
  if (!answered(*r)) {
    SetLastError(kErrorNotConnected);
    return std::nullopt;
  }
  std::optional<std::string> found = value(*r);
  if (!found) {
    SetLastError(kErrorNoHeader);
    return std::nullopt;
  }
  if (found->size() + 1 > bufferSize) {
    SetLastError(kErrorBufferTooSmall);
    return std::nullopt;
  }
  return found;
}

}  // namespace platform::http_detail
