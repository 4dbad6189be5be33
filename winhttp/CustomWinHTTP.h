#pragma once
// The HTTP transfer component: settings, events, and the life of one
// transfer on a worker thread of its own.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"
#include "platform/FormStore.h"
#include "platform/Http.h"
#include "platform/Stream.h"
#include "winhttp/Progress.h"
#include "winhttp/Settings.h"
#include "winhttp/Types.h"
#include "winhttp/WinLogin.h"
#include "winthread/CustomWinThread.h"

namespace winhttp {

class TCustomWinHTTP : public TWinLoginComponent {
 public:
  explicit TCustomWinHTTP(platform::TComponent* AOwner);
  ~TCustomWinHTTP() override;

  // Starts a transfer of URL from byte 0 (Read) or of a range (ReadRange) on
  // the worker thread. Refused (false, nothing changes) while an earlier
  // transfer has not been released. With Wait the call returns when the
  // transfer has ended; false then means a wait time-out ended it.
  //
  // The transfer works on a copy of the settings (and of which events are
  // assigned) taken here: a setter called while it runs, from a handler or
  // not, changes the next transfer only. Only the answers of OnPasswordRequest
  // (Username, Password) and OnProxyAuthenticationRequest (the proxy's
  // credentials) go to the running transfer, as those events are for.
  //
  // Lengths, counts and positions are 64-bit inside (a body past 4 GiB is
  // received and written whole). The events keep their 32-bit Integer
  // figures: one past that range (FileSize, DataSize, BytesRead,
  // ContentLength) is given as 2147483647, the largest value the type holds;
  // PercentsDone, TransferRate and EstimatedTimeLeft are worked out from the
  // 64-bit figures. A resume position past 4 GiB cannot be asked for here.
  bool Read(bool Wait);
  bool ReadRange(uint32_t StartRange, uint32_t EndRange, bool Wait);
  // Stops a running transfer: politely at the worker's next check point (a
  // blocking wait of the worker is cut short), or Immediately by killing the
  // worker. Deletes a partly written output file when asked. Does nothing
  // unless Busy, nor once the transfer has begun to end (it ends once).
  void Abort(bool DeleteOutputFile, bool Immediately);
  // The worker is executing a transfer: true from the moment Read hands the
  // transfer to a worker (so that a stop asked at once is honoured), and, as
  // after any stop the worker carries out itself, until the next Read.
  bool Busy() const;

  // Form data: the stored properties by their rules, "LInfo" included. Event
  // handlers are written by name; reading binds them through `bind`, which
  // gets the event's and the handler's names and assigns the event.
  void WriteToForm(platform::FormWriter& Writer);
  using HandlerBinder =
      std::function<bool(TCustomWinHTTP& Component, const std::string& Event, const std::string& Handler)>;
  // On failure returns false with `error` naming the form's line.
  bool ReadFromForm(const platform::FormReader& Reader, const HandlerBinder& bind, std::string& error);
  // The names of the stored properties, in the form's order (nested
  // settings as "Proxy.AccessType"; the events and "LInfo" besides).
  static std::vector<std::string> FormPropertyNames();

 protected:
  // ---- settings
  std::string AcceptTypes_ = "text/html, */*";
  std::vector<std::string> AddHeaders_;
  std::string Agent_;
  std::string URL_;
  TCacheOptions CacheOptions_ = kDefaultCacheOptions;
  TInternetOptions InternetOptions_{ioKeepConnection};
  std::string OutputFileName_;
  std::string POSTData_;
  std::string Referer_;
  bool ShowGoOnlineMessage_ = false;
  TWinHTTPRequestMethod RequestMethod_ = rmAutoDetect;
  TBufferSize TransferBufferSize_ = 4096;
  bool WorkOffline_ = false;
  std::unique_ptr<TWinHTTPProxy> Proxy_;
  std::unique_ptr<TWinHTTPRange> Range_;
  std::unique_ptr<TWinHTTPTimeouts> Timeouts_;
  std::unique_ptr<TWinHTTPOutputFileAttributes> OutputFileAttributes_;
  int64_t MaxMemoryBody_ = 0;
  int32_t RetryCount_ = 0;
  int32_t RetryMaxDelay_ = kDefaultRetryMaxDelay;
  std::string IfRange_;
  bool UploadSent = false;
  bool UploadMode = false;

