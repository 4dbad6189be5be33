// The update dialog's logic with doubles for the window, the boxes, the
// signature check and the end of the process; transfers are real (local files).
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <future>

#include "app/Iupdate.h"
#include "platform/Application.h"
#include "testkit/Environment.h"
#include "tests/support/FakeGui.h"
#include "tests/support/FileFaults.h"
#include "tests/support/TestSupport.h"

using testsupport::FakeBoxes;
using testsupport::FakeForm;
using testsupport::PumpUntil;
using testsupport::ReadFile;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

class Dialog : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(server_.path() / "downloads");
    services_.createForm = [this](const std::string& caption, int w, int h, platform::gui::Color bg,
                                  const platform::gui::FontSpec& font) {
      auto f = std::make_unique<FakeForm>(caption, w, h, bg, font);
      form_ = f.get();
      return f;
    };
    services_.programFolder = [this] { return folder_ + "/"; };
    services_.downloadHost = "file://" + server_.str();
    services_.verifyInstaller = [this](const std::string& path) {
      verified_.push_back(path);
      return refusal_;
    };
    services_.endProcess = [this](int code) { exitCodes_.push_back(code); };
    // The shell's desktop opener, recording what it is asked to open.
    opener_.Write("xdg-open", "#!/bin/sh\necho \"$@\" >> '" + opener_.str() + "/opened'\n");
    fs::permissions(opener_.path() / "xdg-open", fs::perms::owner_all);
    oldPath_ = std::getenv("PATH");
    testkit::SetEnv("PATH", opener_.str() + ":" + oldPath_);
  }
  void TearDown() override { testkit::SetEnv("PATH", oldPath_); }

  void Make() {
    dialog_ = std::make_unique<app::TfOnlineDownload>(nullptr, services_);
    dialog_->EnableButtons(true);
    dialog_->Stopped = false;
  }
  testsupport::FakeButton& Button(const std::string& caption) { return form_->Button(caption); }
  testsupport::FakePopupMenu& Menu() { return *form_->menus.at(0); }
  bool Idle() { return Button("&Download").enabled && Button("&Cancel").enabled && !Button("Stop").enabled; }
  bool Downloading() {
    return !Button("&Download").enabled && !Button("&Cancel").enabled && Button("Stop").enabled;
  }
  void Pick(const std::string& item) {
    Button("&Download").Click();
    Menu().Pick(item);
  }
  std::string Opened() { return ReadFile(opener_.path() / "opened"); }

  TempDir dir_{"upd-app"};
  TempDir server_{"upd-srv"};
  TempDir opener_{"upd-bin"};
  std::string folder_ = dir_.str();
  app::DialogServices services_;
  FakeForm* form_ = nullptr;
  std::unique_ptr<app::TfOnlineDownload> dialog_;
  FakeBoxes boxes_;
  std::string refusal_;
  std::vector<std::string> verified_;
  std::vector<int> exitCodes_;
  std::string oldPath_;
};

}  // namespace

