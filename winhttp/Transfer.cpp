// The body of one transfer, on the worker thread: address, session,
// connection and request, the answer, the output stream and the body loop.
#include <algorithm>
#include <cstring>
#include <string_view>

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
    const int digit = text[i] - '0';
    if (v > (INT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i != text.size()) return std::nullopt;
  if (neg) v = -v;
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

// The realm of a WWW-Authenticate value: the quoted text after the first
// =" up to its closing quote, with escaped characters taken as they are;
// without =" the whole value.
std::string RealmOf(const std::string& value) {
  const size_t p = value.find("=\"");
  if (p == std::string::npos) return value;
  std::string realm;
  for (size_t i = p + 2; i < value.size() && value[i] != '"'; ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    realm += value[i];
  }
  return realm;
}

// "bytes first-last/length"; first and last are -1 for "*" (nothing
// satisfied), length is -1 when unknown.
struct ContentRange {
  int64_t first = -1, last = -1, length = -1;
};

std::optional<ContentRange> ParseContentRange(const std::string& text) {
  size_t i = 0;
  auto blanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  auto number = [&]() -> std::optional<int64_t> {
    const size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == from || i - from > 18) return std::nullopt;
    return std::stoll(text.substr(from, i - from));
  };
  blanks();
  static constexpr char kUnit[] = "bytes";
  for (const char* u = kUnit; *u != '\0'; ++u, ++i) {
    if (i >= text.size() || (text[i] | 0x20) != *u) return std::nullopt;
  }
  if (i >= text.size() || (text[i] != ' ' && text[i] != '\t')) return std::nullopt;
  blanks();
  ContentRange r;
  if (i < text.size() && text[i] == '*') {
    ++i;
  } else {
    const auto first = number();
    if (!first || i >= text.size() || text[i++] != '-') return std::nullopt;
    const auto last = number();
    if (!last || *last < *first) return std::nullopt;
    r.first = *first;
    r.last = *last;
  }
  if (i >= text.size() || text[i++] != '/') return std::nullopt;
  if (i < text.size() && text[i] == '*') {
    ++i;
  } else {
    const auto length = number();
    if (!length) return std::nullopt;
    r.length = *length;
  }
  blanks();
  if (i != text.size()) return std::nullopt;
  return r;
}

// The path and query of `url` as the address writes them, escapes kept and
// the fragment cut; a missing path is "/". SplitURL's pieces are decoded, and
// escaping them again cannot tell an escaped "#", "?", "&" or "%" from a raw one.
std::string TargetAsWritten(std::string_view url) {
  if (url.find("://") != std::string_view::npos) {
    url.remove_prefix(url.find(':') + 1);
    if (url.substr(0, 2) == "//") url.remove_prefix(2);
  }
  // Past the host (an address without "://" starts with it, as SplitURL reads it).
  if (url.substr(0, 1) != "/") url.remove_prefix(std::min(url.find_first_of("/?#"), url.size()));
  url = url.substr(0, url.find('#'));
  return url.substr(0, 1) == "/" ? std::string(url) : "/" + std::string(url);
}

}  // namespace

// Working values of one call; restarts keep them.
struct TCustomWinHTTP::Work {
  std::string scheme, host, user, password, path, extra;
  uint16_t port = 0;
  bool fileFlag = false;
  int methodIndex = 0;
  std::string headerText;
};

namespace {
// A body into memory may not pass the transfer's bound: the same fault as a
// memory stream that cannot grow.
[[noreturn]] void MemoryBodyTooLarge() {
  throw platform::EStreamError("Out of memory while expanding memory stream");
}
}  // namespace

