// Fetches an address through an HTTP proxy that asks for a user name and a
// password, into memory, and writes the body to standard output.
//
//   PROXY_PASSWORD=... fetch-via-proxy URL PROXY_HOST PROXY_PORT PROXY_USER
//
// Ends with 0 when the whole body was written, with 1 when the transfer
// failed, with 2 on wrong usage.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/Application.h"
#include "winhttp/WinHTTP.h"

using platform::TObject;
using platform::TStream;

int main(int argc, char* argv[]) {
  const char* password = std::getenv("PROXY_PASSWORD");
  if (argc != 5 || password == nullptr) {
    std::fprintf(stderr, "usage: PROXY_PASSWORD=... fetch-via-proxy URL PROXY_HOST PROXY_PORT PROXY_USER\n");
    return 2;
  }
  const std::string user = argv[4];
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);  // the body's bytes as they are
#endif

  TWinHTTP http(nullptr);
  http.SetURL(argv[1]);
  http.Proxy()->AccessType = winhttp::atUseProxy;
  http.Proxy()->ProxyServer = argv[2];
  http.Proxy()->ProxyPort = std::atoi(argv[3]);
  http.Proxy()->ProxyBypass = "";  // the default, "127.0.0.1;", would go round the proxy for that host
  // The body comes into memory: one past 16 MiB ends the transfer (OnAnyError alone).
  http.SetMaxMemoryBody(16 << 20);

  // The proxy answers 407 until it is given credentials: give them once. A
  // proxy that asks again refused them, and its answer ends the transfer.
  int asked = 0;
  http.OnProxyAuthenticationRequest = [&](TObject*, std::string& ProxyUsername, std::string& ProxyPassword,
                                          bool& TryAgain) {
    std::fprintf(stderr, "the proxy asks for credentials\n");
    if (++asked > 1) return;
    ProxyUsername = user;
    ProxyPassword = password;
    TryAgain = true;
  };

  bool ended = false, written = false;
  http.OnDone = [&](TObject*, const std::string& ContentType, int FileSize, TStream* Stream) {
    // The stream is the component's and goes when the handler returns.
    char block[65536];
    for (int64_t n; (n = Stream->Read(block, sizeof block)) > 0;) std::fwrite(block, 1, n, stdout);
    std::fprintf(stderr, "%d bytes of %s\n", FileSize, ContentType.c_str());
    ended = written = true;
  };
  http.OnHTTPError = [](TObject*, int ErrorCode, TStream*) {
    std::fprintf(stderr, "the answer was %d\n", ErrorCode);
  };
  http.OnAnyError = [&](TObject*) {
    std::fprintf(stderr, "the transfer failed\n");
    ended = true;
  };

  if (!http.Read(false)) return 1;
  while (!ended) platform::App().HandleMessage();
  return written && std::fflush(stdout) == 0 ? 0 : 1;
}
