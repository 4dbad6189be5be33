#pragma once
// One request's transfer on libcurl, pulled by the calling thread: an easy
// handle on a multi handle of its own, run only while the caller waits for
// headers or for its block to fill. The write callback always accepts: what
// the caller's block cannot take waits in a spill buffer, and the multi
// handle is run again only once that buffer cannot fill the block.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "CurlHandles.h"
#include "HttpAnswer.h"
#include "Imports.h"

namespace platform::http_detail {

struct Handle;

// What a block of answer headers is, judged by the request.
enum class BlockVerdict {
  Final,     // the answer for the caller
  Redirect,  // followed: its body is dropped and the transfer run to its end
  Probe,     // an authentication request that the library may answer itself:
             // final only if body bytes or the end come before another block
};

struct Limits {  // 0: no limit
  std::chrono::milliseconds connect{0};
  std::chrono::milliseconds send{0};
  std::chrono::milliseconds receive{0};
};

class Exchange {
 public:
  explicit Exchange(const Handle& owner);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  bool Ok() const { return easy_ && multi_; }
  CURL* Easy() const { return easy_.get(); }
  // Any thread: wakes a wait of the driving thread.
  void Wake() noexcept;

  // Ends a transfer in progress and forgets its answer; connections stay in
  // the session's cache when the transfer had ended.
  void Reset();
  // Starts the configured easy handle. On failure returns false with the last error set.
  bool Start(std::function<BlockVerdict(const Answer&)> verdict, curl_off_t uploadSize, Limits limits);
  // Runs until the final answer's headers are in or the transfer has ended.
  // On failure (time-out, close) returns false with the last error set;
  // throws ThreadKilled when the calling thread is killed.
  bool WaitHeaders();

  bool HeadersDone() const { return headersDone_; }
  CURLcode Result() const { return result_; }
  // The last error for an ended transfer: why a callback stopped it, else
  // what the library's result means.
  uint32_t EndError() const;
  const Answer& Final() const { return final_; }
  // Makes `a` the final answer of an ended transfer with no body.
  void SetFinal(Answer a);

  // Fills the caller's block with body bytes; see HttpRequest::Read.
  bool Read(char* buffer, std::size_t size, std::size_t& count);

 private:
  static size_t OnHeader(char* data, size_t size, size_t n, void* self) noexcept;
  static size_t OnBody(char* data, size_t size, size_t n, void* self) noexcept;
  size_t TakeHeader(std::string_view line);
  size_t TakeBody(const char* data, size_t len);
  template <class Ready>
  bool Pump(Ready ready);
  // When the running wait fails with a time-out: the connect limit while
  // connecting, then the send or receive limit after the last traffic.
  std::chrono::steady_clock::time_point Deadline(std::chrono::steady_clock::time_point now);
  std::chrono::steady_clock::time_point Limit(std::chrono::steady_clock::time_point now);
  // What the kernel knows of the transfer's TCP sockets: whether one is
  // connected, and when the last byte went either way on them. Sockets the
  // library does not wait on right now, or beyond select's range, are missed.
  struct Traffic {
    bool established = false;
    std::optional<std::chrono::steady_clock::time_point> last;
  };
  Traffic SocketTraffic(std::chrono::steady_clock::time_point now) const;
  void OnDone(CURLcode result);
  bool Fail(uint32_t code);
  std::size_t TakeSpill(char* buffer, std::size_t size);

  const Handle& owner_;
  CurlMulti multi_;
  CurlEasy easy_;  // after multi_: cleaned up first, once the destructor has taken it off
  bool attached_ = false;

  std::function<BlockVerdict(const Answer&)> verdict_;
  HeadReader head_;  // the block coming in; after it ended, that block
  Answer final_;
  bool headersDone_ = false;
  bool probe_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  uint32_t fail_ = 0;
  uint32_t refused_ = 0;  // a callback stopped the transfer for this reason

  Limits limits_;
  curl_off_t upload_ = 0;
  curl_off_t lastUpload_ = 0;
  bool tcpUp_ = false;      // the connection stands (a TLS handshake may still run)
  bool connected_ = false;  // ready for the request
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastActivity_;

  std::vector<char> spill_;
  std::size_t spillPos_ = 0;
  char* direct_ = nullptr;
  std::size_t directCap_ = 0;
  std::size_t directLen_ = 0;
  bool paused_ = false;
  bool discard_ = false;
};

}  // namespace platform::http_detail