void TCustomWinHTTP::DoTransfer(TObject* /*Sender*/) {
  UploadSent = false;
  Work w;
  const TTransferSettings& t = Settings;
  try {
    // A fresh start: nothing of the last transfer counts.
    StatusCode = -1;
    RangeRefused = false;
    ContentType.clear();
    StartTick = platform::GetTickCount();
    ContinueDownload = true;
    // The address; one that does not split leaves empty pieces.
    SplitURL(t.URL, w.scheme, w.host, w.path, w.user, w.password, w.extra, w.port);
    if (w.user.empty()) w.user = t.Username;
    if (w.password.empty()) w.password = t.Password;
    CheckTerminated();
    w.fileFlag = w.scheme == "file";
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
    // A handler that threw, a memory body past its bound, out of memory: the
    // thread component reports it as the transfer's one OnAnyError, and
    // TransferDone then only releases. A body in memory goes at once. The
    // transfer is ending: a stop asked from that OnAnyError does nothing.
    Ending = true;
    Faulted = true;
    Succeeded = false;
    TransferBuffer.reset();
    if (!WritingOutputFile) Stream.reset();
    throw;
  }
}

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

TCustomWinHTTP::Step TCustomWinHTTP::NetworkPass(Work& w) {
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
  using F = platform::HttpOpen;
  uint32_t flags = 0;
  const bool https = w.scheme == "https";
  const auto co = t.CacheOptions;
  const auto io = t.InternetOptions;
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
  // The address as written, so that escapes keep their meaning; the pieces
  // above stay decoded for everything else.
  rp.object = TargetAsWritten(t.URL);
  rp.referrer = t.Referer;
  rp.acceptTypes = {t.AcceptTypes};
  rp.flags = flags;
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
  if (io.Contains(ioIgnoreUnknownCertificateAuthority))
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
  return SendAndAnswer(w);
}

