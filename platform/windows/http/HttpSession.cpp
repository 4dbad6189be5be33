#include <cstdlib>

#include "HttpErrors.h"
#include "HttpExchange.h"
#include "HttpHandles.h"
#include "platform/ErrorCodes.h"
#include "platform/LastError.h"

namespace platform {

using http_detail::ConnectionImpl;
using http_detail::InetHandle;
using http_detail::RequestImpl;
using http_detail::SessionImpl;

HttpSession HttpSession::Open(const HttpSessionParams& params) {
  DWORD access = INTERNET_OPEN_TYPE_PRECONFIG;
  if (params.access == HttpAccess::Direct) access = INTERNET_OPEN_TYPE_DIRECT;
  if (params.access == HttpAccess::Proxy) access = INTERNET_OPEN_TYPE_PROXY;
  const bool proxy = params.access == HttpAccess::Proxy;
  // WinInet's offline mode answers from its cache; the layer fails the sends
  // itself instead, so the session is opened online.
  HINTERNET h = InternetOpenA(params.agent.empty() ? nullptr : params.agent.c_str(), access,
                              proxy ? params.proxy.c_str() : nullptr,
                              proxy && !params.bypass.empty() ? params.bypass.c_str() : nullptr, 0);
  if (h == nullptr) {
    SetLastError(http_detail::ErrorOfWinInet(::GetLastError()));
    return HttpSession();
  }
  // Progress of each send, for the time-outs the layer keeps itself.
  InternetSetStatusCallback(h, &http_detail::Exchange::OnStatus);
  return HttpSession(std::make_shared<SessionImpl>(params, h));
}

void HttpSession::SetStatusCallback(HttpStatusCallback callback) {
  // Redirects are followed by the layer (Http.h), which reports them itself;
  // WinInet's own callback would tell of none.
  if (handle_) static_cast<SessionImpl&>(*handle_).SetCallback(std::move(callback));
}

HttpConnection HttpSession::Connect(const std::string& host, uint16_t port, const std::string& user,
                                    const std::string& password, uintptr_t context) {
  if (!http_detail::CanConnect(handle_, host)) return HttpConnection();
  auto session = std::static_pointer_cast<SessionImpl>(handle_);
  HINTERNET h =
      InternetConnectA(session->inet->Get(), host.c_str(), port, user.empty() ? nullptr : user.c_str(),
                       password.empty() ? nullptr : password.c_str(), INTERNET_SERVICE_HTTP, 0, 0);
  if (h == nullptr) {
    SetLastError(http_detail::ErrorOfWinInet(::GetLastError()));
    return HttpConnection();
  }
  auto impl = std::make_shared<ConnectionImpl>(session, std::make_shared<InetHandle>(h, session->inet), host,
                                               port, user, password, context);
  handle_->AddChild(impl);
  return HttpConnection(std::move(impl));
}

HttpRequest HttpConnection::OpenRequest(const HttpRequestParams& params) {
  if (!http_detail::CanOpenRequest(handle_, params)) return HttpRequest();
  // The WinInet request itself is opened at each send (HttpRequest.cpp): a
  // redirect may lead to another server, and credentials go to theirs only.
  auto connection = std::static_pointer_cast<ConnectionImpl>(handle_);
  auto impl = std::make_shared<RequestImpl>(connection, params);
  handle_->AddChild(impl);
  return HttpRequest(std::move(impl));
}

}  // namespace platform
