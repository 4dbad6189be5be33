#include "winhttp/CustomWinHTTP.h"

#include <algorithm>
#include <chrono>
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
  CutPause();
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

int64_t TCustomWinHTTP::DefaultMaxMemoryBody() {
  const int64_t half = platform::PhysicalMemorySize() / 2;
  return half > 0 ? std::min(half, platform::TMemoryStream::kMaxSize) : platform::TMemoryStream::kMaxSize;
}

void TCustomWinHTTP::TakeSettings() {
  TTransferSettings& t = Settings;
  t.URL = URL_;
  t.Username = Username();
  t.Password = Password();
  t.Agent = Agent_;
  t.AcceptTypes = AcceptTypes_;
  t.POSTData = POSTData_;
  t.Referer = Referer_;
  t.OutputFileName = OutputFileName_;
  t.AddHeaders = AddHeaders_;
  t.IfRange = IfRange_;
  t.Proxy.Assign(Proxy_.get());
  t.Range.Assign(Range_.get());
  t.Timeouts.Assign(Timeouts_.get());
  t.OutputFileAttributes.Assign(OutputFileAttributes_.get());
  t.CacheOptions = CacheOptions_;
  t.InternetOptions = InternetOptions_;
  t.RequestMethod = RequestMethod_;
  t.BufferSize =
      static_cast<size_t>(TransferBufferSize_ < kMinBufferSize ? kMinBufferSize : TransferBufferSize_);
  t.MemoryLimit = MaxMemoryBody_ > 0 ? MaxMemoryBody_ : DefaultMaxMemoryBody();
  t.RetryCount = RetryCount_;
  t.RetryMaxDelay = RetryMaxDelay_;
  t.ShowGoOnlineMessage = ShowGoOnlineMessage_;
  t.WorkOffline = WorkOffline_;
  t.OnBeforeSendRequest = OnBeforeSendRequest;
  t.OnRedirected = OnRedirected;
  t.Progress = OnProgress.Assigned();
  t.HeaderInfo = OnHeaderInfo.Assigned();
  t.PasswordRequest = OnPasswordRequest.Assigned();
  t.ProxyAuthenticationRequest = OnProxyAuthenticationRequest.Assigned();
}

bool TCustomWinHTTP::ReadRange(uint32_t StartRange, uint32_t EndRange, bool Wait) {
  if (Started) return false;
  // Whatever ran before has let go of the settings: a worker that ended
  // itself after a stop cleared Started last.
  TakeSettings();
  Started = true;
  Transferring = true;
  TransferRate = -1.0f;
  RangeStart = StartRange;
  RangeEnd = EndRange;
  UploadMode = false;
  Ending = false;
  Faulted = false;
  {
    // A cut meant for the last transfer's pause is not this one's.
    std::lock_guard lock(pauseLock_);
    pauseCut_ = false;
  }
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
  if (Immediately) {
    // The kill waits for the worker to unwind: a pause must not hold it.
    CutPause();
    Thread->Stop(true);
    DoAborted();
    return;
  }
  // Told to stop first, so that the worker leaving its pause sees it.
  Thread->Stop(false);
  CutPause();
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
    const TWinHTTPFileAttributes incomplete = Settings.OutputFileAttributes.Incomplete();
    if (WritingOutputFile && incomplete != TWinHTTPFileAttributes{atrArchive})
      ApplyFileAttributes(Settings.OutputFileName, incomplete);
  }
  // Nothing of this transfer may steer the next one (a restart whose send
  // failed leaves the output-file flag without a stream).
  WritingOutputFile = false;
  HeldBytes = 0;
  Retry = false;
  Transferring = false;
  Started = false;
}

