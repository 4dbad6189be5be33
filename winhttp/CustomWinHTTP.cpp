#include "winhttp/CustomWinHTTP.h"

#include <cstring>

#include "platform/Clock.h"
#include "platform/ErrorCodes.h"
#include "platform/KillSwitch.h"
#include "platform/LastError.h"
#include "platform/SchedulePoint.h"

namespace winhttp {

const std::string TCustomWinHTTP::kDefaultAgent = "VELTRO TWinHTTP Component";

TCustomWinHTTP::TCustomWinHTTP(platform::TComponent* AOwner) : TWinLoginComponent(AOwner) {
  OutputFileAttributes_ = std::make_unique<TWinHTTPOutputFileAttributes>();
  Thread = new winthread::TCustomWinThread(this);
  Thread->SetOnExecute(platform::TNotifyEvent([this](TObject* s) { DoTransfer(s); }, "DoTransfer"));
  Thread->SetOnException(platform::TNotifyEvent([this](TObject*) { DoAnyError(); }, "DoAnyError"));
  Thread->SetOnFinish(platform::TNotifyEvent([this](TObject* s) { TransferDone(s); }, "TransferDone"));
  Thread->SetOnWaitTimeoutExpired(winthread::TWinThreadWaitTimeoutExpired(
      [this](TObject* s, bool& terminate) { HandleWaitTimeout(s, terminate); }, "HandleWaitTimeout"));
  Proxy_ = std::make_unique<TWinHTTPProxy>();
  Range_ = std::make_unique<TWinHTTPRange>();
  Timeouts_ = std::make_unique<TWinHTTPTimeouts>();
  Agent_ = kDefaultAgent;
}

TCustomWinHTTP::~TCustomWinHTTP() {
  // The worker cannot be frozen where it stands (suspension is cooperative
  // here), so it is ended first: from now on nothing reaches the main thread,
  // and the thread component kills and joins a running worker before the
  // settings and the transfer it reads go away.
  Destroying();
  delete Thread;
  Thread = nullptr;
  Timeouts_.reset();
  Range_.reset();
  Proxy_.reset();
  AddHeaders_.clear();
  CloseHandles();
  ReleaseTransfer();
  OutputFileAttributes_.reset();
}

namespace {
template <class T>
void Replace(std::unique_ptr<T>& held, std::unique_ptr<T> given) {
  held = given ? std::move(given) : std::make_unique<T>();
}
}  // namespace

void TCustomWinHTTP::SetProxy(std::unique_ptr<TWinHTTPProxy> v) {
  Replace(Proxy_, std::move(v));
}
void TCustomWinHTTP::SetRange(std::unique_ptr<TWinHTTPRange> v) {
  Replace(Range_, std::move(v));
}
void TCustomWinHTTP::SetTimeouts(std::unique_ptr<TWinHTTPTimeouts> v) {
  Replace(Timeouts_, std::move(v));
}
void TCustomWinHTTP::SetOutputFileAttributes(std::unique_ptr<TWinHTTPOutputFileAttributes> v) {
  Replace(OutputFileAttributes_, std::move(v));
}

TThreadPriority TCustomWinHTTP::ThreadPriority() const {
  return Thread->Priority();
}
void TCustomWinHTTP::SetThreadPriority(TThreadPriority v) {
  Thread->SetPriority(v);
}
bool TCustomWinHTTP::WaitThread() const {
  return Thread->WaitThread();
}
void TCustomWinHTTP::SetWaitThread(bool v) {
  Thread->SetWaitThread(v);
}
int32_t TCustomWinHTTP::WaitTimeout() const {
  return Thread->WaitTimeout();
}
void TCustomWinHTTP::SetWaitTimeout(int32_t v) {
  Thread->SetWaitTimeout(v);
}

bool TCustomWinHTTP::Read(bool Wait) {
  return ReadRange(0, 0, Wait);
}

bool TCustomWinHTTP::ReadRange(uint32_t StartRange, uint32_t EndRange, bool Wait) {
  if (Started) return false;
  Started = true;
  Transferring = true;
  TransferRate = -1.0f;
  RangeStart = StartRange;
  RangeEnd = EndRange;
  UploadMode = false;
  Ending = false;
  ++transferSerial_;
  const bool oldWait = Thread->WaitThread();
  if (Wait) Thread->SetWaitThread(true);
  const auto life = LifeToken();
  const bool result = Thread->Execute();
  // A handler run during the wait may have freed the component.
  if (Wait && !life.expired()) Thread->SetWaitThread(oldWait);
  return result;
}

void TCustomWinHTTP::Abort(bool DeleteOutputFile, bool Immediately) {
  if (!Busy() || Ending) return;
  DeleteOnAbort = DeleteOutputFile;
  Thread->Stop(Immediately);
  if (Immediately) DoAborted();
}

bool TCustomWinHTTP::Busy() const {
  return Thread->Running();
}

void TCustomWinHTTP::CloseHandles() {
  if (FileHandle != platform::kInvalidFile) {
    platform::FileClose(FileHandle);
    FileHandle = platform::kInvalidFile;
  }
  if (RequestHandle) RequestHandle = platform::HttpRequest();
  if (ConnectHandle) ConnectHandle = platform::HttpConnection();
  if (SessionHandle) SessionHandle = platform::HttpSession();
}

void TCustomWinHTTP::ReleaseTransfer() {
  TransferBuffer.reset();
  if (Stream) {
    Stream.reset();
    if (WritingOutputFile && OutputFileAttributes_->Incomplete() != TWinHTTPFileAttributes{atrArchive})
      ApplyFileAttributes(OutputFileName_, OutputFileAttributes_->Incomplete());
  }
  // Nothing of this transfer may steer the next one (a restart whose send
  // failed leaves the output-file flag without a stream).
  WritingOutputFile = false;
  Retry = false;
  Transferring = false;
  Started = false;
}

void TCustomWinHTTP::DoAborted() {
  Ending = true;
  CloseHandles();
  const bool wasWriting = WritingOutputFile;
  ReleaseTransfer();
  if (wasWriting && DeleteOnAbort) platform::DeleteFile(OutputFileName_);
  if (IsDestroying() || !OnAborted) return;
  // Inside Abort the current thread object is the fresh, parked one; on the
  // worker it is the running one, and the event has to go to the main thread.
  if (Thread->Suspended())
    OnAborted(this);
  else
    Sync(&TCustomWinHTTP::NotifyAborted);
}

void TCustomWinHTTP::HandleWaitTimeout(TObject* /*Sender*/, bool& TerminateThread) {
  if (OnWaitTimeoutExpired) OnWaitTimeoutExpired(this, TerminateThread);
  if (TerminateThread) {
    Ending = true;
    // End the worker before its buffer and stream go: it must never touch them again.
    Thread->Stop(true);
    CloseHandles();
    ReleaseTransfer();
  }
}

bool TCustomWinHTTP::CheckTerminated() {
  platform::AtSchedulePoint(platform::SchedulePoint::CheckPoint);
  if (!Thread->Terminated()) return false;
  DoAborted();
  Thread->Stop(true);  // on the worker itself: ends the run here
  return true;
}

void TCustomWinHTTP::UpdateProgress() {
  const TProgressFigures f =
      CalcProgress(DataSize, BytesRead, RangeStart, platform::GetTickCount(), StartTick);
  PercentsDone = f.PercentsDone;
  ElapsedTime = f.ElapsedTime;
  EstimatedTimeLeft = f.EstimatedTimeLeft;
  TransferRate = f.TransferRate;
}

bool TCustomWinHTTP::IsOffline() const {
  return (platform::HttpConnectedState() & platform::kHttpStateDisconnectedByUser) != 0;
}

void TCustomWinHTTP::TransferDone(TObject* /*Sender*/) {
  const auto life = LifeToken();
  const uint64_t serial = transferSerial_;
  try {
    FinishTransfer();
  } catch (...) {
    // A handler failed: the error is reported as any error, and the transfer
    // is released all the same, so that the component can start the next one.
    if (!life.expired() && serial == transferSerial_) ReleaseTransfer();
    throw;
  }
}

void TCustomWinHTTP::FinishTransfer() {
  Ending = true;
  CloseHandles();
  if (Stream) Stream->SetPosition(0);
  Transferring = false;
  const auto life = LifeToken();
  const uint64_t serial = transferSerial_;
  // After a handler: the component is still there and no new transfer began.
  auto same = [&] { return !life.expired() && serial == transferSerial_; };

  if (!ContinueDownload) {
    ReleaseTransfer();
    if (OnDoneInterrupted) OnDoneInterrupted(this);
    return;
  }
  if (Succeeded && !Stream) {
    DoAnyError();
    if (!same()) return;
    if (OnOutputFileError) OnOutputFileError(this);
    if (!same()) return;
    Started = false;
    return;
  }
  if (Succeeded && WritingOutputFile) {
    ReleaseTransfer();
    if (OutputFileAttributes_->Incomplete() != OutputFileAttributes_->Complete())
      ApplyFileAttributes(OutputFileName_, OutputFileAttributes_->Complete());
    if (OnDone) OnDone(this, ContentType, static_cast<int>(BytesRead + RangeStart), nullptr);
    // Started is clear here, so the handler may have begun another transfer.
    if (same()) ReleaseTransfer();
    return;
  }
  if (Succeeded) {
    if (OnDone) OnDone(this, ContentType, static_cast<int>(BytesRead + RangeStart), Stream.get());
    if (same()) ReleaseTransfer();
    return;
  }
  if ((StatusCode == 200 || StatusCode == 206) && !RangeRefused) {
    if (OnConnLost)
      OnConnLost(this, ContentType, static_cast<int>(DataSize), static_cast<int>(BytesRead), Stream.get());
    if (!same()) return;
    DoAnyError();
    if (same()) ReleaseTransfer();
    return;
  }
  if (StatusCode == -1) {
    if (UploadSent) {
      if (OnUploadCGITimeoutFailed) OnUploadCGITimeoutFailed(this);
    } else if (OnHostUnreachable) {
      OnHostUnreachable(this);
    }
    if (!same()) return;
    DoAnyError();
    if (same()) ReleaseTransfer();
    return;
  }
  if (OnHTTPError) OnHTTPError(this, StatusCode, Stream.get());
  if (!same()) return;
  DoAnyError();
  if (!same()) return;
  const bool wasWriting = WritingOutputFile;
  ReleaseTransfer();
  if (wasWriting) platform::DeleteFile(OutputFileName_);
}

void TCustomWinHTTP::Sync(void (TCustomWinHTTP::*method)()) {
  // `method` by reference: two pointers fit in the std::function without an
  // allocation per block, and Synchronize returns only after the call ran.
  Thread->Synchronize([this, &method] { (this->*method)(); });
}

void TCustomWinHTTP::DoAnyError() {
  if (OnAnyError) OnAnyError(this);
}

void TCustomWinHTTP::DoHeaderInfo() {
  if (OnHeaderInfo)
    OnHeaderInfo(this, StatusCode, RawHeadersCRLF, ContentType, ContentLanguage, ContentEncoding,
                 static_cast<int>(DataSize + RangeStart), Location, Date, LastModified, Expires, ETag,
                 ContinueDownload);
}

void TCustomWinHTTP::DoProgress() {
  UpdateProgress();
  if (OnProgress)
    OnProgress(this, ContentType, static_cast<int>(DataSize + RangeStart),
               static_cast<int>(BytesRead + RangeStart), static_cast<int>(ElapsedTime), EstimatedTimeLeft,
               PercentsDone, TransferRate, Stream.get());
}

void TCustomWinHTTP::DoUploadProgress() {
  UpdateProgress();
  if (OnUploadProgress)
    OnUploadProgress(this, static_cast<int>(DataSize), static_cast<int>(BytesRead),
                     static_cast<int>(ElapsedTime), EstimatedTimeLeft, PercentsDone, TransferRate);
}

void TCustomWinHTTP::DoPasswordRequest() {
  if (OnPasswordRequest) OnPasswordRequest(this, ContentType, Retry);
}

void TCustomWinHTTP::DoProxyAuthenticationRequest() {
  if (OnProxyAuthenticationRequest)
    OnProxyAuthenticationRequest(this, Proxy_->ProxyUsername, Proxy_->ProxyPassword, Retry);
}

void TCustomWinHTTP::NotifyAborted() {
  if (OnAborted) OnAborted(this);
}

bool ApplyFileAttributes(const std::string& FileName, TWinHTTPFileAttributes Attributes) {
  static constexpr uint32_t kValues[] = {
      platform::FILE_ATTRIBUTE_ARCHIVE, platform::FILE_ATTRIBUTE_HIDDEN,    platform::FILE_ATTRIBUTE_READONLY,
      platform::FILE_ATTRIBUTE_SYSTEM,  platform::FILE_ATTRIBUTE_TEMPORARY, platform::FILE_ATTRIBUTE_OFFLINE};
  uint32_t sum = 0;
  for (unsigned i = 0; i < 6; ++i) {
    if (Attributes.Contains(static_cast<TWinHTTPFileAttribute>(i))) sum += kValues[i];
  }
  return platform::SetFileAttributes(FileName, sum);
}

TWinHTTPFileStream::TWinHTTPFileStream(const std::string& FileName, bool CreateNew)
    : platform::THandleStream(platform::FileOpenReadWrite(FileName, CreateNew)) {
  if (handle_ < 0) throw platform::EFCreateError("Cannot create file " + FileName);
}

TWinHTTPFileStream::~TWinHTTPFileStream() {
  if (handle_ >= 0) {
    WriteOut(false);
    platform::FileClose(handle_);
  }
}

void TWinHTTPFileStream::Refused(uint32_t code) {
  if (writeError_ == 0) writeError_ = code != 0 ? code : platform::kErrorIo;
  heldLength_ = 0;
}

bool TWinHTTPFileStream::WriteOut(bool wait) {
  if (writeError_ != 0) return false;
  const size_t n = heldLength_;
  if (n == 0) return true;
  size_t done = 0;
  try {
    done = platform::FileWrite(handle_, held_.get(), n, wait);
  } catch (const platform::ThreadKilled&) {
    // How much went is unknown: nothing more is written.
    Refused(platform::kErrorInterrupted);
    throw;
  }
  if (done != n) {
    Refused(platform::GetLastError());
    return false;
  }
  heldLength_ = 0;
  return true;
}

bool TWinHTTPFileStream::Flush() {
  return WriteOut(true);
}

int64_t TWinHTTPFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0 || writeError_ != 0) return 0;
  const auto n = static_cast<size_t>(count);
  if (heldLength_ + n > kWriteBehind && !Flush()) return 0;
  if (n >= kWriteBehind) {
    const int64_t done = THandleStream::Write(buffer, count);
    if (done != count) Refused(platform::GetLastError());
    return done;
  }
  if (!held_) held_ = std::make_unique<char[]>(kWriteBehind);
  std::memcpy(held_.get() + heldLength_, buffer, n);
  heldLength_ += n;
  return count;
}

int64_t TWinHTTPFileStream::Read(void* buffer, int64_t count) {
  Flush();
  return THandleStream::Read(buffer, count);
}

int64_t TWinHTTPFileStream::Seek(int64_t offset, platform::SeekOrigin origin) {
  Flush();
  return THandleStream::Seek(offset, origin);
}

void TWinHTTPFileStream::SetSize(int64_t size) {
  Flush();
  THandleStream::SetSize(size);
}

}  // namespace winhttp
