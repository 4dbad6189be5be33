// A transfer's download on the worker: the send, the range and resume check,
// the credentials, the answer's head, then the body into the output file or
// memory, block by block, and the verdict.
#include <chrono>
#include <cstring>

#include "platform/LastError.h"
#include "winhttp/CustomWinHTTP.h"
#include "winhttp/HeaderValues.h"
#include "winhttp/RetryPolicy.h"

namespace winhttp {

namespace {

constexpr const char* kFormHeader = "Content-Type: application/x-www-form-urlencoded";

// A body into memory may not pass the transfer's bound: the same fault as a
// memory stream that cannot grow.
[[noreturn]] void MemoryBodyTooLarge() {
  throw platform::EStreamError("Out of memory while expanding memory stream");
}

}  // namespace

TCustomWinHTTP::Step TCustomWinHTTP::Answer(Work& w) {
  for (;;) {
    if (SendRequest(w) == Step::End) return Step::End;
    // A resume judges its answer itself, below, after the answer's head.
    if (!w.resuming) {
      if (const Step s = CheckRange(w); s != Step::Continue) return s;
    }
    AskForCredentials();
    // Round again only when the user asked to send again.
    if (!Retry) break;
  }
  // A stream of an earlier round is not this body's; a body held for a
  // resume is kept until its answer is known.
  if (!w.resuming) Stream.reset();
  if (const Step s = ReadAnswerHead(); s != Step::Continue) return s;
  if (w.resuming) return CheckResumeAnswer(w);
  if (w.attemptsLeft > 0 && RetriesStatus(StatusCode)) {
    // Busy: asked again after a pause, the answer's body unread.
    w.retryStatus = true;
    NoteRetryAfter(w);
    return Step::End;
  }
  NoteBodyForResume(w);
  return Step::Continue;
}

TCustomWinHTTP::Step TCustomWinHTTP::CheckResumeAnswer(Work& w) {
  if (StatusCode == 206) {
    // The rest of the body held: from where it broke off to the length first announced.
    const auto range = QueryHeader(platform::HttpInfo::ContentRange);
    const auto parsed = range ? ParseContentRange(*range) : std::nullopt;
    if (parsed && parsed->first >= 0 && static_cast<uint64_t>(parsed->first) == w.heldAt &&
        parsed->length >= 0 && static_cast<uint64_t>(parsed->length) == w.total &&
        static_cast<uint64_t>(parsed->last) + 1 == w.total && DataSize == w.total - w.heldAt) {
      w.resuming = false;
      return Step::Continue;
    }
  } else if (StatusCode == 200) {
    // The resource changed: its whole body anew, and nothing held counts.
    Stream.reset();
    HeldBytes = 0;
    RangeStart = 0;
    w.holding = w.resuming = false;
    NoteBodyForResume(w);
    return Step::Continue;
  }
  // Neither: a failed attempt; a busy server's wish is heard all the same.
  if (RetriesStatus(StatusCode)) NoteRetryAfter(w);
  w.resumeFailed = true;
  Succeeded = false;
  return Step::End;
}

void TCustomWinHTTP::NoteBodyForResume(Work& w) {
  if (Settings.RetryCount <= 0 || (StatusCode != 200 && StatusCode != 206)) return;
  const auto etag = QueryHeader(platform::HttpInfo::ETag);
  const auto modified = QueryHeader(platform::HttpInfo::LastModified);
  const auto validator = RangeValidator(etag ? std::optional<std::string_view>(*etag) : std::nullopt,
                                        modified ? std::optional<std::string_view>(*modified) : std::nullopt);
  w.validator = validator ? std::string(*validator) : std::string();
  w.total = 0;
  if (StatusCode == 200 && Succeeded) w.total = DataSize;
  if (StatusCode == 206) {
    const auto range = QueryHeader(platform::HttpInfo::ContentRange);
    const auto parsed = range ? ParseContentRange(*range) : std::nullopt;
    if (parsed && parsed->length > 0) w.total = static_cast<uint64_t>(parsed->length);
  }
}

void TCustomWinHTTP::NoteRetryAfter(Work& w) {
  const auto raw = QueryHeader(platform::HttpInfo::RawHeadersCrlf);
  const auto line = raw ? RetryAfterLine(*raw) : std::nullopt;
  if (!line) return;
  const auto date = QueryHeader(platform::HttpInfo::Date);
  const TDateTime answerDate = date ? HTTPDateToDateTime(*date) : TDateTime{0};
  // Now, as a local date-time on the scale of HTTPDateToDateTime.
  const double unixSeconds =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const TDateTime now = UTCToLocal(unixSeconds / 86400.0 + 25569.0);
  w.retryAfter = RetryAfterDelay(*line, answerDate, now);
}

TCustomWinHTTP::Step TCustomWinHTTP::SendRequest(Work& w) {
  // Send: a GET bare, a POST with the form.
  CheckTerminated();
  Retry = false;
  Succeeded = w.methodIndex == 0 ? RequestHandle.Send() : RequestHandle.Send(kFormHeader, Settings.POSTData);
  // A send cut short by a stop is the stop's, not a failure.
  if (!Succeeded) {
    w.sendFailed = true;
    w.sendError = platform::GetLastError();
    CheckTerminated();
    if (!w.holding) Stream.reset();
    return Step::End;
  }
  // The status.
  CheckTerminated();
  const auto status = QueryHeader(platform::HttpInfo::StatusCode);
  Succeeded = status.has_value();
  if (status) StatusCode = StatusCodeOf(*status);
  return Step::Continue;
}

TCustomWinHTTP::Step TCustomWinHTTP::CheckRange(Work& w) {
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
  return Step::Continue;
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
  return AnswersRange(first, last, QueryHeader(platform::HttpInfo::ContentRange),
                      QueryHeader(platform::HttpInfo::ContentLength));
}

uint64_t TCustomWinHTTP::GetRemoteSize(Work& w) {
  if (!AddRequestHeaders(w, false)) return 0;
  CheckTerminated();
  uint64_t result = 0;
  if (RequestHandle.Send()) {
    if (const auto status = QueryHeader(platform::HttpInfo::StatusCode)) {
      StatusCode = StatusCodeOf(*status);
      if (StatusCode == 200 || StatusCode == 206) {
        if (const auto length = QueryHeader(platform::HttpInfo::ContentLength))
          result = ContentLengthOf(*length);
      }
    }
  }
  CheckTerminated();
  return result;
}

void TCustomWinHTTP::AskForCredentials() {
  const TTransferSettings& t = Settings;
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
}

TCustomWinHTTP::Step TCustomWinHTTP::ReadAnswerHead() {
  // The answer's type and length.
  CheckTerminated();
  if (auto ct = QueryHeader(platform::HttpInfo::ContentType)) ContentType = *ct;
  const auto length = QueryHeader(platform::HttpInfo::ContentLength);
  Succeeded = length.has_value();
  // A length that is no number counts as none.
  DataSize = length ? ContentLengthOf(*length) : 0;
  if (!QueryHeader(platform::HttpInfo::ContentRange)) RangeStart = 0;
  // The headers, for whoever wants them; the user may stop here.
  if (Settings.HeaderInfo) {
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

TCustomWinHTTP::Step TCustomWinHTTP::BodyPass(Work& w) {
  // The rest of a body held goes on in place, in memory or in the file.
  if (!w.holding || !Stream) {
    if (const Step s = OpenBodyStream(); s != Step::Continue) return s;
  } else {
    CheckTerminated();
    const auto at = static_cast<int64_t>(WritingOutputFile ? w.heldAt : HeldBytes);
    if (Stream->Seek(at, platform::SeekOrigin::Beginning) != at) {
      // Not where the body broke off after all: the whole body anew.
      Stream.reset();
      HeldBytes = 0;
      RangeStart = 0;
      w.holding = false;
      StatusCode = -1;
      return Step::Restart;
    }
  }
  BodyEnd end;
  if (ReadBody(w, end) == Step::Restart) return Step::Restart;
  JudgeBody(w, end);
  return Step::End;
}

TCustomWinHTTP::Step TCustomWinHTTP::OpenBodyStream() {
  const TTransferSettings& t = Settings;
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
    return Step::Continue;
  }
  auto memory = std::make_unique<TMemoryStream>();
  if (Succeeded) {
    // An announced body past the bound fails before a byte is taken.
    if (HeldBytes + DataSize > static_cast<uint64_t>(t.MemoryLimit)) MemoryBodyTooLarge();
    // Room for the announced body up front; pages are taken only as the
    // body arrives. A length that cannot be had is left to grow instead.
    try {
      memory->Reserve(static_cast<int64_t>(DataSize));
    } catch (const platform::EStreamError&) {
    }
  }
  Stream = std::move(memory);
  return Step::Continue;
}

TCustomWinHTTP::Step TCustomWinHTTP::ReadBody(Work& w, BodyEnd& end) {
  // A resume checks its first block against the file before it writes.
  bool verifyFirstBlock = RangeStart != 0 && WritingOutputFile && !w.holding;
  BytesRead = 0;
  TransferBuffer.reset(new char[Settings.BufferSize]);
  for (;;) {
    CheckTerminated();
    size_t got = 0;
    const bool ok = ReadBlock(w, verifyFirstBlock, got);
    end.cut = !ok;
    if (!ok) CheckTerminated();  // a read cut short by a stop is the stop's
    if (!ok || got == 0) break;
    BytesRead += got;
    if (verifyFirstBlock) {
      verifyFirstBlock = false;
      Retry = !FirstBlockMatches(got);
      if (Retry) {
        StatusCode = -1;
        RangeStart = 0;
        return Step::Restart;
      }
      continue;
    }
    if (!WriteBlock(got, end)) break;
  }
  auto* file = dynamic_cast<TWinHTTPFileStream*>(Stream.get());
  if (file != nullptr && !file->Flush()) {
    CheckTerminated();
    end.writeFailed = true;
  }
  return Step::Continue;
}

bool TCustomWinHTTP::ReadBlock(Work& w, bool whole, size_t& got) {
  const size_t size = Settings.BufferSize;
  const auto read = [&](size_t from, size_t& n) {
    char* into = TransferBuffer.get() + from;
    return w.fileFlag ? platform::FileRead(FileHandle, into, size - from, n)
                      : RequestHandle.Read(into, size - from, n);
  };
  got = 0;
  bool ok = read(0, got);
  // The block a resume compares is read whole, and a read may hand over less
  // than there is to come.
  while (ok && whole && got != 0 && got < size) {
    size_t more = 0;
    ok = read(got, more);
    if (more == 0) break;
    got += more;
  }
  return ok;
}

bool TCustomWinHTTP::FirstBlockMatches(size_t got) {
  // The first block of a resume must equal what the file holds there.
  const size_t size = Settings.BufferSize;
  std::unique_ptr<char[]> held(new char[size]);
  const int64_t have = Stream->Read(held.get(), static_cast<int64_t>(size));
  return got == size && have == static_cast<int64_t>(size) &&
         std::memcmp(held.get(), TransferBuffer.get(), size) == 0;
}

bool TCustomWinHTTP::WriteBlock(size_t got, BodyEnd& end) {
  if (!WritingOutputFile && HeldBytes + BytesRead > static_cast<uint64_t>(Settings.MemoryLimit))
    MemoryBodyTooLarge();
  // A file that refuses bytes (a full disk) ends the transfer unfinished;
  // a write cut short by a stop (a pipe nobody reads) is the stop's.
  if (Stream->Write(TransferBuffer.get(), static_cast<int64_t>(got)) != static_cast<int64_t>(got)) {
    CheckTerminated();
    end.cut = true;
    end.writeFailed = true;
    return false;
  }
  if (Settings.Progress) Sync(&TCustomWinHTTP::DoProgress);
  return true;
}

void TCustomWinHTTP::JudgeBody(Work& w, const BodyEnd& end) {
  TransferBuffer.reset();
  Succeeded = (StatusCode == 200 || StatusCode == 206) && !RangeRefused;
  if (Succeeded && DataSize != 0 && Stream) Succeeded = DataSize == BytesRead;
  // Without a length to compare with a body that broke off is still no success.
  if (Succeeded && DataSize == 0 && end.cut && !w.fileFlag) Succeeded = false;
  auto* file = dynamic_cast<TWinHTTPFileStream*>(Stream.get());
  if (end.writeFailed) {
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
      const auto size = static_cast<int64_t>(RangeStart + BytesRead);
      if (file->Size() != size) file->SetSize(size);
    } catch (const platform::EStreamError&) {
      Succeeded = false;
    }
  }
}

}  // namespace winhttp
