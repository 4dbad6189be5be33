// The checked installer on Linux: what is checked is a private, read-only copy
// made from one descriptor of the file, and nothing but that copy is started.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "platform/Installer.h"
#include "platform/Shell.h"
#include "testkit/Environment.h"
#include "tests/authenticode/SigningLab.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using platform::AuthenticodeStatus;

namespace {

// Points the cache and home variables at temporary folders, so the tests neither touch the user's
// real folders nor find copies left there.
class CheckedInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // Copied into a string at once, since the pointer from getenv may no longer hold after the
    // variable is set.
    oldCache_ = cache != nullptr ? cache : "";
    testkit::SetEnv("XDG_CACHE_HOME", cache_.str());
    // The home folder too: a cache folder that fails is replaced by one there.
    const char* home = std::getenv("HOME");
    oldHome_ = home != nullptr ? home : "";
    testkit::SetEnv("HOME", home_.str());
    policy_ = {"Demo Software Ltd", lab::SharedLab().RootsPem()};
  }
  void TearDown() override {
    testkit::SetEnv("XDG_CACHE_HOME", oldCache_);
    testkit::SetEnv("HOME", oldHome_);
  }

  // The folder the installer code makes below XDG_CACHE_HOME. Tests also create it beforehand to
  // give it bad permissions or old contents.
  fs::path Base() const { return cache_.path() / "veltro-update"; }
  // Lists the folders in Base(), one for each copy. A base that was never made counts as no
  // copies, because directory_iterator would throw on it.
  std::vector<fs::path> Copies() const {
    std::vector<fs::path> found;
    if (fs::exists(Base()))
      for (const auto& e : fs::directory_iterator(Base())) found.push_back(e.path());
    return found;
  }
  // The returned object owns the copy: destroying it without a start removes the folder, so tests
  // keep it alive while they look at the files.
  std::unique_ptr<platform::CheckedInstaller> Check(const std::string& path) {
    return platform::CheckInstaller(path, policy_);
  }

  testsupport::TempDir dir_{"upd-installer"};
  testsupport::TempDir cache_{"upd-installer-cache"};
  testsupport::TempDir home_{"upd-installer-home"};
  platform::AuthenticodePolicy policy_;
  std::string oldCache_;
  std::string oldHome_;
};

// A second account for as long as it lives (root only), removed afterwards.
class OtherAccount {
 public:
  // Failure is not an error here. Made() stays false and Why() gives the reason, so that a test
  // can leave out just the part that needs the account.
  OtherAccount() {
    if (::geteuid() != 0) {
      why_ = "making a second account needs root";
      return;
    }
    // The process id keeps test programs running at the same time from asking for the same account
    // name.
    name_ = "updother" + std::to_string(::getpid());
    std::string out;
    // Another session may be changing the account files: a few tries.
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (testsupport::Run("useradd --system --no-create-home --shell /usr/sbin/nologin " + name_ + " 2>&1",
                           &out) == 0) {
        made_ = true;
        return;
      }
      ::sleep(1);
    }
    why_ = "useradd failed: " + out;
  }
  ~OtherAccount() {
    // Runs userdel only after a successful useradd, so an account that this object did not make is
    // left alone.
    if (made_) testsupport::Run("userdel " + name_ + " 2>&1");
  }
  bool Made() const { return made_; }
  const std::string& Why() const { return why_; }
  // Gives `path` to the account.
  void Own(const fs::path& path) const {
    // A failed ASSERT returns from this function alone. The test is marked as failed, but its
    // caller carries on.
    ASSERT_EQ(testsupport::Run("chown " + name_ + " " + lab::Quote(path.string())), 0);
  }

 private:
  std::string name_, why_;
  bool made_ = false;
};

}  // namespace