 public:
  static constexpr TCacheOptions kDefaultCacheOptions{coReloadIfNoExpireInformation, coReloadUpdatedObjects,
                                                      coCreateTempFilesIfCantCache};
  static const std::string kDefaultAgent;
  static constexpr int32_t kDefaultRetryMaxDelay = 30000;

  // ---- events
  TWinHTTPBeforeSendRequest OnBeforeSendRequest;
  TWinHTTPHeaderInfoEvent OnHeaderInfo;
  TWinHTTPDoneEvent OnDone;
  TNotifyEvent OnDoneInterrupted;
  TNotifyEvent OnOutputFileError;
  TWinHTTPProgressEvent OnProgress;
  TWinHTTPRedirected OnRedirected;
  TWinHTTPUploadProgressEvent OnUploadProgress;
  TWinHTTPUploadFieldRequest OnUploadFieldRequest;
  TNotifyEvent OnUploadCGITimeoutFailed;
  TNotifyEvent OnAnyError;
  TNotifyEvent OnAborted;
  TWinHTTPConnLostEvent OnConnLost;
  TWinHTTPErrorEvent OnHTTPError;
  TNotifyEvent OnHostUnreachable;
  TWinHTTPPasswordRequestEvent OnPasswordRequest;
  TWinHTTPProxyAuthenticationEvent OnProxyAuthenticationRequest;
  TWinThreadWaitTimeoutExpired OnWaitTimeoutExpired;

 protected:
  // ---- property access (published by TWinHTTP). A setter called while a
  // transfer runs is for the next transfer (see Read).
  const std::string& AcceptTypes() const { return AcceptTypes_; }
  void SetAcceptTypes(const std::string& v) { AcceptTypes_ = v; }
  const std::vector<std::string>& AddHeaders() const { return AddHeaders_; }
  void SetAddHeaders(const std::vector<std::string>& lines) { AddHeaders_ = lines; }
  const std::string& Agent() const { return Agent_; }
  void SetAgent(const std::string& v) { Agent_ = v; }
  TWinHTTPProxy* Proxy() const { return Proxy_.get(); }
  // The four settings objects: the component takes the given object; a null
  // one puts an object with the defaults in place (the worker reads them).
  void SetProxy(std::unique_ptr<TWinHTTPProxy> v);
  const std::string& URL() const { return URL_; }
  void SetURL(const std::string& v) { URL_ = v; }
  TCacheOptions CacheOptions() const { return CacheOptions_; }
  void SetCacheOptions(TCacheOptions v) { CacheOptions_ = v; }
  TInternetOptions InternetOptions() const { return InternetOptions_; }
  void SetInternetOptions(TInternetOptions v) { InternetOptions_ = v; }
  const std::string& OutputFileName() const { return OutputFileName_; }
  void SetOutputFileName(const std::string& v) { OutputFileName_ = v; }
  TWinHTTPOutputFileAttributes* OutputFileAttributes() const { return OutputFileAttributes_.get(); }
  void SetOutputFileAttributes(std::unique_ptr<TWinHTTPOutputFileAttributes> v);
  const std::string& POSTData() const { return POSTData_; }
  void SetPOSTData(const std::string& v) { POSTData_ = v; }
  TWinHTTPRange* Range() const { return Range_.get(); }
  void SetRange(std::unique_ptr<TWinHTTPRange> v);
  const std::string& Referer() const { return Referer_; }
  void SetReferer(const std::string& v) { Referer_ = v; }
  bool ShowGoOnlineMessage() const { return ShowGoOnlineMessage_; }
  void SetShowGoOnlineMessage(bool v) { ShowGoOnlineMessage_ = v; }
  TWinHTTPRequestMethod RequestMethod() const { return RequestMethod_; }
  void SetRequestMethod(TWinHTTPRequestMethod v) { RequestMethod_ = v; }
  TWinHTTPTimeouts* Timeouts() const { return Timeouts_.get(); }
  void SetTimeouts(std::unique_ptr<TWinHTTPTimeouts> v);
  TThreadPriority ThreadPriority() const;
  void SetThreadPriority(TThreadPriority v);
  TBufferSize TransferBufferSize() const { return TransferBufferSize_; }
  // Values below 255 are raised to 255: a smaller block buffer makes no sense.
  void SetTransferBufferSize(TBufferSize v) { TransferBufferSize_ = v < kMinBufferSize ? kMinBufferSize : v; }
  bool WaitThread() const;
  void SetWaitThread(bool v);
  int32_t WaitTimeout() const;
  void SetWaitTimeout(int32_t v);
  bool WorkOffline() const { return WorkOffline_; }
  void SetWorkOffline(bool v) { WorkOffline_ = v; }
  // The most bytes a body received into memory may take; 0 (the default):
  // half the machine's physical memory, at most what a memory stream can
  // hold. A body that would pass it (announced or not) ends its transfer
  // with OnAnyError alone, as a memory stream that cannot grow does, and
  // what it held is freed first. Negative values count as 0. Bodies into
  // OutputFileName are not bounded by it.
  int64_t MaxMemoryBody() const { return MaxMemoryBody_; }
  void SetMaxMemoryBody(int64_t v) { MaxMemoryBody_ = v < 0 ? 0 : v; }
  // The bound MaxMemoryBody 0 stands for on this machine.
  static int64_t DefaultMaxMemoryBody();
  // Further attempts of a transfer that failed on the way (0, the default:
  // none). A connection that fails before the body is whole (refused, reset,
  // timed out, cut), or an answer 408, 429, 500, 502, 503 or 504, is tried
  // again after a pause; a body held so far goes on from where it broke off
  // when its first answer named a validator (a strong ETag, else
  // Last-Modified). The transfer still ends once, after its last attempt;
  // a stop or a free ends a pause at once. Negative values count as 0. Not
  // for file: addresses.
  int32_t RetryCount() const { return RetryCount_; }
  void SetRetryCount(int32_t v) { RetryCount_ = v < 0 ? 0 : v; }
  // Milliseconds: the longest pause between two attempts. The backoff
  // (about 1 s, doubling, with full jitter) stops growing here, and a
  // Retry-After further off than this is not waited for (the backoff is
  // used instead). Negative values count as 0.
  int32_t RetryMaxDelay() const { return RetryMaxDelay_; }
  void SetRetryMaxDelay(int32_t v) { RetryMaxDelay_ = v < 0 ? 0 : v; }
  // A validator (a strong ETag, or a Last-Modified date, as the server sent
  // it) that a transfer started at a position (ReadRange with StartRange
  // above 0) sends as If-Range: the server sends the rest only while the
  // resource is still the one it names, else a 200 with the whole new body,
  // which the output file then takes from byte 0. Empty (the default): no
  // If-Range. Not stored in the form: it belongs to one body held.
  const std::string& IfRange() const { return IfRange_; }
  void SetIfRange(const std::string& v) { IfRange_ = v; }

