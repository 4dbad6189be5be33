// The update dialog's logic with doubles for the window, the boxes, the
// signature check and the end of the process; transfers are real (local files).
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>

#include "app/Iupdate.h"
#include "app/PartialDownload.h"
#include "app/VersionRecord.h"
#include "platform/Application.h"
#include "platform/Shell.h"
#include "testkit/Environment.h"
#include "tests/authenticode/SigningLab.h"
#include "tests/authenticode/TinyPe.h"
#include "tests/support/FakeGui.h"
#include "tests/support/FileFaults.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestSupport.h"
#include "util/Utils.h"

using testsupport::FakeBoxes;
using testsupport::FakeForm;
using testsupport::PumpUntil;
using testsupport::ReadFile;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// A check that passes unless given a refusal, and starts the file at its path
// through the shell.
class FakeInstaller final : public platform::CheckedInstaller {
 public:
  // An empty refusal gives a Trusted verdict; any other text becomes the message of an Unsigned
  // one.
  FakeInstaller(std::string path, const std::string& refusal) : path_(std::move(path)) {
    verdict_.status =
        refusal.empty() ? platform::AuthenticodeStatus::Trusted : platform::AuthenticodeStatus::Unsigned;
    verdict_.message = refusal.empty() ? "signed by \"Demo Software Ltd\"" : refusal;
  }
  const platform::AuthenticodeVerdict& Verdict() const override { return verdict_; }
  // Opens the path itself rather than a private copy, so tests with this double find the
  // installer's own name in Opened(). The reason is looked up only after a start that failed.
  platform::InstallerStart Start(int showCmd) override {
    platform::InstallerStart r;
    r.code = platform::ShellExecute(path_, "", "", showCmd);
    if (!r.Started()) r.why = platform::MissingOpener(path_, "");
    return r;
  }

 private:
  std::string path_;
  platform::AuthenticodeVerdict verdict_;
};

// Runs the dialog with its services replaced: downloads are read from server_, the program folder
// is dir_, and the paths checked, the exit codes and the files opened are recorded for the test to
// compare. A test lays out its files, box answers and services_ first and then calls Make, which
// hands services_ to the dialog.
class Dialog : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(server_.path() / "downloads");
    // Ownership of the window goes to the caller; form_ only observes it. Once a dialog is reset,
    // form_, Button and Menu must wait for the next Make.
    services_.createForm = [this](const std::string& caption, int w, int h, platform::gui::Color bg,
                                  const platform::gui::FontSpec& font) {
      auto f = std::make_unique<FakeForm>(caption, w, h, bg, font);
      form_ = f.get();
      return f;
    };
    // The folder ends in a slash, as the expected texts show: a target is the folder with
    // ZELKWIN7.EXE put straight behind it, and the write-access box prints the slash too.
    services_.programFolder = [this] { return folder_ + "/"; };
    // A file URL makes the server a plain folder: the dialog adds /downloads/zelkwin7.exe to the
    // host, so a test publishes an installer by writing that file, and leaves it out to have the
    // download fail.
    services_.downloadHost = "file://" + server_.str();
    // The path is noted before the check runs, so verified_ also lists installers that are
    // refused. realCheck_, policy_ and refusal_ are read at the time of the call, through `this`,
    // which lets a test change them between two downloads.
    services_.checkInstaller =
        [this](const std::string& path) -> std::unique_ptr<platform::CheckedInstaller> {
      verified_.push_back(path);
      if (realCheck_) return platform::CheckInstaller(path, policy_);
      return std::make_unique<FakeInstaller>(path, refusal_);
    };
    // Unlike a real end of the process this returns, so the dialog lives on and can be inspected.
    // A first entry in exitCodes_ is what most tests wait for as the end of a run.
    services_.endProcess = [this](int code) { exitCodes_.push_back(code); };
    // The shell's desktop opener, recording what it is asked to open.
    opener_.Write("xdg-open", "#!/bin/sh\necho \"$@\" >> '" + opener_.str() + "/opened'\n");
    // The search through PATH takes only files that may be executed.
    fs::permissions(opener_.path() / "xdg-open", fs::perms::owner_all);
    oldPath_ = std::getenv("PATH");
    // The folder goes in front, so the recording opener wins over an installed one, while the rest
    // of PATH still serves what the scripts call, such as cat.
    testkit::SetEnv("PATH", opener_.str() + ":" + oldPath_);
  }
  // The environment belongs to the whole test process, so what a test changed has to be put back
  // before the next one. The cache variable is touched only by UseTheRealCheck, hence the
  // condition.
  void TearDown() override {
    testkit::SetEnv("PATH", oldPath_);
    if (realCheck_) testkit::SetEnv("XDG_CACHE_HOME", oldCache_);
  }

  // The real signature check against the signing lab's roots, its private
  // copies in a cache folder of the test's own, and a stand-in for Wine that
  // records what it was handed: "wine <path>" in opened, the bytes in handed.
  void UseTheRealCheck() {
    // One flag steers both ends: the checkInstaller made in SetUp turns to the platform's check,
    // and TearDown knows that it has a cache variable to restore.
    realCheck_ = true;
    policy_ = {"Demo Software Ltd", lab::SharedLab().RootsPem()};
    const char* cache = std::getenv("XDG_CACHE_HOME");
    oldCache_ = cache != nullptr ? cache : "";
    testkit::SetEnv("XDG_CACHE_HOME", cache_.str());
    // The line in `opened` is written before the bytes are copied to `handed`. A test that
    // compares the bytes must therefore wait for `handed` itself, not just for Opened().
    opener_.Write("wine", "#!/bin/sh\necho \"wine $@\" >> '" + opener_.str() + "/opened'\ncat \"$1\" > '" +
                              opener_.str() + "/handed'\n");
    fs::permissions(opener_.path() / "wine", fs::perms::owner_all);
  }
  // The real program's services for `settings`, with the test's window,
  // folder, server and end of the process; the checks are recorded.
  void UseServicesFor(const app::SettingsResult& settings) {
    // The real services are built first and the test's own are then copied over them out of
    // services_. The move at the end replaces services_ as a whole, so nothing may be taken from
    // it after that.
    app::DialogServices real = app::ServicesFor(settings, SettingsPath());
    real.createForm = services_.createForm;
    real.programFolder = services_.programFolder;
    real.endProcess = services_.endProcess;
    real.downloadHost = services_.downloadHost;  // never the settings' own host
    // The capture copies the real check before the member is overwritten with this lambda. Calling
    // real.checkInstaller from inside instead would not reach the real check any more.
    real.checkInstaller = [this, check = real.checkInstaller](const std::string& path) {
      verified_.push_back(path);
      return check(path);
    };
    services_ = std::move(real);
  }
  std::string SettingsPath() const { return dir_.str() + "/Downloader_VELTRO.ini"; }

  // The private copies left in the cache folder.
  std::vector<fs::path> Copies() {
    // An entry is the folder of one copy, with the installer under its own name inside, as in
    // copies[0] / "ZELKWIN7.EXE". The base folder may not exist yet, and a directory_iterator on a
    // missing folder throws, so that case returns an empty list first.
    std::vector<fs::path> found;
    const fs::path base = cache_.path() / "veltro-update";
    if (!fs::exists(base)) return found;
    for (const auto& e : fs::directory_iterator(base)) found.push_back(e.path());
    return found;
  }

  // Leaves the dialog idle: Stop disabled, the other two buttons enabled, the Stopped flag down.
  // If a dialog is still there, the new one is constructed before the assignment destroys the old
  // one; tests that need the old one gone first reset dialog_ themselves.
  void Make() {
    dialog_ = std::make_unique<app::TfOnlineDownload>(nullptr, services_);
    dialog_->EnableButtons(true);
    dialog_->Stopped = false;
  }
  testsupport::FakeButton& Button(const std::string& caption) { return form_->Button(caption); }
  testsupport::FakePopupMenu& Menu() { return *form_->menus.at(0); }
  // Idle and Downloading are exact opposites button by button, but not each other's negation: with
  // a mixed state both are false, so a test that expects one of them also catches a button left
  // behind.
  bool Idle() { return Button("&Download").enabled && Button("&Cancel").enabled && !Button("Stop").enabled; }
  bool Downloading() {
    return !Button("&Download").enabled && !Button("&Cancel").enabled && Button("Stop").enabled;
  }
  // Takes the user's way: the click on Download brings up the menu, the choice in it starts the
  // action. What the handler does before it returns can be checked straight after Pick; the
  // transfer itself needs PumpUntil.
  void Pick(const std::string& item) {
    Button("&Download").Click();
    Menu().Pick(item);
  }
  // The openers are scripts in processes of their own, which may write after the dialog is done.
  // Where a start is expected, tests wait until this is no longer empty before they compare it.
  std::string Opened() { return ReadFile(opener_.path() / "opened"); }

  TempDir dir_{"upd-app"};
  TempDir server_{"upd-srv"};
  TempDir opener_{"upd-bin"};
  TempDir cache_{"upd-cache"};
  // A copy of the path of dir_, read through `this` each time the dialog asks for its program
  // folder.
  std::string folder_ = dir_.str();
  app::DialogServices services_;
  FakeForm* form_ = nullptr;
  std::unique_ptr<app::TfOnlineDownload> dialog_;
  FakeBoxes boxes_;
  std::string refusal_;
  // Paths handed to the check, in order. A download over an older installer adds the same path
  // twice: once for the version held, once for the file that came.
  std::vector<std::string> verified_;
  std::vector<int> exitCodes_;
  std::string oldPath_;
  bool realCheck_ = false;
  platform::AuthenticodePolicy policy_;
  std::string oldCache_;
};

}  // namespace

