// The body of one transfer, on the worker thread: address, session,
// connection and request, the answer, the output stream and the body loop.
#include <cstring>

#include "platform/Clock.h"
#include "platform/KillSwitch.h"
#include "winhttp/CustomWinHTTP.h"
#include "winhttp/Url.h"

namespace winhttp {

namespace {

constexpr const char* kFormHeader = "Content-Type: application/x-www-form-urlencoded";
constexpr const char* kVerbs[] = {"GET", "POST"};

// A decimal number as a header gives it; nothing when it is not a whole
// number in [lo, hi].
std::optional<int64_t> ParseNumber(const std::string& text, int64_t lo, int64_t hi) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
  if (i >= text.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > (int64_t{1} << 40)) return std::nullopt;
  }
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i != text.size()) return std::nullopt;
  if (neg) v = -v;
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

}  // namespace

// Working values of one call; restarts keep them.
struct TCustomWinHTTP::Work {
  std::string scheme, host, user, password, path, extra;
  uint16_t port = 0;
  bool fileFlag = false;
  size_t bufferSize = 4096;
  int methodIndex = 0;
  std::string headerText;
};

void TCustomWinHTTP::DoTransfer(TObject* /*Sender*/) {
  UploadSent = false;
  Work w;
  try {
    // 1. reset
    StatusCode = -1;
    ContentType.clear();
    w.bufferSize = static_cast<size_t>(TransferBufferSize_ < kMinBufferSize ? kMinBufferSize : TransferBufferSize_);
    StartTick = platform::GetTickCount();
    ContinueDownload = true;
    // 2.-4. the address; an address that does not split leaves empty pieces.
    SplitURL(URL_, w.scheme, w.host, w.path, w.user, w.password, w.extra, w.port);
    w.extra = EscapeURL(w.extra);
    if (w.user.empty()) w.user = Username();
    if (w.password.empty()) w.password = Password();
    CheckTerminated();  // 5.
    w.fileFlag = w.scheme == "file";  // 6.
    if (!w.fileFlag && OpenSession(w) == Step::End) return;
    for (;;) {
      const Step s = w.fileFlag ? OpenLocalFile(w) : NetworkPass(w);
      if (s == Step::End) return;
      if (s == Step::Restart) {
        CloseForRestart(w);
        continue;
      }
      if (BodyPass(w) != Step::Restart) return;
      CloseForRestart(w);
    }
  } catch (const platform::ThreadKilled&) {
    throw;
  } catch (...) {
    // Out of memory or the like: never judged a success afterwards.
    Succeeded = false;
    throw;
  }
}

TCustomWinHTTP::Step TCustomWinHTTP::OpenSession(Work& /*w*/) {
  // 7. the session
  platform::HttpSessionParams p;
  p.agent = Agent_;
  p.flags = WorkOffline_ ? platform::kHttpSessionOffline : 0;
  switch (Proxy_->AccessType) {
    case atPreconfig: p.access = platform::HttpAccess::Preconfig; break;
    case atDirect: p.access = platform::HttpAccess::Direct; break;
    case atUseProxy:
      p.access = platform::HttpAccess::Proxy;
      p.proxy = Proxy_->ProxyServer + ":" + std::to_string(Proxy_->ProxyPort);
      p.bypass = Proxy_->ProxyBypass;
      break;
  }
  SessionHandle = platform::HttpSession::Open(p);
  // 8. proxy credentials
  if (Proxy_->AccessType != atDirect && !Proxy_->ProxyUsername.empty() && !Proxy_->ProxyPassword.empty()) {
    SessionHandle.SetOption(platform::HttpOption::ProxyUsername, Proxy_->ProxyUsername);
    SessionHandle.SetOption(platform::HttpOption::ProxyPassword, Proxy_->ProxyPassword);
  }
  // 9. status notifications
  if (SessionHandle)
    SessionHandle.SetStatusCallback([this](uintptr_t context, platform::HttpStatus status, std::string_view info) {
      StatusCallback(context, status, info);
    });
  // 10.
  Succeeded = static_cast<bool>(SessionHandle);
  return Succeeded ? Step::Continue : Step::End;
}