TCustomWinHTTP::Step TCustomWinHTTP::SendAndAnswer(Work& w) {
  const TTransferSettings& t = Settings;
  for (;;) {
    // Send: a GET bare, a POST with the form.
    CheckTerminated();
    Retry = false;
    Succeeded = w.methodIndex == 0 ? RequestHandle.Send() : RequestHandle.Send(kFormHeader, t.POSTData);
    // A send cut short by a stop is the stop's, not a failure.
    if (!Succeeded) {
      CheckTerminated();
      Stream.reset();
      return Step::End;
    }
    // The status.
    CheckTerminated();
    const auto status = QueryHeader(platform::HttpInfo::StatusCode);
    Succeeded = status.has_value();
    if (status) StatusCode = static_cast<int32_t>(ParseNumber(*status, INT32_MIN, INT32_MAX).value_or(0));
    // Partial content that is not the range asked for would be stored at the
    // wrong place. A resume starts over from byte 0, as when its first block
    // differs (RangeStart stays 0 from then on, so this happens once); any
    // other request takes it as an HTTP error.
    RangeRefused = false;
    if (StatusCode == 206 && !AnswersAskedRange()) {
      if (RangeStart != 0) {
        StatusCode = -1;
        RangeStart = 0;
        return Step::Restart;
      }
      RangeRefused = true;
    }
    // A resume past the end: done if the file is whole, else start over.
    if (StatusCode == 416 && RangeStart != 0) {
      const uint64_t remote = GetRemoteSize(w);
      if (remote == RangeStart) return Step::End;  // the data already reaches the end
      StatusCode = -1;
      RangeStart = 0;
      return Step::Restart;
    }
    if (StatusCode == 401 && t.PasswordRequest) {
      // The server wants a password: the realm goes to the user, who may send again.
      const auto auth = QueryHeader(platform::HttpInfo::WwwAuthenticate);
      Succeeded = auth.has_value();
      ContentType = auth ? RealmOf(*auth) : std::string();
      Sync(&TCustomWinHTTP::DoPasswordRequest);
      RequestHandle.SetOption(platform::HttpOption::Username, t.Username);
      RequestHandle.SetOption(platform::HttpOption::Password, t.Password);
    } else if (StatusCode == 407 && t.ProxyAuthenticationRequest) {
      // The proxy wants credentials: the user may give them and send again.
      Sync(&TCustomWinHTTP::DoProxyAuthenticationRequest);
      RequestHandle.SetOption(platform::HttpOption::ProxyUsername, t.Proxy.ProxyUsername);
      RequestHandle.SetOption(platform::HttpOption::ProxyPassword, t.Proxy.ProxyPassword);
    }
    // Round again only when the user asked to send again.
    if (!Retry) break;
  }
  // A stream of an earlier round is not this body's.
  Stream.reset();
  // The answer's type and length.
  CheckTerminated();
  if (auto ct = QueryHeader(platform::HttpInfo::ContentType)) ContentType = *ct;
  const auto length = QueryHeader(platform::HttpInfo::ContentLength);
  Succeeded = length.has_value();
  // A length that is no number counts as none.
  DataSize = length ? static_cast<uint64_t>(ParseNumber(*length, 0, INT64_MAX).value_or(0)) : 0;
  if (!QueryHeader(platform::HttpInfo::ContentRange)) RangeStart = 0;
  // The headers, for whoever wants them; the user may stop here.
  if (t.HeaderInfo) {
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

TCustomWinHTTP::Step TCustomWinHTTP::BodyPass(Work& w) {
  const TTransferSettings& t = Settings;
  const size_t bufferSize = t.BufferSize;
  // Where the body goes: the output file for a good answer, memory otherwise.
  CheckTerminated();
  if ((StatusCode == 200 || StatusCode == 206) && !RangeRefused && !t.OutputFileName.empty()) {
    try {
      Stream = std::make_unique<TWinHTTPFileStream>(t.OutputFileName, RangeStart == 0);
      const auto at = static_cast<int64_t>(RangeStart);
      if (RangeStart != 0 && Stream->Seek(at, platform::SeekOrigin::Beginning) != at) StatusCode = -1;
      const TWinHTTPFileAttributes incomplete = t.OutputFileAttributes.Incomplete();
      if (StatusCode != -1 && incomplete != TWinHTTPFileAttributes{atrArchive})
        ApplyFileAttributes(t.OutputFileName, incomplete);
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
      // An announced body past the bound fails before a byte is taken.
      if (DataSize > static_cast<uint64_t>(t.MemoryLimit)) MemoryBodyTooLarge();
      // Room for the announced body up front; pages are taken only as the
      // body arrives. A length that cannot be had is left to grow instead.
      try {
        memory->Reserve(static_cast<int64_t>(DataSize));
      } catch (const platform::EStreamError&) {
      }
    }
    Stream = std::move(memory);
  }

  // A resume checks its first block against the file before it writes.
  bool verifyFirstBlock = RangeStart != 0 && WritingOutputFile;
  BytesRead = 0;
  TransferBuffer.reset(new char[bufferSize]);
  const auto memoryLimit = static_cast<uint64_t>(t.MemoryLimit);

  // The body, block by block.
  bool cut = false;          // the body ended in a failed read, not at its end
  bool writeFailed = false;  // the output file did not take every byte
  for (;;) {
    CheckTerminated();
    const auto read = [&](size_t from, size_t& got) {
      char* into = TransferBuffer.get() + from;
      return w.fileFlag ? platform::FileRead(FileHandle, into, bufferSize - from, got)
                        : RequestHandle.Read(into, bufferSize - from, got);
    };
    size_t got = 0;
    bool ok = read(0, got);
    // The first block of a resume is compared whole, and a read may hand over
    // less than there is to come.
    while (ok && verifyFirstBlock && got != 0 && got < bufferSize) {
      size_t more = 0;
      ok = read(got, more);
      if (more == 0) break;
      got += more;
    }
    cut = !ok;
    if (!ok) CheckTerminated();  // a read cut short by a stop is the stop's
    if (!ok || got == 0) break;
    BytesRead += got;
    if (verifyFirstBlock) {
      // The first block of a resume must equal what the file holds there.
      verifyFirstBlock = false;
      std::unique_ptr<char[]> held(new char[bufferSize]);
      const int64_t have = Stream->Read(held.get(), static_cast<int64_t>(bufferSize));
      const bool match = got == bufferSize && have == static_cast<int64_t>(bufferSize) &&
                         std::memcmp(held.get(), TransferBuffer.get(), bufferSize) == 0;
      Retry = !match;
      if (!match) {
        StatusCode = -1;
        RangeStart = 0;
        return Step::Restart;
      }
      continue;
    }
    if (!WritingOutputFile && BytesRead > memoryLimit) MemoryBodyTooLarge();
    // A file that refuses bytes (a full disk) ends the transfer unfinished;
    // a write cut short by a stop (a pipe nobody reads) is the stop's.
    if (Stream->Write(TransferBuffer.get(), static_cast<int64_t>(got)) != static_cast<int64_t>(got)) {
      CheckTerminated();
      cut = true;
      writeFailed = true;
      break;
    }
    if (t.Progress) Sync(&TCustomWinHTTP::DoProgress);
  }
  auto* file = dynamic_cast<TWinHTTPFileStream*>(Stream.get());
  if (file != nullptr && !file->Flush()) {
    CheckTerminated();
    writeFailed = true;
  }

  // The verdict.
  TransferBuffer.reset();
  Succeeded = (StatusCode == 200 || StatusCode == 206) && !RangeRefused;
  if (Succeeded && DataSize != 0 && Stream) Succeeded = DataSize == BytesRead;
  // Without a length to compare with a body that broke off is still no success.
  if (Succeeded && DataSize == 0 && cut && !w.fileFlag) Succeeded = false;
  if (writeFailed) {
    // The output file refused bytes: the ending of an output file that could
    // not be opened (the request succeeded, no stream), with the file closed
    // now and its incomplete attributes left as they are.
    Stream.reset();
    WritingOutputFile = false;
    Succeeded = true;
  } else if (Succeeded && WritingOutputFile && file != nullptr) {
    // A file that held more (an older, longer download, or a resource that
    // shrank) ends where this transfer ended.
    try {
      const auto end = static_cast<int64_t>(RangeStart + BytesRead);
      if (file->Size() != end) file->SetSize(end);
    } catch (const platform::EStreamError&) {
      Succeeded = false;
    }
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
  } else {
    appendRange(0, 0);
  }
  if (w.headerText.empty()) return true;
  return RequestHandle.AddHeaders(
      w.headerText, StatusCode == 416 ? platform::HttpHeaderMode::Replace : platform::HttpHeaderMode::Add);
}

bool TCustomWinHTTP::AnswersAskedRange() const {
  // The range the request asked for, as AddRequestHeaders put it; last 0 is
  // the end of the resource.
  int64_t first = 0, last = 0;
  const TWinHTTPRange& range = Settings.Range;
  if (RangeStart != 0 || RangeEnd != 0) {
    first = static_cast<int64_t>(RangeStart);
    last = static_cast<int64_t>(RangeEnd);
  } else if (range.StartRange != 0 || range.EndRange != 0) {
    first = range.StartRange;
    last = range.EndRange;
  } else {
    return false;  // no range was asked for
  }
  const auto header = QueryHeader(platform::HttpInfo::ContentRange);
  const auto answered = header ? ParseContentRange(*header) : std::nullopt;
  if (!answered || answered->first != first) return false;
  if (answered->length >= 0) {
    const int64_t end = last != 0 && last < answered->length - 1 ? last : answered->length - 1;
    if (answered->last != end) return false;
  } else if (last != 0 && answered->last > last) {
    return false;
  }
  // The body framed by its length must be the range it claims to be.
  if (const auto length = QueryHeader(platform::HttpInfo::ContentLength)) {
    const auto n = ParseNumber(*length, 0, INT64_MAX);
    if (n && *n != answered->last - answered->first + 1) return false;
  }
  return true;
}

uint64_t TCustomWinHTTP::GetRemoteSize(Work& w) {
  if (!AddRequestHeaders(w, false)) return 0;
  CheckTerminated();
  uint64_t result = 0;
  if (RequestHandle.Send()) {
    if (const auto status = QueryHeader(platform::HttpInfo::StatusCode)) {
      StatusCode = static_cast<int32_t>(ParseNumber(*status, INT32_MIN, INT32_MAX).value_or(0));
      if (StatusCode == 200 || StatusCode == 206) {
        if (const auto length = QueryHeader(platform::HttpInfo::ContentLength))
          result = static_cast<uint64_t>(ParseNumber(*length, 0, INT64_MAX).value_or(0));
      }
    }
  }
  CheckTerminated();
  return result;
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