TEST_F(Dialog, WindowLayout) {
  Make();
  EXPECT_EQ(form_->caption, "Online Update (Ver 01.03.2026)");
  EXPECT_EQ(form_->width, 538);
  EXPECT_EQ(form_->height, 244);
  EXPECT_EQ(form_->background, (platform::gui::Color{0, 128, 128}));
  ASSERT_EQ(form_->buttons.size(), 3u);  // in tab order
  EXPECT_EQ(form_->buttons[0]->caption, "Stop");
  EXPECT_EQ(form_->buttons[1]->caption, "&Download");
  EXPECT_EQ(form_->buttons[2]->caption, "&Cancel");
  EXPECT_EQ(form_->buttons[0]->glyph.count, 1);
  EXPECT_EQ(form_->buttons[1]->glyph.count, 2);
  EXPECT_EQ(form_->buttons[1]->glyph.width, 18);
  EXPECT_EQ(form_->buttons[1]->layout.margin, 4);
  EXPECT_EQ(form_->buttons[0]->layout.margin, -1);
  ASSERT_EQ(form_->panels.size(), 3u);
  EXPECT_EQ(form_->panels[0].caption, "Kindly request ALL USERS to exit program !");
  EXPECT_TRUE(form_->panels[0].font.bold);
  EXPECT_EQ(form_->panels[2].background, (platform::gui::Color{0, 255, 0}));
  ASSERT_EQ(form_->labels.size(), 2u);
  EXPECT_EQ(form_->labels[1]->caption, "VELTRO - ONLINE Update");
  EXPECT_EQ(form_->labels[1]->font.pixels, 21);
  std::vector<std::string> items;
  for (const auto& i : Menu().items) items.push_back(i.caption);
  EXPECT_EQ(items, (std::vector<std::string>{"Download ZELKORA for Windows", "Download MARVESTA for Windows",
                                             "-", "Explore Download Folder..."}));
  EXPECT_TRUE(Idle());
  EXPECT_EQ(dialog_->WinHTTP1->CacheOptions().ToBits(), 0x27);
  EXPECT_EQ(dialog_->WinHTTP1->OnDone.HandlerName(), "WinHTTP1Done");
}

TEST_F(Dialog, ProgressTextInKilobytes) {
  Make();
  dialog_->WinHTTP1->SetURL("downloads.example.com/downloads/zelkwin7.exe");
  dialog_->TargetPath = "/opt/veltro/ZELKWIN7.EXE";
  for (auto [bytes, kb] : std::vector<std::pair<int, std::string>>{
           {0, "0"}, {1023, "0"}, {1024, "1"}, {1048575, "1023"}, {1048576, "1024"}}) {
    dialog_->WinHTTP1Progress(dialog_->WinHTTP1, "", 0, bytes, 0, 0, 0, 0, nullptr);
    EXPECT_EQ(dialog_->InfoLabel->Caption(), "Downloading downloads.example.com/downloads/zelkwin7.exe\r\n" +
                                                 kb + " KB\r\nTo /opt/veltro/ZELKWIN7.EXE");
  }
}

TEST_F(Dialog, DownloadSavesVerifiesAsksAndEnds) {
  const std::string installer = "MZ installer bytes";
  std::ofstream(server_.path() / "downloads" / "zelkwin7.exe", std::ios::binary) << installer;
  dir_.Write("ZELKWIN7.EXE", "an older installer");
  Make();
  boxes_.answers = {true};
  Pick("Download ZELKORA for Windows");
  EXPECT_EQ(Menu().below, &Button("&Download"));
  EXPECT_TRUE(Downloading());
  EXPECT_FALSE(fs::exists(dir_.path() / "ZELKWIN7.EXE")) << "the older installer goes before the download";
  ASSERT_TRUE(PumpUntil([&] { return !exitCodes_.empty(); }));
  EXPECT_EQ(exitCodes_, (std::vector<int>{1}));
  EXPECT_EQ(ReadFile(dir_.path() / "ZELKWIN7.EXE"), installer);
  const std::string target = dir_.str() + "/ZELKWIN7.EXE";
  EXPECT_EQ(verified_, (std::vector<std::string>{target}));
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, "OPEN File " + target + " ?");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !Opened().empty(); }));
  EXPECT_EQ(Opened(), target + "\n");
  EXPECT_EQ(dialog_->InfoLabel->Caption(),
            "Downloading " + services_.downloadHost + "/downloads/zelkwin7.exe\r\n0 KB\r\nTo " + target);
}

TEST_F(Dialog, AnswerNoStillEndsWithOne) {
  std::ofstream(server_.path() / "downloads" / "marvwin.exe", std::ios::binary) << "MZ";
  Make();
  boxes_.answers = {false};
  Pick("Download MARVESTA for Windows");
  ASSERT_TRUE(PumpUntil([&] { return !exitCodes_.empty(); }));
  EXPECT_EQ(exitCodes_, (std::vector<int>{1}));
  EXPECT_EQ(boxes_.shown.size(), 1u);
  EXPECT_TRUE(Opened().empty());
}

