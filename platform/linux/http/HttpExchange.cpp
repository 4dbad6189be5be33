#include "HttpExchange.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include "HttpErrors.h"
#include "HttpHandleTree.h"
#include "platform/KillSwitch.h"
#include "platform/LastError.h"

namespace platform::http_detail {

namespace {

using Clock = std::chrono::steady_clock;

// Beyond this much unread body the transfer pauses until the caller catches
// up; the spill buffer then holds at most one more chunk of the library's.
constexpr std::size_t kSpillLimit = 1u << 20;
constexpr std::size_t kSpillCapacity = kSpillLimit + (512u << 10);
// The longest single wait; the loop then looks at its deadlines again.
constexpr int kMaxWaitMs = 60000;

Clock::time_point After(Clock::time_point t, std::chrono::milliseconds d) {
  return d.count() == 0 ? Clock::time_point::max() : t + d;
}

uint32_t ErrnoOfException(std::exception_ptr e) noexcept {
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  } catch (...) {
    return EIO;
  }
}

}  // namespace

Exchange::Exchange(const Handle& owner)
    : owner_(owner), multi_(lib::curl_multi_init()), easy_(lib::curl_easy_init()) {}

Exchange::~Exchange() {
  if (attached_) lib::curl_multi_remove_handle(multi_.get(), easy_.get());
}

void Exchange::Wake() noexcept {
  if (multi_) lib::curl_multi_wakeup(multi_.get());
}

void Exchange::Reset() {
  if (attached_) {
    if (paused_) {
      discard_ = true;
      lib::curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
      discard_ = false;
      paused_ = false;
    }
    lib::curl_multi_remove_handle(multi_.get(), easy_.get());
    attached_ = false;
  }
  verdict_ = nullptr;
  head_.Clear();
  final_ = {};
  headersDone_ = probe_ = done_ = false;
  result_ = CURLE_OK;
  fail_ = refused_ = 0;
  spill_.clear();
  spillPos_ = 0;
}

bool Exchange::Start(std::function<BlockVerdict(const Answer&)> verdict, curl_off_t uploadSize,
                     Limits limits) {
  Reset();
  verdict_ = std::move(verdict);
  upload_ = uploadSize;
  lastUpload_ = 0;
  limits_ = limits;
  connected_ = tcpUp_ = false;
  start_ = lastActivity_ = Clock::now();
  lib::curl_easy_setopt(easy_.get(), CURLOPT_HEADERFUNCTION, &Exchange::OnHeader);
  lib::curl_easy_setopt(easy_.get(), CURLOPT_HEADERDATA, this);
  lib::curl_easy_setopt(easy_.get(), CURLOPT_WRITEFUNCTION, &Exchange::OnBody);
  lib::curl_easy_setopt(easy_.get(), CURLOPT_WRITEDATA, this);
  if (lib::curl_multi_add_handle(multi_.get(), easy_.get()) != CURLM_OK) return Fail(EIO);
  attached_ = true;
  return true;
}

void Exchange::SetFinal(Answer a) {
  final_ = std::move(a);
  headersDone_ = true;
}

// Called from the library's C code: nothing may unwind through it. A failure
// stops the transfer (a count other than the one given does), and the call
// that ran the library fails with what was recorded.
size_t Exchange::OnHeader(char* data, size_t size, size_t n, void* self_) noexcept {
  auto* self = static_cast<Exchange*>(self_);
  try {
    return self->TakeHeader(std::string_view(data, size * n));
  } catch (...) {
    self->refused_ = ErrnoOfException(std::current_exception());
    return 0;
  }
}

size_t Exchange::OnBody(char* data, size_t size, size_t n, void* self_) noexcept {
  auto* self = static_cast<Exchange*>(self_);
  try {
    return self->TakeBody(data, size * n);
  } catch (...) {
    self->refused_ = ErrnoOfException(std::current_exception());
    return 0;
  }
}

