/*
 * Serves HTTP on a loopback port with replies that a handler chooses, down to the bytes, the
 * pauses and the way the connection ends. One thread accepts, and each connection gets a worker
 * that reads a request, records it, asks the handler and sends the reply in pieces. mu_ guards the
 * records, the connections and the stop flag; cv_ signals new requests and the stop. Handlers run
 * outside that lock and may run on several workers at once, so one with state needs its own lock.
 */
#include "tests/support/ScriptedHttpServer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "testkit/LoopbackSocket.h"

namespace testsupport {

namespace {

// Header names compare without regard to case. The casts matter because tolower is undefined for
// negative char values.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Parses the head (up to and without the blank line) into `r`.
void ParseHead(const std::string& head, HttpRequestRecord& r) {
  size_t pos = 0;
  bool first = true;
  while (pos < head.size()) {
    size_t eol = head.find("\r\n", pos);
    if (eol == std::string::npos) eol = head.size();
    std::string line = head.substr(pos, eol - pos);
    pos = eol + 2;
    if (first) {
      first = false;
      size_t sp1 = line.find(' ');
      // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4,
      // "/a". Without a second space the target is the rest of the line.
      size_t sp2 = line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
      r.method = line.substr(0, sp1);
      if (sp1 != std::string::npos)
        r.target = line.substr(sp1 + 1, sp2 == std::string::npos ? sp2 : sp2 - sp1 - 1);
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Order and repeated headers are kept as received; Header() returns the first match.
    r.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
  }
}

// Used for both accepting and receiving. An accept that brings no connection is simply repeated,
// while a receive that brings no data ends that connection's worker.
constexpr auto kIdle = std::chrono::seconds(60);

}  // namespace

// An absent header and an empty one both give an empty string; HasHeader() tells them apart.
std::string HttpRequestRecord::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (SameName(k, name)) return v;
  return {};
}

bool HttpRequestRecord::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return SameName(h.first, name); });
}

// Gives the first number only: "bytes=500-999" yields 500. A missing header or another unit yields
// nullopt.
std::optional<size_t> HttpRequestRecord::RangeStart() const {
  const std::string range = Header("Range");
  if (range.rfind("bytes=", 0) != 0) return std::nullopt;
  return static_cast<size_t>(std::strtoull(range.c_str() + 6, nullptr, 10));
}

std::string ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 407:
      return "Proxy Authentication Required";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Adds the blank line that ends the head, so the text passed in has to end its own last line with
// CRLF.
HttpReply HttpReply::Head(const std::string& statusAndHeaders) {
  HttpReply r;
  r.head = statusAndHeaders + "\r\n";
  return r;
}

// Each line in `extraHeaders` has to bring its CRLF. Content-Length is computed from the body, so
// a reply that lies about its length has to be built with Head() or Raw().
HttpReply HttpReply::Text(int status, const std::string& body, const std::string& extraHeaders) {
  HttpReply r = Head("HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n" +
                     extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n");
  if (!body.empty()) r.body.push_back({std::chrono::milliseconds(0), body});
  return r;
}

// For a body of 10 bytes and `from` 4 this sends 6 bytes with "bytes 4-9/10". A `from` beyond the
// size makes substr throw.
HttpReply HttpReply::RestOf(const std::string& body, size_t from, const std::string& extraHeaders) {
  return Text(206, body.substr(from),
              extraHeaders + "Content-Range: bytes " + std::to_string(from) + "-" +
                  std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) + "\r\n");
}

HttpReply HttpReply::Redirect(int status, const std::string& location) {
  return Text(status, "", "Location: " + location + "\r\n");
}

// The head stays empty, and Serve then sends nothing ahead of these bytes, so they can be
// something other than HTTP.
HttpReply HttpReply::Raw(const std::string& bytes) {
  HttpReply r;
  r.body.push_back({std::chrono::milliseconds(0), bytes});
  return r;
}

HttpReply& HttpReply::Then(const std::string& bytes) {
  return Then(std::chrono::milliseconds(0), bytes);
}

// The delay comes before this piece, counted from the end of the previous send. Returning the
// reply lets calls be chained.
HttpReply& HttpReply::Then(std::chrono::microseconds delay, const std::string& bytes) {
  body.push_back({delay, bytes});
  return *this;
}