void TCustomWinHTTP::DoAborted() {
  Ending = true;
  CloseHandles();
  // Taken before the release: once Started is clear a new transfer may take
  // other settings.
  const std::string doomed = WritingOutputFile && DeleteOnAbort ? Settings.OutputFileName : std::string();
  ReleaseTransfer();
  if (!doomed.empty()) platform::DeleteFile(doomed);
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
    CutPause();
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

void TCustomWinHTTP::PauseBeforeRetry(int64_t ms) {
  CheckTerminated();
  using std::chrono::steady_clock;
  const auto deadline = steady_clock::now() + std::chrono::milliseconds(ms);
  {
    // Stops, kills and frees of this component cut the pause (CutPause);
    // a kill from elsewhere is seen within a slice. A cut may come before
    // the stop or kill it belongs to is visible here (an immediate stop cuts
    // first, so that its kill does not wait out a slice): it never leads to
    // a further attempt, the worker waits for its stop instead.
    constexpr auto kSlice = std::chrono::milliseconds(50);
    constexpr auto kCutSlice = std::chrono::milliseconds(1);
    std::unique_lock lock(pauseLock_);
    for (;;) {
      if (platform::CurrentThreadKilled()) break;
      const auto now = steady_clock::now();
      if (pauseCut_) {
        if (Thread->Terminated()) break;
        pauseWake_.wait_until(lock, now + kCutSlice);
        continue;
      }
      if (now >= deadline) break;
      pauseWake_.wait_until(lock, std::min(deadline, now + kSlice));
    }
  }
  platform::UnwindIfKilled();
  CheckTerminated();
}

void TCustomWinHTTP::CutPause() {
  {
    std::lock_guard lock(pauseLock_);
    pauseCut_ = true;
  }
  pauseWake_.notify_all();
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
  endingErrorRaised_ = false;
  try {
    FinishTransfer();
  } catch (...) {
    // A handler failed: the transfer is released all the same, so that the
    // component can start the next one, and the failure is reported as any
    // error; but only once per transfer: not when the failing handler came
    // with the ending's own OnAnyError, nor to a transfer the handler began.
    const bool same = !life.expired() && serial == transferSerial_;
    if (same) ReleaseTransfer();
    if (same && !endingErrorRaised_) throw;
  }
}

void TCustomWinHTTP::FinishTransfer() {
  Ending = true;
  CloseHandles();
  if (Stream) Stream->SetPosition(0);
  Transferring = false;
  // A fault of the work was reported as the one OnAnyError already.
  if (Faulted) {
    ReleaseTransfer();
    return;
  }
  const auto life = LifeToken();
  const uint64_t serial = transferSerial_;
  // After a handler: the component is still there and no new transfer began.
  auto same = [&] { return !life.expired() && serial == transferSerial_; };
  // The handlers get texts of their own: one may start the next transfer,
  // whose worker clears the component's.
  const std::string contentType = ContentType;
  const TWinHTTPFileAttributes complete = Settings.OutputFileAttributes.Complete();
  const TWinHTTPFileAttributes incomplete = Settings.OutputFileAttributes.Incomplete();
  const std::string outputFile = Settings.OutputFileName;

  if (!ContinueDownload) {
    ReleaseTransfer();
    if (OnDoneInterrupted) OnDoneInterrupted(this);
    return;
  }
  if (Succeeded && !Stream) {
    RaiseEndingError();
    if (!same()) return;
    if (OnOutputFileError) OnOutputFileError(this);
    if (!same()) return;
    Started = false;
    return;
  }
  if (Succeeded && WritingOutputFile) {
    ReleaseTransfer();
    if (incomplete != complete) ApplyFileAttributes(outputFile, complete);
    if (OnDone) OnDone(this, contentType, EventFigure(BytesRead + RangeStart), nullptr);
    // Started is clear here, so the handler may have begun another transfer.
    if (same()) ReleaseTransfer();
    return;
  }
  if (Succeeded) {
    if (OnDone) OnDone(this, contentType, EventFigure(BytesRead + RangeStart), Stream.get());
    if (same()) ReleaseTransfer();
    return;
  }
  if ((StatusCode == 200 || StatusCode == 206) && !RangeRefused) {
    if (OnConnLost)
      OnConnLost(this, contentType, EventFigure(DataSize), EventFigure(BytesRead), Stream.get());
    if (!same()) return;
    RaiseEndingError();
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
    RaiseEndingError();
    if (same()) ReleaseTransfer();
    return;
  }
  if (OnHTTPError) OnHTTPError(this, StatusCode, Stream.get());
  if (!same()) return;
  RaiseEndingError();
  if (!same()) return;
  const bool wasWriting = WritingOutputFile;
  ReleaseTransfer();
  if (wasWriting) platform::DeleteFile(outputFile);
}

void TCustomWinHTTP::Sync(void (TCustomWinHTTP::*method)()) {
  // `method` by reference: two pointers fit in the std::function without an
  // allocation per block, and Synchronize returns only after the call ran.
  Thread->Synchronize([this, &method] { (this->*method)(); });
}

void TCustomWinHTTP::DoAnyError() {
  if (OnAnyError) OnAnyError(this);
}

void TCustomWinHTTP::RaiseEndingError() {
  endingErrorRaised_ = true;
  DoAnyError();
}

void TCustomWinHTTP::DoHeaderInfo() {
  if (OnHeaderInfo)
    OnHeaderInfo(this, StatusCode, RawHeadersCRLF, ContentType, ContentLanguage, ContentEncoding,
                 EventFigure(DataSize + RangeStart), Location, Date, LastModified, Expires, ETag,
                 ContinueDownload);
}

void TCustomWinHTTP::DoProgress() {
  UpdateProgress();
  if (OnProgress)
    OnProgress(this, ContentType, EventFigure(DataSize + RangeStart), EventFigure(BytesRead + RangeStart),
               static_cast<int>(ElapsedTime), EstimatedTimeLeft, PercentsDone, TransferRate, Stream.get());
}

void TCustomWinHTTP::DoUploadProgress() {
  UpdateProgress();
  if (OnUploadProgress)
    OnUploadProgress(this, EventFigure(DataSize), EventFigure(BytesRead), static_cast<int>(ElapsedTime),
                     EstimatedTimeLeft, PercentsDone, TransferRate);
}

void TCustomWinHTTP::DoPasswordRequest() {
  if (!OnPasswordRequest) return;
  OnPasswordRequest(this, ContentType, Retry);
  // The answer is for this transfer: the credentials as the handler left them.
  Settings.Username = Username();
  Settings.Password = Password();
}

void TCustomWinHTTP::DoProxyAuthenticationRequest() {
  if (!OnProxyAuthenticationRequest) return;
  // The handler's own copies: it may put another Proxy object in place meanwhile.
  std::string user = Proxy_->ProxyUsername, password = Proxy_->ProxyPassword;
  OnProxyAuthenticationRequest(this, user, password, Retry);
  // The answer lands in the component's Proxy object and goes to this transfer.
  Proxy_->ProxyUsername = Settings.Proxy.ProxyUsername = user;
  Proxy_->ProxyPassword = Settings.Proxy.ProxyPassword = password;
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
