// The HTTP handles' tree and options, the same on every backend.
#include "HttpHandleTree.h"

#include <string>
#include <utility>

#include "platform/ErrorCodes.h"
#include "platform/Http.h"
#include "platform/LastError.h"

namespace platform {

namespace http_detail {

// The flag is looked up along the parent chain, so a handle counts as closed as soon as an
// ancestor is, even before Close has reached it. Each handle owns its parent, which keeps the
// pointers valid during the walk.
bool Handle::IsClosed() const noexcept {
  for (const Handle* h = this; h != nullptr; h = h->parent.get())
    if (h->closed_.load(std::memory_order_acquire)) return true;
  return false;
}

// The flag is stored before Wake, so a waiter that checks IsClosed after waking finds it set. A
// repeated call wakes again but finds only children added since.
void Handle::Close() noexcept {
  closed_.store(true, std::memory_order_release);
  Wake();
  // The list is taken out under the lock and walked after its release, so mu_ is not held while
  // the children's Close and Wake run.
  std::vector<std::weak_ptr<Handle>> children;
  {
    std::lock_guard<std::mutex> lock(mu_);
    children.swap(children_);
  }
  for (auto& weak : children)
    if (auto child = weak.lock()) child->Close();
}

// Children are held weakly because each child owns its parent; a strong pointer back would form a
// cycle and neither would be freed.
void Handle::AddChild(const std::shared_ptr<Handle>& child) {
  std::lock_guard<std::mutex> lock(mu_);
  // Forget children that are gone, so a long-lived session does not grow.
  std::erase_if(children_, [](const std::weak_ptr<Handle>& w) { return w.expired(); });
  children_.push_back(child);
}

void Handle::SetNumber(HttpOption option, uint32_t value) {
  std::lock_guard<std::mutex> lock(mu_);
  numbers_[option] = value;
}

void Handle::SetText(HttpOption option, std::string value) {
  std::lock_guard<std::mutex> lock(mu_);
  texts_[option] = std::move(value);
}

// The nearest value wins: with 30 on the session, 10 on the connection and none on the request,
// the request gets 10. One lock is held at a time and released before the step to the parent, so
// no lock order between handles arises.
std::optional<uint32_t> Handle::Number(HttpOption option) const {
  for (const Handle* h = this; h != nullptr; h = h->parent.get()) {
    std::lock_guard<std::mutex> lock(h->mu_);
    auto it = h->numbers_.find(option);
    if (it != h->numbers_.end()) return it->second;
  }
  return std::nullopt;
}

// Returns a copy made under the lock, so a later SetText cannot change the text in the caller's
// hands.
std::optional<std::string> Handle::Text(HttpOption option) const {
  for (const Handle* h = this; h != nullptr; h = h->parent.get()) {
    std::lock_guard<std::mutex> lock(h->mu_);
    auto it = h->texts_.find(option);
    if (it != h->texts_.end()) return it->second;
  }
  return std::nullopt;
}

// The callback is copied and called without cbMu_ held, so it may itself call SetCallback without
// deadlock. In turn, a call already under way can still run the old callback after SetCallback has
// returned.
void StatusNotifier::Notify(uintptr_t context, HttpStatus status, std::string_view info) const {
  HttpStatusCallback cb;
  {
    std::lock_guard<std::mutex> lock(cbMu_);
    cb = callback_;
  }
  if (cb) cb(context, status, info);
}

void StatusNotifier::SetCallback(HttpStatusCallback cb) {
  std::lock_guard<std::mutex> lock(cbMu_);
  callback_ = std::move(cb);
}

bool CanConnect(const std::shared_ptr<Handle>& session, const std::string& host) {
  if (!session || session->IsClosed()) {
    SetLastError(kErrorBadHandle);
    return false;
  }
  if (host.empty()) {
    SetLastError(kErrorInvalidArgument);
    return false;
  }
  return true;
}

bool CanOpenRequest(const std::shared_ptr<Handle>& connection, const HttpRequestParams& params) {
  if (!connection || connection->IsClosed()) {
    SetLastError(kErrorBadHandle);
    return false;
  }
  // The verb stands first in the request line, where a blank or line end inside it would shift or
  // split the fields that follow.
  if (params.verb.empty() || params.verb.find_first_of(" \t\r\n") != std::string::npos) {
    SetLastError(kErrorInvalidArgument);
    return false;
  }
  return true;
}

// The whole block is parsed before the list is touched, so a malformed line leaves the request's
// headers as they were. `headers` is not checked and must not be null when the request is open.
bool AddHeaderBlock(const Handle* request, HeaderList* headers, std::string_view block, HttpHeaderMode mode) {
  if (request == nullptr || request->IsClosed()) {
    SetLastError(kErrorBadHandle);
    return false;
  }
  std::vector<HeaderList::Line> lines;
  if (!HeaderList::Parse(block, lines)) {
    SetLastError(kErrorInvalidArgument);
    return false;
  }
  if (mode == HttpHeaderMode::Add)
    headers->Add(lines);
  else
    headers->Replace(lines);
  return true;
}

}  // namespace http_detail

namespace {
bool IsTextOption(HttpOption o) {
  return o == HttpOption::Username || o == HttpOption::Password || o == HttpOption::ProxyUsername ||
         o == HttpOption::ProxyPassword;
}
bool IsNumberOption(HttpOption o) {
  return o == HttpOption::ConnectTimeout || o == HttpOption::SendTimeout || o == HttpOption::ReceiveTimeout ||
         o == HttpOption::SecurityFlags;
}
}  // namespace

HttpHandle& HttpHandle::operator=(HttpHandle&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed before it is replaced, as the destructor would do. The
    // self-assignment test above keeps a handle from closing itself here.
    Close();
    handle_ = std::move(other.handle_);
  }
  return *this;
}

HttpHandle::~HttpHandle() {
  Close();
}

// Each overload takes only the options of its own kind, so an option is never stored through this
// class in the map that its getter does not read.
bool HttpHandle::SetOption(HttpOption option, uint32_t value) {
  if (!handle_ || handle_->IsClosed()) {
    SetLastError(kErrorBadHandle);
    return false;
  }
  if (!IsNumberOption(option)) {
    SetLastError(kErrorInvalidArgument);
    return false;
  }
  handle_->SetNumber(option, value);
  return true;
}

bool HttpHandle::SetOption(HttpOption option, std::string_view text) {
  if (!handle_ || handle_->IsClosed()) {
    SetLastError(kErrorBadHandle);
    return false;
  }
  if (!IsTextOption(option)) {
    SetLastError(kErrorInvalidArgument);
    return false;
  }
  handle_->SetText(option, std::string(text));
  return true;
}

// handle_ is kept after closing, so a later SetOption finds it closed and reports kErrorBadHandle.
void HttpHandle::Close() noexcept {
  if (handle_) handle_->Close();
}

}  // namespace platform
