/*
 * Builds the session, connection and request handles over libcurl, each parent taking its new
 * child through AddChild. Opening a session starts libcurl and makes the share handle that all its
 * requests use. Connect and OpenRequest check the parent handle before they build anything, and a
 * failed step gives back an empty handle.
 */
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "HttpHandles.h"
#include "platform/LastError.h"

namespace platform {

namespace http_detail {

namespace {
// Runs once per process, before the first share handle is made; sessions opened at the same moment
// wait here until it is done.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { lib::curl_global_init(CURL_GLOBAL_DEFAULT); });
}
}  // namespace

Share::Share() {
  GlobalInit();
  share_.reset(lib::curl_share_init());
  // Leaves the handle null, which Open sees through Get() and reports as ENOMEM.
  if (!share_) return;
  CURLSH* s = share_.get();
  lib::curl_share_setopt(s, CURLSHOPT_LOCKFUNC, &Share::Lock);
  lib::curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, &Share::Unlock);
  // The callbacks get this address back as `self`, so the object must stay where it is while the
  // handle lives.
  lib::curl_share_setopt(s, CURLSHOPT_USERDATA, this);
  lib::curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  lib::curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  lib::curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

// `data` picks the mutex, so cookie access does not wait for a name lookup. The kind of access is
// ignored: readers exclude each other too.
void Share::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) noexcept {
  static_cast<Share*>(self)->locks_[data].lock();
}

void Share::Unlock(CURL*, curl_lock_data data, void* self) noexcept {
  static_cast<Share*>(self)->locks_[data].unlock();
}

}  // namespace http_detail

using http_detail::ConnectionImpl;
using http_detail::RequestImpl;
using http_detail::SessionImpl;

HttpSession HttpSession::Open(const HttpSessionParams& params) {
  if (!imports::HttpAvailable()) {
    SetLastError(ELIBACC);
    return HttpSession();
  }
  auto impl = std::make_shared<SessionImpl>(params);
  if (impl->share.Get() == nullptr) {
    SetLastError(ENOMEM);
    return HttpSession();
  }
  // The curl tool's variable, so a user's existing setting applies here too.
  if (const char* ca = std::getenv("CURL_CA_BUNDLE")) impl->caFile = ca;
  return HttpSession(std::move(impl));
}

void HttpSession::SetStatusCallback(HttpStatusCallback callback) {
  if (handle_) static_cast<SessionImpl&>(*handle_).SetCallback(std::move(callback));
}

HttpConnection HttpSession::Connect(const std::string& host, uint16_t port, const std::string& user,
                                    const std::string& password, uintptr_t context) {
  if (!http_detail::CanConnect(handle_, host)) return HttpConnection();
  auto session = std::static_pointer_cast<SessionImpl>(handle_);
  auto impl = std::make_shared<ConnectionImpl>(session, host, port, user, password, context);
  handle_->AddChild(impl);
  return HttpConnection(std::move(impl));
}

HttpRequest HttpConnection::OpenRequest(const HttpRequestParams& params) {
  if (!http_detail::CanOpenRequest(handle_, params)) return HttpRequest();
  auto connection = std::static_pointer_cast<ConnectionImpl>(handle_);
  auto impl = std::make_shared<RequestImpl>(connection, params);
  // Tested before AddChild, so that a request without a working exchange is not listed under its
  // connection.
  if (!impl->exchange.Ok()) {
    SetLastError(ENOMEM);
    return HttpRequest();
  }
  handle_->AddChild(impl);
  return HttpRequest(std::move(impl));
}

}  // namespace platform
