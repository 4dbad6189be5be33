// The checked installer on Linux: a private, read-only copy made from one
// descriptor of the downloaded file, checked from its own descriptor and
// started by its name in a folder no one else can write, reached through
// folders no one else can write.
#include "platform/Installer.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <vector>

#include "crypto/VerifyDescriptor.h"
#include "platform/LastError.h"
#include "platform/Shell.h"
#include "platform/SystemError.h"
#include "platform/UniqueFd.h"
#include "system/ShellStart.h"

namespace platform {

namespace {

// Copies older than this are left over from installers started long ago.
constexpr auto kStaleCopy = std::chrono::hours(24 * 7);
constexpr const char* kCopyPrefix = "installer-";

AuthenticodeVerdict Unreadable(const std::string& what, int error) {
  AuthenticodeVerdict v;
  v.status = AuthenticodeStatus::Unreadable;
  v.message = what + " (" + SystemErrorText(static_cast<uint32_t>(error)) + ")";
  return v;
}

// Where the private folder may go, in this order: $XDG_CACHE_HOME, then
// ~/.cache.
std::vector<std::string> CacheRoots() {
  std::vector<std::string> roots;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') roots.push_back(xdg);
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
    home = h;
  } else {
    std::vector<char> buffer(16 * 1024);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
      home = found->pw_dir;
    }
  }
  if (!home.empty() && (roots.empty() || roots.front() != home + "/.cache"))
    roots.push_back(home + "/.cache");
  return roots;
}

// Why a folder on the way to the private copy could be changed by someone
// other than this user or root; empty when it cannot. As ssh's strict modes:
// owned by this user or root and writable by no one else (a POSIX ACL that
// lets others write shows in the group bits), or root's with the sticky bit,
// as /tmp, in which no one else can rename or remove what is not theirs.
std::string ForeignWriters(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return "belongs to another user";
  if ((st.st_mode & 022) != 0 && !(st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0))
    return "can be written by other users";
  return {};
}

std::deque<std::string> PathNames(const std::string& path) {
  std::deque<std::string> names;
  for (size_t at = 0; at <= path.size();) {
    const size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) names.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return names;
}

std::string ErrorText(int error) {
  return SystemErrorText(static_cast<uint32_t>(error));
}

// An open folder and its path without links.
struct OwnFolder {
  UniqueFd fd;
  std::string path;
};

// Opens the folder `path` (absolute) from "/" down, one name at a time
// without following a link at the name, and checks every folder on the way
// with ForeignWriters. A link is followed, its target checked the same way,
// since it lies in a folder that passed: only this user or root put it
// there. Missing folders are made (mode 0700) when `make`. What passed stays
// so: no other user can rename, replace or loosen a folder of the chain
// later, so the path returned, which names only those folders, leads to this
// folder for as long as root and this user leave it.
bool OpenOwnFolder(const std::string& path, bool make, OwnFolder& out, std::string& why) {
  std::vector<UniqueFd> open;
  std::vector<std::string> names;
  const auto here = [&](const std::string& last) {
    std::string p;
    for (const std::string& n : names) p += "/" + n;
    if (!last.empty()) p += "/" + last;
    return p.empty() ? std::string("/") : p;
  };
  struct stat st {};
  open.emplace_back(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!open.back() || ::fstat(open.back().Get(), &st) != 0) {
    why = "/ cannot be opened (" + ErrorText(errno) + ")";
    return false;
  }
  if (const std::string problem = ForeignWriters(st); !problem.empty()) {
    why = "/ " + problem;
    return false;
  }
  std::deque<std::string> pending = PathNames(path);
  int links = 0;
  while (!pending.empty()) {
    const std::string name = pending.front();
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (open.size() > 1) {
        open.pop_back();
        names.pop_back();
      }
      continue;
    }
    const int parent = open.back().Get();
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT && make && (::mkdirat(parent, name.c_str(), 0700) == 0 || errno == EEXIST))
      fd = ::openat(parent, name.c_str(), kFlags);
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
      struct stat link {};
      if (::fstatat(parent, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
        std::vector<char> target(4096);
        const ssize_t n = ::readlinkat(parent, name.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size() || ++links > 40) {
          why = here(name) + " is a link that cannot be followed";
          return false;
        }
        const std::string to(target.data(), static_cast<size_t>(n));
        if (to.front() == '/') {
          open.resize(1);
          names.clear();
        }
        const std::deque<std::string> more = PathNames(to);
        pending.insert(pending.begin(), more.begin(), more.end());
        continue;
      }
      errno = ENOTDIR;
    }
    if (fd < 0) {
      why = here(name) + " cannot be opened (" + ErrorText(errno) + ")";
      return false;
    }
    open.emplace_back(fd);
    if (::fstat(fd, &st) != 0) {
      why = here(name) + " cannot be read (" + ErrorText(errno) + ")";
      return false;
    }
    if (const std::string problem = ForeignWriters(st); !problem.empty()) {
      why = here(name) + " " + problem;
      return false;
    }
    names.push_back(name);
  }
  out.path = here("");
  out.fd = std::move(open.back());
  return true;
}