// Pins the texts, sizes and colours of the window and the order of its controls. The captions are
// more than looks here: Button and Pick find controls and menu items by them, so a renamed one
// breaks the other tests as well.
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
  // The "-" is an entry of the list like the others, so it takes part in the comparison and holds
  // its place between the products and the folder item.
  for (const auto& i : Menu().items) items.push_back(i.caption);
  EXPECT_EQ(items, (std::vector<std::string>{"Download ZELKORA for Windows", "Download MARVESTA for Windows",
                                             "-", "Explore Download Folder..."}));
  EXPECT_TRUE(Idle());
  EXPECT_EQ(dialog_->WinHTTP1->CacheOptions().ToBits(), 0x27);
  EXPECT_EQ(dialog_->WinHTTP1->OnDone.HandlerName(), "WinHTTP1Done");
}

// Calls the progress handler directly, without a transfer, as the label needs just the address,
// the target and the byte count. Kilobytes are whole ones, rounded down: 1023 bytes show 0,
// 1048575 show 1023 and 1048576 show 1024.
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

// The whole way of a download that succeeds: delete the older installer, fetch, save, check, ask,
// start, end with 1.
TEST_F(Dialog, DownloadSavesVerifiesAsksAndEnds) {
  const std::string installer = "MZ installer bytes";
  std::ofstream(server_.path() / "downloads" / "zelkwin7.exe", std::ios::binary) << installer;
  dir_.Write("ZELKWIN7.EXE", "an older installer");
  Make();
  boxes_.answers = {true};
  Pick("Download ZELKORA for Windows");
  EXPECT_EQ(Menu().below, &Button("&Download"));
  EXPECT_TRUE(Downloading());
  // Nothing has been pumped since Pick, so the older installer was deleted within the click
  // itself, before the result of the transfer could be handled.
  EXPECT_FALSE(fs::exists(dir_.path() / "ZELKWIN7.EXE")) << "the older installer goes before the download";
  ASSERT_TRUE(PumpUntil([&] { return !exitCodes_.empty(); }));
  EXPECT_EQ(exitCodes_, (std::vector<int>{1}));
  EXPECT_EQ(ReadFile(dir_.path() / "ZELKWIN7.EXE"), installer);
  const std::string target = dir_.str() + "/ZELKWIN7.EXE";
  // The installer held, for its version, before it is deleted; then the download.
  EXPECT_EQ(verified_, (std::vector<std::string>{target, target}));
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, "OPEN File " + target + " ?");
  // The dialog has finished by now, but the opener is a separate process and may still be about to
  // write its line.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !Opened().empty(); }));
  EXPECT_EQ(Opened(), target + "\n");
  // The label keeps the last progress: the 18 bytes of this installer are less than one kilobyte
  // and show as 0.
  EXPECT_EQ(dialog_->InfoLabel->Caption(),
            "Downloading " + services_.downloadHost + "/downloads/zelkwin7.exe\r\n0 KB\r\nTo " + target);
}

// The exit code does not tell whether the installer was started: yes and no both end with 1. The
// difference is that the opener is not called here.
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

// A refused installer is never started and does not stay in the folder under
// the installer's name; one the check could not look at stays.
TEST_F(Dialog, ARefusedInstallerIsRemovedNeverStarted) {
  UseTheRealCheck();
  // One refusal: the bytes served, the policy to check them with, and how the box must end. An
  // empty tail leaves the end of the text unchecked; `kept` tells whether the file stays in the
  // folder.
  struct Case {
    std::string name, served, roots, tail;
    bool kept;
    std::string publisher = "Demo Software Ltd";
  };
  const lab::SigningLab& lab = lab::SharedLab();
  // The expected name is spelt with A and a combining diaeresis (bytes CC 88), the signer's with
  // the single character U+00C4. The literal is cut after \x88 because the c of "cme" is a hex
  // digit and would be read as part of the escape.
  const std::string acme =
      std::string("signed by \"") + lab::kAcme + "\", expected \"A\xCC\x88" + "cme Tools GmbH\"";
  // Five cases reach a verdict and lose the file; without readable roots there is no verdict, so
  // the file is kept and just not opened. That case stands last, as nothing here clears the
  // folder: a case behind it would begin with an installer already in place.
  const std::vector<Case> cases = {
      {"unsigned", lab.File("unsigned32"), lab.RootsPem(), "not signed\r\nThe file was removed.", false},
      {"other publisher", lab.File("other-vendor"), lab.RootsPem(),
       "signed by \"Other Vendor Inc\", expected \"Demo Software Ltd\"\r\nThe file was removed.", false},
      // The publisher is the organisation, and the box says so when the common name was expected.
      {"the common name is the expected one, the organisation another",
       lab.File("organisation-not-common-name"), lab.RootsPem(),
       "signed by \"Other Vendor Inc\", expected \"Demo Software Ltd\" (the publisher is the certificate's "
       "organisation; its common name is not compared)\r\nThe file was removed.",
       false},
      {"a publisher that looks the same, written otherwise", lab.File("non-ascii-name"), lab.RootsPem(),
       acme +
           " (they look the same but are written differently: U+00C4 in the signer's name, U+0041 U+0308 in "
           "the expected one)\r\nThe file was removed.",
       false,
       "A\xCC\x88"
       "cme Tools GmbH"},
      {"changed after signing", lab.File("good32") + "x", lab.RootsPem(), "", false},
      {"no trust store", lab.File("good32"), dir_.str() + "/missing.pem",
       "the trusted roots cannot be read from \"" + dir_.str() +
           "/missing.pem\" (No such file or directory)\r\nThe file is not opened.",
       true},
  };
  const std::string target = dir_.str() + "/ZELKWIN7.EXE";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The check reads policy_ when it is called, so setting it here is enough to give each case
    // its own publisher and roots.
    policy_ = {c.publisher, c.roots};
    std::ofstream(server_.path() / "downloads" / "zelkwin7.exe", std::ios::binary | std::ios::trunc)
        << c.served;
    exitCodes_.clear();
    boxes_.shown.clear();
    boxes_.answers = {true, true, true};
    Make();
    Pick("Download ZELKORA for Windows");
    ASSERT_TRUE(PumpUntil([&] { return !exitCodes_.empty(); }));
    EXPECT_EQ(exitCodes_, (std::vector<int>{1}));
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].kind, "Error");
    // The start of the box is the same for every case: title, then the path, then a line break
    // before the reason. The reason is compared on its own through the tail.
    EXPECT_TRUE(boxes_.shown[0].text.starts_with("ERROR Signature check failed !\r\n" + target + "\r\n"))
        << boxes_.shown[0].text;
    if (!c.tail.empty()) {
      EXPECT_TRUE(boxes_.shown[0].text.ends_with(c.tail)) << boxes_.shown[0].text;
    }
    EXPECT_EQ(fs::exists(target), c.kept);
    EXPECT_TRUE(Opened().empty());
    // The real check makes its private copy before it can give a verdict; a refusal must not leave
    // that copy behind in the cache folder.
    EXPECT_TRUE(Copies().empty()) << "a copy that was not started is removed";
  }
}