  // ---- transfer state; the worker writes it, the main thread reads it while
  // the worker waits in Synchronize, after it was stopped, or in TransferDone.
  bool Transferring = false;
  std::atomic<bool> Started{false};
  winthread::TCustomWinThread* Thread = nullptr;  // owned as a child component
  std::unique_ptr<TStream> Stream;
  bool Succeeded = false;
  bool Retry = false;
  bool WritingOutputFile = false;
  bool ContinueDownload = false;
  // The answer is a 206 that does not hold the range asked for: an HTTP
  // error, whose body goes to memory.
  bool RangeRefused = false;
  std::atomic<bool> DeleteOnAbort{false};
  // Set when the transfer begins to end (TransferDone, the abort path, a wait
  // time-out); a later Abort of the same transfer does nothing.
  std::atomic<bool> Ending{false};
  // An exception ended the work (a handler that threw, a memory body past
  // its bound): the thread component has reported it as the one OnAnyError,
  // and TransferDone only releases the transfer.
  bool Faulted = false;
  bool endingErrorRaised_ = false;         // main thread: TransferDone raised OnAnyError
  std::unique_ptr<char[]> TransferBuffer;  // nullptr when not held
  uint64_t DataSize = 0;
  uint64_t BytesRead = 0;
  // Bytes of a body into memory that earlier attempts left in Stream.
  uint64_t HeldBytes = 0;
  uint32_t StartTick = 0;
  uint64_t RangeStart = 0;
  uint64_t RangeEnd = 0;
  platform::HttpSession SessionHandle;
  platform::HttpConnection ConnectHandle;
  platform::HttpRequest RequestHandle;
  platform::FileHandle FileHandle = platform::kInvalidFile;
  std::string RawHeadersCRLF;
  std::string ContentType;
  std::string ContentLanguage, ContentEncoding, Location, ETag;
  TDateTime Date = 0, LastModified = 0, Expires = 0;
  uint8_t PercentsDone = 0;
  uint32_t ElapsedTime = 0;
  int32_t EstimatedTimeLeft = 0;
  float TransferRate = 0;
  int32_t StatusCode = 0;