TEST_F(CheckedInstaller, ChecksAPrivateReadOnlyCopyThatOutlivesNoChangeToTheFile) {
  const std::string good = lab::SharedLab().File("good32");
  const std::string path = dir_.Write("ZELKWIN7.EXE", good);
  auto installer = Check(path);
  ASSERT_TRUE(installer->Verdict().Ok()) << installer->Verdict().message;
  const std::vector<fs::path> copies = Copies();
  // Stops the test here if the count is wrong, because copies[0] is read next.
  ASSERT_EQ(copies.size(), 1u);
  const fs::path copy = copies[0] / "ZELKWIN7.EXE";
  EXPECT_EQ(testsupport::ReadFile(copy), good);
  // Both folders must be 0700 and the copy 0400. The mask drops the set-id and sticky bits, which
  // are not part of this check.
  EXPECT_EQ(fs::status(Base()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(copies[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read);

  // The file in the program's folder is rewritten: the copy does not follow.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "MZ something else";
  // The stream truncated and rewrote the same file in place, so a hard link to it would show the
  // new text here. A copy of its own does not.
  EXPECT_EQ(testsupport::ReadFile(copy), good);

  installer.reset();
  EXPECT_TRUE(Copies().empty()) << "a copy that was not started goes with the check";
}

TEST_F(CheckedInstaller, RefusesWhatIsNoRegularFileWithoutWaitingOrFollowing) {
  const std::string good = dir_.Write("good.exe", lab::SharedLab().File("good32"));
  const std::string fifo = dir_.str() + "/fifo.exe";
  // Opening a pipe for reading normally blocks until a writer comes. There is none here, so a
  // check that opened it that way would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir_.str() + "/link.exe";
  // The link leads to a correctly signed file, so following it would give a good verdict and the
  // refusal must come from the link itself.
  fs::create_symlink(good, link);
  struct Case {
    std::string path, message;
  };
  for (const Case& c : {
           Case{fifo, "the file cannot be read (not a regular file)"},
           Case{link, "the file cannot be read (Too many levels of symbolic links)"},
           Case{dir_.str(), "the file cannot be read (not a regular file)"},
           Case{dir_.str() + "/missing.exe", "the file cannot be read (No such file or directory)"},
       }) {
    auto installer = Check(c.path);
    EXPECT_EQ(installer->Verdict().status, AuthenticodeStatus::Unreadable) << c.path;
    EXPECT_EQ(installer->Verdict().message, c.message);
    // Start() is called on a refused installer on purpose: it must turn the call down itself and
    // not rely on the caller having looked at the verdict.
    const platform::InstallerStart start = installer->Start(platform::SW_HIDE);
    EXPECT_EQ(start.code, platform::SE_ERR_ACCESSDENIED);
    EXPECT_EQ(start.why, "the installer's signature was refused");
  }
  EXPECT_TRUE(Copies().empty());
}

// A cache folder that someone else could rename away or swap (it or any
// folder above it) is not used: the copy goes under the home folder instead,
// and where that fails too nothing is copied or started.
TEST_F(CheckedInstaller, ACacheFolderOthersCouldChangeIsNotUsed) {
  const std::string good = lab::SharedLab().File("good32");
  const fs::path shared = cache_.path() / "shared";  // writable by everyone, not sticky
  fs::create_directories(shared);
  // Set separately because create_directories is subject to the umask, which usually takes away
  // write access for others.
  fs::permissions(shared, fs::perms::all);
  const fs::path homeCache = home_.path() / ".cache" / "veltro-update";
  struct Case {
    std::string name;
    // Run in the loop right before its own check, so a row's folders do not exist yet while
    // earlier rows are checked.
    std::function<std::string()> arrange;  // returns XDG_CACHE_HOME
  };
  OtherAccount other;
  // Each row has a different fault: the cache folder itself, a parent, the place a link leads to,
  // and a parent's owner. In the link row the path as written looks private and the open folder
  // shows up only once the link is resolved. In the last row the mode is 0755, which leaves the
  // owner as the sole objection.
  const std::vector<Case> cases = {
      {"the last folder writable by others",
       [&] {
         fs::create_directories(Base());
         fs::permissions(Base(), fs::perms::all);
         return cache_.str();
       }},
      {"a folder above the cache writable by others", [&] { return (shared / "cache").string(); }},
      {"a link to a folder below one writable by others",
       [&] {
         fs::create_directories(shared / "target");
         fs::create_symlink(shared / "target", cache_.path() / "link");
         return (cache_.path() / "link").string();
       }},
      {"a folder above the cache owned by another account",
       [&] {
         const fs::path theirs = cache_.path() / "theirs";
         fs::create_directories(theirs);
         fs::permissions(theirs, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
         other.Own(theirs);
         return (theirs / "cache").string();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row is recognised by the words "another account" in its name, so renaming it needs a
    // change here too. Without root the other rows still run.
    if (c.name.find("another account") != std::string::npos && !other.Made()) {
      std::cout << "[  SKIPPED ] " << c.name << ": " << other.Why() << "\n";
      continue;
    }
    testkit::SetEnv("XDG_CACHE_HOME", c.arrange());
    auto installer = Check(dir_.Write("ZELKWIN7.EXE", good));
    EXPECT_TRUE(installer->Verdict().Ok()) << installer->Verdict().message;
    size_t copies = 0;
    // Counts folders that really hold the installer, so an empty one left behind would not pass
    // for a copy.
    if (fs::exists(homeCache))
      for (const auto& e : fs::directory_iterator(homeCache)) copies += fs::exists(e.path() / "ZELKWIN7.EXE");
    EXPECT_EQ(copies, 1u) << "the copy is under the home folder";
    // Removes this round's copy, so that the next round again finds exactly one under the home
    // folder.
    installer.reset();
    // remove_all deletes a link and not its target, and it is no error when the row made none.
    fs::remove_all(cache_.path() / "link");
  }

  // The home folder below the shared one as well: refused, nothing copied.
  testkit::SetEnv("XDG_CACHE_HOME", (shared / "cache").string());
  // With both variables below the shared folder, the first choice and the fallback fail for the
  // same reason. That is why the expected text names the folder twice.
  testkit::SetEnv("HOME", (shared / "home").string());
  auto installer = Check(dir_.Write("ZELKWIN7.EXE", good));
  EXPECT_EQ(installer->Verdict().status, AuthenticodeStatus::Unreadable);
  EXPECT_EQ(installer->Verdict().message, "no private folder for the installer: " + shared.string() +
                                              " can be written by other users; " + shared.string() +
                                              " can be written by other users");
  EXPECT_EQ(installer->Start(platform::SW_HIDE).code, platform::SE_ERR_ACCESSDENIED);
  EXPECT_FALSE(fs::exists(shared / "home")) << "nothing is made below a folder that failed";
}

TEST_F(CheckedInstaller, CopiesLeftByInstallersLongAgoAreRemoved) {
  fs::create_directories(Base());
  // Has to be private, since a base folder that others can write to is passed over and the old
  // copies in it would not be cleared.
  fs::permissions(Base(), fs::perms::owner_all);
  const auto aged = [&](const std::string& name, int days) {
    const fs::path folder = Base() / name;
    fs::create_directory(folder);
    std::ofstream(folder / "MARVWIN.EXE") << "MZ";
    // Age in whole days turned into seconds, so 8 days is 691200 seconds back.
    const time_t when = time(nullptr) - days * 24 * 3600;
    const utimbuf times{when, when};
    // Done after the file is written, because adding an entry sets the folder's modification time
    // to now and would undo the ageing.
    EXPECT_EQ(::utime(folder.c_str(), &times), 0);
    return folder;
  };
  // Eight days is past the age limit and two days is within it, so the test leaves the exact limit
  // open between them.
  const fs::path old = aged("installer-aaaaaa", 8);
  const fs::path recent = aged("installer-bbbbbb", 2);
  // The oldest of the three, yet it has to stay: a folder must carry the installer name as well as
  // be old before it is removed.
  const fs::path other = aged("notes", 30);
  // The clearing happens as part of an ordinary check, with no separate call for it.
  auto installer = Check(dir_.Write("ZELKWIN7.EXE", lab::SharedLab().File("good32")));
  EXPECT_TRUE(installer->Verdict().Ok());
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(recent / "MARVWIN.EXE")) << "its installer may still run";
  EXPECT_TRUE(fs::exists(other)) << "not a copy of ours";
}