// The bytes handed to Wine are the bytes that were checked, whatever is put
// at the installer's name while the Confirmation box waits.
TEST_F(Dialog, WhatStartsIsWhatWasChecked) {
  // The swap is timed with the box: the check is over when Confirm appears, and the start comes
  // only after the answer. Whatever is started must then come from the private copy, not from the
  // path in the folder.
  UseTheRealCheck();
  const std::string signedBytes = lab::SharedLab().File("good32");
  std::ofstream(server_.path() / "downloads" / "zelkwin7.exe", std::ios::binary) << signedBytes;
  const std::string target = dir_.str() + "/ZELKWIN7.EXE";
  const std::string swapped = "#!/bin/sh\necho not the installer\n";
  // Runs while the box is being shown. An Error box is let through untouched, so that a failure of
  // the check shows up in the comparisons below and is not mixed with the swap.
  boxes_.onShow = [&](const FakeBoxes::Shown& shown) {
    if (shown.kind != "Confirm") return;
    // Another process of the folder renames its own file over the installer.
    const std::string other = dir_.Write("other.exe", swapped);
    fs::permissions(other, fs::perms::owner_all);
    // The rename puts another file under the name without writing to the old one, so the
    // installer's path now leads to a script that would run if it were opened.
    fs::rename(other, target);
  };
  boxes_.answers = {true};
  Make();
  Pick("Download ZELKORA for Windows");
  ASSERT_TRUE(PumpUntil([&] { return !exitCodes_.empty(); }));
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, "OPEN File " + target + " ?");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !Opened().empty(); }));
  const std::vector<fs::path> copies = Copies();
  ASSERT_EQ(copies.size(), 1u) << "the started copy stays for the installer";
  const fs::path copy = copies[0] / "ZELKWIN7.EXE";
  // The path handed to Wine is the one in the cache folder, while the Confirm box above names the
  // installer's path in the program folder.
  EXPECT_EQ(Opened(), "wine " + copy.string() + "\n");
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return ReadFile(opener_.path() / "handed").size() == signedBytes.size(); }));
  EXPECT_EQ(ReadFile(opener_.path() / "handed"), signedBytes);
  EXPECT_EQ(ReadFile(target), swapped) << "the swapped file is left alone";
  // Only this user can reach the copy, and no one can write it.
  EXPECT_EQ(fs::status(copies[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read);
}

// A copy changed between its check and its start (by a process of the same
// user) is not started.
TEST_F(Dialog, ACopyChangedAfterTheCheckIsNotStarted) {
  // Where the test before swaps the file in the folder, this one changes the private copy itself.
  // The Confirm box again marks the moment between check and start.
  UseTheRealCheck();
  std::ofstream(server_.path() / "downloads" / "zelkwin7.exe", std::ios::binary)
      << lab::SharedLab().File("good32");
  const std::string target = dir_.str() + "/ZELKWIN7.EXE";
  boxes_.onShow = [&](const FakeBoxes::Shown& shown) {
    if (shown.kind != "Confirm") return;
    const std::vector<fs::path> copies = Copies();
    // An ASSERT in a lambda leaves only the lambda. The test goes on and then fails at the count
    // of boxes, since the copy was not changed.
    ASSERT_EQ(copies.size(), 1u);
    const fs::path copy = copies[0] / "ZELKWIN7.EXE";
    // The copy is readable by its owner and nothing more, so the write permission has to be added
    // before four bytes can be appended.
    fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
    std::ofstream(copy, std::ios::binary | std::ios::app) << "tail";
  };
  boxes_.answers = {true};
  Make();
  Pick("Download ZELKORA for Windows");
  ASSERT_TRUE(PumpUntil([&] { return !exitCodes_.empty(); }));
  // First the Confirm box, answered with yes, then the Error box: the change is noticed at the
  // start, after the question.
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_EQ(boxes_.shown[1].text, "ERROR Execute Program !\r\nProgram: " + target +
                                      "\r\nError 5: the installer changed after it was checked\r\n"
                                      "The verified installer is kept in " +
                                      dir_.str() + "/");
  EXPECT_TRUE(Opened().empty());
  // The changed copy is removed as well. The installer in the program folder passed its check and
  // stays, which is what the last line of the box tells the user.
  EXPECT_TRUE(Copies().empty());
}

// A start that fails is no refusal: the installer passed its check, so it stays for the user to
// run elsewhere, and the process still ends with 1.
TEST_F(Dialog, AVerifiedInstallerThatNothingCanStartIsReportedAndKept) {
  UseTheRealCheck();
  const std::string signedBytes = lab::SharedLab().File("good32");
  std::ofstream(server_.path() / "downloads" / "zelkwin7.exe", std::ios::binary) << signedBytes;
  // A computer without Wine or a desktop opener.
  fs::remove(opener_.path() / "xdg-open");
  fs::remove(opener_.path() / "wine");
  // Removing the two scripts is not enough, as the old PATH may lead to an installed Wine or
  // opener. With this folder alone nothing can be found; TearDown puts the old value back.
  testkit::SetEnv("PATH", opener_.str());
  Make();
  boxes_.answers = {true};
  Pick("Download ZELKORA for Windows");
  ASSERT_TRUE(PumpUntil([&] { return !exitCodes_.empty(); }));
  EXPECT_EQ(exitCodes_, (std::vector<int>{1}));
  const std::string target = dir_.str() + "/ZELKWIN7.EXE";
  // Confirm and then Error: the missing opener is noticed only when the start is tried, after the
  // user has said yes.
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_EQ(
      boxes_.shown[1].text,
      "ERROR Execute Program !\r\nProgram: " + target +
          "\r\nError 31: Nothing on this computer runs Windows programs: Wine (the \"wine\" command) is not "
          "installed, nor a desktop opener (\"xdg-open\")\r\nThe verified installer is kept in " +
          dir_.str() + "/");
  EXPECT_EQ(ReadFile(target), signedBytes);
}

// A failure leaves the dialog usable: the buttons are back, the process goes on and Stopped is up.
// The next download has to lower Stopped again, or its end would be handled like that of a stopped
// one and would neither check nor start anything.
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

// Covers a Stop that comes too late, when the transfer is over but its end has not been handled.
// The test builds that state by hand: a target, the buttons as during a download, Stop pressed
// while the component is not busy, then the done handler with a body of 4 bytes. The body is saved
// all the same, but not checked or offered.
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

// A save that fails offers nothing: neither a file in the installer's place
// nor an older installer that could be neither deleted nor replaced.
TEST_F(Dialog, AFailedSaveOffersNothing) {
  std::ofstream(server_.path() / "downloads" / "zelkwin7.exe", std::ios::binary) << "MZ new";
  const std::string target = dir_.str() + "/ZELKWIN7.EXE";
  // `arrange` prepares the folder, `boxes` lists the texts expected in order, and `checked` the
  // paths that may reach the check.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> boxes;
    std::vector<std::string> checked;  // only what the folder held, for its version
  };
  // Lives outside the lambda that fills it, because the faults must last from the arrangement to
  // the end of the download.
  std::optional<testsupport::FileFaults> immutable;
  const std::vector<Case> cases = {
      {"a folder in the installer's place",
       [&] { fs::create_directory(target); },
       {"ERROR SaveToFile: " + target + "\r\nIs a directory"},
       {}},
      {"an older installer that cannot be deleted or replaced",
       [&] {
         // Both ways of getting rid of the old installer fail here: it can be neither removed nor
         // replaced by a rename. So there are two boxes, one for the delete and one for the save,
         // and the single check is the one for the version of the old file.
         dir_.Write("ZELKWIN7.EXE", "MZ old, signed");
         immutable.emplace(target);
         immutable->removeError = EPERM;
         immutable->renameError = EPERM;
       },
       {"ERROR Delete File !\r\n" + util::UpperCaseAscii(target),
        "ERROR SaveToFile: " + target + "\r\nOperation not permitted"},
       {target}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    boxes_.shown.clear();
    boxes_.answers = {true};
    verified_.clear();
    Make();
    Pick("Download ZELKORA for Windows");
    // Waits for the boxes and for the buttons, as a box may be shown before the buttons are set
    // back; comparing earlier could catch a state in between.
    ASSERT_TRUE(PumpUntil([&] { return boxes_.shown.size() == c.boxes.size() && Idle(); }));
    std::vector<std::string> texts;
    for (const auto& b : boxes_.shown) texts.push_back(b.text);
    EXPECT_EQ(texts, c.boxes);
    EXPECT_EQ(verified_, c.checked) << "nothing downloaded is checked";
    EXPECT_TRUE(dialog_->Stopped);
    EXPECT_TRUE(exitCodes_.empty());
    EXPECT_TRUE(Opened().empty());
    // The order counts: the dialog goes first, while its surroundings still hold, and the faults
    // go before remove_all, which has to delete the very path they protect.
    dialog_.reset();
    immutable.reset();
    fs::remove_all(target);
  }
}

// The folder refuses both writing and removing with EROFS, as a read-only file system would. The
// dialog finds this out within the click: the box is there without any pumping, no target is set,
// no transfer is under way, and the old installer is untouched.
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

// Tries a link that leads nowhere and one to an existing file. Writing through the first would
// create nowhere.exe, writing through the second would overwrite kept.exe; the checks after the
// loop rule out both.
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
    // is_symlink looks at the link itself. exists would follow it and report the dangling one as
    // absent even while it is still there.
    EXPECT_FALSE(fs::is_symlink(link)) << "deleted before the download: " << target;
    ASSERT_TRUE(PumpUntil([&] { return !exitCodes_.empty(); }));
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(link), installer);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].kind, "Confirm");
    // The name must be free again, since create_symlink fails when something is already there.
    fs::remove(link);
  }
  EXPECT_EQ(ReadFile(kept), "not ours");
  EXPECT_FALSE(fs::exists(elsewhere.path() / "nowhere.exe"));
}

