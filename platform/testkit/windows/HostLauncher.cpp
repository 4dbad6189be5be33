/*
 * Turns requests into single lines of JSON, sends each over a new loopback connection to the port
 * named in UPD_HOST_LAUNCHER and reads one answer line. Ask does the exchange; Ok reads the
 * answers to start and which, while WaitFor and Terminate look for "ended" themselves. A started
 * program is known here only by the number that Start returned. Paths go through HostPath first,
 * since the launcher works with Unix names.
 */
#include "HostLauncher.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "SystemHeaders.h"
#include "platform/ErrorCodes.h"
#include "platform/LastError.h"
#include "testkit/LoopbackSocket.h"

namespace testkit {

using namespace platform;

namespace {

std::string Json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + '"';
}

// A size above 1 means that something follows the bracket already, so a comma is due.
std::string Json(const std::vector<std::string>& list) {
  std::string out = "[";
  for (const std::string& s : list) out += (out.size() > 1 ? "," : "") + Json(s);
  return out + "]";
}

// Sends one request, returns the launcher's answer line ("" on failure, with
// the last error set).
std::string Ask(const std::string& request, std::chrono::milliseconds timeout) {
  const char* port = std::getenv("UPD_HOST_LAUNCHER");
  // atoi gives 0 for text that is no number, which counts as no launcher.
  if (port == nullptr || std::atoi(port) <= 0) {
    SetLastError(kErrorFileNotFound);
    return {};
  }
  auto c = LoopbackConnection::Connect(std::atoi(port), std::chrono::seconds(10));
  if (!c || !c->Send(request + "\n")) return {};
  std::string answer;
  while (answer.find('\n') == std::string::npos) {
    // The launcher may use up all of `timeout` before it answers; the ten seconds more let that
    // answer still arrive. Receive appends, so an answer in pieces is put together.
    const long n = c->Receive(answer, timeout + std::chrono::seconds(10));
    if (n <= 0) {
      // The end of the stream is no error to Receive, so the last error is set here; for -1 it is
      // set already.
      if (n == 0) SetLastError(kErrorConnectionReset);
      return {};
    }
  }
  return answer.substr(0, answer.find('\n'));
}

// "ok <text>" gives the text; "error <errno>" sets the last error.
bool Ok(const std::string& answer, std::string& rest) {
  if (answer.rfind("ok ", 0) == 0) {
    rest = answer.substr(3);
    return true;
  }
  // 2 is ENOENT. An empty answer matches neither prefix and leaves the error that Ask set.
  if (answer.rfind("error ", 0) == 0)
    SetLastError(std::atoi(answer.c_str() + 6) == 2 ? kErrorFileNotFound : kErrorInvalidArgument);
  return false;
}

}  // namespace

int host::Start(const std::vector<std::string>& argv, const ProcessOptions& options) {
  std::string env = "{";
  for (const auto& [k, v] : options.env) env += (env.size() > 1 ? "," : "") + Json(k) + ":" + Json(v);
  env += "}";
  auto path = [](const std::string& p) { return p.empty() || p == "/dev/null" ? p : HostPath(p); };
  std::string id;
  if (!Ok(Ask("{\"op\":\"start\",\"argv\":" + Json(argv) + ",\"cwd\":" + Json(path(options.workingDir)) +
                  ",\"stdout\":" + Json(path(options.stdoutPath)) +
                  ",\"stderr\":" + Json(path(options.stderrPath)) + ",\"env\":" + env + "}",
              std::chrono::seconds(0)),
          id))
    return -1;
  return std::atoi(id.c_str());
}

// Only the answer "running" gives false. A failed exchange counts as ended with status -1, so a
// caller that polls does not go on forever.
bool host::WaitFor(int id, std::chrono::milliseconds timeout, int& status) {
  const std::string answer = Ask(
      "{\"op\":\"wait\",\"id\":" + std::to_string(id) + ",\"ms\":" + std::to_string(timeout.count()) + "}",
      timeout);
  if (answer.rfind("ended ", 0) != 0) {
    if (answer == "running") return false;
    status = -1;  // the launcher is gone, and its children with it
    return true;
  }
  status = std::atoi(answer.c_str() + 6);
  return true;
}

// "ended 3" gives 3; any other answer, or none, gives -1.
int host::Terminate(int id, std::chrono::milliseconds grace) {
  const std::string answer = Ask("{\"op\":\"terminate\",\"id\":" + std::to_string(id) +
                                     ",\"grace_ms\":" + std::to_string(grace.count()) + "}",
                                 grace);
  return answer.rfind("ended ", 0) == 0 ? std::atoi(answer.c_str() + 6) : -1;
}

std::string FindHostProgram(const std::string& name) {
  if (name.rfind('/', 0) == 0) return name;
  std::string path;
  return Ok(Ask("{\"op\":\"which\",\"name\":" + Json(name) + "}", std::chrono::seconds(0)), path) ? path : "";
}

std::string HostPath(const std::string& path) {
  if (path.rfind('/', 0) == 0) return path;  // a host path already
  // Wine's own call: the Unix name of a Windows path.
  using UnixName = char*(__cdecl*)(const wchar_t*);
  // Looked up once per process. Outside Wine the function does not exist, and paths are returned
  // as they came.
  static const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return path;
  // With length -1 the count includes the closing zero: a path of 4 ASCII characters gives 5.
  const int n = ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), n);
  char* name = unixName(wide.c_str());
  if (name == nullptr) return path;
  // Copied first, because Wine's string is then given back to the process heap.
  std::string out = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  return out;
}

}  // namespace testkit