HttpReply& HttpReply::EndWith(End e) {
  end = e;
  return *this;
}

ScriptedHttpServer::ScriptedHttpServer(std::vector<HttpReply> replies) {
  struct Queue {
    std::mutex mu;
    std::vector<HttpReply> replies;
    size_t next = 0;
  };
  // A std::function has to be copyable and a mutex is not, so the queue is shared by pointer. All
  // connections draw from the one queue, in the order in which their requests get to it.
  auto q = std::make_shared<Queue>();
  q->replies = std::move(replies);
  handler_ = [q](const HttpRequestRecord&) {
    std::lock_guard<std::mutex> lock(q->mu);
    if (q->next < q->replies.size()) return q->replies[q->next++];
    return HttpReply::Text(500, "no more replies scripted");
  };
  listener_ = testkit::LoopbackListener::Open();
  if (listener_) port_ = listener_->Port();
  // Started last, since the thread uses the handler and the listener at once. If no listener could
  // be opened, the thread ends immediately and the destructor can still join it.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedHttpServer::ScriptedHttpServer(HttpHandler handler) : handler_(std::move(handler)) {
  listener_ = testkit::LoopbackListener::Open();
  if (listener_) port_ = listener_->Port();
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  {
    // The flag is set under the lock so that a waiter cannot check it and then miss the
    // notification. The interrupts wake the threads blocked in accept, receive or send.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    if (listener_) listener_->Interrupt();
    for (auto& c : conns_) c->Interrupt();
  }
  cv_.notify_all();
  // The acceptor is joined first because it adds to workers_; only after that is the list final.
  acceptor_.join();
  for (auto& t : workers_) t.join();
}

std::string ScriptedHttpServer::Url(const std::string& path) const {
  return "http://" + HostPort() + path;
}

std::string ScriptedHttpServer::HostPort() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::vector<HttpRequestRecord> ScriptedHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

// False on timeout. A request counts once it has been read completely, which is before its reply
// goes out.
bool ScriptedHttpServer::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

int ScriptedHttpServer::Connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Connections stay in the list after they end, so this is the number accepted so far, not the
  // number open.
  return static_cast<int>(conns_.size());
}

void ScriptedHttpServer::AcceptLoop() {
  if (!listener_) return;
  for (;;) {
    auto c = listener_->Accept(kIdle);
    // Held until the worker has been added. Either the destructor finds the connection in conns_
    // and interrupts it, or this loop sees the stop and drops it; no worker is left blocked.
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    if (!c) continue;
    conns_.push_back(std::move(c));
    testkit::LoopbackConnection* conn = conns_.back().get();
    const int number = static_cast<int>(conns_.size());
    workers_.emplace_back([this, conn, number] { Serve(conn, number); });
  }
}

// Sleeps for the given time unless the server stops. New requests signal cv_ too, but the
// predicate sends the wait back to sleep. False tells the caller to give up.
bool ScriptedHttpServer::Pause(std::chrono::microseconds d) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, d, [&] { return stopping_; });
  return !stopping_;
}

HttpReply ScriptedHttpServer::Next(const HttpRequestRecord& r) {
  return handler_(r);
}