// A named pipe stands in for the file on the server, so the test decides when bytes come and the
// download stays open for as long as it wants.
TEST_F(Dialog, StopDuringASlowDownloadReturnsToIdle) {
  const std::string pipe = server_.str() + "/downloads/zelkwin7.exe";
  ASSERT_EQ(testsupport::Run("mkfifo '" + pipe + "'"), 0);
  std::ofstream writer;
  // Opening a pipe for writing blocks until someone opens it for reading. The reader is the
  // download that Pick starts later on this thread, so the opening has to wait on another one.
  auto opened = std::async(std::launch::async, [&] { writer.open(pipe, std::ios::binary); });
  Make();
  Pick("Download ZELKORA for Windows");
  opened.wait();
  // 5000 bytes make 4 whole kilobytes, which is the text awaited next. The flush matters: the
  // bytes could otherwise stay in the stream's buffer.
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
  // Closing may still write to the pipe, so the previous handling of SIGPIPE comes back only
  // afterwards.
  writer.close();
  std::signal(SIGPIPE, previous);
}

// The folder item takes the same opener as an installer but starts no download: the folder is
// opened with its slash at the end, and the buttons stay as they were.
TEST_F(Dialog, ExploreOpensTheProgramFolder) {
  Make();
  Pick("Explore Download Folder...");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !Opened().empty(); }));
  EXPECT_EQ(Opened(), dir_.str() + "/\n");
  EXPECT_TRUE(Idle());
}

// Cancel while idle closes the window.
TEST_F(Dialog, CancelClosesTheForm) {
  Make();
  Button("&Cancel").Click();
  EXPECT_TRUE(form_->closed);
}

// Settings that cannot be used give no download: a product item shows their
// error again, and nothing is deleted, fetched, checked or started.
TEST_F(Dialog, SettingsThatCannotBeUsedDownloadNothing) {
  std::ofstream(server_.path() / "downloads" / "zelkwin7.exe", std::ios::binary)
      << lab::SharedLab().File("good32");
  // The texts hold, in turn, a key TrustedRoot without the final s, ExpectedPublisher twice in
  // different case, a second [Update] section, and a section without ExpectedPublisher. Parsing
  // has to report an error for each, or the case would prove nothing about the dialog.
  for (const std::string text : {
           "[Update]\nExpectedPublisher=Demo Software Ltd\nTrustedRoot=roots.pem\n",
           "[Update]\nExpectedPublisher=Demo Software Ltd\nexpectedpublisher=Demo Software Ltd\n",
           "[Update]\nExpectedPublisher=Demo Software Ltd\n[Update]\nTrustedRoots=roots.pem\n",
           "[Update]\nDownloadHost=dl.demo.test\n",
       }) {
    SCOPED_TRACE(text);
    const app::SettingsResult settings = app::ParseSettings(text, SettingsPath(), dir_.str() + "/");
    ASSERT_NE(settings.error, "");
    UseServicesFor(settings);
    dir_.Write("ZELKWIN7.EXE", "an older installer");
    boxes_.shown.clear();
    boxes_.answers = {true, true};
    Make();
    Pick("Download ZELKORA for Windows");
    Pick("Download MARVESTA for Windows");
    // Two picks, two boxes, and no pumping in between: the error is shown within the click, before
    // any transfer could begin.
    ASSERT_EQ(boxes_.shown.size(), 2u);
    for (const auto& shown : boxes_.shown) {
      EXPECT_EQ(shown.kind, "Error");
      EXPECT_EQ(shown.text, settings.error);
    }
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(dialog_->WinHTTP1->Busy());
    // The older installer is normally deleted when a download begins, so finding it whole shows
    // that the dialog turned back before that step.
    EXPECT_EQ(ReadFile(dir_.path() / "ZELKWIN7.EXE"), "an older installer");
    EXPECT_FALSE(fs::exists(dir_.path() / "MARVWIN.EXE"));
    EXPECT_TRUE(verified_.empty());
    EXPECT_TRUE(exitCodes_.empty());
    EXPECT_TRUE(Opened().empty());
    dialog_.reset();
  }
}

// Without a settings file the download goes ahead, but the built-in
// publisher matches no signer, and the refusal says what to write.
TEST_F(Dialog, WithoutASettingsFileNoInstallerIsAccepted) {
  UseTheRealCheck();
  app::SettingsResult none;
  // Without a file there is no error text either; this flag is what sets the case apart from
  // settings that were read.
  none.noFile = true;
  UseServicesFor(none);
  std::ofstream(server_.path() / "downloads" / "zelkwin7.exe", std::ios::binary)
      << lab::SharedLab().File("good32");
  boxes_.answers = {true};
  Make();
  Pick("Download ZELKORA for Windows");
  ASSERT_TRUE(PumpUntil([&] { return !exitCodes_.empty(); }));
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].kind, "Error");
  const std::string& text = boxes_.shown[0].text;
  EXPECT_TRUE(text.starts_with("ERROR Signature check failed !\r\n")) << text;
  EXPECT_TRUE(text.ends_with("\r\nNo installer is accepted without the settings file: write " +
                             SettingsPath() +
                             " with the ExpectedPublisher of your installers (the release holds a sample)."))
      << text;
  EXPECT_TRUE(Opened().empty());
  // The download did go ahead, and the refusal then removed the file like that of any other signer
  // who does not match.
  EXPECT_FALSE(fs::exists(dir_.path() / "ZELKWIN7.EXE"));
}

