// The checked installer on Linux: a private, read-only copy made from one
// descriptor of the downloaded file, checked from its own descriptor and
// started by its name in a folder no one else can write.
#include "platform/Installer.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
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

// The user's cache folder: $XDG_CACHE_HOME, else ~/.cache.
std::string CacheRoot() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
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
  return home.empty() ? std::string() : home + "/.cache";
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
    if (!folderPath_.empty() && !started_) {
      ::unlinkat(folder_.Get(), name_.c_str(), 0);
      folder_.Reset();
      ::rmdir(folderPath_.c_str());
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
    InstallerStart result;
    result.code = StartWindowsProgram(folderPath_ + "/" + name_);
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

    const std::string root = CacheRoot();
    if (root.empty()) return Unreadable("no private folder for the installer", ENOENT);
    const std::string base = root + "/veltro-update";
    for (const std::string& dir : {root, base}) {
      if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return Unreadable("the private folder " + base + " cannot be made", errno);
    }
    const UniqueFd baseFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat bs {};
    if (!baseFd || ::fstat(baseFd.Get(), &bs) != 0)
      return Unreadable("the private folder " + base + " cannot be opened", errno);
    if (bs.st_uid != ::geteuid() || (bs.st_mode & 022) != 0) {
      AuthenticodeVerdict v;
      v.status = AuthenticodeStatus::Unreadable;
      v.message = "the folder " + base + " is not this user's own";
      return v;
    }
    RemoveStaleCopies(baseFd.Get());

    std::string folder = base + "/" + kCopyPrefix + "XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
      return Unreadable("the private folder " + base + " cannot be written", errno);
    folderPath_ = folder;
    folder_.Reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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
  std::string name_;        // the installer's own file name, kept for the copy
  std::string folderPath_;  // the private folder, once made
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
