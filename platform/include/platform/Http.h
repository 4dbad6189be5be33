#pragma once
// HTTP client in place of the Windows HTTP client library (WinInet), used
// synchronously and driven step by step by the calling thread: a session
// (InternetOpen), a connection under it (InternetConnect), a request under
// that (HttpOpenRequest), then AddHeaders, Send, Query and Read on the request.
//
// Threads. One thread at a time drives a request (AddHeaders, Send, Query,
// Read). Close() and SetOption() may come from any thread. Close() on a handle
// wakes a Send or Read blocked on it or on a handle under it, which then fails
// with kErrorCancelled. What stands behind a handle lives until no call uses it: a
// blocked Send or Read keeps it, so the owner object may be closed and
// destroyed by another thread once that call is under way (destroying it
// closes it), just not while the call is being entered.
// Kill. Send and Read poll the calling thread's KillSwitch; once it is thrown
// they throw ThreadKilled promptly, and the request fails from then on.
//
// Errors. Calls that fail set the last error (LastError.h) to one of the
// named codes of ErrorCodes.h:
//   kErrorConnectionRefused  nothing accepts connections on the server's (or
//                 proxy's) port
//   kErrorHostUnreachable    the host or proxy name does not resolve, or no route
//   kErrorTimedOut           a connect, send or receive time-out passed without
//                 progress
//   kErrorConnectionReset    the connection was reset or ended before the answer
//                 or the announced body was complete
//   kErrorBadAnswer          the answer is not valid HTTP (garbage status line,
//                 broken headers or chunks, Content-Length values that differ),
//                 or the TLS handshake failed
//   kErrorCertificateRejected  the server's certificate was refused (unknown
//                 authority, wrong host name, out of date, a chain that cannot be
//                 completed, below the TLS floor) and no flag relaxes it
//   kErrorOffline            the session was opened offline
//   kErrorCancelled          the handle, or one above it, was closed during the call
//   kErrorBadHandle          the call came after the handle, or one above it, was closed
//   kErrorNotConnected       Query or Read before a successful Send
//   kErrorNoHeader           Query: the header is absent
//   kErrorBufferTooSmall     Query: the value with its terminating NUL does not fit
//   kErrorInvalidArgument    bad argument (malformed header line, option of the wrong kind)
//   kErrorTooManyRedirects   more than 30 redirects
//   kErrorOutOfMemory, kErrorIo  out of memory, any other failure of the library
//   kErrorLibraryMissing (Linux)  Open: libcurl or OpenSSL 3 cannot be loaded
//                 (they are opened on first use, not at start-up)
//
// Windows: WinInet itself, driven by the layer. Redirects, cookies (one store
// per session) and credentials (to the server that asked only) are the
// layer's, as on Linux. What WinInet decides there: the order of the header
// lines it writes (Host, User-Agent, Content-Length, "Connection:
// Keep-Alive"), the reuse of connections (one pool for the process, whatever
// kKeepConnection says; a request that relaxes a certificate check goes with
// "Connection: close" and without INTERNET_FLAG_KEEP_CONNECTION, so it takes
// no pooled connection and leaves none), an answer without a status line
// taken for HTTP/0.9, and TLS verified against the system's store (Windows'
// root certificates).
// A request body of 4 GiB or more fails Send with kErrorInvalidArgument there
// (WinInet takes its length in 32 bits); answers of any length are read
// whole on both systems (their Content-Length is taken in 64 bits).
//
// TLS is verified against the system's CA store, or against the PEM bundle
// named by the environment variable CURL_CA_BUNDLE (as the curl tool reads
// it; empty: the system's store) when a session is opened. The same floor on
// both systems (the strength of OpenSSL's security level 2): TLS 1.2 or
// later; every key of the server's chain RSA of at least 2048 bits or EC of
// at least 224; no SHA-1 (or weaker) signature on a certificate below the
// root. A chain below it fails Send with kErrorCertificateRejected, a server
// of an older protocol with kErrorBadAnswer (its handshake fails); no flag
// relaxes the floor. The relaxations: kIgnoreCertCnInvalid (or the security
// option's kHttpSecurityIgnoreCertCnInvalid) a certificate for another name,
// kIgnoreCertDateInvalid (kHttpSecurityIgnoreCertDateInvalid) one out of
// date, kHttpSecurityIgnoreUnknownCa a chain complete up to a root that
// nobody trusts (a self-signed certificate included); a chain that cannot be
// completed up to a root (an intermediate the server did not send) is
// refused whatever is relaxed. A connection whose check was relaxed never
// serves a strict request. Protocols,
// redirects included, are limited to http and https; a redirect elsewhere
// (file:, ...) is not followed but answered to the caller as the redirect
// response itself. Requests ask for no content encoding, so a body arrives as
// the server stored it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HttpTypes.h"

