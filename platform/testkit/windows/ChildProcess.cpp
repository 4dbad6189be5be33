#include "testkit/ChildProcess.h"

#include <cstdlib>
#include <thread>

#include "HostLauncher.h"
#include "SystemHeaders.h"
#include "platform/ErrorCodes.h"
#include "platform/LastError.h"
#include "platform/Process.h"

namespace testkit {

using namespace platform;

namespace {

// One argument as the C runtime's command-line parser reads it back:
// quoted when it holds blanks or quotes, backslashes doubled before a quote.
std::string Quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, '\\');
  out.push_back('"');
  return out;
}

// The path of a child's standard stream: the POSIX null device is NUL here.
std::string StreamPath(const std::string& path) {
  return path == "/dev/null" ? "NUL" : path;
}

HANDLE OpenInheritable(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileA(StreamPath(path).c_str(), write ? FILE_APPEND_DATA : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, write ? OPEN_ALWAYS : OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Our environment with `changes` put in, as CreateProcess takes it.
std::string EnvironmentBlock(const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> vars;
  if (char* block = ::GetEnvironmentStringsA()) {
    for (const char* e = block; *e != '\0'; e += std::char_traits<char>::length(e) + 1) {
      const std::string entry = e;
      const size_t eq = entry.find('=', 1);  // "=C:=C:\..." entries begin with '='
      if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    ::FreeEnvironmentStringsA(block);
  }
  for (const auto& [k, v] : changes) vars[k] = v;
  std::string out;
  for (const auto& [k, v] : vars) out += k + "=" + v + '\0';
  out.push_back('\0');
  return out;
}

// The child is kept by its process handle, not its identifier, which the
// system may give to another process once it has ended. A kernel handle fits
// in 32 bits (that is how 64-bit Windows shares them with 32-bit programs).
int IdOf(HANDLE process) {
  return static_cast<int>(reinterpret_cast<intptr_t>(process));
}
HANDLE ProcessOf(int id) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(id));
}

}  // namespace

int ExitStatusOf(int waitStatus) {
  return waitStatus;  // the exit code itself
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv,
                                                  const ProcessOptions& options) {
  if (argv.empty()) {
    SetLastError(kErrorInvalidArgument);
    return nullptr;
  }
  if (argv[0].rfind('/', 0) == 0) {
    const int id = host::Start(argv, options);
    return id < 0 ? nullptr : std::unique_ptr<ChildProcess>(new ChildProcess(id, true));
  }
  const std::string program = FindProgram(argv[0]);
  if (program.empty()) {
    SetLastError(kErrorFileNotFound);
    return nullptr;
  }
  std::string commandLine;
  for (const std::string& a : argv) commandLine += (commandLine.empty() ? "" : " ") + Quote(a);
  std::string env = EnvironmentBlock(options.env);

  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = OpenInheritable("/dev/null", false);
  si.hStdOutput = OpenInheritable(options.stdoutPath, true);
  si.hStdError = OpenInheritable(options.stderrPath, true);
  PROCESS_INFORMATION pi{};
  const BOOL ok = ::CreateProcessA(
      program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, env.data(),
      options.workingDir.empty() ? nullptr : options.workingDir.c_str(), &si, &pi);
  const DWORD error = ::GetLastError();
  for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError}) {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  if (!ok) {
    SetLastError(error);
    return nullptr;
  }
  ::CloseHandle(pi.hThread);
  return std::unique_ptr<ChildProcess>(new ChildProcess(IdOf(pi.hProcess)));
}

ChildProcess::~ChildProcess() {
  if (!ended_) Terminate();
}

bool ChildProcess::Running() {
  int status = 0;
  return !WaitFor(std::chrono::milliseconds(0), status);
}

bool ChildProcess::WaitFor(std::chrono::milliseconds timeout, int& status) {
  if (!ended_ && onHost_) {
    if (!host::WaitFor(pid_, timeout, status_)) return false;
    ended_ = true;
  }
  if (!ended_) {
    const HANDLE h = ProcessOf(pid_);
    const DWORD ms = timeout.count() >= INFINITE ? INFINITE : static_cast<DWORD>(timeout.count());
    const DWORD r = ::WaitForSingleObject(h, ms);
    if (r == WAIT_TIMEOUT) return false;
    DWORD code = 0;
    status_ = r == WAIT_OBJECT_0 && ::GetExitCodeProcess(h, &code) ? static_cast<int>(code) : -1;
    ended_ = true;
    ::CloseHandle(h);
  }
  status = status_;
  return true;
}

int ChildProcess::Wait() {
  int status = -1;
  WaitFor(std::chrono::milliseconds(INFINITE), status);
  return status;
}

int ChildProcess::Terminate(std::chrono::milliseconds grace) {
  if (!ended_ && onHost_) {
    status_ = host::Terminate(pid_, grace);
    ended_ = true;
  }
  // Windows has no polite request for a program without a window.
  if (!ended_) ::TerminateProcess(ProcessOf(pid_), 1);
  return Wait();
}

}  // namespace testkit
