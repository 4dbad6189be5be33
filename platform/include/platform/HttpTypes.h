#pragma once
// Numbers and flags of the HTTP client (Http.h), with the values of the
// Windows HTTP client library they stand for, so callers keep their tables.
#include <cstdint>

namespace platform {

// How a session reaches servers (the open type of InternetOpen).
enum class HttpAccess : uint32_t {
  Preconfig = 0,  // the system's configuration: http_proxy, https_proxy, no_proxy of the environment
  Direct = 1,     // no proxy
  Proxy = 3,      // the named proxy "host:port", with the bypass list
};

// Session flags.
inline constexpr uint32_t kHttpSessionOffline =
    0x01000000;  // every send fails (there is no cache to answer from)

// Request open flags. Linux has no local cache: the cache flags that only
// steer a cache (hyperlink, resynchronize, no-cache-write, need-file,
// cache-if-net-fail) are accepted and have no effect there; on Windows they
// go to WinInet and steer its cache. On both, reload and pragma-no-cache send
// "Pragma: no-cache" and "Cache-Control: no-cache" so that proxies and
// servers do not answer from their caches either.
struct HttpOpen {
  static constexpr uint32_t kReload = 0x80000000;
  static constexpr uint32_t kHyperlink = 0x00000400;      // no effect
  static constexpr uint32_t kResynchronize = 0x00000800;  // no effect
  static constexpr uint32_t kPragmaNoCache = 0x00000100;
  static constexpr uint32_t kNoCacheWrite = 0x04000000;         // no effect
  static constexpr uint32_t kNeedFile = 0x00000010;             // no effect
  static constexpr uint32_t kCacheIfNetFail = 0x00010000;       // no effect
  static constexpr uint32_t kSecure = 0x00800000;               // https instead of http
  static constexpr uint32_t kIgnoreCertCnInvalid = 0x00001000;  // accept a certificate for another host name
  static constexpr uint32_t kIgnoreCertDateInvalid =
      0x00002000;  // accept an expired or not yet valid certificate
  static constexpr uint32_t kIgnoreRedirectToHttp = 0x00008000;   // follow a redirect from https to http
  static constexpr uint32_t kIgnoreRedirectToHttps = 0x00004000;  // follow a redirect from http to https
  static constexpr uint32_t kKeepConnection =
      0x00400000;  // reuse connections of the session; without it each send connects anew
  static constexpr uint32_t kNoAuth = 0x00040000;          // send no credentials at all
  static constexpr uint32_t kNoAutoRedirect = 0x00200000;  // hand redirects to the caller
  static constexpr uint32_t kNoCookies = 0x00080000;       // neither send nor store cookies
};

// Values of HttpOption::SecurityFlags.
inline constexpr uint32_t kHttpSecurityIgnoreUnknownCa = 0x00000100;
inline constexpr uint32_t kHttpSecurityIgnoreCertCnInvalid = 0x00001000;
inline constexpr uint32_t kHttpSecurityIgnoreCertDateInvalid = 0x00002000;

// Options (InternetSetOption numbers). Numbers take the integer form of
// SetOption, texts the text form. Set on a session or connection they are the
// defaults of the requests under it; a request's own value wins.
enum class HttpOption : uint32_t {
  ConnectTimeout = 2,  // ms up to a connection ready for the request (a TLS handshake or a proxy's
                       // tunnel included); 0 or 0xFFFFFFFF: no limit; unset: 60 s
  SendTimeout = 5,     // ms without upload progress; same rules; unset: 60 s
  ReceiveTimeout = 6,  // ms of silence, no byte going either way, once the connection stands (in a TLS
                       // handshake too); same rules; unset: 60 s
  Username = 28,       // text: server user name (replaces the connection's)
  Password = 29,       // text: server password
  SecurityFlags = 31,  // kHttpSecurity* bits
  ProxyUsername = 43,  // text
  ProxyPassword = 44,  // text
};

// Header queries (HttpQueryInfo levels); every value is given as text.
enum class HttpInfo : uint32_t {
  ContentType = 1,
  ContentLength = 5,
  ContentLanguage = 6,
  Date = 9,
  Expires = 10,
  LastModified = 11,
  StatusCode = 19,
  RawHeadersCrlf = 22,  // status line and every header, each ending CR LF, then an empty line
  ContentEncoding = 29,
  Location = 33,
  WwwAuthenticate = 40,
  ContentRange = 53,
  ETag = 54,
};

// Status notifications given to a session's callback.
enum class HttpStatus : uint32_t {
  Redirect = 110,  // information: the new absolute address
};

// HttpConnectedState() bits (INTERNET_STATE_*).
inline constexpr uint32_t kHttpStateConnected = 0x1;
inline constexpr uint32_t kHttpStateDisconnectedByUser = 0x10;

}  // namespace platform