namespace platform {

namespace http_detail {
struct Handle;
struct SessionImpl;
struct ConnectionImpl;
struct RequestImpl;
}  // namespace http_detail

// Called on the thread inside Send, for handles opened with a non-zero
// context (InternetSetStatusCallback). `info` for Redirect is the new address
// (the Windows form passes it NUL-terminated with the NUL in its length).
using HttpStatusCallback = std::function<void(uintptr_t context, HttpStatus status, std::string_view info)>;

// What the three handles share: options and closing. An empty handle (default
// constructed, or a failed open) fails every call with kErrorBadHandle.
class HttpHandle {
 public:
  HttpHandle() = default;
  HttpHandle(HttpHandle&&) noexcept = default;
  HttpHandle& operator=(HttpHandle&&) noexcept;
  HttpHandle(const HttpHandle&) = delete;
  HttpHandle& operator=(const HttpHandle&) = delete;
  ~HttpHandle();  // closes

  explicit operator bool() const noexcept { return handle_ != nullptr; }

  // InternetSetOption. On success returns true; the value applies to the next
  // Send. On failure (empty or closed handle, an option of the other kind)
  // returns false with the last error set.
  bool SetOption(HttpOption option, uint32_t value);
  bool SetOption(HttpOption option, std::string_view text);

  // InternetCloseHandle. Any thread; idempotent. Wakes blocked calls on this
  // handle and on the handles under it; those fail from now on.
  void Close() noexcept;

 protected:
  explicit HttpHandle(std::shared_ptr<http_detail::Handle> h) : handle_(std::move(h)) {}
  std::shared_ptr<http_detail::Handle> handle_;
};

struct HttpSessionParams {
  std::string agent;  // User-Agent text; empty sends none
  HttpAccess access = HttpAccess::Preconfig;
  std::string proxy;   // Proxy only: "host:port"
  std::string bypass;  // Proxy only: hosts reached directly, separated by ";" or blanks;
                       // "*" and "?" wildcards, "<local>" for names without a dot
  uint32_t flags = 0;  // kHttpSessionOffline
};

class HttpConnection;

class HttpSession : public HttpHandle {
 public:
  HttpSession() = default;
  // InternetOpen. On success returns an open session, which keeps its own
  // connection cache and cookie store for all requests under it. On failure
  // returns an empty session with the last error set. Nothing goes to the
  // network here.
  static HttpSession Open(const HttpSessionParams& params);

  // InternetSetStatusCallback: replaces the callback (empty: none).
  void SetStatusCallback(HttpStatusCallback callback);

  // InternetConnect for the HTTP service. On success returns a connection
  // object; nothing goes to the network until a request is sent. `user` and
  // `password` answer a server's authentication request (they are sent only
  // to this host and only after it asks). On failure (empty or closed
  // session, empty host) returns an empty connection with the last error set.
  HttpConnection Connect(const std::string& host, uint16_t port, const std::string& user,
                         const std::string& password, uintptr_t context);

 private:
  friend class HttpConnection;
  explicit HttpSession(std::shared_ptr<http_detail::Handle> h) : HttpHandle(std::move(h)) {}
};

struct HttpRequestParams {
  std::string verb = "GET";  // "GET", "POST", "HEAD" or any other token
  // Path and query as the address writes them, without a fragment. They go
  // out as written; what may not stand raw in a request target (blanks,
  // control and 8-bit bytes, "#", a "%" that begins no escape) is escaped.
  std::string object = "/";
  std::string referrer;                  // empty sends none
  std::vector<std::string> acceptTypes;  // joined with ", " into the Accept header; none sends none
  uint32_t flags = 0;                    // HttpOpen bits
  uintptr_t context = 0;                 // non-zero: status notifications for this request
};

class HttpRequest;

class HttpConnection : public HttpHandle {
 public:
  HttpConnection() = default;
  // HttpOpenRequest. On success returns a request ready for headers and Send.
  // On failure (empty or closed connection, empty verb) returns an empty
  // request with the last error set.
  HttpRequest OpenRequest(const HttpRequestParams& params);