TCustomWinHTTP::Step TCustomWinHTTP::NetworkPass(Work& w) {
  // 11. connection, with the component as its context
  CheckTerminated();
  ConnectHandle = SessionHandle.Connect(w.host, w.port, w.user, w.password, reinterpret_cast<uintptr_t>(this));
  Succeeded = static_cast<bool>(ConnectHandle);
  if (!Succeeded) return Step::End;

  // 12. request, opened without a context
  CheckTerminated();
  w.methodIndex = RequestMethod_ == rmPOST || (RequestMethod_ == rmAutoDetect && !POSTData_.empty()) ? 1 : 0;
  using F = platform::HttpOpen;
  uint32_t flags = 0;
  const bool https = w.scheme == "https";
  const auto co = CacheOptions_;
  const auto io = InternetOptions_;
  if (https) flags |= F::kSecure;
  if (!https && co.Contains(coCreateTempFilesIfCantCache)) flags |= F::kNeedFile;
  if (co.Contains(coAlwaysReload)) flags |= F::kReload;
  if (co.Contains(coReloadIfNoExpireInformation)) flags |= F::kHyperlink;
  if (co.Contains(coReloadUpdatedObjects)) flags |= F::kResynchronize;
  if (co.Contains(coPragmaNoCache)) flags |= F::kPragmaNoCache;
  if (co.Contains(coNoCacheWrite)) flags |= F::kNoCacheWrite;
  if (co.Contains(coUseCacheIfNetFail)) flags |= F::kCacheIfNetFail;
  if (io.Contains(ioIgnoreCertificateInvalid)) flags |= F::kIgnoreCertCnInvalid;
  if (io.Contains(ioIgnoreCertificateDateInvalid)) flags |= F::kIgnoreCertDateInvalid;
  if (io.Contains(ioIgnoreRedirectToHTTP)) flags |= F::kIgnoreRedirectToHttp;
  if (io.Contains(ioIgnoreRedirectToHTTPS)) flags |= F::kIgnoreRedirectToHttps;
  if (io.Contains(ioKeepConnection)) flags |= F::kKeepConnection;
  if (io.Contains(ioNoAuthentication)) flags |= F::kNoAuth;
  if (io.Contains(ioNoAutoRedirect)) flags |= F::kNoAutoRedirect;
  if (io.Contains(ioNoCookies)) flags |= F::kNoCookies;
  platform::HttpRequestParams rp;
  rp.verb = kVerbs[w.methodIndex];
  // An address without a path asks for the root.
  rp.object = w.path.empty() ? "/" + w.extra : w.path + w.extra;
  rp.referrer = Referer_;
  rp.acceptTypes = {AcceptTypes_};
  rp.flags = flags;
  rp.context = 0;
  RequestHandle = ConnectHandle.OpenRequest(rp);
  Succeeded = static_cast<bool>(RequestHandle);
  if (!Succeeded) return Step::End;

  // 13. request options
  CheckTerminated();
  if (Timeouts_->ConnectTimeout != 0)
    RequestHandle.SetOption(platform::HttpOption::ConnectTimeout, Timeouts_->ConnectTimeout);
  if (Timeouts_->ReceiveTimeout != 0)
    RequestHandle.SetOption(platform::HttpOption::ReceiveTimeout, Timeouts_->ReceiveTimeout);
  if (Timeouts_->SendTimeout != 0) RequestHandle.SetOption(platform::HttpOption::SendTimeout, Timeouts_->SendTimeout);
  if (io.Contains(ioIgnoreUnknownCertificateAuthority))
    RequestHandle.SetOption(platform::HttpOption::SecurityFlags, platform::kHttpSecurityIgnoreUnknownCa);
  // 14. going online
  if (ShowGoOnlineMessage_ && IsOffline()) platform::HttpGoOnline(URL_);
  // 15.
  if (OnBeforeSendRequest) OnBeforeSendRequest(this, &RequestHandle);
  // 16. the header block, the range line included, in one call
  if (!AddRequestHeaders(w, true)) {
    Succeeded = false;
    return Step::End;
  }
  return SendAndAnswer(w);
}

