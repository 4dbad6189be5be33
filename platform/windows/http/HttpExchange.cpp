#include "HttpExchange.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "HttpAnswer.h"
#include "HttpErrors.h"
#include "HttpHandles.h"
#include "platform/ErrorCodes.h"
#include "platform/KillSwitch.h"
#include "threads/WakeHooks.h"

namespace platform::http_detail {

namespace {

// Read ahead of the caller at most this much; each call asks for one chunk.
constexpr std::size_t kAheadLimit = 1u << 20;
constexpr DWORD kChunk = 64u << 10;
// A block this large is asked of WinInet whole, up to kBlockChunk a read:
// Wine's WinInet tells of 8 KiB at a time, and a read of only that much per
// call costs more than the bytes (a million calls for 4 GiB). A read that
// fails inside such a block loses what came of it.
constexpr std::size_t kLargeBlock = 256u << 10;
constexpr DWORD kBlockChunk = 1u << 20;
// How often a send looks at the size of a head still coming in.
constexpr std::chrono::milliseconds kHeadWatch{100};

// The head of the answer, as WinInet keeps it.
bool RawHeaders(HINTERNET h, std::string& out) {
  DWORD size = 0;
  if (HttpQueryInfoA(h, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size, nullptr) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return false;
  std::vector<char> text(size + 1);
  if (!HttpQueryInfoA(h, HTTP_QUERY_RAW_HEADERS_CRLF, text.data(), &size, nullptr)) return false;
  out.assign(text.data(), size);
  return true;
}

}  // namespace

std::shared_ptr<Exchange> Exchange::Start() {
  std::shared_ptr<Exchange> e(new Exchange());
  try {
    std::thread([self = e] { self->Loop(); }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return e;
}

Exchange::~Exchange() {
  if (request_ != nullptr) InternetCloseHandle(request_);
}

void Exchange::CloseRequest() noexcept {
  // A call under way on it holds WinInet's own reference and fails or ends.
  if (request_ != nullptr) InternetCloseHandle(request_);
  request_ = nullptr;
  if (!inCall_) parent_.reset();
}

void Exchange::Abandon(uint32_t error) noexcept {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!abandoned_) {
      abandoned_ = true;
      if (failed_ == 0 && !ended_) failed_ = error;
      CloseRequest();
      quit_ = true;
    }
  }
  toPump_.notify_all();
  toCaller_.notify_all();
}

void Exchange::Wake() noexcept {
  { std::lock_guard<std::mutex> lock(mu_); }
  toCaller_.notify_all();
}

void Exchange::SetLimits(uint32_t connectMs, uint32_t sendMs, uint32_t receiveMs) {
  std::lock_guard<std::mutex> lock(mu_);
  connectMs_ = connectMs;
  sendMs_ = sendMs;
  receiveMs_ = receiveMs;
}

void CALLBACK Exchange::OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  // Only the notifications of a call under way on the pump, which holds the
  // exchange; others (a handle closing) may come after it is gone.
  if (context == 0) return;
  auto* self = reinterpret_cast<Exchange*>(context);
  switch (status) {
    case INTERNET_STATUS_CONNECTED_TO_SERVER:
      self->connectedAt_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
      self->phase_.store(kConnected, std::memory_order_release);
      break;
    case INTERNET_STATUS_SENDING_REQUEST:
      self->phase_.store(kSending, std::memory_order_release);
      self->toCaller_.notify_all();
      break;
    default:
      break;
  }
}

Exchange::Clock::time_point Exchange::SendDeadline() const {
  const auto ms = [](uint32_t v) { return std::chrono::milliseconds(v); };
  const int phase = phase_.load(std::memory_order_acquire);
  if (phase == kSending) return Clock::time_point::max();
  auto deadline = connectMs_ != 0 ? sendStart_ + ms(connectMs_) : Clock::time_point::max();
  if (phase == kConnected && receiveMs_ != 0) {
    const Clock::time_point up{Clock::duration(connectedAt_.load(std::memory_order_relaxed))};
    deadline = std::min(deadline, up + ms(receiveMs_));
  }
  return deadline;
}

uint32_t Exchange::Judged(uint32_t error, Clock::time_point began, bool sending) const {
  // A send may also have waited its send time-out (a body nobody reads).
  uint32_t limit = receiveMs_;
  if (sending && sendMs_ != 0 && (limit == 0 || sendMs_ < limit)) limit = sendMs_;
  const bool waitedLimit =
      limit != 0 && Clock::now() - began >= std::chrono::milliseconds(limit - limit / 10);
  if (waitedLimit && (error == kErrorConnectionReset || error == kErrorIo || error == kErrorBadAnswer))
    return kErrorTimedOut;
  return error;
}

template <class Ready>
uint32_t Exchange::Wait(std::unique_lock<std::mutex>& lock, const Handle& owner, Ready ready, bool sending) {
  KillSwitch* ks = CurrentKillSwitch();
  for (;;) {
    const bool killed = ks != nullptr && ks->Killed();
    if (!killed && ready()) return 0;
    if (abandoned_ && !killed) return failed_ != 0 ? failed_ : kErrorCancelled;
    if (killed || owner.IsClosed() || (ks != nullptr && ks->Interrupted())) {
      lock.unlock();
      Abandon(kErrorCancelled);
      if (killed) throw ThreadKilled{};
      lock.lock();
      return kErrorCancelled;
    }
    // WinInet keeps an answer's head to itself until the head ends: while it
    // comes in, its size is looked at now and then, so that one that never
    // ends fails the send as one beyond the limit does.
    const bool watchHead = sending && phase_.load(std::memory_order_acquire) == kSending;
    if (watchHead && HeadTooLarge()) {
      lock.unlock();
      Abandon(kErrorBadAnswer);
      lock.lock();
      return kErrorBadAnswer;
    }
    auto until = sending ? SendDeadline() : Clock::time_point::max();
    if (watchHead) until = std::min(until, Clock::now() + kHeadWatch);
    if (until == Clock::time_point::max()) {
      toCaller_.wait(lock);
    } else if (toCaller_.wait_until(lock, until) == std::cv_status::timeout &&
               SendDeadline() <= Clock::now() && !ready()) {
      lock.unlock();
      Abandon(kErrorTimedOut);
      lock.lock();
      return kErrorTimedOut;
    }
  }
}

bool Exchange::HeadTooLarge() const {
  if (request_ == nullptr || sendDone_) return false;
  DWORD size = 0;
  if (HttpQueryInfoA(request_, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size, nullptr) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return false;
  if (size > kMaxHeadBytes) return true;
  // The head may grow between the two calls: room for some more.
  std::vector<char> text(size + size / 2 + 4096);
  size = static_cast<DWORD>(text.size());
  if (!HttpQueryInfoA(request_, HTTP_QUERY_RAW_HEADERS_CRLF, text.data(), &size, nullptr)) return false;
  return static_cast<std::size_t>(std::count(text.data(), text.data() + size, '\n')) > kMaxHeadLines;
}

bool Exchange::Send(std::shared_ptr<void> parent, HINTERNET request, std::string headers, std::string body,
                    const Handle& owner, std::string& rawHeaders, uint32_t& error) {
  // Put in place before the lock is taken: a kill runs it under the hooks' lock.
  detail::ScopedWakeHook hook([this] { Wake(); });
  std::unique_lock<std::mutex> lock(mu_);
  if (abandoned_) {
    InternetCloseHandle(request);
    error = failed_ != 0 ? failed_ : kErrorCancelled;
    return false;
  }
  CloseRequest();
  request_ = request;
  parent_ = std::move(parent);
  headers_ = std::move(headers);
  body_ = std::move(body);
  sendAsked_ = true;
  sendDone_ = false;
  phase_.store(kConnecting, std::memory_order_release);
  sendStart_ = Clock::now();
  toPump_.notify_all();
  if (const uint32_t e = Wait(
          lock, owner, [this] { return sendDone_; }, true)) {
    error = e;
    return false;
  }
  if (!sendOk_) {
    error = sendError_;
    return false;
  }
  rawHeaders = std::move(raw_);
  return true;
}

void Exchange::Drop() {
  std::lock_guard<std::mutex> lock(mu_);
  CloseRequest();
}

void Exchange::StartBody(std::optional<uint64_t> length) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    length_ = length;
    reading_ = true;
    if (length && *length == 0) ended_ = true;
  }
  toPump_.notify_all();
}