size_t Exchange::TakeHeader(std::string_view line) {
  const size_t len = line.size();
  lastActivity_ = Clock::now();
  if (headersDone_) return len;                     // trailers
  if (line.rfind("HTTP/", 0) == 0) probe_ = false;  // a new block: the last one was not final
  switch (head_.Take(line)) {
    case HeadReader::Step::More:
      return len;
    case HeadReader::Step::Bad:
      refused_ = EPROTO;
      return 0;
    case HeadReader::Step::Final:
      break;
  }
  const Answer& block = head_.Answer();
  switch (verdict_ ? verdict_(block) : BlockVerdict::Final) {
    case BlockVerdict::Final:
      final_ = block;
      headersDone_ = true;
      break;
    case BlockVerdict::Probe:
      probe_ = true;
      break;
    case BlockVerdict::Redirect:
      break;
  }
  return len;
}

size_t Exchange::TakeBody(const char* data, size_t len) {
  lastActivity_ = Clock::now();
  if (discard_) return len;
  if (!headersDone_) {
    if (!probe_) return len;  // the body of a redirect being followed
    SetFinal(head_.Answer());
    probe_ = false;
  }
  if (spill_.size() - spillPos_ > kSpillLimit) {
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  size_t take = 0;
  if (direct_ != nullptr) {
    take = std::min(len, directCap_ - directLen_);
    std::memcpy(direct_ + directLen_, data, take);
    directLen_ += take;
  }
  if (take < len) {
    if (spill_.capacity() < kSpillCapacity) spill_.reserve(kSpillCapacity);
    spill_.insert(spill_.end(), data + take, data + len);
  }
  return len;
}

void Exchange::OnDone(CURLcode result) {
  done_ = true;
  result_ = result;
  if (!headersDone_ && probe_) {
    SetFinal(head_.Answer());
    probe_ = false;
  }
}

uint32_t Exchange::EndError() const {
  return refused_ != 0 ? refused_ : ErrnoOf(result_);
}

bool Exchange::Fail(uint32_t code) {
  fail_ = code;
  SetLastError(code);
  return false;
}

Clock::time_point Exchange::Limit(Clock::time_point now) {
  auto connecting = Clock::time_point::max();
  if (!connected_) {
    curl_off_t ready = 0;
    lib::curl_easy_getinfo(easy_.get(), CURLINFO_PRETRANSFER_TIME_T, &ready);
    if (ready > 0) {
      connected_ = true;
      if (!tcpUp_) lastActivity_ = now;
    } else {
      connecting = After(start_, limits_.connect);
      // The library tells of a connection only once a TLS handshake or a
      // proxy's tunnel on it is done too; the kernel tells at once.
      if (!tcpUp_) {
        if (!SocketTraffic(now).established) return connecting;
        tcpUp_ = true;
        lastActivity_ = now;
      }
    }
  }
  if (upload_ > 0) {
    curl_off_t sent = 0;
    lib::curl_easy_getinfo(easy_.get(), CURLINFO_SIZE_UPLOAD_T, &sent);
    if (sent != lastUpload_) {
      lastUpload_ = sent;
      lastActivity_ = now;
    }
    if (sent < upload_ && !headersDone_) return std::min(connecting, After(lastActivity_, limits_.send));
  }
  return std::min(connecting, After(lastActivity_, limits_.receive));
}

Exchange::Traffic Exchange::SocketTraffic(Clock::time_point now) const {
  Traffic t;
  fd_set readable, writable, other;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&other);
  int maxFd = -1;
  if (lib::curl_multi_fdset(multi_.get(), &readable, &writable, &other, &maxFd) != CURLM_OK) return t;
  std::optional<uint32_t> quiet;  // ms since the last byte, on the busiest socket
  for (int fd = 0; fd <= maxFd; ++fd) {
    if (!FD_ISSET(fd, &readable) && !FD_ISSET(fd, &writable)) continue;
    tcp_info info{};
    socklen_t len = sizeof info;
    // Skips what is no TCP socket (the resolver's pipe) and connects still under way.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || info.tcpi_state != TCP_ESTABLISHED)
      continue;
    t.established = true;
    const uint32_t ms = std::min(info.tcpi_last_data_recv, info.tcpi_last_data_sent);
    quiet = quiet ? std::min(*quiet, ms) : ms;
  }
  if (quiet) t.last = now - std::chrono::milliseconds(*quiet);
  return t;
}

