#pragma once
// A scripted HTTP server on 127.0.0.1 for tests: it plays one reply per
// request, exactly as scripted, and records the exact bytes of every request.
//
// Scripting a case:
//   ScriptedHttpServer server({HttpReply::Text(200, "hello")});     // replies in order
//   ScriptedHttpServer server([](const HttpRequestRecord& r) {      // or a handler
//     return r.target == "/a" ? HttpReply::Redirect(302, "/b") : HttpReply::Text(200, "b");
//   });
//   HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n")    // any status line and headers
//       .Then("01234").Then(std::chrono::milliseconds(50), "56789") // body in pieces, with delays
//       .EndWith(HttpReply::End::Reset);                            // drop with a reset, or Close, Stall,
//       Endless
//   BasicAuthHandler("realm", "user", "pw", inner), RangeHandler(content): ready-made scripts.
// The server starts in the constructor and stops in the destructor (every
// connection is cut, every thread joined). Replies past the end of a list get 500.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testkit {
class LoopbackListener;
class LoopbackConnection;
}  // namespace testkit

namespace testsupport {

// One request as it arrived.
struct HttpRequestRecord {
  std::string raw;  // the exact bytes: request line, headers, blank line, body
  std::string method;
  std::string target;                                        // as in the request line
  std::vector<std::pair<std::string, std::string>> headers;  // in order, values trimmed
  std::string body;
  int connection = 0;  // 1-based number of the TCP connection it came on

  // The first value of the header `name` (any case); empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // The N of "Range: bytes=N-"; nothing without such a line.
  std::optional<size_t> RangeStart() const;
};

// What the server sends for one request.
struct HttpReply {
  enum class End {
    KeepAlive,  // wait for the next request on the same connection
    Close,      // end the connection in order (FIN)
    Reset,      // end the connection with a reset (RST)
    Stall,      // send nothing more and hold the connection until the server stops
    Endless,    // send the body's last piece (or 64 KiB) again and again, until the
                // client goes or the server stops: an answer that never ends
  };
  struct Piece {
    std::chrono::microseconds delay{0};  // waited before the bytes go out
    std::string bytes;
  };

  std::string head;  // sent as is; empty sends no head at all
  std::vector<Piece> body;
  End end = End::KeepAlive;

  // A head from a status line and header lines (each ending CR LF); the blank
  // line that ends the head is added.
  static HttpReply Head(const std::string& statusAndHeaders);
  // A complete answer with Content-Length and an optional content type.
  static HttpReply Text(int status, const std::string& body, const std::string& extraHeaders = "");
  // A 206 of `body` from `from` to its end, with its Content-Range.
  static HttpReply RestOf(const std::string& body, size_t from, const std::string& extraHeaders = "");
  // A redirect to `location` with an empty body.
  static HttpReply Redirect(int status, const std::string& location);
  // Raw bytes and nothing else (no head added): for garbage answers.
  static HttpReply Raw(const std::string& bytes);

  HttpReply& Then(const std::string& bytes);
  HttpReply& Then(std::chrono::microseconds delay, const std::string& bytes);
  HttpReply& EndWith(End e);
};

using HttpHandler = std::function<HttpReply(const HttpRequestRecord&)>;

// The standard reason phrase of `status` ("OK", "Not Found", ...).
std::string ReasonPhrase(int status);

class ScriptedHttpServer {
 public:
  explicit ScriptedHttpServer(HttpHandler handler);
  explicit ScriptedHttpServer(std::vector<HttpReply> replies);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string Url(const std::string& path = "/") const;
  // The "host:port" text a client puts in its Host header.
  std::string HostPort() const;

  std::vector<HttpRequestRecord> Requests() const;
  // Waits until at least `n` requests have arrived; false on time-out.
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  int Connections() const;  // connections accepted so far

 private:
  void AcceptLoop();
  void Serve(testkit::LoopbackConnection* conn, int number);
  bool Pause(std::chrono::microseconds d);  // false when the server stops meanwhile
  HttpReply Next(const HttpRequestRecord& r);

  HttpHandler handler_;
  std::unique_ptr<testkit::LoopbackListener> listener_;
  int port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<HttpRequestRecord> requests_;
  std::vector<std::unique_ptr<testkit::LoopbackConnection>> conns_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// Answers 401 with `WWW-Authenticate: Basic realm="<realm>"` until a request
// carries the Basic credentials of `user` and `password`; then `inner` answers.
HttpHandler BasicAuthHandler(const std::string& realm, const std::string& user, const std::string& password,
                             HttpHandler inner);
// Serves `content` at every path: 200 without a Range header, 206 with
// Content-Range for "bytes=a-b" or "bytes=a-", 416 with "bytes */size" for a
// start at or beyond the end.
HttpHandler RangeHandler(const std::string& content);

// Base64 of `text` (for expected Authorization headers).
std::string Base64(const std::string& text);

}  // namespace testsupport