bool SameFolder(int a, int b) {
  struct stat x {
  }, y{};
  return ::fstat(a, &x) == 0 && ::fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_mode == b.st_mode && a.st_nlink == b.st_nlink;
}

// Removes the copies in `base` that installers started long ago left behind.
void RemoveStaleCopies(int base) {
  const int listFd = ::dup(base);
  DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
  if (dir == nullptr) {
    if (listFd >= 0) ::close(listFd);
    return;
  }
  const auto now = std::chrono::system_clock::now();
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    struct stat st {};
    if (name.rfind(kCopyPrefix, 0) != 0 || ::fstatat(base, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    if (now - std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) > kStaleCopy) stale.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : stale) {
    const int folder = ::openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* inside = folder < 0 ? nullptr : ::fdopendir(folder);
    if (inside == nullptr) {
      if (folder >= 0) ::close(folder);
      continue;
    }
    while (const dirent* e = ::readdir(inside)) {
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ::unlinkat(folder, e->d_name, 0);
    }
    ::closedir(inside);
    ::unlinkat(base, name.c_str(), AT_REMOVEDIR);
  }
}

// Copies the rest of `from` into `to`; 0 or the errno value.
int CopyAll(int from, int to) {
  for (;;) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    break;  // not between these two files: by hand
  }
  std::vector<char> block(1 << 20);
  for (;;) {
    const ssize_t n = ::read(from, block.data(), block.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, block.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return w < 0 ? errno : EIO;
      done += w;
    }
  }
}

class PrivateCopy final : public CheckedInstaller {
 public:
  PrivateCopy(const std::string& path, const AuthenticodePolicy& policy) { verdict_ = Make(path, policy); }
  ~PrivateCopy() override {
    copy_.Reset();
    if (!folderName_.empty() && !started_) {
      ::unlinkat(folder_.Get(), name_.c_str(), 0);
      folder_.Reset();
      ::unlinkat(base_.Get(), folderName_.c_str(), AT_REMOVEDIR);
    }
  }

  const AuthenticodeVerdict& Verdict() const override { return verdict_; }

