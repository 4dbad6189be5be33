#include <utility>

#include "Exchange.h"
#include "HttpInternal.h"
#include "platform/ErrorCodes.h"
#include "platform/LastError.h"

namespace platform {

namespace http_detail {

void RequestImpl::Wake() noexcept {
  // A waiting call fails at once; a pump reading ahead stops.
  if (auto e = Current()) e->Abandon(kErrorCancelled);
}

std::shared_ptr<Exchange> RequestImpl::Current() const {
  std::lock_guard<std::mutex> lock(exMu_);
  return exchange_;
}

void RequestImpl::SetCurrent(std::shared_ptr<Exchange> e) {
  std::shared_ptr<Exchange> old;
  {
    std::lock_guard<std::mutex> lock(exMu_);
    old = std::exchange(exchange_, std::move(e));
  }
  // Its answer is no longer wanted: the pump stops reading ahead and ends.
  if (old) old->Abandon(kErrorCancelled);
}

RequestImpl::~RequestImpl() {
  SetCurrent(nullptr);
}

bool Handle::IsClosed() const noexcept {
  for (const Handle* h = this; h != nullptr; h = h->parent.get())
    if (h->closed_.load(std::memory_order_acquire)) return true;
  return false;
}

void Handle::Close() noexcept {
  closed_.store(true, std::memory_order_release);
  Wake();
  std::vector<std::weak_ptr<Handle>> children;
  {
    std::lock_guard<std::mutex> lock(mu_);
    children.swap(children_);
  }
  for (auto& weak : children)
    if (auto child = weak.lock()) child->Close();
}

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

std::optional<uint32_t> Handle::Number(HttpOption option) const {
  for (const Handle* h = this; h != nullptr; h = h->parent.get()) {
    std::lock_guard<std::mutex> lock(h->mu_);
    auto it = h->numbers_.find(option);
    if (it != h->numbers_.end()) return it->second;
  }
  return std::nullopt;
}

std::optional<std::string> Handle::Text(HttpOption option) const {
  for (const Handle* h = this; h != nullptr; h = h->parent.get()) {
    std::lock_guard<std::mutex> lock(h->mu_);
    auto it = h->texts_.find(option);
    if (it != h->texts_.end()) return it->second;
  }
  return std::nullopt;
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
    Close();
    handle_ = std::move(other.handle_);
  }
  return *this;
}

HttpHandle::~HttpHandle() {
  Close();
}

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

void HttpHandle::Close() noexcept {
  if (handle_) handle_->Close();
}

uint32_t HttpConnectedState() noexcept {
  DWORD state = 0;
  DWORD size = sizeof state;
  if (!InternetQueryOptionA(nullptr, INTERNET_OPTION_CONNECTED_STATE, &state, &size))
    return kHttpStateConnected;
  return state;
}

bool HttpGoOnline(const std::string& url) noexcept {
  // Asks the user to go online (a box) when the system is offline; the window
  // of the box is the desktop's, as no window of ours is at hand here.
  return InternetGoOnlineA(const_cast<char*>(url.c_str()), nullptr, 0) != FALSE;
}

}  // namespace platform
