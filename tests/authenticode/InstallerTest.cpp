// The checked installer on Linux: what is checked is a private, read-only copy
// made from one descriptor of the file, and nothing but that copy is started.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Installer.h"
#include "platform/Shell.h"
#include "testkit/Environment.h"
#include "tests/authenticode/SigningLab.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using platform::AuthenticodeStatus;

namespace {

class CheckedInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    oldCache_ = cache != nullptr ? cache : "";
    testkit::SetEnv("XDG_CACHE_HOME", cache_.str());
    policy_ = {"Demo Software Ltd", lab::SharedLab().RootsPem()};
  }
  void TearDown() override { testkit::SetEnv("XDG_CACHE_HOME", oldCache_); }

  fs::path Base() const { return cache_.path() / "veltro-update"; }
  std::vector<fs::path> Copies() const {
    std::vector<fs::path> found;
    if (fs::exists(Base()))
      for (const auto& e : fs::directory_iterator(Base())) found.push_back(e.path());
    return found;
  }
  std::unique_ptr<platform::CheckedInstaller> Check(const std::string& path) {
    return platform::CheckInstaller(path, policy_);
  }

  testsupport::TempDir dir_{"upd-installer"};
  testsupport::TempDir cache_{"upd-installer-cache"};
  platform::AuthenticodePolicy policy_;
  std::string oldCache_;
};

}  // namespace

TEST_F(CheckedInstaller, ChecksAPrivateReadOnlyCopyThatOutlivesNoChangeToTheFile) {
  const std::string good = lab::SharedLab().File("good32");
  const std::string path = dir_.Write("ZELKWIN7.EXE", good);
  auto installer = Check(path);
  ASSERT_TRUE(installer->Verdict().Ok()) << installer->Verdict().message;
  const std::vector<fs::path> copies = Copies();
  ASSERT_EQ(copies.size(), 1u);
  const fs::path copy = copies[0] / "ZELKWIN7.EXE";
  EXPECT_EQ(testsupport::ReadFile(copy), good);
  EXPECT_EQ(fs::status(Base()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(copies[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read);

  // The file in the program's folder is rewritten: the copy does not follow.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "MZ something else";
  EXPECT_EQ(testsupport::ReadFile(copy), good);

  installer.reset();
  EXPECT_TRUE(Copies().empty()) << "a copy that was not started goes with the check";
}

TEST_F(CheckedInstaller, RefusesWhatIsNoRegularFileWithoutWaitingOrFollowing) {
  const std::string good = dir_.Write("good.exe", lab::SharedLab().File("good32"));
  const std::string fifo = dir_.str() + "/fifo.exe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir_.str() + "/link.exe";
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
    const platform::InstallerStart start = installer->Start(platform::SW_HIDE);
    EXPECT_EQ(start.code, platform::SE_ERR_ACCESSDENIED);
    EXPECT_EQ(start.why, "the installer's signature was refused");
  }
  EXPECT_TRUE(Copies().empty());
}

TEST_F(CheckedInstaller, NeedsACopiesFolderOfThisUsersOwn) {
  fs::create_directories(Base());
  fs::permissions(Base(), fs::perms::all);  // anyone may write there
  auto installer = Check(dir_.Write("ZELKWIN7.EXE", lab::SharedLab().File("good32")));
  EXPECT_EQ(installer->Verdict().status, AuthenticodeStatus::Unreadable);
  EXPECT_EQ(installer->Verdict().message, "the folder " + Base().string() + " is not this user's own");
}

TEST_F(CheckedInstaller, CopiesLeftByInstallersLongAgoAreRemoved) {
  fs::create_directories(Base());
  fs::permissions(Base(), fs::perms::owner_all);
  const auto aged = [&](const std::string& name, int days) {
    const fs::path folder = Base() / name;
    fs::create_directory(folder);
    std::ofstream(folder / "MARVWIN.EXE") << "MZ";
    const time_t when = time(nullptr) - days * 24 * 3600;
    const utimbuf times{when, when};
    EXPECT_EQ(::utime(folder.c_str(), &times), 0);
    return folder;
  };
  const fs::path old = aged("installer-aaaaaa", 8);
  const fs::path recent = aged("installer-bbbbbb", 2);
  const fs::path other = aged("notes", 30);
  auto installer = Check(dir_.Write("ZELKWIN7.EXE", lab::SharedLab().File("good32")));
  EXPECT_TRUE(installer->Verdict().Ok());
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(recent / "MARVWIN.EXE")) << "its installer may still run";
  EXPECT_TRUE(fs::exists(other)) << "not a copy of ours";
}
