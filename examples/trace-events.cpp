// Fetches an address into memory and prints every event of the transfer as
// it comes, one line each with its figures: which events an answer brings
// (an error page's included), with every event's parameters written out.
//
//   trace-events URL
//
// Ends with 0 when the transfer succeeded, with 1 when it did not, with 2 on
// wrong usage.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/Application.h"
#include "winhttp/WinHTTP.h"

using platform::TObject;
using platform::TStream;

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trace-events URL\n");
    return 2;
  }
  TWinHTTP http(nullptr);
  http.SetURL(argv[1]);
  bool ended = false, succeeded = false;

  // On the worker: the request is open and not yet sent (a platform::HttpRequest*).
  http.OnBeforeSendRequest = [](TObject* /*Sender*/, void* hRequest) {
    std::printf("OnBeforeSendRequest %s\n", hRequest != nullptr ? "with its request" : "without a request");
  };
  // On the worker: kept for its shape, not raised for the request's own redirects.
  http.OnRedirected = [](TObject* /*Sender*/, const std::string& NewURL) {
    std::printf("OnRedirected %s\n", NewURL.c_str());
  };
  http.OnPasswordRequest = [](TObject* /*Sender*/, const std::string& Realm, bool& TryAgain) {
    std::printf("OnPasswordRequest realm '%s', not sent again\n", Realm.c_str());
    TryAgain = false;
  };
  http.OnProxyAuthenticationRequest = [](TObject* /*Sender*/, std::string& ProxyUsername,
                                         std::string& ProxyPassword, bool& TryAgain) {
    std::printf("OnProxyAuthenticationRequest user '%s', %s password, not sent again\n",
                ProxyUsername.c_str(), ProxyPassword.empty() ? "no" : "a");
    TryAgain = false;
  };
  // Once per answer, whatever its status, before its body.
  http.OnHeaderInfo = [](TObject* /*Sender*/, int ErrorCode, const std::string& RawHeadersCRLF,
                         const std::string& ContentType, const std::string& ContentLanguage,
                         const std::string& ContentEncoding, int ContentLength, const std::string& Location,
                         TDateTime Date, TDateTime LastModified, TDateTime Expires, const std::string& ETag,
                         bool& ContinueDownload) {
    std::printf(
        "OnHeaderInfo %d, %zu bytes of headers, type '%s', language '%s', encoding '%s', length %d, "
        "location '%s', dates %.5f %.5f %.5f, etag %s\n",
        ErrorCode, RawHeadersCRLF.size(), ContentType.c_str(), ContentLanguage.c_str(),
        ContentEncoding.c_str(), ContentLength, Location.c_str(), Date, LastModified, Expires, ETag.c_str());
    ContinueDownload = true;  // false: no body, OnDoneInterrupted
  };
  // After each block of the body, an error page's included.
  http.OnProgress = [](TObject* /*Sender*/, const std::string& ContentType, int DataSize, int BytesRead,
                       int ElapsedTime, int EstimatedTimeLeft, uint8_t PercentsDone, float TransferRate,
                       TStream* Stream) {
    std::printf("OnProgress '%s' %d of %d bytes, %d s, %d s left, %d%%, %.1f KiB/s, stream of %lld bytes\n",
                ContentType.c_str(), BytesRead, DataSize, ElapsedTime, EstimatedTimeLeft, PercentsDone,
                TransferRate, static_cast<long long>(Stream->Size()));
  };
  // The endings: OnDone, OnDoneInterrupted, OnAborted, or OnAnyError after the event that says why.
  http.OnDone = [&](TObject* /*Sender*/, const std::string& ContentType, int FileSize, TStream* Stream) {
    std::printf("OnDone '%s' %d bytes, the stream at %lld\n", ContentType.c_str(), FileSize,
                static_cast<long long>(Stream->Position()));
    ended = succeeded = true;
  };
  http.OnDoneInterrupted = [&](TObject* /*Sender*/) {
    std::printf("OnDoneInterrupted\n");
    ended = true;
  };
  http.OnConnLost = [](TObject* /*Sender*/, const std::string& ContentType, int FileSize, int BytesRead,
                       TStream* Stream) {
    std::printf("OnConnLost '%s' %d of %d bytes, %s\n", ContentType.c_str(), BytesRead, FileSize,
                Stream != nullptr ? "with its stream" : "without a stream");
  };
  http.OnHTTPError = [](TObject* /*Sender*/, int ErrorCode, TStream* Stream) {
    std::printf("OnHTTPError %d, an error page of %lld bytes\n", ErrorCode,
                static_cast<long long>(Stream->Size()));
  };
  http.OnHostUnreachable = [](TObject* /*Sender*/) { std::printf("OnHostUnreachable\n"); };
  http.OnAnyError = [&](TObject* /*Sender*/) {
    std::printf("OnAnyError\n");
    ended = true;
  };
  http.OnOutputFileError = [](TObject* /*Sender*/) { std::printf("OnOutputFileError\n"); };
  http.OnAborted = [&](TObject* /*Sender*/) {
    std::printf("OnAborted\n");
    ended = true;
  };
  // In the thread that waits inside Read(true), with WaitTimeout set.
  http.OnWaitTimeoutExpired = [](TObject* /*Sender*/, bool& TerminateThread) {
    std::printf("OnWaitTimeoutExpired, the transfer ends\n");
    TerminateThread = true;
  };

  if (!http.Read(false)) return 1;
  while (!ended) platform::App().HandleMessage();
  std::fflush(stdout);
  return succeeded ? 0 : 1;
}