// Downloads from the scripted server over a link that fails: the component's
// further attempts carry the dialog through; the Error box comes only after
// the last, and Stop during a pause returns to Idle at once.
namespace {

using testsupport::HttpReply;
using testsupport::HttpRequestRecord;
using testsupport::ScriptedHttpServer;

// Swaps the file URL for an HTTP server on this computer. The member server_ hides the folder of
// the same name in Dialog, so in these tests server_ means the scripted server. Serve comes before
// Make, because the port is known only once the server exists and goes into the download host.
class DialogOnAPoorLink : public Dialog {
 protected:
  void Serve(testsupport::HttpHandler handler) {
    server_ = std::make_unique<ScriptedHttpServer>(std::move(handler));
    services_.downloadHost = "127.0.0.1:" + std::to_string(server_->Port());
  }
  std::unique_ptr<ScriptedHttpServer> server_;
};

TEST_F(DialogOnAPoorLink, AResetMidBodyEndsInTheConfirmBoxWithTheInstallerWhole) {
  const std::string installer = "MZ" + std::string(200000, 'i') + "end";
  const std::string tag = "ETag: \"build-7\"\r\n";
  Serve([&](const HttpRequestRecord& r) {
    // The rest is given only when the request names both a start and the tag of this very build;
    // any other request gets the broken first answer. A client that began again without the tag
    // would thus run into the reset each time and not finish.
    if (const auto from = r.RangeStart(); from && r.Header("If-Range") == "\"build-7\"")
      return HttpReply::RestOf(installer, *from, tag);
    // 40 % of the body, then a reset.
    return HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(installer.size()) + "\r\n" +
                           tag)
        .Then(installer.substr(0, 80000))
        .Then(std::chrono::milliseconds(100), "")
        .EndWith(HttpReply::End::Reset);
  });
  Make();
  boxes_.answers = {true};
  Pick("Download ZELKORA for Windows");
  // The label's kilobytes, as often as the loop turns: they never go back,
  // the pause included.
  std::vector<long> shown;
  // The condition doubles as a probe: PumpUntil calls it again and again, and each call notes the
  // number shown at that moment.
  ASSERT_TRUE(PumpUntil([&] {
    const std::string caption = dialog_->InfoLabel->Caption();
    const size_t kb = caption.find(" KB");
    if (kb != std::string::npos) {
      // The number stands at the start of the label's second line: the search goes back from " KB"
      // to the line break before it and starts one character further on.
      const size_t start = caption.rfind('\n', kb) + 1;
      shown.push_back(std::strtol(caption.c_str() + start, nullptr, 10));
    }
    return !exitCodes_.empty();
  }));
  ASSERT_FALSE(shown.empty());
  // A second attempt that counted from 0, or from its own range, would show up here as a smaller
  // number after a larger one.
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_GE(shown[i], shown[i - 1]) << "sample " << i;
  EXPECT_EQ(exitCodes_, (std::vector<int>{1}));
  EXPECT_EQ(ReadFile(dir_.path() / "ZELKWIN7.EXE"), installer);
  const std::string target = dir_.str() + "/ZELKWIN7.EXE";
  ASSERT_EQ(boxes_.shown.size(), 1u) << "no Error box for a fault the next attempt mended";
  EXPECT_EQ(boxes_.shown[0].text, "OPEN File " + target + " ?");
  const auto requests = server_->Requests();
  // One request that broke off and one for the rest; a third would mean that the rest was not
  // accepted.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Header("If-Range"), "\"build-7\"");
  // The label ends at the size of the whole body, not of the last answer: 200005 / 1024 gives 195.
  EXPECT_EQ(dialog_->InfoLabel->Caption(),
            "Downloading " + services_.downloadHost + "/downloads/zelkwin7.exe\r\n" +
                std::to_string(installer.size() / 1024) + " KB\r\nTo " + target);
}

TEST_F(DialogOnAPoorLink, TheErrorBoxComesOnlyAfterTheLastAttempt) {
  // Retry-After: 0 asks for no pause, which keeps the five attempts short enough to wait for.
  Serve([](const HttpRequestRecord&) { return HttpReply::Text(503, "busy", "Retry-After: 0\r\n"); });
  Make();
  Pick("Download MARVESTA for Windows");
  ASSERT_TRUE(PumpUntil([&] { return !boxes_.shown.empty(); }));
  EXPECT_EQ(server_->Requests().size(), 5u) << "the first attempt and four more";
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, "ERROR Download !");
  EXPECT_TRUE(Idle());
  EXPECT_TRUE(exitCodes_.empty());
}

TEST_F(DialogOnAPoorLink, StopDuringAPauseReturnsToIdleAtOnce) {
  // The pause asked for, 8 s, is twice the limit used below, so a Stop that merely waited for it
  // to end could not pass.
  Serve([](const HttpRequestRecord&) { return HttpReply::Text(503, "busy", "Retry-After: 8\r\n"); });
  Make();
  Pick("Download ZELKORA for Windows");
  ASSERT_TRUE(server_->WaitForRequests(1));
  // The condition is never true, so this simply runs the loop for 200 ms: time for the dialog to
  // receive the 503 and enter its pause. The result is of no interest.
  PumpUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(Downloading()) << "a pause is part of the download";
  const auto t0 = std::chrono::steady_clock::now();
  Button("Stop").Click();
  ASSERT_TRUE(PumpUntil([&] { return Idle(); }, std::chrono::seconds(4)));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4)) << "not the 8 s of the pause";
  EXPECT_TRUE(dialog_->Stopped);
  EXPECT_TRUE(boxes_.shown.empty());
  // The Stop also calls off the attempt that would have followed the pause.
  EXPECT_EQ(server_->Requests().size(), 1u);
  EXPECT_TRUE(exitCodes_.empty());
}

}  // namespace