TCustomWinHTTP::Step TCustomWinHTTP::SendAndAnswer(Work& w) {
  for (;;) {
    // 17.-18. send
    CheckTerminated();
    Retry = false;
    Succeeded = w.methodIndex == 0 ? RequestHandle.Send() : RequestHandle.Send(kFormHeader, POSTData_);
    // 19.
    if (!Succeeded) {
      Stream.reset();
      return Step::End;
    }
    // 20. status
    CheckTerminated();
    const auto status = QueryHeader(platform::HttpInfo::StatusCode);
    Succeeded = status.has_value();
    if (status) StatusCode = static_cast<int32_t>(ParseNumber(*status, INT32_MIN, INT32_MAX).value_or(0));
    // 21. resume check
    if (StatusCode == 416 && RangeStart != 0) {
      const uint32_t remote = GetRemoteSize(w);
      if (remote == RangeStart) return Step::End;  // the data already reaches the end
      StatusCode = -1;
      RangeStart = 0;
      return Step::Restart;
    }
    if (StatusCode == 401 && OnPasswordRequest) {
      // 22. the realm: after the first ="  up to the value's last character
      const auto auth = QueryHeader(platform::HttpInfo::WwwAuthenticate);
      Succeeded = auth.has_value();
      if (auth) {
        ContentType = *auth;
        const size_t p = auth->find("=\"");
        if (p != std::string::npos) {
          const size_t from = p + 2;
          ContentType = from + 1 <= auth->size() ? auth->substr(from, auth->size() - 1 - from) : std::string();
        }
      } else {
        ContentType.clear();
      }
      Sync(&TCustomWinHTTP::DoPasswordRequest);
      RequestHandle.SetOption(platform::HttpOption::Username, Username());
      RequestHandle.SetOption(platform::HttpOption::Password, Password());
    } else if (StatusCode == 407 && OnProxyAuthenticationRequest) {
      // 23.
      Sync(&TCustomWinHTTP::DoProxyAuthenticationRequest);
      RequestHandle.SetOption(platform::HttpOption::ProxyUsername, Proxy_->ProxyUsername);
      RequestHandle.SetOption(platform::HttpOption::ProxyPassword, Proxy_->ProxyPassword);
    }
    // 24. the user asked to send again
    if (!Retry) break;
  }
  // 25.
  Stream.reset();
  // 26. response headers
  CheckTerminated();
  if (auto ct = QueryHeader(platform::HttpInfo::ContentType)) ContentType = *ct;
  const auto length = QueryHeader(platform::HttpInfo::ContentLength);
  Succeeded = length.has_value();
  // A length that is no 32-bit number counts as none.
  DataSize = length ? static_cast<uint32_t>(ParseNumber(*length, 0, UINT32_MAX).value_or(0)) : 0;
  if (!QueryHeader(platform::HttpInfo::ContentRange)) RangeStart = 0;
  // 27. header information
  if (OnHeaderInfo) {
    RawHeadersCRLF = QueryHeader(platform::HttpInfo::RawHeadersCrlf).value_or("");
    ContentLanguage = QueryHeader(platform::HttpInfo::ContentLanguage).value_or("");
    ContentEncoding = QueryHeader(platform::HttpInfo::ContentEncoding).value_or("");
    Location = QueryHeader(platform::HttpInfo::Location).value_or("");
    ETag = QueryHeader(platform::HttpInfo::ETag).value_or("");
    auto date = [this](platform::HttpInfo level) {
      const auto v = QueryHeader(level);
      return v ? HTTPDateToDateTime(*v) : TDateTime{0};
    };
    Date = date(platform::HttpInfo::Date);
    LastModified = date(platform::HttpInfo::LastModified);
    Expires = date(platform::HttpInfo::Expires);
    Sync(&TCustomWinHTTP::DoHeaderInfo);
    if (!ContinueDownload) return Step::End;
  }
  return Step::Continue;
}