  // ---- the settings the running transfer works with, taken by ReadRange;
  // the worker reads only these, never the properties.
  struct TTransferSettings {
    std::string URL, Username, Password, Agent, AcceptTypes, POSTData, Referer, OutputFileName;
    std::vector<std::string> AddHeaders;
    std::string IfRange;
    TWinHTTPProxy Proxy;
    TWinHTTPRange Range;
    TWinHTTPTimeouts Timeouts;
    TWinHTTPOutputFileAttributes OutputFileAttributes;
    TCacheOptions CacheOptions;
    TInternetOptions InternetOptions;
    TWinHTTPRequestMethod RequestMethod = rmAutoDetect;
    size_t BufferSize = 4096;
    int64_t MemoryLimit = 0;  // MaxMemoryBody with its default worked out
    int32_t RetryCount = 0, RetryMaxDelay = 0;
    bool ShowGoOnlineMessage = false;
    bool WorkOffline = false;
    // The handlers the worker calls itself, and the events it asks the main
    // thread to raise (each then raised only when still assigned there).
    TWinHTTPBeforeSendRequest OnBeforeSendRequest;
    TWinHTTPRedirected OnRedirected;
    bool Progress = false, HeaderInfo = false, PasswordRequest = false, ProxyAuthenticationRequest = false;
  };
  TTransferSettings Settings;
  void TakeSettings();

  // ---- the transfer's life
  void DoTransfer(TObject* Sender);
  void StatusCallback(uintptr_t Context, platform::HttpStatus Status, std::string_view Information);
  void TransferDone(TObject* Sender);
  void FinishTransfer();
  // The ending's OnAnyError; a handler failing after it is not reported again.
  void RaiseEndingError();
  void HandleWaitTimeout(TObject* Sender, bool& TerminateThread);
  void CloseHandles();
  void ReleaseTransfer();
  void DoAborted();
  bool CheckTerminated();
  // Worker: waits `ms` between two attempts; a stop, a kill or a free ends
  // the wait at once (a stop then ends the transfer as at any check point).
  void PauseBeforeRetry(int64_t ms);
  // Main thread: ends a pause of the worker now (before it is stopped or killed).
  void CutPause();
  void UpdateProgress();
  bool IsOffline() const;

  // ---- event raisers
  void DoAnyError();
  void DoHeaderInfo();
  void DoProgress();
  void DoUploadProgress();
  void DoPasswordRequest();
  void DoProxyAuthenticationRequest();
  void NotifyAborted();

 private:
  // Working values of one transfer; restarts keep them.
  struct Work {
    std::string scheme, host, user, password, path, extra;
    uint16_t port = 0;
    bool fileFlag = false;
    int methodIndex = 0;
    std::string headerText;
    // Retries: what is left, and how the last attempt ended.
    int attemptsLeft = 0;
    unsigned retries = 0;
    uint64_t origin = 0;  // the position the transfer was asked to start at
    bool sendFailed = false;
    uint32_t sendError = 0;
    bool retryStatus = false;   // a busy answer, its body left unread
    bool resumeFailed = false;  // the answer to a resume was neither the rest nor the whole
    std::optional<int64_t> retryAfter;
    // The body held for a resume: its validator, the length first
    // announced (0: unknown), and the pass that left it, for the ending
    // should no later attempt bring the rest.
    std::string validator;
    uint64_t total = 0;
    bool holding = false;
    bool resuming = false;  // this attempt asks for the rest of the body held
    uint64_t heldAt = 0;
    struct {
      int32_t status = 0;
      uint64_t dataSize = 0, bytesRead = 0, rangeStart = 0;
    } held;
  };
  // How the body loop ended, for the verdict.
  struct BodyEnd {
    bool cut = false;          // in a failed read or write, not at the body's end
    bool writeFailed = false;  // the output file did not take every byte
  };
  // The stored properties: name, how the value is written and read, the
  // rule of when it is stored (FormData.cpp).
  struct FormProperty;
  static const std::vector<FormProperty>& FormProperties();

  // What a step leaves to do: go on, end the transfer, or start a new pass.
  enum class Step { Continue, End, Restart };
  // Runs `method` on the main thread while the worker waits.
  void Sync(void (TCustomWinHTTP::*method)());