// What a signed installer says it is decides whether it may be started: never
// one older than the product's floor (the installer the folder held, the
// highest version started before), never the other product's.
TEST_F(Dialog, OnlyThisProductAtItsFloorOrAboveIsStarted) {
  // Each case goes through a whole download with the real check and compares three things: the
  // box, the fate of the file and the version record left behind.
  UseTheRealCheck();
  const lab::SigningLab& lab = lab::SharedLab();
  // A high version without a signature. Held in the folder, it would block every lower version for
  // good if its number were believed, so it has to count for nothing.
  const tinype::Version v9{9, 0, 0, 0, "ZELKORA"};
  const std::string unsignedV9 = tinype::Make(tinype::Kind::Pe32, &v9);
  using Record = std::map<std::string, std::string>;
  struct Case {
    std::string name;
    std::string held;    // the installer in the folder when the download starts; empty: none
    std::string record;  // the record file; empty: none
    std::string served;
    // Written as title|detail, because the path of the target stands between the two in the box
    // and is not known in this table.
    std::string refusal;  // the Error box after its title and path; empty: started
    Record after;         // the record afterwards
    // The installer name asked for by the settings; empty means that no name is asked for.
    std::string bound = "";
    bool marvesta = false;
  };
  const std::string held = " (the version of the installer the folder held).";
  const std::string started = " (the highest version of ZELKORA started here).";
  const std::string older = "ERROR Older installer !";
  const std::string other = "ERROR Installer of another product !";
  const std::vector<Case> cases = {
      {"older than the installer held",
       lab.File("zelkora-2.0"),
       "",
       lab.File("zelkora-1.0"),
       older + "|Its version 1.0.0.0 is below 2.0.0.0" + held,
       {}},
      {"equal to the installer held: a repair",
       lab.File("zelkora-2.0"),
       "",
       lab.File("zelkora-2.0"),
       "",
       {{"ZELKORA", "2.0.0.0"}}},
      {"newer than the installer held",
       lab.File("zelkora-2.0"),
       "",
       lab.File("zelkora-3.0"),
       "",
       {{"ZELKORA", "3.0.0.0"}}},
      {"older than the version started before",
       "",
       "ZELKORA=2.0.0.0\n",
       lab.File("zelkora-1.0"),
       older + "|Its version 1.0.0.0 is below 2.0.0.0" + started,
       {{"ZELKORA", "2.0.0.0"}}},
      {"the record above the installer held",
       lab.File("zelkora-2.0"),
       "ZELKORA=3.0.0.0\n",
       lab.File("zelkora-2.0"),
       older + "|Its version 2.0.0.0 is below 3.0.0.0" + started,
       {{"ZELKORA", "3.0.0.0"}}},
      {"a held installer that fails the check sets no floor",
       unsignedV9,
       "",
       lab.File("zelkora-1.0"),
       "",
       {{"ZELKORA", "1.0.0.0"}}},
      {"no version information and no floor", "", "", lab.File("zelkora-unversioned"), "", {}},
      {"no version information below a floor",
       "",
       "; kept\nZELKORA = 1.0.0.0\n",
       lab.File("zelkora-unversioned"),
       older + "|It carries no version information, and ZELKORA has the floor 1.0.0.0" + started,
       {{"ZELKORA", "1.0.0.0"}}},
      {"the other product's floor does not count",
       "",
       "MARVESTA=9.0.0.0\n",
       lab.File("zelkora-1.0"),
       "",
       {{"MARVESTA", "9.0.0.0"}, {"ZELKORA", "1.0.0.0"}}},
      {"the other product",
       "",
       "",
       lab.File("marvesta-2.0"),
       other + "|It names itself \"MARVESTA Setup\", an installer of MARVESTA, not of ZELKORA.",
       {}},
      {"the other product by its signed program name alone",
       "",
       "",
       lab.File("marvesta-program-name"),
       other + "|It names itself \"MARVESTA Setup\", an installer of MARVESTA, not of ZELKORA.",
       {}},
      {"the other product by its product name alone",
       "",
       "",
       lab.File("marvesta-product-name"),
       other + "|It names itself \"MARVESTA\", an installer of MARVESTA, not of ZELKORA.",
       {}},
      {"the other product, the other way round",
       "",
       "",
       lab.File("zelkora-2.0"),
       other + "|It names itself \"ZELKORA Setup\", an installer of ZELKORA, not of MARVESTA.",
       {},
       "",
       true},
      {"bound, and named so", "", "", lab.File("zelkora-2.0"), "", {{"ZELKORA", "2.0.0.0"}}, "ZELKORA Setup"},
      {"bound, and named nothing",
       "",
       "",
       lab.File("good32"),
       other + "|It names itself nothing, but the setting ZelkoraInstallerName asks for \"ZELKORA Setup\".",
       {},
       "ZELKORA Setup"},
      {"bound, and named otherwise",
       "",
       "",
       lab.File("zelkora-2.0"),
       other +
           "|It names itself \"ZELKORA Setup\" and \"ZELKORA\", but the setting ZelkoraInstallerName asks "
           "for \"ZELKORA Setup 2\".",
       {},
       "ZELKORA Setup 2"},
      {"not bound, named neither product", "", "", lab.File("good32"), "", {}},
  };
  const std::string recordPath = dir_.str() + "/Downloader_VELTRO.versions";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir_.str() + (c.marvesta ? "/MARVWIN.EXE" : "/ZELKWIN7.EXE");
    std::ofstream(server_.path() / "downloads" / (c.marvesta ? "marvwin.exe" : "zelkwin7.exe"),
                  std::ios::binary | std::ios::trunc)
        << c.served;
    if (!c.held.empty()) dir_.Write(fs::path(target).filename().string(), c.held);
    if (!c.record.empty()) dir_.Write("Downloader_VELTRO.versions", c.record);
    // Set before Make, which hands the services to the dialog. Every case sets it, so a name from
    // the case before does not linger.
    services_.zelkoraInstallerName = c.bound;
    exitCodes_.clear();
    boxes_.shown.clear();
    boxes_.answers = {true, true};
    Make();
    Pick(c.marvesta ? "Download MARVESTA for Windows" : "Download ZELKORA for Windows");
    ASSERT_TRUE(PumpUntil([&] { return !exitCodes_.empty(); }));
    EXPECT_EQ(exitCodes_, (std::vector<int>{1}));
    ASSERT_EQ(boxes_.shown.size(), 1u);
    // The two outcomes exclude each other: either the Confirm box with a start and the file kept,
    // or one Error box with the file removed and nothing opened.
    if (c.refusal.empty()) {
      EXPECT_EQ(boxes_.shown[0].text, "OPEN File " + target + " ?");
      ASSERT_TRUE(testsupport::WaitUntil([&] { return !Opened().empty(); }));
      EXPECT_TRUE(fs::exists(target));
    } else {
      // Splits title from detail and puts the path between them, with the line breaks of the real
      // box.
      const size_t bar = c.refusal.find('|');
      EXPECT_EQ(boxes_.shown[0].kind, "Error");
      EXPECT_EQ(boxes_.shown[0].text, c.refusal.substr(0, bar) + "\r\n" + target + "\r\n" +
                                          c.refusal.substr(bar + 1) + "\r\nThe file was removed.");
      EXPECT_FALSE(fs::exists(target)) << "removed like any refused installer";
      EXPECT_TRUE(Opened().empty());
    }
    const app::VersionRecord record = app::LoadVersionRecord(recordPath);
    EXPECT_EQ(record.error, "");
    Record after;
    // Reduced to text so that the expected record can be written in the table as plain strings.
    // Products not named there must be absent from the file as well.
    for (const auto& [product, version] : record.started) after[product] = version.Text();
    EXPECT_EQ(after, c.after);
    dialog_.reset();
    // All traces go before the next case: an old line in `opened` would pass for a start, an old
    // installer or record would set a floor. Removing a file that is not there is no error.
    fs::remove(opener_.path() / "opened");
    fs::remove(target);
    fs::remove(recordPath);
  }
}