Clock::time_point Exchange::Deadline(Clock::time_point now) {
  Clock::time_point limit = Limit(now);
  if (now < limit) return limit;
  // The callbacks see whole header lines and body pieces only; the kernel
  // knows when the last byte came or went, so a slow drip is no silence.
  if (const auto heard = SocketTraffic(now).last; heard && *heard > lastActivity_) {
    lastActivity_ = *heard;
    limit = Limit(now);
  }
  return limit;
}

template <class Ready>
bool Exchange::Pump(Ready ready) {
  KillSwitch* ks = CurrentKillSwitch();
  for (;;) {
    if (ks != nullptr && ks->Killed()) {
      fail_ = ECANCELED;
      throw ThreadKilled{};
    }
    if (owner_.IsClosed() || (ks != nullptr && ks->Interrupted())) return Fail(ECANCELED);
    int running = 0;
    if (lib::curl_multi_perform(multi_.get(), &running) != CURLM_OK) return Fail(EIO);
    int queued = 0;
    while (CURLMsg* m = lib::curl_multi_info_read(multi_.get(), &queued))
      if (m->msg == CURLMSG_DONE) OnDone(m->data.result);
    if (done_ || ready()) return true;
    const auto now = Clock::now();
    const auto deadline = Deadline(now);
    if (now >= deadline) return Fail(ETIMEDOUT);
    int waitMs = kMaxWaitMs;
    if (deadline != Clock::time_point::max()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
      waitMs = static_cast<int>(std::min<long long>(left, kMaxWaitMs));
    }
    curl_waitfd stops[2] = {{ks != nullptr ? ks->Fd() : -1, CURL_WAIT_POLLIN, 0},
                            {ks != nullptr ? ks->InterruptFd() : -1, CURL_WAIT_POLLIN, 0}};
    if (lib::curl_multi_poll(multi_.get(), ks != nullptr ? stops : nullptr, ks != nullptr ? 2u : 0u, waitMs,
                             nullptr) != CURLM_OK)
      return Fail(EIO);
  }
}

bool Exchange::WaitHeaders() {
  if (!attached_) return Fail(fail_ != 0 ? fail_ : EIO);
  return Pump([this] { return headersDone_; });
}

std::size_t Exchange::TakeSpill(char* buffer, std::size_t size) {
  const std::size_t n = std::min(size, spill_.size() - spillPos_);
  if (n == 0) return 0;
  std::memcpy(buffer, spill_.data() + spillPos_, n);
  spillPos_ += n;
  if (spillPos_ == spill_.size()) {
    spill_.clear();
    spillPos_ = 0;
  }
  return n;
}

bool Exchange::Read(char* buffer, std::size_t size, std::size_t& count) {
  count = 0;
  if (!headersDone_) return Fail(ENOTCONN);
  if (fail_ != 0) return Fail(fail_);
  if (size == 0) return true;
  // The block fills from what was held back, then from the transfer, run
  // until the block is full or the body has ended: the library hands over
  // what one arrival brought.
  std::size_t filled = TakeSpill(buffer, size);
  if (filled < size && paused_) {  // the caller caught up: let the held-back chunk in
    paused_ = false;
    lib::curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
    filled += TakeSpill(buffer + filled, size - filled);
  }
  if (filled < size && !done_) {
    direct_ = buffer + filled;
    directCap_ = size - filled;
    directLen_ = 0;
    bool ok = false;
    try {
      ok = Pump([this] { return directLen_ == directCap_ || paused_; });
    } catch (...) {
      direct_ = nullptr;
      throw;
    }
    direct_ = nullptr;
    filled += directLen_;
    // Closed or stopped: the caller is going, and the bytes with it. Any
    // other failure hands out what came before it first.
    if (!ok && (fail_ == ECANCELED || filled == 0)) return false;
  }
  count = filled;
  if (filled > 0 || result_ == CURLE_OK) return true;
  return Fail(EndError());
}

}  // namespace platform::http_detail
