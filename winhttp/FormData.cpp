// The component's form data: stored properties by their rules.
#include "winhttp/CustomWinHTTP.h"
#include "winhttp/FormNames.h"

namespace winhttp {

void TCustomWinHTTP::WriteToForm(platform::FormWriter& w) {
  if (AcceptTypes_ != "text/html, */*") w.WriteString("AcceptTypes", AcceptTypes_);
  if (!AddHeaders_.empty()) {
    std::string text;
    for (const std::string& line : AddHeaders_) text += line + "\r\n";
    w.WriteString("AddHeaders", text);
  }
  if (!Agent_.empty()) w.WriteString("Agent", Agent_);
  w.BeginNested("Proxy");
  WriteSettings(w, *Proxy_);
  w.EndNested();
  if (!URL_.empty()) w.WriteString("URL", URL_);
  if (CacheOptions_ != kDefaultCacheOptions)
    w.WriteSet("CacheOptions", SetNames(CacheOptions_, CacheOptionNames));
  if (InternetOptions_ != TInternetOptions{ioKeepConnection})
    w.WriteSet("InternetOptions", SetNames(InternetOptions_, InternetOptionNames));
  if (!OutputFileName_.empty()) w.WriteString("OutputFileName", OutputFileName_);
  w.BeginNested("OutputFileAttributes");
  WriteSettings(w, *OutputFileAttributes_);
  w.EndNested();
  if (!POSTData_.empty()) w.WriteString("POSTData", POSTData_);
  w.BeginNested("Range");
  WriteSettings(w, *Range_);
  w.EndNested();
  if (!Referer_.empty()) w.WriteString("Referer", Referer_);
  if (ShowGoOnlineMessage_) w.WriteBoolean("ShowGoOnlineMessage", true);
  if (RequestMethod_ != rmAutoDetect)
    w.WriteIdent("RequestMethod", NameOf(RequestMethodNames, RequestMethod_));
  w.BeginNested("Timeouts");
  WriteSettings(w, *Timeouts_);
  w.EndNested();
  if (ThreadPriority() != winthread::tpNormal)
    w.WriteIdent("ThreadPriority", NameOf(ThreadPriorityNames, ThreadPriority()));
  if (TransferBufferSize_ != 4096) w.WriteInteger("TransferBufferSize", TransferBufferSize_);
  if (WaitThread()) w.WriteBoolean("WaitThread", true);
  if (WaitTimeout() != 0) w.WriteInteger("WaitTimeout", WaitTimeout());
  if (WorkOffline_) w.WriteBoolean("WorkOffline", true);
  if (MaxMemoryBody_ != 0) w.WriteInteger("MaxMemoryBody", MaxMemoryBody_);
  if (RetryCount_ != 0) w.WriteInteger("RetryCount", RetryCount_);
  if (RetryMaxDelay_ != kDefaultRetryMaxDelay) w.WriteInteger("RetryMaxDelay", RetryMaxDelay_);

  auto event = [&w](const char* name, const std::string& handler) {
    if (!handler.empty()) w.WriteIdent(name, handler);
  };
  event("OnBeforeSendRequest", OnBeforeSendRequest.HandlerName());
  event("OnHeaderInfo", OnHeaderInfo.HandlerName());
  event("OnDone", OnDone.HandlerName());
  event("OnDoneInterrupted", OnDoneInterrupted.HandlerName());
  event("OnOutputFileError", OnOutputFileError.HandlerName());
  event("OnProgress", OnProgress.HandlerName());
  event("OnRedirected", OnRedirected.HandlerName());
  event("OnUploadProgress", OnUploadProgress.HandlerName());
  event("OnUploadFieldRequest", OnUploadFieldRequest.HandlerName());
  event("OnUploadCGITimeoutFailed", OnUploadCGITimeoutFailed.HandlerName());
  event("OnAnyError", OnAnyError.HandlerName());
  event("OnAborted", OnAborted.HandlerName());
  event("OnConnLost", OnConnLost.HandlerName());
  event("OnHTTPError", OnHTTPError.HandlerName());
  event("OnHostUnreachable", OnHostUnreachable.HandlerName());
  event("OnPasswordRequest", OnPasswordRequest.HandlerName());
  event("OnProxyAuthenticationRequest", OnProxyAuthenticationRequest.HandlerName());
  event("OnWaitTimeoutExpired", OnWaitTimeoutExpired.HandlerName());

  platform::FormWriterFiler filer(w);
  DefineProperties(filer);
}

bool TCustomWinHTTP::ReadFromForm(const platform::FormReader& r, const HandlerBinder& bind,
                                  std::string& error) {
  using K = platform::FormValue::Kind;
  for (const platform::FormProperty& p : r.Properties()) {
    const platform::FormValue& v = p.value;
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(p.line) + ": " + p.name + ": " + why;
      return false;
    };
    auto text = [&](std::string& out) {
      if (v.kind != K::String) return fail("a quoted text is expected");
      out = v.text;
      return true;
    };
    auto u32 = [&](uint32_t& out) {
      if (v.kind != K::Integer || v.integer < 0 || v.integer > UINT32_MAX)
        return fail("a number from 0 to 4294967295 is expected");
      out = static_cast<uint32_t>(v.integer);
      return true;
    };
    auto i32 = [&](int32_t& out) {
      if (v.kind != K::Integer || v.integer < INT32_MIN || v.integer > INT32_MAX)
        return fail("a 32-bit number is expected");
      out = static_cast<int32_t>(v.integer);
      return true;
    };
    auto boolean = [&](bool& out) {
      if (v.kind != K::Ident || (v.text != "True" && v.text != "False"))
        return fail("True or False is expected");
      out = v.text == "True";
      return true;
    };
    auto ident = [&](const auto& names, auto& out) {
      const auto i = v.kind == K::Ident ? IndexOf(names, v.text) : std::nullopt;
      if (!i) return fail("\"" + v.text + "\" is not one of its values");
      out = static_cast<std::remove_reference_t<decltype(out)>>(*i);
      return true;
    };
    auto set = [&](const auto& names, auto& out) {
      using S = std::remove_reference_t<decltype(out)>;
      const auto s = v.kind == K::Set ? SetFromNames<S>(v.set, names) : std::nullopt;
      if (!s) return fail("a set of its members is expected");
      out = *s;
      return true;
    };
    const std::string& n = p.name;
    bool ok = true;
    if (n == "AcceptTypes")
      ok = text(AcceptTypes_);
    else if (n == "AddHeaders") {
      std::string all;
      ok = text(all);
      AddHeaders_.clear();
      size_t start = 0;
      while (ok && start < all.size()) {
        size_t end = all.find("\r\n", start);
        if (end == std::string::npos) end = all.size();
        AddHeaders_.push_back(all.substr(start, end - start));
        start = end + 2;
      }
    } else if (n == "Agent")
      ok = text(Agent_);
    else if (n == "Proxy.AccessType")
      ok = ident(AccessTypeNames, Proxy_->AccessType);
    else if (n == "Proxy.ProxyPort")
      ok = i32(Proxy_->ProxyPort);
    else if (n == "Proxy.ProxyServer")
      ok = text(Proxy_->ProxyServer);
    else if (n == "Proxy.ProxyBypass")
      ok = text(Proxy_->ProxyBypass);
    else if (n == "Proxy.ProxyUsername")
      ok = text(Proxy_->ProxyUsername);
    else if (n == "Proxy.ProxyPassword")
      ok = text(Proxy_->ProxyPassword);
    else if (n == "URL")
      ok = text(URL_);
    else if (n == "CacheOptions")
      ok = set(CacheOptionNames, CacheOptions_);
    else if (n == "InternetOptions")
      ok = set(InternetOptionNames, InternetOptions_);
    else if (n == "OutputFileName")
      ok = text(OutputFileName_);
    else if (n == "OutputFileAttributes.Complete" || n == "OutputFileAttributes.Incomplete") {
      TWinHTTPFileAttributes a;
      ok = set(FileAttributeNames, a);
      if (ok && n == "OutputFileAttributes.Complete")
        OutputFileAttributes_->SetComplete(a);
      else if (ok)
        OutputFileAttributes_->SetIncomplete(a);
    } else if (n == "POSTData")
      ok = text(POSTData_);
    else if (n == "Range.StartRange")
      ok = u32(Range_->StartRange);
    else if (n == "Range.EndRange")
      ok = u32(Range_->EndRange);
    else if (n == "Referer")
      ok = text(Referer_);
    else if (n == "ShowGoOnlineMessage")
      ok = boolean(ShowGoOnlineMessage_);
    else if (n == "RequestMethod")
      ok = ident(RequestMethodNames, RequestMethod_);
    else if (n == "Timeouts.ConnectTimeout")
      ok = u32(Timeouts_->ConnectTimeout);
    else if (n == "Timeouts.ReceiveTimeout")
      ok = u32(Timeouts_->ReceiveTimeout);
    else if (n == "Timeouts.SendTimeout")
      ok = u32(Timeouts_->SendTimeout);
    else if (n == "ThreadPriority") {
      TThreadPriority tp = winthread::tpNormal;
      ok = ident(ThreadPriorityNames, tp);
      if (ok) SetThreadPriority(tp);
    } else if (n == "TransferBufferSize") {
      int32_t size = 0;
      ok = i32(size);
      if (ok) SetTransferBufferSize(size);
    } else if (n == "WaitThread") {
      bool b = false;
      ok = boolean(b);
      if (ok) SetWaitThread(b);
    } else if (n == "WaitTimeout") {
      int32_t t = 0;
      ok = i32(t);
      if (ok) SetWaitTimeout(t);
    } else if (n == "WorkOffline")
      ok = boolean(WorkOffline_);
    else if (n == "MaxMemoryBody") {
      if (v.kind != K::Integer || v.integer < 0) return fail("a number from 0 up is expected");
      MaxMemoryBody_ = v.integer;
    } else if (n == "RetryCount" || n == "RetryMaxDelay") {
      int32_t value = 0;
      ok = i32(value);
      if (ok && value < 0) return fail("a number from 0 up is expected");
      if (ok) (n == "RetryCount" ? RetryCount_ : RetryMaxDelay_) = value;
    } else if (n.rfind("On", 0) == 0) {
      if (v.kind != K::Ident) return fail("a handler name is expected");
      if (!bind || !bind(*this, n, v.text)) return fail("no handler \"" + v.text + "\" for this event");
    } else if (n == "LInfo") {
      if (v.kind != K::Binary) return fail("a block of bytes is expected");
    } else {
      return fail("unknown property");
    }
    if (!ok) return false;
  }
  platform::FormReaderFiler filer(r);
  DefineProperties(filer);
  return true;
}

}  // namespace winhttp