TCustomWinHTTP::Step TCustomWinHTTP::OpenLocalFile(Work& w) {
  // F1.-F3. A file that opened counts as a success so far.
  FileHandle = platform::FileOpenRead(w.path);
  if (FileHandle == platform::kInvalidFile) {
    StatusCode = 404;
    DataSize = 0;
    Succeeded = false;
    return Step::Continue;
  }
  StatusCode = 200;
  Succeeded = true;
  DataSize = static_cast<uint32_t>(platform::FileSizeOf(FileHandle));
  if (RangeStart != 0) platform::FileSeek(FileHandle, RangeStart, 0);
  return Step::Continue;
}

TCustomWinHTTP::Step TCustomWinHTTP::BodyPass(Work& w) {
  // 28. the output stream
  CheckTerminated();
  if ((StatusCode == 200 || StatusCode == 206) && !OutputFileName_.empty()) {
    try {
      Stream = std::make_unique<TWinHTTPFileStream>(OutputFileName_, RangeStart == 0);
      if (RangeStart != 0 && Stream->Seek(RangeStart, platform::SeekOrigin::Beginning) != RangeStart) StatusCode = -1;
      if (StatusCode != -1 && OutputFileAttributes_->Incomplete() != TWinHTTPFileAttributes{atrArchive})
        ApplyFileAttributes(OutputFileName_, OutputFileAttributes_->Incomplete());
      WritingOutputFile = true;
    } catch (const platform::EStreamError&) {
      if (Succeeded) {
        Stream.reset();
        return Step::End;
      }
      Stream = std::make_unique<TMemoryStream>();
    }
    if (StatusCode == -1) {
      RangeStart = 0;
      return Step::Restart;
    }
  } else {
    auto memory = std::make_unique<TMemoryStream>();
    if (Succeeded) {
      // Room for the announced body up front; pages are taken only as the
      // body arrives. A length that cannot be had is left to grow instead.
      try {
        memory->Reserve(DataSize);
      } catch (const platform::EStreamError&) {
      }
    }
    Stream = std::move(memory);
  }

  // 29.
  bool verifyFirstBlock = RangeStart != 0 && WritingOutputFile;
  BytesRead = 0;
  TransferBuffer.reset(new char[w.bufferSize]);

  // 30. the body, block by block
  bool cut = false;          // the body ended in a failed read, not at its end
  bool writeFailed = false;  // the output file did not take every byte
  for (;;) {
    CheckTerminated();
    const auto read = [&](size_t from, size_t& got) {
      char* into = TransferBuffer.get() + from;
      return w.fileFlag ? platform::FileRead(FileHandle, into, w.bufferSize - from, got)
                        : RequestHandle.Read(into, w.bufferSize - from, got);
    };
    size_t got = 0;
    bool ok = read(0, got);
    // The first block of a resume is compared whole, and a read may hand over
    // less than there is to come.
    while (ok && verifyFirstBlock && got != 0 && got < w.bufferSize) {
      size_t more = 0;
      ok = read(got, more);
      if (more == 0) break;
      got += more;
    }
    cut = !ok;
    if (!ok || got == 0) break;
    BytesRead += static_cast<uint32_t>(got);
    if (verifyFirstBlock) {
      // The first block of a resume must equal what the file holds there.
      verifyFirstBlock = false;
      std::unique_ptr<char[]> held(new char[w.bufferSize]);
      const int64_t have = Stream->Read(held.get(), static_cast<int64_t>(w.bufferSize));
      const bool match = got == w.bufferSize && have == static_cast<int64_t>(w.bufferSize) &&
                         std::memcmp(held.get(), TransferBuffer.get(), w.bufferSize) == 0;
      Retry = !match;
      if (!match) {
        StatusCode = -1;
        RangeStart = 0;
        return Step::Restart;
      }
      continue;
    }
    // A file that refuses bytes (a full disk) ends the transfer unfinished.
    if (Stream->Write(TransferBuffer.get(), static_cast<int64_t>(got)) != static_cast<int64_t>(got)) {
      cut = true;
      writeFailed = true;
      break;
    }
    if (OnProgress) Sync(&TCustomWinHTTP::DoProgress);
  }
  if (auto* file = dynamic_cast<TWinHTTPFileStream*>(Stream.get()); file != nullptr && !file->Flush())
    writeFailed = true;

  // 31. the verdict
  TransferBuffer.reset();
  Succeeded = StatusCode == 200 || StatusCode == 206;
  if (Succeeded && DataSize != 0 && Stream) Succeeded = DataSize == BytesRead;
  // Without a length to compare with (none announced, or one beyond 32 bits)
  // a body that broke off is still no success.
  if (Succeeded && DataSize == 0 && cut && !w.fileFlag) Succeeded = false;
  if (writeFailed) {
    // The output file refused bytes: the ending of an output file that could
    // not be opened (the request succeeded, no stream), with the file closed
    // now and its incomplete attributes left as they are.
    Stream.reset();
    WritingOutputFile = false;
    Succeeded = true;
  }
  return Step::End;
}