void Exchange::Reframe(std::string ahead, std::optional<uint64_t> length) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // received_ counts what the pump read: the head, `ahead` and what the
    // caller has not taken yet, which comes after `ahead`.
    const uint64_t bodyStart = received_ - (data_.size() - dataPos_) - ahead.size();
    data_.insert(data_.begin() + static_cast<std::ptrdiff_t>(dataPos_), ahead.begin(), ahead.end());
    if (length) {
      length_ = bodyStart + *length;
      const uint64_t have = received_ - bodyStart;
      if (have > *length) {  // read past the body's end: drop what belongs to no body
        data_.resize(data_.size() - static_cast<std::size_t>(have - *length));
        received_ = *length_;
      }
      if (received_ >= *length_) ended_ = true;
    }
  }
  toPump_.notify_all();
}

bool Exchange::Read(char* buffer, std::size_t size, std::size_t& count, const Handle& owner, uint32_t& error,
                    bool fill) {
  count = 0;
  detail::ScopedWakeHook hook([this] { Wake(); });  // as in Send
  std::unique_lock<std::mutex> lock(mu_);
  // The block fills however the body arrives: the pump reads what is there,
  // one arrival at a time. A block past the read-ahead bound lets it read further.
  const std::size_t least = fill ? size : 1;
  wanted_ = least;
  if (least > kAheadLimit) toPump_.notify_all();
  uint32_t e = Wait(
      lock, owner,
      [this, least] { return data_.size() - dataPos_ >= least || ended_ || failed_ != 0 || !reading_; },
      false);
  wanted_ = 0;
  // A close (a kill, a stop) drops what the block held: nobody waits for it.
  if (e == 0 && abandoned_) e = failed_ != 0 ? failed_ : kErrorCancelled;
  // What arrived before a failure is handed out first.
  if (e == 0 && dataPos_ < data_.size()) {
    count = std::min(size, data_.size() - dataPos_);
    std::memcpy(buffer, data_.data() + dataPos_, count);
    dataPos_ += count;
    if (dataPos_ == data_.size()) {
      data_.clear();
      dataPos_ = 0;
    } else if (dataPos_ >= kAheadLimit / 2) {
      data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(dataPos_));
      dataPos_ = 0;
    }
    toPump_.notify_all();
    return true;
  }
  if (e != 0) {
    error = e;
    return false;
  }
  if (failed_ != 0) {
    error = failed_;
    return false;
  }
  return true;
}