TEST_F(Dialog, UnsignedDownloadIsNeverStarted) {
  std::ofstream(server_.path() / "downloads" / "zelkwin7.exe", std::ios::binary) << "MZ unsigned";
  refusal_ = "ERROR Signature check failed !\r\nnot signed";
  Make();
  boxes_.answers = {true, true, true};
  Pick("Download ZELKORA for Windows");
  ASSERT_TRUE(PumpUntil([&] { return !exitCodes_.empty(); }));
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].kind, "Error");
  EXPECT_EQ(boxes_.shown[0].text, refusal_);
  EXPECT_EQ(exitCodes_, (std::vector<int>{1}));
  EXPECT_TRUE(Opened().empty());
}

TEST_F(Dialog, AVerifiedInstallerThatNothingCanStartIsReportedAndKept) {
  // A Windows program, on a computer without Wine or a desktop opener.
  std::string image(0x80, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  image[0x3C] = 0x40;
  image.replace(0x40, 4, std::string("PE\0\0", 4));
  std::ofstream(server_.path() / "downloads" / "zelkwin7.exe", std::ios::binary) << image;
  fs::remove(opener_.path() / "xdg-open");
  testkit::SetEnv("PATH", opener_.str());
  Make();
  boxes_.answers = {true};
  Pick("Download ZELKORA for Windows");
  ASSERT_TRUE(PumpUntil([&] { return !exitCodes_.empty(); }));
  EXPECT_EQ(exitCodes_, (std::vector<int>{1}));
  const std::string target = dir_.str() + "/ZELKWIN7.EXE";
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_EQ(
      boxes_.shown[1].text,
      "ERROR Execute Program !\r\nProgram: " + target +
          "\r\nError 31: Nothing on this computer runs Windows programs: Wine (the \"wine\" command) is not "
          "installed, nor a desktop opener (\"xdg-open\")\r\nThe verified installer is kept in " +
          dir_.str() + "/");
  EXPECT_EQ(ReadFile(target), image);
}

TEST_F(Dialog, FailedDownloadThenASecondOne) {
  Make();  // nothing on the server yet: 404
  Pick("Download ZELKORA for Windows");
  ASSERT_TRUE(PumpUntil([&] { return !boxes_.shown.empty(); }));
  EXPECT_EQ(boxes_.shown[0].text, "ERROR Download !");
  EXPECT_TRUE(Idle());
  EXPECT_TRUE(dialog_->Stopped);
  EXPECT_TRUE(exitCodes_.empty());

  std::ofstream(server_.path() / "downloads" / "zelkwin7.exe", std::ios::binary) << "MZ second";
  boxes_.answers = {true};
  Pick("Download ZELKORA for Windows");
  EXPECT_FALSE(dialog_->Stopped);
  ASSERT_TRUE(PumpUntil([&] { return !exitCodes_.empty(); }));
  EXPECT_EQ(ReadFile(dir_.path() / "ZELKWIN7.EXE"), "MZ second");
}

TEST_F(Dialog, DoneAfterALateStopSavesAndRunsNothing) {
  Make();
  dialog_->TargetPath = dir_.str() + "/MARVWIN.EXE";
  dialog_->EnableButtons(false);
  dialog_->bStopClick(dialog_.get());  // not busy: only the flag changes
  EXPECT_TRUE(dialog_->Stopped);
  platform::TMemoryStream body;
  body.Write("late", 4);
  dialog_->WinHTTP1Done(dialog_->WinHTTP1, "", 4, &body);
  EXPECT_EQ(ReadFile(dir_.path() / "MARVWIN.EXE"), "late");
  EXPECT_TRUE(verified_.empty());
  EXPECT_TRUE(exitCodes_.empty());
  EXPECT_TRUE(Idle());
}

TEST_F(Dialog, SaveFailureIsReportedAndTheCheckRefusesTheFile) {
  std::ofstream(server_.path() / "downloads" / "zelkwin7.exe", std::ios::binary) << "MZ";
  fs::create_directory(dir_.path() / "ZELKWIN7.EXE");  // a folder in the installer's place
  refusal_ = "ERROR Signature check failed !";
  Make();
  Pick("Download ZELKORA for Windows");
  ASSERT_TRUE(PumpUntil([&] { return !exitCodes_.empty(); }));
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_EQ(boxes_.shown[0].text, "ERROR SaveToFile: " + dir_.str() + "/ZELKWIN7.EXE\r\nIs a directory");
  EXPECT_EQ(boxes_.shown[1].text, refusal_);
}

TEST_F(Dialog, NoWriteAccessLeavesEverythingIdle) {
  dir_.Write("ZELKWIN7.EXE", "old");
  testsupport::FileFaults readOnly(dir_.str());
  readOnly.openForWriteError = EROFS;
  readOnly.removeError = EROFS;
  Make();
  Pick("Download ZELKORA for Windows");
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, "You do not have WRITE-ACCESS to\r\nDirectory: " + dir_.str() + "/");
  EXPECT_TRUE(Idle());
  EXPECT_TRUE(dialog_->TargetPath.empty());
  EXPECT_FALSE(dialog_->WinHTTP1->Busy());
  EXPECT_EQ(ReadFile(dir_.path() / "ZELKWIN7.EXE"), "old");
}

