#include <utility>

#include "HttpExchange.h"
#include "HttpHandles.h"
#include "platform/ErrorCodes.h"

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

}  // namespace http_detail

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