 private:
  friend class HttpSession;
  explicit HttpConnection(std::shared_ptr<http_detail::Handle> h) : HttpHandle(std::move(h)) {}
};

enum class HttpHeaderMode {
  Add,      // HTTP_ADDREQ_FLAG_ADD: each line is added, beside lines of the same name
  Replace,  // HTTP_ADDREQ_FLAG_REPLACE: each line replaces the request's lines of the same
            // name (or is added when there is none); an empty value removes them
};

class HttpRequest : public HttpHandle {
 public:
  HttpRequest() = default;

  // HttpAddRequestHeaders. `block` holds "Name: value" lines separated by
  // CR LF (or LF); empty lines are skipped. On success returns true and the
  // lines go with every later Send. On failure (a line without a name and a
  // colon, empty or closed handle) returns false, adds nothing and sets the
  // last error.
  bool AddHeaders(std::string_view block, HttpHeaderMode mode);

  // HttpSendRequest. Sends the request with `extraHeaders` (header lines, for
  // this send only) and `body`, follows redirects unless told not to, and
  // answers a server's or proxy's authentication request once when
  // credentials are known. A second Send on the same request drops the
  // previous answer and sends again (after a 401, with the Username and
  // Password options set: the credentials go with the request at once).
  // On success (the status line and all headers of the final answer have
  // arrived) returns true; part of the body, or all of it, may already be
  // buffered. On failure (refused, reset, time-out, bad TLS, proxy failure,
  // garbage answer, offline session) returns false with the last error set.
  // A proxy that refuses a tunnel for https with an error status is answered
  // as that status with no headers.
  bool Send(std::string_view extraHeaders = {}, std::string_view body = {});

  // HttpQueryInfo. On success returns the value as text (without NUL) when it
  // fits into a buffer of `bufferSize` bytes together with its terminating
  // NUL; for repeated headers the first one. On failure returns nothing with
  // the last error set: kErrorNoHeader (absent), kErrorBufferTooSmall (too
  // long), kErrorNotConnected (no answer yet).
  std::optional<std::string> Query(HttpInfo level, std::size_t bufferSize = 4096) const;

  // InternetReadFile. Fills the block: blocks until `size` bytes are in
  // `buffer`, however the body arrives, and returns true with `count` equal
  // to `size`. Less only at the body's end: true with the last bytes, then
  // true with `count` 0 once it is complete; or when it fails after some
  // bytes came: true with those, and the next Read fails. So the blocks a
  // caller reads are all full but the last. On failure (the connection ended
  // before the announced length or the last chunk, time-out, close, no
  // answer yet) returns false with `count` 0 and the last error set; every
  // later Read fails the same way. A close of the handle (or of one above
  // it) or a polite stop of the calling thread fails a Read under way at
  // once with kErrorCancelled, and the bytes it held are dropped; a kill
  // throws ThreadKilled at once. The receive time-out counts from the last
  // byte that came, not from the start of the Read. Windows: a block of
  // 256 KiB or more is asked of WinInet whole, and a failure inside it loses
  // what came of it (the Read fails with none of them).
  bool Read(void* buffer, std::size_t size, std::size_t& count);

  // The open flags the request was opened with (HttpOpen bits); 0 for an
  // empty request.
  uint32_t OpenFlags() const;

 private:
  friend class HttpConnection;
  explicit HttpRequest(std::shared_ptr<http_detail::Handle> h) : HttpHandle(std::move(h)) {}
  http_detail::RequestImpl* Impl() const;
};

// InternetQueryOption(INTERNET_OPTION_CONNECTED_STATE): Linux has no offline
// mode chosen by the user, so always kHttpStateConnected.
uint32_t HttpConnectedState() noexcept;
// InternetGoOnline: nothing to do; returns true.
bool HttpGoOnline(const std::string& url) noexcept;

}  // namespace platform