// A record that cannot be read is never taken for an empty one: nothing is
// deleted, fetched or started.
TEST_F(Dialog, AVersionRecordThatCannotBeReadStopsTheDownload) {
  UseTheRealCheck();
  const lab::SigningLab& lab = lab::SharedLab();
  std::ofstream(server_.path() / "downloads" / "zelkwin7.exe", std::ios::binary) << lab.File("zelkora-1.0");
  const std::string recordPath = dir_.str() + "/Downloader_VELTRO.versions";
  const std::string target = dir_.str() + "/ZELKWIN7.EXE";
  // One record file that cannot be used, and the reason that both boxes must quote.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string why;
  };
  // "2.0" has two numbers where four are asked for; 5000 characters exceed the limit of 4096,
  // although a lone run of semicolons might pass for a comment; and the folder can be found but
  // not read as a file.
  const std::vector<Case> cases = {
      {"not a record", [&] { dir_.Write("Downloader_VELTRO.versions", "ZELKORA=2.0\n"); },
       "line 1 is not \"PRODUCT=a.b.c.d\""},
      {"a product twice",
       [&] { dir_.Write("Downloader_VELTRO.versions", "ZELKORA=2.0.0.0\nZELKORA=1.0.0.0\n"); },
       "line 2 names ZELKORA a second time"},
      {"too large", [&] { dir_.Write("Downloader_VELTRO.versions", std::string(5000, ';')); },
       "it cannot be read (larger than 4096 bytes)"},
      {"a folder", [&] { fs::create_directory(recordPath); }, "it cannot be read (Is a directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // An installer that would be deleted at the start of a download, so its survival shows how
    // early the dialog stopped.
    dir_.Write("ZELKWIN7.EXE", lab.File("zelkora-2.0"));
    boxes_.shown.clear();
    verified_.clear();
    Make();
    Pick("Download ZELKORA for Windows");
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].kind, "Error");
    EXPECT_EQ(boxes_.shown[0].text, "ERROR Version record " + recordPath + ": " + c.why +
                                        ".\r\nNothing is downloaded or started until it is corrected "
                                        "(deleting it forgets the versions started before).");
    EXPECT_TRUE(Idle());
    // Not even the installer held was checked: the record is read before anything else is done
    // with the folder.
    EXPECT_TRUE(verified_.empty());
    EXPECT_EQ(ReadFile(target), lab.File("zelkora-2.0")) << "the installer held is kept";

    // Broken while the download ran: nothing is started.
    dialog_->TargetPath = target;
    // Stands for the end of a transfer, without one having run: the file under the target is a
    // properly signed installer, so the record alone is what keeps it from being opened.
    dialog_->FinishDownload();
    ASSERT_EQ(boxes_.shown.size(), 2u);
    EXPECT_EQ(boxes_.shown[1].text,
              "ERROR Version record " + recordPath + ": " + c.why + ".\r\nThe installer is not opened.");
    EXPECT_EQ(exitCodes_.back(), 1);
    EXPECT_TRUE(Opened().empty());
    dialog_.reset();
    // remove_all takes the file of three cases as well as the folder of the last one.
    fs::remove_all(recordPath);
  }
}

// The binding comes from the settings file; a version is recorded only when
// its installer was started.
TEST_F(Dialog, TheSettingsBindAProductAndOnlyAStartIsRecorded) {
  UseTheRealCheck();
  const lab::SigningLab& lab = lab::SharedLab();
  // Here the settings travel the real way, from text through the parser into the services, unlike
  // the cases above that set the name directly. The installer calls itself "MARVESTA Setup", the
  // settings ask for "MARVESTA Installer", so the right product is still refused.
  UseServicesFor(app::ParseSettings("[Update]\nExpectedPublisher=Demo Software Ltd\nTrustedRoots=" +
                                        lab.RootsPem() + "\nMarvestaInstallerName=MARVESTA Installer\n",
                                    SettingsPath(), dir_.str() + "/"));
  std::ofstream(server_.path() / "downloads" / "marvwin.exe", std::ios::binary) << lab.File("marvesta-2.0");
  boxes_.answers = {true};
  Make();
  Pick("Download MARVESTA for Windows");
  ASSERT_TRUE(PumpUntil([&] { return !exitCodes_.empty(); }));
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text,
            "ERROR Installer of another product !\r\n" + dir_.str() +
                "/MARVWIN.EXE\r\nIt names itself \"MARVESTA Setup\" and \"MARVESTA\", but "
                "the setting MarvestaInstallerName asks for \"MARVESTA Installer\".\r\n"
                "The file was removed.");
  EXPECT_TRUE(Opened().empty());

  // A checked installer that nothing can start leaves no record.
  std::ofstream(server_.path() / "downloads" / "zelkwin7.exe", std::ios::binary) << lab.File("zelkora-2.0");
  fs::remove(opener_.path() / "xdg-open");
  fs::remove(opener_.path() / "wine");
  // As before, an installed Wine or opener must not be found through the old PATH.
  testkit::SetEnv("PATH", opener_.str());
  boxes_.shown.clear();
  boxes_.answers = {true};
  exitCodes_.clear();
  dialog_.reset();
  Make();
  Pick("Download ZELKORA for Windows");
  ASSERT_TRUE(PumpUntil([&] { return !exitCodes_.empty(); }));
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_TRUE(boxes_.shown[1].text.starts_with("ERROR Execute Program !")) << boxes_.shown[1].text;
  // The check was passed and the user said yes, yet no version is written: a record made before
  // the start would raise the floor for an installer that did not run.
  EXPECT_FALSE(fs::exists(dir_.path() / "Downloader_VELTRO.versions"));
}

// A download that ends early keeps its part beside the program; the next
// run asks only for the rest, and only while the server's file is the same.
namespace {

// Adds what a second run needs: a server that can break off and resume, the paths of the part and
// its record, and a helper that runs a download to its end. Dropping dialog_ and calling Make
// again plays the end of the program and its next start.
class DialogNextRun : public DialogOnAPoorLink {
 protected:
  // Serves `installer` with its ETag: the rest for a range whose If-Range
  // names it, the whole file otherwise; whether the part was there when each
  // request came is noted. A first answer that is not a range ends after
  // `cutAt` bytes, held open (`stall`) or failing every further attempt.
  void ServeInstaller(size_t cutAt = 0, bool stall = true) {
    Serve([this, cutAt, stall](const HttpRequestRecord& r) {
      {
        // The handler runs on the server's side while the test reads the list from its own thread,
        // hence the lock. The block ends it before the answer is put together.
        std::lock_guard<std::mutex> lock(mu_);
        // Noted at the moment of the request, because a part removed too late would look the same
        // once the download is over.
        partAtRequest_.push_back(fs::exists(Part()));
      }
      const std::string tag = "ETag: " + tag_ + "\r\n";
      if (const auto from = r.RangeStart(); from && r.Header("If-Range") == tag_) {
        // With a reset instead of a stall the request for the rest fails as well, so the download
        // cannot complete and its attempts run out.
        if (cutAt != 0 && !stall) return HttpReply::Text(503, "busy", "Retry-After: 0\r\n");
        return HttpReply::RestOf(installer_, *from, tag);
      }
      if (cutAt == 0) return HttpReply::Text(200, installer_, tag);
      return HttpReply::Head("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(installer_.size()) +
                             "\r\n" + tag)
          .Then(installer_.substr(0, cutAt))
          .EndWith(stall ? HttpReply::End::Stall : HttpReply::End::Reset);
    });
  }
  std::string Target() const { return dir_.str() + "/ZELKWIN7.EXE"; }
  std::string Part() const { return app::PartPathOf(Target()); }
  std::string RecordPath() const { return app::PartRecordPathOf(Target()); }
  std::string Address() const { return services_.downloadHost + "/downloads/zelkwin7.exe"; }
  std::vector<bool> PartAtRequest() {
    std::lock_guard<std::mutex> lock(mu_);
    return partAtRequest_;
  }
  // Runs a download to its Confirm box and checks that the installer is
  // whole and that only it was checked.
  void DownloadToTheEnd() {
    boxes_.answers = {true};
    Make();
    Pick("Download ZELKORA for Windows");
    ASSERT_TRUE(PumpUntil([&] { return !exitCodes_.empty(); }));
    EXPECT_EQ(ReadFile(Target()), installer_);
    EXPECT_EQ(verified_, (std::vector<std::string>{Target()}));
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, "OPEN File " + Target() + " ?");
    EXPECT_FALSE(fs::exists(Part()));
    EXPECT_FALSE(fs::exists(RecordPath()));
  }

  std::string installer_ = "MZ" + std::string(200000, 'i') + "end";
  // The quotes belong to the value: an ETag is compared together with them, in the record as in
  // If-Range.
  std::string tag_ = "\"build-7\"";
  std::mutex mu_;
  std::vector<bool> partAtRequest_;
};

