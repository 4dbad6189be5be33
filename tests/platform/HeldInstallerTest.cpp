// The checked installer on Windows is held open from its check to its start:
// while it is held, others may read the file but not write, delete or
// replace it; once let go, they may.
#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "platform/Installer.h"
#include "platform/Shell.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr int kSharingViolation = 32;  // ERROR_SHARING_VIOLATION

}  // namespace

TEST(HeldInstaller, OthersMayOnlyReadTheFileWhileItIsHeld) {
  testsupport::TempDir dir("upd-held");
  const std::string path = dir.Write("ZELKWIN7.EXE", "MZ not signed");
  const std::string other = dir.Write("other.exe", "MZ other");
  platform::FileSystem& fs = platform::Fs();
  {
    auto installer = platform::CheckInstaller(path, {"Demo Software Ltd", ""});
    EXPECT_FALSE(installer->Verdict().Ok());
    const int reader = fs.Open(path, platform::kOpenRead, 0);
    EXPECT_GE(reader, 0) << "reading stays open to all";
    if (reader >= 0) fs.Close(reader);
    EXPECT_EQ(fs.Open(path, platform::kOpenWrite, 0), -kSharingViolation);
    // A replace is refused too (the system may call it a denied access).
    EXPECT_LT(fs.Rename(other, path), 0);
    EXPECT_EQ(fs.Remove(path), -kSharingViolation);
    EXPECT_EQ(testsupport::ReadFile(path), "MZ not signed");
    const platform::InstallerStart start = installer->Start(platform::SW_HIDE);
    EXPECT_EQ(start.code, platform::SE_ERR_ACCESSDENIED) << "a refused installer is never started";
    EXPECT_EQ(start.why, "the installer's signature was refused");
  }
  EXPECT_EQ(fs.Rename(other, path), 0) << "let go with the check";
  EXPECT_EQ(testsupport::ReadFile(path), "MZ other");
}