  // The set-up (RequestSetup.cpp): the session once, then per pass the
  // connection and the request ready to be sent, or the local file.
  Step OpenSession(Work& w);
  Step OpenRequest(Work& w);
  Step OpenLocalFile(Work& w);
  bool AddRequestHeaders(Work& w, bool withRange);
  std::optional<std::string> QueryHeader(platform::HttpInfo level) const;
  // What a pass leaves behind, before the next one (Transfer.cpp).
  void CloseForRestart(Work& w);
  // The passes of one attempt, restarts included (Transfer.cpp).
  void Attempt(Work& w);
  // After an attempt: true when another one is to be made (after its pause).
  bool PrepareRetry(Work& w);

  // The download (Download.cpp). Answer sends the request until its answer
  // stands (again for the credentials a handler gave) and reads its head.
  Step Answer(Work& w);
  // Sends the request once and reads the answer's status.
  Step SendRequest(Work& w);
  // A 206 of another range, or a 416 of a resume: restart or end.
  Step CheckRange(Work& w);
  // The 206 just received holds exactly the range the request asked for.
  bool AnswersAskedRange() const;
  uint64_t GetRemoteSize(Work& w);
  // OnPasswordRequest for a 401, OnProxyAuthenticationRequest for a 407.
  void AskForCredentials();
  Step ReadAnswerHead();
  // The answer to a resume: the rest of the body held, the whole body anew
  // (a changed resource), or a failed attempt.
  Step CheckResumeAnswer(Work& w);
  // The validator and length of a body about to be read, for a later resume.
  void NoteBodyForResume(Work& w);
  void NoteRetryAfter(Work& w);
  // The body: its stream, the blocks, the verdict.
  Step BodyPass(Work& w);
  Step OpenBodyStream();
  Step ReadBody(Work& w, BodyEnd& end);
  // One block into TransferBuffer (`whole`: until it is full or the body
  // ends); false when a read failed.
  bool ReadBlock(Work& w, bool whole, size_t& got);
  bool FirstBlockMatches(size_t got);
  // Writes a block and raises OnProgress; false when the stream refused it.
  bool WriteBlock(size_t got, BodyEnd& end);
  void JudgeBody(Work& w, const BodyEnd& end);

  // Counts ReadRange calls, so that steps after a handler can tell whether
  // the handler started a new transfer.
  uint64_t transferSerial_ = 0;

  std::mutex pauseLock_;
  std::condition_variable pauseWake_;
  bool pauseCut_ = false;  // guarded by pauseLock_
};

// Sets the Windows attributes of a file; true when the system took them.
bool ApplyFileAttributes(const std::string& FileName, TWinHTTPFileAttributes Attributes);

// The output file: opened for reading and writing, shared, created new
// (CreateNew) or kept as it is (created when missing); never through a
// symbolic link, and never when the file is read-only.
//
// Writes are gathered up to kWriteBehind bytes and reach the file when that
// is full, before any other operation on the stream (so a reader of the
// stream always sees every byte written) and when the stream is freed: one
// system call per block of the body would cost more than the download.
// Windows wrote each block at once; here another reader of the file by name,
// or of Handle(), may see up to kWriteBehind bytes later.
//
// A file that refuses bytes (a full disk) is never forgotten, whichever call
// wrote them out: from then on every Write returns 0 and Flush false. A
// file that cannot take bytes now (a pipe nobody reads) is waited for where a
// kill of the writing thread ends the wait (platform::ThreadKilled); the
// destructor never waits: what the file does not take at once is dropped.
class TWinHTTPFileStream : public platform::THandleStream {
 public:
  static constexpr size_t kWriteBehind = 256 * 1024;

  // Throws platform::EFCreateError "Cannot create file <FileName>" when the
  // file cannot be opened.
  TWinHTTPFileStream(const std::string& FileName, bool CreateNew);
  ~TWinHTTPFileStream() override;  // writes what is held back, then closes

  // Returns `count` once the bytes are held or written; less when the file
  // refused bytes (of this call or of ones held back before it).
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, platform::SeekOrigin origin) override;
  void SetSize(int64_t size) override;
  // Writes what is held back. True while the file has taken every byte so far.
  bool Flush();
  // The system's code of the file's first refusal; 0 while it took every byte.
  uint32_t WriteError() const { return writeError_; }

 private:
  bool WriteOut(bool wait);
  void Refused(uint32_t code);
  std::unique_ptr<char[]> held_;
  size_t heldLength_ = 0;
  uint32_t writeError_ = 0;
};

}  // namespace winhttp