void Exchange::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    toPump_.wait(lock, [this] {
      return quit_ || sendAsked_ ||
             (reading_ && !ended_ && failed_ == 0 &&
              data_.size() - dataPos_ < std::max(kAheadLimit, wanted_));
    });
    if (quit_) return;
    if (sendAsked_) {
      sendAsked_ = false;
      HINTERNET h = request_;
      inCall_ = true;
      lock.unlock();
      const auto began = Clock::now();
      const BOOL ok = HttpSendRequestA(
          h, headers_.empty() ? nullptr : headers_.data(), static_cast<DWORD>(headers_.size()),
          body_.empty() ? nullptr : const_cast<char*>(body_.data()), static_cast<DWORD>(body_.size()));
      DWORD err = ok ? 0 : GetLastError();
      std::string raw;
      if (ok && !RawHeaders(h, raw)) err = GetLastError();
      lock.lock();
      inCall_ = false;
      raw_ = std::move(raw);
      sendDone_ = true;
      sendOk_ = err == 0;
      sendError_ = err == 0 ? 0 : Judged(ErrorOfWinInet(err), began, true);
      toCaller_.notify_all();
      continue;
    }
    PumpBody(lock);
  }
}

void Exchange::PumpBody(std::unique_lock<std::mutex>& lock) {
  // A body ends at its announced length, whatever more the connection holds.
  if (length_ && received_ >= *length_) {
    ended_ = true;
    toCaller_.notify_all();
    return;
  }
  const auto upTo = [this](DWORD n) {
    return length_ ? static_cast<DWORD>(std::min<uint64_t>(n, *length_ - received_)) : n;
  };
  const DWORD most = upTo(kChunk);
  // What the waiting caller's block still lacks.
  const std::size_t held = data_.size() - dataPos_;
  const DWORD lacking = wanted_ >= kLargeBlock && wanted_ > held
                            ? upTo(static_cast<DWORD>(std::min<std::size_t>(wanted_ - held, kBlockChunk)))
                            : 0;
  HINTERNET h = request_;
  inCall_ = true;
  lock.unlock();
  // The caller takes from data_ meanwhile: the pump reads into its own chunk.
  if (chunk_.size() < std::max(most, lacking)) chunk_.resize(std::max<std::size_t>(kChunk, lacking));
  // A read blocks until it has all it asked for: once the wait for the first
  // bytes (or the end) is over it asks for what is there, or for what a
  // waiting large block lacks, which blocks no longer than that Read would.
  const auto began = Clock::now();
  DWORD there = 0;
  DWORD got = 0;
  BOOL ok = InternetQueryDataAvailable(h, &there, 0, 0);
  if (ok && there > 0)
    ok = InternetReadFile(h, chunk_.data(), std::max(std::min(there, most), lacking), &got);
  const DWORD err = ok ? 0 : GetLastError();
  lock.lock();
  inCall_ = false;
  if (abandoned_) return;
  if (!ok) {
    failed_ = Judged(ErrorOfWinInet(err), began, false);
  } else if (got == 0) {
    // WinInet ends a body quietly where the connection ended.
    if (length_ && received_ < *length_)
      failed_ = kErrorConnectionReset;
    else
      ended_ = true;
  } else {
    // The end may have been set while the call ran (an interim head's body).
    if (length_) got = static_cast<DWORD>(std::min<uint64_t>(got, *length_ - std::min(received_, *length_)));
    data_.insert(data_.end(), chunk_.data(), chunk_.data() + got);
    received_ += got;
  }
  toCaller_.notify_all();
}

}  // namespace platform::http_detail
