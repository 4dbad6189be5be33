// A transfer's set-up on the worker: the session, the connection and the
// request with its flags, options and header lines, or the local file of a
// file: address; and the status notifications of the session.
#include <string_view>
#include <utility>

#include "winhttp/CustomWinHTTP.h"
#include "winhttp/HeaderValues.h"

namespace winhttp {

namespace {

constexpr const char* kVerbs[] = {"GET", "POST"};

using F = platform::HttpOpen;
constexpr std::pair<TCacheOption, uint32_t> kCacheFlags[] = {
    {coAlwaysReload, F::kReload},
    {coReloadIfNoExpireInformation, F::kHyperlink},
    {coReloadUpdatedObjects, F::kResynchronize},
    {coPragmaNoCache, F::kPragmaNoCache},
    {coNoCacheWrite, F::kNoCacheWrite},
    {coUseCacheIfNetFail, F::kCacheIfNetFail},
};
constexpr std::pair<TInternetOption, uint32_t> kInternetFlags[] = {
    {ioIgnoreCertificateInvalid, F::kIgnoreCertCnInvalid},
    {ioIgnoreCertificateDateInvalid, F::kIgnoreCertDateInvalid},
    {ioIgnoreRedirectToHTTP, F::kIgnoreRedirectToHttp},
    {ioIgnoreRedirectToHTTPS, F::kIgnoreRedirectToHttps},
    {ioKeepConnection, F::kKeepConnection},
    {ioNoAuthentication, F::kNoAuth},
    {ioNoAutoRedirect, F::kNoAutoRedirect},
    {ioNoCookies, F::kNoCookies},
};

// The flags a request is opened with. ioIgnoreUnknownCertificateAuthority
// is an option of the request instead.
uint32_t OpenFlags(bool https, TCacheOptions co, TInternetOptions io) {
  uint32_t flags = 0;
  if (https) flags |= F::kSecure;
  if (!https && co.Contains(coCreateTempFilesIfCantCache)) flags |= F::kNeedFile;
  for (const auto& [option, flag] : kCacheFlags) {
    if (co.Contains(option)) flags |= flag;
  }
  for (const auto& [option, flag] : kInternetFlags) {
    if (io.Contains(option)) flags |= flag;
  }
  return flags;
}

}  // namespace

TCustomWinHTTP::Step TCustomWinHTTP::OpenSession(Work& /*w*/) {
  // The session, through the proxy the settings name.
  const TWinHTTPProxy& proxy = Settings.Proxy;
  platform::HttpSessionParams p;
  p.agent = Settings.Agent;
  p.flags = Settings.WorkOffline ? platform::kHttpSessionOffline : 0;
  switch (proxy.AccessType) {
    case atPreconfig:
      p.access = platform::HttpAccess::Preconfig;
      break;
    case atDirect:
      p.access = platform::HttpAccess::Direct;
      break;
    case atUseProxy:
      p.access = platform::HttpAccess::Proxy;
      p.proxy = proxy.ProxyServer + ":" + std::to_string(proxy.ProxyPort);
      p.bypass = proxy.ProxyBypass;
      break;
  }
  SessionHandle = platform::HttpSession::Open(p);
  // Proxy credentials, when both parts are given.
  if (proxy.AccessType != atDirect && !proxy.ProxyUsername.empty() && !proxy.ProxyPassword.empty()) {
    SessionHandle.SetOption(platform::HttpOption::ProxyUsername, proxy.ProxyUsername);
    SessionHandle.SetOption(platform::HttpOption::ProxyPassword, proxy.ProxyPassword);
  }
  // Status notifications.
  if (SessionHandle)
    SessionHandle.SetStatusCallback([this](uintptr_t context, platform::HttpStatus status,
                                           std::string_view info) { StatusCallback(context, status, info); });
  Succeeded = static_cast<bool>(SessionHandle);
  return Succeeded ? Step::Continue : Step::End;
}

TCustomWinHTTP::Step TCustomWinHTTP::OpenRequest(Work& w) {
  const TTransferSettings& t = Settings;
  // The connection, with the component as its context.
  CheckTerminated();
  ConnectHandle =
      SessionHandle.Connect(w.host, w.port, w.user, w.password, reinterpret_cast<uintptr_t>(this));
  Succeeded = static_cast<bool>(ConnectHandle);
  if (!Succeeded) return Step::End;

  // The request, opened without a context; its flags from the options.
  CheckTerminated();
  w.methodIndex =
      t.RequestMethod == rmPOST || (t.RequestMethod == rmAutoDetect && !t.POSTData.empty()) ? 1 : 0;
  platform::HttpRequestParams rp;
  rp.verb = kVerbs[w.methodIndex];
  // The address as written, so that escapes keep their meaning; the pieces
  // above stay decoded for everything else.
  rp.object = TargetAsWritten(t.URL);
  rp.referrer = t.Referer;
  rp.acceptTypes = {t.AcceptTypes};
  rp.flags = OpenFlags(w.scheme == "https", t.CacheOptions, t.InternetOptions);
  rp.context = 0;
  RequestHandle = ConnectHandle.OpenRequest(rp);
  Succeeded = static_cast<bool>(RequestHandle);
  if (!Succeeded) return Step::End;

  // Time-outs and the certificate authority option.
  CheckTerminated();
  if (t.Timeouts.ConnectTimeout != 0)
    RequestHandle.SetOption(platform::HttpOption::ConnectTimeout, t.Timeouts.ConnectTimeout);
  if (t.Timeouts.ReceiveTimeout != 0)
    RequestHandle.SetOption(platform::HttpOption::ReceiveTimeout, t.Timeouts.ReceiveTimeout);
  if (t.Timeouts.SendTimeout != 0)
    RequestHandle.SetOption(platform::HttpOption::SendTimeout, t.Timeouts.SendTimeout);
  if (t.InternetOptions.Contains(ioIgnoreUnknownCertificateAuthority))
    RequestHandle.SetOption(platform::HttpOption::SecurityFlags, platform::kHttpSecurityIgnoreUnknownCa);
  // Going online, when the user is to be asked.
  if (t.ShowGoOnlineMessage && IsOffline()) platform::HttpGoOnline(t.URL);
  // The last word before sending is the user's.
  if (t.OnBeforeSendRequest) t.OnBeforeSendRequest(this, &RequestHandle);
  // The header block, the range line included, in one call.
  if (!AddRequestHeaders(w, true)) {
    Succeeded = false;
    return Step::End;
  }
  return Step::Continue;
}

TCustomWinHTTP::Step TCustomWinHTTP::OpenLocalFile(Work& w) {
  // A local file: one that opened counts as a success so far.
  FileHandle = platform::IsLocalFileHost(w.host) ? platform::FileOpenRead(platform::LocalPathOfUrl(w.path))
                                                 : platform::kInvalidFile;
  if (FileHandle == platform::kInvalidFile) {
    StatusCode = 404;
    DataSize = 0;
    Succeeded = false;
    return Step::Continue;
  }
  StatusCode = 200;
  Succeeded = true;
  const int64_t size = platform::FileSizeOf(FileHandle);
  const uint64_t whole = size > 0 ? static_cast<uint64_t>(size) : 0;
  if (RangeStart > whole) {
    // The output file holds more than the source: it is read again whole.
    StatusCode = -1;
    RangeStart = 0;
    return Step::Restart;
  }
  // What is left to read, as an answer to a range announces it: the resumed
  // transfer is whole when it has read that much.
  DataSize = whole - RangeStart;
  if (RangeStart != 0) platform::FileSeek(FileHandle, static_cast<int64_t>(RangeStart), 0);
  return Step::Continue;
}

bool TCustomWinHTTP::AddRequestHeaders(Work& w, bool withRange) {
  const TTransferSettings& t = Settings;
  w.headerText.clear();
  for (const std::string& line : t.AddHeaders) w.headerText += line + "\r\n";
  auto appendRange = [&w](uint64_t start, uint64_t end) {
    w.headerText += "RANGE: bytes=" + std::to_string(start) + "-";
    if (end != 0) w.headerText += std::to_string(end);
    w.headerText += "\r\n";
  };
  if (withRange) {
    if (RangeStart != 0 || RangeEnd != 0)
      appendRange(RangeStart, RangeEnd);
    else if (t.Range.StartRange != 0 || t.Range.EndRange != 0)
      appendRange(t.Range.StartRange, t.Range.EndRange);
    // The rest of a body held, only while it is still the same resource.
    if (w.resuming)
      w.headerText += "If-Range: " + w.validator + "\r\n";
    else if (!t.IfRange.empty() && RangeStart != 0 && RangeStart == w.origin)
      w.headerText += "If-Range: " + t.IfRange + "\r\n";
  } else {
    appendRange(0, 0);
  }
  if (w.headerText.empty()) return true;
  return RequestHandle.AddHeaders(
      w.headerText, StatusCode == 416 ? platform::HttpHeaderMode::Replace : platform::HttpHeaderMode::Add);
}

std::optional<std::string> TCustomWinHTTP::QueryHeader(platform::HttpInfo level) const {
  return RequestHandle.Query(level, 4096);
}

void TCustomWinHTTP::StatusCallback(uintptr_t Context, platform::HttpStatus Status,
                                    std::string_view Information) {
  auto* component = reinterpret_cast<TCustomWinHTTP*>(Context);
  if (component == nullptr || Status != platform::HttpStatus::Redirect) return;
  const std::string NewURL(Information);
  const TWinHTTPRedirected& handler = component->Settings.OnRedirected;
  if (handler) handler(component, NewURL);
}

}  // namespace winhttp
