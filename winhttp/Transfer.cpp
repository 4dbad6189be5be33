// The body of one transfer, on the worker thread: its passes, restarts and
// faults. A pass opens the request (RequestSetup.cpp) or the local file, then
// sends, takes the answer and reads the body (Download.cpp).
#include <chrono>
#include <cstdint>
#include <random>

#include "platform/Clock.h"
#include "platform/KillSwitch.h"
#include "winhttp/CustomWinHTTP.h"
#include "winhttp/RetryPolicy.h"
#include "winhttp/Url.h"

namespace winhttp {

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
    HeldBytes = 0;
    w.origin = RangeStart;
    w.attemptsLeft = w.fileFlag ? 0 : t.RetryCount;
    do {
      Attempt(w);
    } while (PrepareRetry(w));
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

void TCustomWinHTTP::Attempt(Work& w) {
  w.sendFailed = w.retryStatus = w.resumeFailed = false;
  w.retryAfter.reset();
  // One pass per request; a restart asks again from byte 0 on a fresh
  // connection (or a freshly opened file).
  for (;;) {
    Step s = w.fileFlag ? OpenLocalFile(w) : OpenRequest(w);
    if (s == Step::Continue && !w.fileFlag) s = Answer(w);
    if (s == Step::Continue) s = BodyPass(w);
    if (s != Step::Restart) return;
    CloseForRestart(w);
  }
}

bool TCustomWinHTTP::PrepareRetry(Work& w) {
  const TTransferSettings& t = Settings;
  if (!ContinueDownload) return false;
  const bool good = StatusCode == 200 || StatusCode == 206;
  const bool cut = !w.sendFailed && !w.retryStatus && !w.resumeFailed && !Succeeded && good &&
                   !RangeRefused && Stream != nullptr;
  const bool again =
      (w.sendFailed && RetriesSendError(w.sendError)) || w.retryStatus || w.resumeFailed || cut;
  if (!again || w.attemptsLeft <= 0) {
    if (w.holding && (w.sendFailed || w.retryStatus || w.resumeFailed)) {
      // The last attempt brought nothing: the transfer ends as the lost
      // connection of the body held, which stays for a later resume.
      StatusCode = w.held.status;
      DataSize = w.held.dataSize;
      BytesRead = w.held.bytesRead;
      RangeStart = w.held.rangeStart;
      RangeRefused = false;
      Succeeded = false;
    }
    return false;
  }
  --w.attemptsLeft;
  ++w.retries;
  if (cut) {
    // What this pass left: the rest can be asked for when a validator
    // vouches for it and the request was open-ended.
    const uint64_t at = RangeStart + BytesRead;
    const bool openEnded = RangeEnd == 0 && t.Range.EndRange == 0;
    if (!w.validator.empty() && w.total != 0 && at > 0 && at < w.total && openEnded) {
      w.holding = true;
      w.held = {StatusCode, DataSize, BytesRead, RangeStart};
      w.heldAt = at;
      if (!WritingOutputFile) HeldBytes += BytesRead;
    } else {
      w.holding = false;
    }
  }
  if (!w.holding) {
    // Asked for again as at first; nothing held counts.
    Stream.reset();
    HeldBytes = 0;
    RangeStart = w.origin;
  } else {
    RangeStart = w.heldAt;
  }
  w.resuming = w.holding;
  StatusCode = -1;
  RangeRefused = false;
  CloseForRestart(w);
  // Full jitter: each client draws its own pause.
  static thread_local std::minstd_rand jitterSource(static_cast<uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ reinterpret_cast<uintptr_t>(&w)));
  const auto jitter = [] { return std::uniform_real_distribution<double>(0.0, 1.0)(jitterSource); };
  PauseBeforeRetry(RetryDelay(w.retries, w.retryAfter, t.RetryMaxDelay, jitter));
  return true;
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

}  // namespace winhttp
