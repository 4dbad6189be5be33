#pragma once
// The pump of one send: a thread of its own makes WinInet's blocking calls
// (HttpSendRequest, then InternetReadFile ahead of the caller into a bounded
// buffer), while the calling thread waits for it, for a close of the request
// or for its kill switch. A caller that gives up closes the WinInet request
// and goes; the pump ends by itself once its call returns, and owns
// everything it touches until then.
#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::http_detail {

struct Handle;

class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  // On success returns a running pump. On failure (no thread) returns nullptr.
  static std::shared_ptr<Exchange> Start();
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // HttpSendRequest on `request` (owned by the pump from now on: it closes
  // it; `parent` is kept open as long). On success returns true with the
  // answer's head in `rawHeaders` (HTTP_QUERY_RAW_HEADERS_CRLF). On failure
  // returns false with `error` set (an interface value). Throws ThreadKilled
  // when the caller is killed.
  bool Send(std::shared_ptr<void> parent, HINTERNET request, std::string headers, std::string body,
            const Handle& owner, std::string& rawHeaders, uint32_t& error);
  // Closes the request of the last Send and lets the pump wait for another.
  void Drop();
  // Starts reading the body of the last Send ahead of the caller; a body that
  // ends before `length` bytes is cut.
  void StartBody(std::optional<uint64_t> length);
  // After an interim head read from the body: `ahead` (body bytes read with
  // the real head) is handed out first, and the body ends `length` bytes
  // after the real head.
  void Reframe(std::string ahead, std::optional<uint64_t> length);
  // On success returns true with `count` bytes: `size` unless the body ended
  // or failed first (0 at its end). On failure returns false with `error`
  // set. Throws ThreadKilled as Send.
  // `fill` false: returns as soon as any bytes are there (a head read from the
  // body, whose length nobody knows yet).
  bool Read(char* buffer, std::size_t size, std::size_t& count, const Handle& owner, uint32_t& error,
            bool fill = true);

  // The time-outs of the sends and reads to come, in ms (0: none).
  // WinInet under Wine keeps none while it connects or shakes hands for
  // TLS, and tells a time-out in the body as a reset: the layer watches
  // those itself, from WinInet's status notifications.
  void SetLimits(uint32_t connectMs, uint32_t sendMs, uint32_t receiveMs);
  // WinInet's status callback (InternetSetStatusCallback) for requests
  // opened with an exchange as their context.
  static void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length);

  // Any thread: the request is closed now; waiting and later calls fail.
  void Abandon(uint32_t error) noexcept;
  // Any thread: a waiting caller looks at its reasons to stop again.
  void Wake() noexcept;

 private:
  Exchange() = default;
  void Loop();
  void PumpBody(std::unique_lock<std::mutex>& lock);
  // Waits until `ready` holds, the owner is closed or the caller stopped.
  // Returns 0 when ready, else the error to fail with. Throws ThreadKilled.
  template <class Ready>
  uint32_t Wait(std::unique_lock<std::mutex>& lock, const Handle& owner, Ready ready, bool sending);
  void CloseRequest() noexcept;  // with mu_ held
  // With mu_ held: the head of the send under way has grown beyond the limit.
  bool HeadTooLarge() const;

  using Clock = std::chrono::steady_clock;
  // The deadline of a send that is still connecting; max once the request goes out.
  Clock::time_point SendDeadline() const;
  // A call that failed after waiting a receive time-out failed by it.
  uint32_t Judged(uint32_t error, Clock::time_point began, bool sending) const;

  enum Phase { kConnecting, kConnected, kSending };
  std::atomic<int> phase_{kConnecting};
  std::atomic<int64_t> connectedAt_{0};  // ns of the steady clock
  Clock::time_point sendStart_;
  uint32_t connectMs_ = 0, sendMs_ = 0, receiveMs_ = 0;

  std::mutex mu_;  // guards everything below
  std::condition_variable toPump_;
  std::condition_variable toCaller_;
  HINTERNET request_ = nullptr;
  std::shared_ptr<void> parent_;  // the connection request_ was opened on
  bool sendAsked_ = false, sendDone_ = false, sendOk_ = false;
  uint32_t sendError_ = 0;
  std::string headers_, body_, raw_;
  bool reading_ = false;  // the pump reads the body
  std::optional<uint64_t> length_;
  uint64_t received_ = 0;
  std::vector<char> data_;   // read ahead, from dataPos_ on
  std::vector<char> chunk_;  // the pump's own: filled outside the lock
  std::size_t dataPos_ = 0;
  std::size_t wanted_ = 0;  // the block of the read that waits
  bool ended_ = false;      // the body is complete
  uint32_t failed_ = 0;     // the body or the exchange failed with this
  bool abandoned_ = false;  // closed by the caller's side
  bool inCall_ = false;     // the pump is inside a WinInet call on request_
  bool quit_ = false;       // the pump ends
};

}  // namespace platform::http_detail