TEST_F(DialogNextRun, AStoppedDownloadGoesOnInTheNextRun) {
  // The server sends 80000 of the 200005 bytes and then keeps the connection open, so the download
  // hangs until Stop is pressed.
  ServeInstaller(80000);
  Make();
  Pick("Download ZELKORA for Windows");
  // 80000 bytes are 78 whole kilobytes. Waiting for 72 leaves a margin, so the test does not hang
  // on the last few being reported.
  ASSERT_TRUE(PumpUntil([&] {
    const std::string caption = dialog_->InfoLabel->Caption();
    const size_t kb = caption.find(" KB");
    return kb != std::string::npos &&
           std::strtol(caption.c_str() + caption.rfind('\n', kb) + 1, nullptr, 10) >= 72;
  }));
  // The record is there before the body, for a program killed now.
  const auto record = app::ParsePartRecord(ReadFile(RecordPath()));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->address, Address());
  EXPECT_EQ(record->validator, tag_);
  EXPECT_EQ(record->length, installer_.size());
  Button("Stop").Click();
  ASSERT_TRUE(PumpUntil([&] { return Idle(); }));
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_TRUE(verified_.empty()) << "a part is never checked";
  EXPECT_FALSE(fs::exists(Target())) << "nor put under the installer's name";
  const std::string kept = ReadFile(Part());
  ASSERT_GE(kept.size(), 72u * 1024);
  // The size kept may vary with the moment of the Stop; what must hold is that the bytes are the
  // beginning of the installer.
  EXPECT_EQ(kept, installer_.substr(0, kept.size()));
  dialog_.reset();  // the program ends

  DownloadToTheEnd();
  const auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The request goes back 4096 bytes from the end of the part, so that this block can be compared
  // with what the server sends. With 80000 bytes kept it asks for bytes=75904-.
  EXPECT_EQ(requests[1].Header("Range"), "bytes=" + std::to_string(kept.size() - 4096) + "-");
  EXPECT_EQ(requests[1].Header("If-Range"), tag_);
}

TEST_F(DialogNextRun, AFailedDownloadKeepsItsPartAndOffersNothing) {
  ServeInstaller(80000, false);
  Make();
  Pick("Download ZELKORA for Windows");
  ASSERT_TRUE(PumpUntil([&] { return !boxes_.shown.empty(); }));
  // The first answer breaks off after 80000 bytes; the four further attempts ask for the rest and
  // get a 503.
  EXPECT_EQ(server_->Requests().size(), 5u);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, "ERROR Download !");
  ASSERT_TRUE(PumpUntil([&] { return Idle(); }));
  EXPECT_TRUE(verified_.empty());
  EXPECT_TRUE(exitCodes_.empty());
  EXPECT_FALSE(fs::exists(Target()));
  const std::string kept = ReadFile(Part());
  // The reset comes straight after the bytes, and some of them may be lost with it; 60000 leaves
  // room for that while still asking for most of the 80000.
  EXPECT_GT(kept.size(), 60000u);
  EXPECT_EQ(kept, installer_.substr(0, kept.size()));
  EXPECT_TRUE(app::ParsePartRecord(ReadFile(RecordPath())));
}

// What another run left is used only when it is the start of the same body;
// anything else starts from 0 and is removed first.
TEST_F(DialogNextRun, WhatIsKeptIsUsedOnlyWhileItIsTheSameBody) {
  ServeInstaller();
  const int64_t now = app::SecondsNow();
  struct Case {
    std::string name;
    std::string record;  // as written by an earlier run (or not)
    std::string part;
    // Three ways to tell the cases apart: whether the first request asks for a range, how many
    // requests follow, and whether the part had been thrown away before the first one went out.
    bool resumed;         // the first request asks for a range
    size_t requests;      // how many it takes
    bool partAtFirstAsk;  // the part is still there when the first request comes
  };
  const std::string start = installer_.substr(0, 60000);
  std::string corrupt = start;
  // Position 59900 lies within the last 4096 bytes of the part, 55904 to 59999, which the resumed
  // request fetches again.
  corrupt[start.size() - 100] = 'x';  // in the block the resume compares
  const auto record = [&](const std::string& address, const std::string& validator, uint64_t length,
                          int64_t saved) {
    return app::FormatPartRecord({address, validator, length, saved});
  };
  const uint64_t size = installer_.size();
  // With "build-6" the server sees another tag and sends the whole file at once, so one request is
  // enough. With the corrupt block the tag matches, the rest comes, the comparison fails and a
  // second request fetches everything. The cases from "another address" on are settled without the
  // server: 60000 bytes cannot be part of a body of 50000, and 8 days are more than the week
  // allowed.
  const std::vector<Case> cases = {
      {"the same body", record(Address(), tag_, size, now), start, true, 1, true},
      {"the file replaced on the server", record(Address(), "\"build-6\"", size, now),
       std::string(60000, 'o'), true, 1, true},
      {"its first block differs", record(Address(), tag_, size, now), corrupt, true, 2, true},
      {"another address", record(Address() + "x", tag_, size, now), start, false, 1, false},
      {"longer than the body", record(Address(), tag_, 50000, now), start, false, 1, false},
      {"an unreadable record", "[Part]\r\nAddress=" + Address() + "\r\nValid", start, false, 1, false},
      {"no record", "", start, false, 1, false},
      {"older than a week", record(Address(), tag_, size, now - 8 * 86400), start, false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("ZELKWIN7.EXE.part", c.part);
    if (!c.record.empty()) dir_.Write("ZELKWIN7.EXE.part-record", c.record);
    // The server keeps its list over all cases, so a case counts from where the one before it
    // ended.
    const size_t before = server_->Requests().size();
    {
      std::lock_guard<std::mutex> lock(mu_);
      partAtRequest_.clear();
    }
    exitCodes_.clear();
    boxes_.shown.clear();
    verified_.clear();
    DownloadToTheEnd();
    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size() - before, c.requests);
    const HttpRequestRecord& first = requests[before];
    if (c.resumed) {
      // 60000 - 4096 gives bytes=55904-.
      EXPECT_EQ(first.Header("Range"), "bytes=" + std::to_string(60000 - 4096) + "-");
      EXPECT_FALSE(first.Header("If-Range").empty());
    } else {
      EXPECT_FALSE(first.HasHeader("Range"));
      EXPECT_FALSE(first.HasHeader("If-Range"));
    }
    ASSERT_FALSE(PartAtRequest().empty());
    // A part that is of no use must be gone before the request, so that a run that is killed
    // halfway does not leave it beside a new record.
    EXPECT_EQ(PartAtRequest()[0], c.partAtFirstAsk);
    dialog_.reset();
    // An installer left here would be held in the next case and checked for its version, and
    // DownloadToTheEnd would then count two checks instead of one.
    fs::remove(Target());
  }
}

// A download of one product also clears the other's part when it is older
// than a week; a younger one, or one without a readable record, stays.
TEST_F(DialogNextRun, ADownloadRemovesTheOtherProductsAgedPart) {
  ServeInstaller();
  const int64_t now = app::SecondsNow();
  const std::string other = dir_.str() + "/MARVWIN.EXE";
  const std::string address = services_.downloadHost + "/downloads/marvwin.exe";
  struct Case {
    std::string name;
    std::string record;
    bool stays;
  };
  // Only a date that can be read and lies more than a week back removes the part. With a broken
  // record the age is unknown, and the part stays.
  const std::vector<Case> cases = {
      {"older than a week", app::FormatPartRecord({address, "\"m-1\"", 90000, now - 8 * 86400}), false},
      {"a day old", app::FormatPartRecord({address, "\"m-1\"", 90000, now - 86400}), true},
      {"an unreadable record", "[Part]\r\nAddress=", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Part and record are written anew for each case, so what the case before left or removed
    // makes no difference.
    dir_.Write("MARVWIN.EXE.part", std::string(60000, 'm'));
    dir_.Write("MARVWIN.EXE.part-record", c.record);
    exitCodes_.clear();
    boxes_.shown.clear();
    verified_.clear();
    DownloadToTheEnd();
    // The part and its record must share one fate; either of them without the other would be
    // useless to a later run.
    EXPECT_EQ(fs::exists(app::PartPathOf(other)), c.stays);
    EXPECT_EQ(fs::exists(app::PartRecordPathOf(other)), c.stays);
    dialog_.reset();
    fs::remove(Target());
  }
}

}  // namespace