TEST_F(Dialog, ALinkInTheInstallersPlaceIsReplacedNeverFollowed) {
  const std::string installer = "MZ installer bytes";
  std::ofstream(server_.path() / "downloads" / "zelkwin7.exe", std::ios::binary) << installer;
  TempDir elsewhere("upd-elsewhere");
  const std::string kept = elsewhere.Write("kept.exe", "not ours");
  for (const std::string& target : {elsewhere.str() + "/nowhere.exe", kept}) {
    const fs::path link = dir_.path() / "ZELKWIN7.EXE";
    fs::create_symlink(target, link);
    exitCodes_.clear();
    boxes_.shown.clear();
    boxes_.answers = {false};
    Make();
    Pick("Download ZELKORA for Windows");
    EXPECT_FALSE(fs::is_symlink(link)) << "deleted before the download: " << target;
    ASSERT_TRUE(PumpUntil([&] { return !exitCodes_.empty(); }));
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(link), installer);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].kind, "Confirm");
    fs::remove(link);
  }
  EXPECT_EQ(ReadFile(kept), "not ours");
  EXPECT_FALSE(fs::exists(elsewhere.path() / "nowhere.exe"));
}

TEST_F(Dialog, StopDuringASlowDownloadReturnsToIdle) {
  const std::string pipe = server_.str() + "/downloads/zelkwin7.exe";
  ASSERT_EQ(testsupport::Run("mkfifo '" + pipe + "'"), 0);
  std::ofstream writer;
  auto opened = std::async(std::launch::async, [&] { writer.open(pipe, std::ios::binary); });
  Make();
  Pick("Download ZELKORA for Windows");
  opened.wait();
  writer << std::string(5000, 'x') << std::flush;
  ASSERT_TRUE(PumpUntil([&] { return dialog_->InfoLabel->Caption().find("4 KB") != std::string::npos; }));
  Button("Stop").Click();
  EXPECT_TRUE(dialog_->Stopped);
  EXPECT_TRUE(Downloading()) << "the buttons wait for the component's answer";
  // Wakes a worker still blocked in its read, so that it reaches its next
  // check point; one that got there already has closed the pipe, and the
  // write then fails instead of ending the test with SIGPIPE.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  writer << "more" << std::flush;
  ASSERT_TRUE(PumpUntil([&] { return Idle(); }));
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_TRUE(exitCodes_.empty());
  writer.close();
  std::signal(SIGPIPE, previous);
}

TEST_F(Dialog, ExploreOpensTheProgramFolder) {
  Make();
  Pick("Explore Download Folder...");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !Opened().empty(); }));
  EXPECT_EQ(Opened(), dir_.str() + "/\n");
  EXPECT_TRUE(Idle());
}

TEST_F(Dialog, CancelClosesTheForm) {
  Make();
  Button("&Cancel").Click();
  EXPECT_TRUE(form_->closed);
}