void ScriptedHttpServer::Serve(testkit::LoopbackConnection* conn, int number) {
  // Lives as long as the connection: bytes that arrive after one request are the start of the next
  // and must not be lost.
  std::string buf;
  for (;;) {
    size_t headEnd;
    while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
      if (conn->Receive(buf, kIdle) <= 0) return;
    }
    HttpRequestRecord r;
    r.connection = number;
    ParseHead(buf.substr(0, headEnd), r);
    const size_t bodyStart = headEnd + 4;
    const std::string len = r.Header("Content-Length");
    const size_t bodyLen = len.empty() ? 0 : std::strtoull(len.c_str(), nullptr, 10);
    // The interim answer goes out only while part of the body is still missing. A client that
    // waits for it would otherwise never send the body, and the loop below would wait in vain.
    if (SameName(r.Header("Expect"), "100-continue") && buf.size() < bodyStart + bodyLen &&
        !conn->Send("HTTP/1.1 100 Continue\r\n\r\n"))
      return;
    while (buf.size() < bodyStart + bodyLen) {
      if (conn->Receive(buf, kIdle) <= 0) return;
    }
    r.raw = buf.substr(0, bodyStart + bodyLen);
    r.body = buf.substr(bodyStart, bodyLen);
    buf.erase(0, bodyStart + bodyLen);
    {
      // Recorded before the handler runs, so a test can wait for a request whose reply is delayed
      // or never completed.
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(r);
    }
    cv_.notify_all();

    const HttpReply reply = Next(r);
    if (!reply.head.empty() && !conn->Send(reply.head)) return;
    for (const auto& piece : reply.body) {
      if (piece.delay.count() > 0 && !Pause(piece.delay)) return;
      if (!conn->Send(piece.bytes)) return;
    }
    switch (reply.end) {
      case HttpReply::End::KeepAlive:
        // Leaves the switch only; the outer loop then reads the next request on the same
        // connection.
        break;
      case HttpReply::End::Close:
        // Ends the sending side, which the client sees as the end of the data. The connection
        // object itself stays in conns_ until the server goes.
        conn->ShutdownWrite();
        return;
      case HttpReply::End::Reset:
        conn->Reset();
        return;
      case HttpReply::End::Stall: {
        std::unique_lock<std::mutex> lock(mu_);
        // Keeps the connection open and silent, so the client sees neither data nor an end until
        // the server stops.
        cv_.wait(lock, [&] { return stopping_; });
        return;
      }
      case HttpReply::End::Endless: {
        // Send fails once the client has gone, and at once when the server stops.
        const std::string again = reply.body.empty() ? std::string(64 << 10, 'e') : reply.body.back().bytes;
        // A client that keeps reading (WinInet under Wine after a close) would
        // never make the send fail: the stop is looked at between pieces too.
        while (conn->Send(again)) {
          std::lock_guard<std::mutex> lock(mu_);
          if (stopping_) break;
        }
        return;
      }
    }
  }
}

std::string Base64(const std::string& text) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    // Three bytes make 24 bits, cut into four groups of 6. "Man" is 0x4D616E, which gives 19, 22,
    // 5 and 46, so "TWFu". The casts keep bytes from 0x80 up from being sign-extended into the
    // other groups.
    unsigned v = (static_cast<unsigned char>(text[i]) << 16) |
                 (static_cast<unsigned char>(text[i + 1]) << 8) | static_cast<unsigned char>(text[i + 2]);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  // One byte left gives two characters and two signs of padding: "M" becomes "TQ==". Two bytes
  // left give three and one: "Ma" becomes "TWE=". When nothing is left, neither branch runs.
  if (i + 1 == text.size()) {
    unsigned v = static_cast<unsigned char>(text[i]) << 16;
    out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == text.size()) {
    unsigned v = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

HttpHandler BasicAuthHandler(const std::string& realm, const std::string& user, const std::string& password,
                             HttpHandler inner) {
  const std::string expected = "Basic " + Base64(user + ":" + password);
  // Captures by value, since the handler outlives the arguments. The header has to match exactly,
  // including the case of "Basic"; anything else gets a 401 with the realm, and `inner` never sees
  // the request.
  return [=](const HttpRequestRecord& r) {
    if (r.Header("Authorization") == expected) return inner(r);
    return HttpReply::Text(401, "denied", "WWW-Authenticate: Basic realm=\"" + realm + "\"\r\n");
  };
}

HttpHandler RangeHandler(const std::string& content) {
  return [content](const HttpRequestRecord& r) {
    const std::string range = r.Header("Range");
    const std::string size = std::to_string(content.size());
    if (range.rfind("bytes=", 0) != 0) return HttpReply::Text(200, content);
    const size_t dash = range.find('-');
    const unsigned long long start = std::strtoull(range.c_str() + 6, nullptr, 10);
    // The last byte is inclusive and is capped at the end of the content. With 10 bytes,
    // "bytes=4-" and "bytes=4-99" both give 4 to 9, 6 bytes.
    unsigned long long end = content.empty() ? 0 : content.size() - 1;
    if (dash != std::string::npos && dash + 1 < range.size())
      end = std::min<unsigned long long>(end, std::strtoull(range.c_str() + dash + 1, nullptr, 10));
    if (start >= content.size() || start > end)
      return HttpReply::Text(416, "", "Content-Range: bytes */" + size + "\r\n");
    return HttpReply::Text(
        206, content.substr(start, end - start + 1),
        "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + size + "\r\n");
  };
}

}  // namespace testsupport