void TCustomWinHTTP::CloseForRestart(Work& w) {
  TransferBuffer.reset();
  if (w.fileFlag) {
    // A local file is opened afresh; its stream has no later step to free it.
    Stream.reset();
    if (FileHandle != platform::kInvalidFile) platform::FileClose(FileHandle);
    FileHandle = platform::kInvalidFile;
    return;
  }
  RequestHandle = platform::HttpRequest();
  ConnectHandle = platform::HttpConnection();
}

bool TCustomWinHTTP::AddRequestHeaders(Work& w, bool withRange) {
  w.headerText.clear();
  for (const std::string& line : AddHeaders_) w.headerText += line + "\r\n";
  auto appendRange = [&w](uint32_t start, uint32_t end) {
    w.headerText += "RANGE: bytes=" + std::to_string(start) + "-";
    if (end != 0) w.headerText += std::to_string(end);
    w.headerText += "\r\n";
  };
  if (withRange) {
    if (RangeStart != 0 || RangeEnd != 0)
      appendRange(RangeStart, RangeEnd);
    else if (Range_->StartRange != 0 || Range_->EndRange != 0)
      appendRange(Range_->StartRange, Range_->EndRange);
  } else {
    appendRange(0, 0);
  }
  if (w.headerText.empty()) return true;
  return RequestHandle.AddHeaders(w.headerText, StatusCode == 416 ? platform::HttpHeaderMode::Replace
                                                                  : platform::HttpHeaderMode::Add);
}

uint32_t TCustomWinHTTP::GetRemoteSize(Work& w) {
  if (!AddRequestHeaders(w, false)) return 0;
  CheckTerminated();
  uint32_t result = 0;
  if (RequestHandle.Send()) {
    if (const auto status = QueryHeader(platform::HttpInfo::StatusCode)) {
      StatusCode = static_cast<int32_t>(ParseNumber(*status, INT32_MIN, INT32_MAX).value_or(0));
      if (StatusCode == 200 || StatusCode == 206) {
        if (const auto length = QueryHeader(platform::HttpInfo::ContentLength))
          result = static_cast<uint32_t>(ParseNumber(*length, 0, UINT32_MAX).value_or(0));
      }
    }
  }
  CheckTerminated();
  return result;
}

std::optional<std::string> TCustomWinHTTP::QueryHeader(platform::HttpInfo level) const {
  return RequestHandle.Query(level, 4096);
}

void TCustomWinHTTP::StatusCallback(uintptr_t Context, platform::HttpStatus Status, std::string_view Information) {
  auto* component = reinterpret_cast<TCustomWinHTTP*>(Context);
  if (component == nullptr || Status != platform::HttpStatus::Redirect) return;
  const std::string NewURL(Information);
  if (component->OnRedirected) component->OnRedirected(component, NewURL);
}

}  // namespace winhttp
