// The body of one transfer, on the worker thread: its passes, restarts and
// faults. A pass opens the request (RequestSetup.cpp) or the local file, then
// sends, takes the answer and reads the body (Download.cpp).
#include "platform/Clock.h"
#include "platform/KillSwitch.h"
#include "winhttp/CustomWinHTTP.h"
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
    // One pass per request; a restart asks again from byte 0 on a fresh
    // connection (or a freshly opened file).
    for (;;) {
      Step s = w.fileFlag ? OpenLocalFile(w) : OpenRequest(w);
      if (s == Step::Continue && !w.fileFlag) s = Answer(w);
      if (s == Step::Continue) s = BodyPass(w);
      if (s != Step::Restart) return;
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