  InstallerStart Start(int /*showCmd*/) override {
    if (!verdict_.Ok()) return {SE_ERR_ACCESSDENIED, EACCES, "the installer's signature was refused"};
    struct stat held {
    }, named{};
    if (::fstat(copy_.Get(), &held) != 0 ||
        ::fstatat(folder_.Get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(held, checked_) || !SameFile(named, checked_)) {
      return {SE_ERR_ACCESSDENIED, EACCES, "the installer changed after it was checked"};
    }
    // The path handed over names the folders checked: they still pass and are
    // still the ones held.
    OwnFolder base;
    std::string why;
    const UniqueFd folder(
        OpenOwnFolder(basePath_, false, base, why) && SameFolder(base.fd.Get(), base_.Get())
            ? ::openat(base.fd.Get(), folderName_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
            : -1);
    if (!folder || !SameFolder(folder.Get(), folder_.Get())) {
      return {SE_ERR_ACCESSDENIED, EACCES, "the installer's folder changed after it was checked"};
    }
    InstallerStart result;
    result.code = StartWindowsProgram(basePath_ + "/" + folderName_ + "/" + name_);
    if (result.Started()) {
      started_ = true;
    } else {
      result.error = GetLastError();
      if (result.code == SE_ERR_NOASSOC) result.why = MissingWindowsProgramRunner();
    }
    return result;
  }

 private:
  AuthenticodeVerdict Make(const std::string& path, const AuthenticodePolicy& policy) {
    // Not blocking, no link followed: a pipe, a device or a link put in the
    // installer's place is refused, never waited on or followed.
    const UniqueFd source(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!source) return Unreadable("the file cannot be read", errno);
    struct stat st {};
    if (::fstat(source.Get(), &st) != 0) return Unreadable("the file cannot be read", errno);
    if (!S_ISREG(st.st_mode)) {
      AuthenticodeVerdict v;
      v.status = AuthenticodeStatus::Unreadable;
      v.message = "the file cannot be read (not a regular file)";
      return v;
    }
    const size_t slash = path.find_last_of('/');
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);

    // The first cache folder reached only through folders no one else can
    // write; none: nothing is copied, nothing started.
    std::string refused;
    for (const std::string& root : CacheRoots()) {
      OwnFolder base;
      std::string why;
      if (OpenOwnFolder(root + "/veltro-update", true, base, why)) {
        struct stat bs {};
        if (::fstat(base.fd.Get(), &bs) == 0 && bs.st_uid == ::geteuid()) {
          base_ = std::move(base.fd);
          basePath_ = base.path;
          break;
        }
        why = base.path + " is not this user's own";
      }
      refused += (refused.empty() ? "" : "; ") + why;
    }
    if (!base_) {
      AuthenticodeVerdict v;
      v.status = AuthenticodeStatus::Unreadable;
      v.message = "no private folder for the installer: " + (refused.empty() ? "no home folder" : refused);
      return v;
    }
    RemoveStaleCopies(base_.Get());

    // The chain passed: no one else can put anything at this name.
    std::string folder = basePath_ + "/" + kCopyPrefix + "XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
      return Unreadable("the private folder " + basePath_ + " cannot be written", errno);
    folderName_ = folder.substr(basePath_.size() + 1);
    folder_.Reset(
        ::openat(base_.Get(), folderName_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder_) return Unreadable("the private folder " + folder + " cannot be opened", errno);
    copy_.Reset(
        ::openat(folder_.Get(), name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy_) return Unreadable("the installer cannot be copied into " + folder, errno);
    if (const int error = CopyAll(source.Get(), copy_.Get()); error != 0)
      return Unreadable("the installer cannot be copied into " + folder, error);
    if (::fchmod(copy_.Get(), 0400) != 0 || ::fstat(copy_.Get(), &checked_) != 0)
      return Unreadable("the installer's copy cannot be made read-only", errno);
    return VerifyAuthenticodeDescriptor(copy_.Get(), policy);
  }

  AuthenticodeVerdict verdict_;
  std::string name_;      // the installer's own file name, kept for the copy
  std::string basePath_;  // ".../veltro-update", without links
  UniqueFd base_;
  std::string folderName_;  // the private folder in it, once made
  UniqueFd folder_;
  UniqueFd copy_;
  struct stat checked_ {};  // the copy as it was checked
  bool started_ = false;
};

}  // namespace

std::unique_ptr<CheckedInstaller> CheckInstaller(const std::string& path, const AuthenticodePolicy& policy) {
  return std::make_unique<PrivateCopy>(path, policy);
}

}  // namespace platform
