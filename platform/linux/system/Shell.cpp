/*
 * Opens files, folders and programs the way the Windows shell call does, on top of LaunchProcess
 * and xdg-open. ShellExecute resolves the name to a path, looks at the file's first bytes and
 * picks a direct start, Wine or the desktop opener. Each of these ends in StartDetached, which
 * records the child's pid in a shared list under a mutex; the next start collects those that have
 * ended. Failures come back as a shell code, with the errno value kept as the thread's last error.
 * The Missing functions start nothing and only put into words which helper is not installed.
 */
#include "platform/Shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/Process.h"
#include "platform/UniqueFd.h"
#include "system/ShellStart.h"

namespace platform {

namespace {

// Children that were started and not waited for; reaped whenever we pass by.
std::mutex g_children_mutex;
std::vector<pid_t> g_children;

void ReapChildren() {
  std::lock_guard<std::mutex> lock(g_children_mutex);
  // With WNOHANG, waitpid gives 0 while the child still runs, so only those pids stay. A collected
  // child gives its pid and an unknown one gives -1; both leave the list.
  std::erase_if(g_children, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

void KeepChild(pid_t pid) {
  std::lock_guard<std::mutex> lock(g_children_mutex);
  g_children.push_back(pid);
}

bool IEquals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, which a plain char can hold,
           // hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A program on the search path that is a regular file; empty when none is.
std::string FindInPath(const std::string& name) {
  std::string found = FindProgram(name);
  struct stat st {};
  // The X_OK test in FindProgram also passes for a folder that can be searched, so the type is
  // checked here.
  if (found.empty() || ::stat(found.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return found;
}

// A file the kernel can run by itself: an ELF image or a script with "#!".
bool IsNativeExecutable(const std::string& path) {
  if (::access(path.c_str(), X_OK) != 0) return false;
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char head[4] = {};
  const ssize_t n = ::read(fd.Get(), head, sizeof head);
  if (n >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return true;
  return n >= 2 && head[0] == '#' && head[1] == '!';
}

// A Windows program: an MZ header whose e_lfanew leads to a PE signature.
bool IsWindowsProgram(const std::string& path) {
  FileSystem& fs = Fs();
  const int fd = fs.Open(path, kOpenRead | kOpenNonBlocking, 0);
  if (fd < 0) return false;
  unsigned char head[64] = {};
  char signature[4] = {};
  bool pe =
      fs.Read(fd, head, sizeof head) == static_cast<int64_t>(sizeof head) && head[0] == 'M' && head[1] == 'Z';
  if (pe) {
    // The offset is stored little-endian: bytes 80 00 00 00 at 0x3C give 128, and the signature is
    // then read from there. Offsets above 1 MiB are refused.
    const uint32_t at =
        head[0x3C] | head[0x3D] << 8 | head[0x3E] << 16 | static_cast<uint32_t>(head[0x3F]) << 24;
    pe = at <= (1u << 20) && fs.Seek(fd, at, 0) == at && fs.Read(fd, signature, 4) == 4 &&
         signature[0] == 'P' && signature[1] == 'E' && signature[2] == 0 && signature[3] == 0;
  }
  fs.Close(fd);
  return pe;
}

intptr_t FailWith(intptr_t result, int err) {
  SetLastError(static_cast<uint32_t>(err));
  return result;
}

// Narrows an errno value to the few codes the shell call knows. Whatever has no counterpart, such
// as ENOEXEC, becomes SE_ERR_NOASSOC; the exact value survives in the last error through FailWith.
intptr_t MapErrno(int err) {
  switch (err) {
    case ENOENT:
      return SE_ERR_FNF;
    case ENOTDIR:
      return SE_ERR_PNF;
    case EACCES:
    case EPERM:
      return SE_ERR_ACCESSDENIED;
    case ENOMEM:
      return SE_ERR_OOM;
    default:
      return SE_ERR_NOASSOC;
  }
}

// Starts `args` and leaves the child to run; it is reaped later.
intptr_t StartDetached(const std::vector<std::string>& args, const std::string& dir) {
  // The first element of `args` is both the program to run and the child's argv[0], so the list
  // must not be empty.
  LaunchOptions options;
  options.workingDir = dir;
  const int pid = LaunchProcess(args[0], args, options);
  if (pid < 0) {
    const auto err = static_cast<int>(GetLastError());
    return FailWith(MapErrno(err), err);
  }
  KeepChild(pid);
  return SE_STARTED;
}

// Opens `target` with the desktop's default action. Whether xdg-open finds an
// application is not waited for: it may run that application in the
// foreground, which would hold the caller (the main thread) for as long.
intptr_t OpenWithDesktop(const std::string& target, const std::string& dir) {
  const std::string opener = FindInPath("xdg-open");
  if (opener.empty()) return FailWith(SE_ERR_NOASSOC, ENOEXEC);
  return StartDetached({opener, target}, dir);
}

// The file a start means: `file`, else `file` inside `dir`, else a bare
// program name on the search path. Empty with `err` set when there is none.
std::string Resolve(const std::string& file, const std::string& dir, int& err) {
  std::string path = file;
  if (!path.empty() && path[0] != '/' && !dir.empty()) {
    // A relative name that exists in `dir` wins: "a.txt" with "/tmp" becomes "/tmp/a.txt".
    // Otherwise the name stays as it was and is tried against the current folder.
    std::string in_dir = dir + (dir.back() == '/' ? "" : "/") + path;
    if (::access(in_dir.c_str(), F_OK) == 0) path = in_dir;
  }
  struct stat st {};
  if (path.empty()) {
    err = ENOENT;
    return {};
  }
  if (::stat(path.c_str(), &st) != 0) {
    // Saved before the search, which may change errno, so a failed search still reports why the
    // name itself was not found. After a successful search `err` stays set, so callers must test
    // the returned path and not `err`.
    err = errno;
    // A bare program name is looked up like the shell's search path would.
    std::string found = path.find('/') == std::string::npos ? FindInPath(path) : std::string();
    if (found.empty() || ::stat(found.c_str(), &st) != 0) return {};
    path = found;
  }
  return path;
}

}  // namespace

// Splits by the Windows quoting rules, so parameters written for that platform keep their meaning.
// Blanks separate arguments only outside quotes; an unclosed quote runs to the end. Example: "a
// ""b""" d gives two arguments, a "b" and d.
std::vector<std::string> SplitCommandLine(const std::string& params) {
  std::vector<std::string> args;
  std::string cur;
  bool in_arg = false, quoted = false;
  size_t i = 0;
  while (i < params.size()) {
    char c = params[i];
    if (c == '\\') {
      size_t n = 0;
      while (i < params.size() && params[i] == '\\') ++n, ++i;
      if (i < params.size() && params[i] == '"') {
        // Backslashes count as escapes only before a quote, and each pair yields one. Three and a
        // quote give one backslash and a literal quote; two and a quote give one backslash, and
        // the quote is left for the next round to open or close quoting.
        cur.append(n / 2, '\\');
        if (n % 2 == 1) {
          cur.push_back('"');
          ++i;
        }
      } else {
        cur.append(n, '\\');
      }
      in_arg = true;
      continue;
    }
    if (c == '"') {
      if (quoted && i + 1 < params.size() && params[i + 1] == '"') {
        cur.push_back('"');
        i += 2;
        continue;
      }
      quoted = !quoted;
      // Set even though nothing was added to `cur`, so that a bare "" still yields an empty
      // argument.
      in_arg = true;
      ++i;
      continue;
    }
    if ((c == ' ' || c == '\t') && !quoted) {
      if (in_arg) args.push_back(std::move(cur));
      cur.clear();
      in_arg = false;
      ++i;
      continue;
    }
    cur.push_back(c);
    in_arg = true;
    ++i;
  }
  if (in_arg) args.push_back(std::move(cur));
  return args;
}

intptr_t ShellExecute(const std::string& file, const std::string& params, const std::string& dir,
                      int /*showCmd*/) {
  ReapChildren();

  if (IEquals(file, "EXPLORER.EXE")) {
    std::string folder = params;
    // Removes the switch Explorer takes before a folder: "/e,/home" becomes "/home".
    if (folder.size() >= 3 && IEquals(folder.substr(0, 3), "/e,")) folder.erase(0, 3);
    if (folder.empty()) folder = dir.empty() ? "." : dir;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return FailWith(MapErrno(errno), errno);
    if (!S_ISDIR(st.st_mode)) return FailWith(SE_ERR_PNF, ENOTDIR);
    return OpenWithDesktop(folder, dir);
  }

  int err = 0;
  const std::string path = Resolve(file, dir, err);
  if (path.empty()) return FailWith(MapErrno(err), err);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return FailWith(MapErrno(errno), errno);

  // Only regular files are opened and read here; a folder goes straight on to the desktop opener.
  if (S_ISREG(st.st_mode) && IsNativeExecutable(path)) {
    std::vector<std::string> args{path};
    for (std::string& a : SplitCommandLine(params)) args.push_back(std::move(a));
    return StartDetached(args, dir);
  }
  if (S_ISREG(st.st_mode) && IsWindowsProgram(path)) {
    const std::string wine = FindInPath("wine");
    // Without Wine the program falls through to the desktop opener, which may have its own
    // association for it.
    if (!wine.empty()) {
      std::vector<std::string> args{wine, path};
      for (std::string& a : SplitCommandLine(params)) args.push_back(std::move(a));
      return StartDetached(args, dir);
    }
  }
  return OpenWithDesktop(path, dir);
}

intptr_t StartWindowsProgram(const std::string& path) {
  ReapChildren();
  const std::string wine = FindInPath("wine");
  // Once Wine is found its result is final: a failed start is returned and the desktop opener is
  // not tried.
  if (!wine.empty()) return StartDetached({wine, path}, "");
  return OpenWithDesktop(path, "");
}

std::string MissingWindowsProgramRunner() {
  if (!FindInPath("wine").empty() || !FindInPath("xdg-open").empty()) return {};
  return "Nothing on this computer runs Windows programs: Wine (the \"wine\" command) is not installed, "
         "nor a desktop opener (\"xdg-open\")";
}

std::string MissingOpener(const std::string& file, const std::string& dir) {
  if (!FindInPath("xdg-open").empty()) return {};
  if (IEquals(file, "EXPLORER.EXE"))
    return "Nothing on this computer shows folders: no desktop opener (\"xdg-open\") is installed";
  int err = 0;
  const std::string path = Resolve(file, dir, err);
  // A name that leads nowhere or a native program does not need the opener, so there is nothing
  // missing to report.
  if (path.empty() || IsNativeExecutable(path)) return {};
  if (IsWindowsProgram(path)) return MissingWindowsProgramRunner();
  return "Nothing on this computer opens this kind of file: no desktop opener (\"xdg-open\") is installed";
}

}  // namespace platform
