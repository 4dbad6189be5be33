// The real update program on a virtual display, driven as a user drives it:
// its window as laid out, a download from nginx to the Confirmation box, the
// ways to close it, and Stop during a slow download.
//
// Built twice: for the Linux program, and (UPD_UNDER_WINE) for the Windows
// one, Downloader_VELTRO.exe, run under Wine on the same display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "testkit/ChildProcess.h"
#include "testkit/LoopbackSocket.h"
#include "tests/support/DemoSite.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UpdaterProcess.h"
#include "tests/support/XDriver.h"

namespace {

using namespace std::chrono_literals;
using testsupport::DemoSite;
using testsupport::ReadFile;
using testsupport::UpdaterProcess;
using testsupport::WaitUntil;
using testsupport::x::Rect;
using testsupport::x::Rgb;
using testsupport::x::Screenshot;
using testsupport::x::Window;
namespace fs = std::filesystem;

constexpr const char* kTitle = "Online Update (Ver 01.03.2026)";
constexpr Rgb kTeal{0, 128, 128}, kAqua{0, 255, 255}, kLime{0, 255, 0}, kWhite{255, 255, 255};

// The controls, in client coordinates.
constexpr Rect kDownload{8, 200, 89, 27}, kCancel{104, 200, 89, 27}, kStop{440, 200, 89, 27};
constexpr Rect kPanel1{8, 48, 521, 17}, kPanel2{8, 64, 521, 17}, kPanel3{8, 88, 521, 17};
constexpr Rect kTitleLabel{8, 16, 249, 24}, kInfoLabel{8, 128, 520, 28};
// A point of the background that no control covers.
constexpr int kBackgroundX = 300, kBackgroundY = 4;

// Generous: the machine may be busy with builds and sanitizer runs (and Wine
// starts slowly).
constexpr auto kAppear = 60s;
constexpr auto kDownloadTime = 180s;

// One product of the menu: its place and what it saves.
struct Product {
  int item;            // index among the menu's three items
  const char* served;  // the file on the server
  const char* saved;   // the installer's name in the program's folder
};
constexpr Product kZelkora{0, "zelkwin7.exe", "ZELKWIN7.EXE"};
constexpr Product kMarvesta{1, "marvwin.exe", "MARVWIN.EXE"};

#ifdef UPD_UNDER_WINE
constexpr bool kUnderWine = true;
// The program of the Windows build (another one through UPD_WINDOWS_PROGRAM).
std::string Program() {
  const char* p = std::getenv("UPD_WINDOWS_PROGRAM");
  return p != nullptr && *p != 0 ? p : UPDATER_PROGRAM;
}
// A Wine folder of the tests' own, made at the first start.
std::string WinePrefix() {
  const char* p = std::getenv("UPD_WINEPREFIX");
  return p != nullptr && *p != 0 ? p : WINE_PREFIX;
}
#else
constexpr bool kUnderWine = false;
std::string Program() {
  return UPDATER_PROGRAM;
}
std::string WinePrefix() {
  return "";
}
#endif

class RealDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.Ok()) GTEST_SKIP() << "Xvfb is not available";
    if (kUnderWine) {
      ASSERT_TRUE(fs::exists(Program())) << Program() << " is missing: run scripts/build-windows";
    }
  }

  // Starts the program against `host` and waits until its window is painted.
  void Start(const std::string& host, const std::string& roots = "/nonexistent.pem") {
    updater_.emplace(Program(),
                     testsupport::UpdaterSettings{host, DemoSite::kPublisher, roots, WinePrefix()});
    ASSERT_NO_FATAL_FAILURE(Launch());
  }

  // Starts the program (again, in the same folder) and waits until its
  // window is painted.
  void Launch() {
    ASSERT_TRUE(updater_->Start());
    const std::optional<Window> w = testsupport::x::WaitForWindow(kTitle, kAppear);
    ASSERT_TRUE(w.has_value()) << "no window titled " << kTitle << Evidence();
    window_ = *w;
    ASSERT_TRUE(WaitUntil(
        [&] {
          shot_ = Screenshot::Take();
          return shot_ && Client(kBackgroundX, kBackgroundY) == kTeal &&
                 shot_->Count(Screen(kTitleLabel), kLime) > 0;
        },
        kAppear))
        << "the window was not painted" << Evidence();
    // The buttons too: a Win32 window paints each button after the form, so
    // the form can be on the screen before them. Two pictures alike in a row.
    ASSERT_TRUE(WaitUntil(
        [&] {
          std::optional<Screenshot> next = Screenshot::Take();
          if (!next) return false;
          bool settled = true;
          for (Rect b : {kDownload, kCancel, kStop})
            settled = settled && next->Same(*shot_, Screen(b)) && next->Count(Screen(b), kTeal) == 0;
          shot_ = std::move(next);
          return settled;
        },
        kAppear))
        << "the buttons were not painted" << Evidence();
    initial_ = shot_;
  }

  // A demo site of two signed installers on nginx, and the program started
  // against it.
  void StartOnDemoSite() {
    site_.emplace(2'000'000, 1'000'000);
    ASSERT_TRUE(site_->Ok()) << site_->Log();
    nginx_.emplace(site_->WwwDir());
    ASSERT_TRUE(nginx_->Ok()) << nginx_->Log();
    ASSERT_NO_FATAL_FAILURE(Start("127.0.0.1:" + std::to_string(nginx_->Port()), site_->RootsPem()));
  }

  Rect Screen(Rect client) const { return client.Offset(window_.frame.x, window_.frame.y); }
  Rgb Client(int x, int y) const { return shot_->At(window_.frame.x + x, window_.frame.y + y); }
  bool ClickOn(Rect client) {
    const Rect r = Screen(client);
    return testsupport::x::Click(r.x + r.w / 2, r.y + r.h / 2);
  }

  // Download, then the product's item in the menu that opens below the button.
  void Choose(const Product& p) {
    ASSERT_TRUE(ClickOn(kDownload));
    const Rect below = Screen(kDownload);
    const std::optional<Window> menu = testsupport::x::WaitForUntitledAt(below.x, below.y + below.h, kAppear);
    ASSERT_TRUE(menu.has_value()) << "no menu below the Download button" << Evidence();
    // Three items of equal height; the separator sits between the second and third.
    const Rect m = menu->frame;
    ASSERT_TRUE(testsupport::x::Click(m.x + m.w / 3, m.y + m.h * (2 * p.item + 1) / 6));
  }

  // The buttons look as in the first screenshot (Idle). The inside only: a
  // button that has the keyboard focus has a dotted frame near its edge.
  bool LooksIdle(const Screenshot& s) const {
    for (Rect b : {kDownload, kCancel, kStop})
      if (!s.Same(*initial_, Screen(b).Inset(6))) return false;
    return true;
  }
  bool LooksDownloading(const Screenshot& s) const {
    for (Rect b : {kDownload, kCancel, kStop})
      if (s.Same(*initial_, Screen(b).Inset(6))) return false;
    return true;
  }

  // The program started the checked installer `name` whose bytes are `bytes`:
  // under Wine the saved file itself, held since its check; on Linux its
  // private copy, handed to Wine.
  void ExpectStarted(const std::string& name, const std::string& bytes) {
    const std::string saved = updater_->Folder() + name;
    if (kUnderWine) {
      EXPECT_EQ(updater_->Opened(), testsupport::WinePath(saved) + "\n");
      EXPECT_EQ(ReadFile(saved), bytes);
      return;
    }
    const std::string opened = updater_->Opened();
    const std::string head = "wine " + updater_->CopiesFolder() + "installer-";
    const std::string tail = "/" + name + "\n";
    EXPECT_TRUE(opened.starts_with(head) && opened.ends_with(tail) &&
                opened.size() == head.size() + 6 + tail.size())
        << opened;
    EXPECT_TRUE(WaitUntil([&] { return updater_->Handed().size() == bytes.size(); }, kAppear));
    EXPECT_EQ(updater_->Handed(), bytes);
  }

  int ExitCode(std::chrono::milliseconds timeout = kAppear) {
    int code = -1;
    EXPECT_TRUE(updater_->WaitExit(timeout, code)) << "the program did not end" << Evidence();
    return code;
  }

  // A screenshot kept for a look after a failure, and the program's output.
  std::string Evidence() {
    std::string text;
    if (auto s = Screenshot::Take()) {
      const std::string path = fs::temp_directory_path() /
                               (std::string("upd-gui-") +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ppm");
      s->Save(path);
      text += "\nscreenshot: " + path;
    }
    if (updater_) text += "\nprogram output:\n" + updater_->Output();
    return text;
  }

  void EndAt40PercentThenGoOn(bool kill);

  testsupport::VirtualDisplay display_;
  std::optional<DemoSite> site_;
  std::optional<testsupport::NginxServer> nginx_;
  std::optional<UpdaterProcess> updater_;
  Window window_;
  std::optional<Screenshot> shot_, initial_;
};

// Nothing listens there: for tests that download nothing.
std::string NowhereHost() {
  return "127.0.0.1:" + std::to_string(testkit::FreeLoopbackPort());
}

TEST_F(RealDialog, WindowIsLaidOutWithItsColours) {
  ASSERT_NO_FATAL_FAILURE(Start(NowhereHost()));
  const Screenshot& s = *shot_;
  // Client area and its place: centred on the screen.
  EXPECT_EQ(window_.frame.w, 538);
  EXPECT_EQ(window_.frame.h, 244);
  EXPECT_EQ(window_.frame.x, (s.Width() - 538) / 2);
  if (kUnderWine) {
    // Windows centres the whole window: the client area sits lower by half
    // the title bar, which Wine leaves out on a display without a window manager.
    EXPECT_GE(window_.frame.y, (s.Height() - 244) / 2);
    EXPECT_LE(window_.frame.y, (s.Height() - 244) / 2 + 20);
  } else {
    EXPECT_EQ(window_.frame.y, (s.Height() - 244) / 2);
  }
  // Teal to its very corners, and not beyond.
  for (auto [x, y] : {std::pair{0, 0}, {537, 0}, {0, 243}, {537, 243}, {kBackgroundX, kBackgroundY}})
    EXPECT_EQ(Client(x, y), kTeal) << x << "," << y;
  for (auto [x, y] : {std::pair{-1, 100}, {538, 100}, {300, -1}, {300, 244}})
    EXPECT_NE(Client(x, y), kTeal) << x << "," << y;

  // The stripes: their colour to both ends, teal around them, a caption inside.
  struct Stripe {
    Rect r;
    Rgb color;
  };
  for (const Stripe& st : {Stripe{kPanel1, kAqua}, Stripe{kPanel2, kAqua}, Stripe{kPanel3, kLime}}) {
    SCOPED_TRACE("stripe at y " + std::to_string(st.r.y));
    const Rect r = Screen(st.r);
    EXPECT_EQ(s.Count({r.x, r.y, 1, r.h}, st.color), r.h);
    EXPECT_EQ(s.Count({r.x + r.w - 1, r.y, 1, r.h}, st.color), r.h);
    EXPECT_EQ(s.Count({r.x + 1, r.y, r.w - 2, 1}, st.color), r.w - 2);  // top row: no caption reaches it
    EXPECT_EQ(s.Count({r.x - 1, r.y, 1, r.h}, kTeal), r.h);
    EXPECT_EQ(s.Count({r.x + r.w, r.y, 1, r.h}, kTeal), r.h);
    // The caption: dark ink (smoothed, so few pixels are pure black).
    EXPECT_GT(s.CountIf(r, [](Rgb p) { return p.r < 100 && p.g < 100 && p.b < 100; }), 100);
  }
  EXPECT_EQ(s.Count(Screen({8, 47, 521, 1}), kTeal), 521) << "above the first stripe";
  EXPECT_EQ(s.Count(Screen({8, 81, 521, 7}), kTeal), 521 * 7) << "between the aqua and the lime stripes";
  EXPECT_EQ(s.Count(Screen({8, 105, 521, 1}), kTeal), 521) << "below the lime stripe";

  // The title in lime, the notice in white, each inside its label.
  EXPECT_GT(s.Count(Screen(kTitleLabel), kLime), 200);
  EXPECT_EQ(s.Count(Screen({0, 0, 538, 16}), kLime), 0);
  EXPECT_GT(s.Count(Screen(kInfoLabel), kWhite), 200);

  // The buttons: no teal anywhere inside, teal all round them.
  for (Rect b : {kDownload, kCancel, kStop}) {
    SCOPED_TRACE("button at x " + std::to_string(b.x));
    const Rect r = Screen(b);
    EXPECT_EQ(s.Count(r, kTeal), 0);
    EXPECT_EQ(s.Count({r.x - 1, r.y - 1, r.w + 2, 1}, kTeal), r.w + 2);
    EXPECT_EQ(s.Count({r.x - 1, r.y + r.h, r.w + 2, 1}, kTeal), r.w + 2);
    EXPECT_EQ(s.Count({r.x - 1, r.y, 1, r.h}, kTeal), r.h);
    EXPECT_EQ(s.Count({r.x + r.w, r.y, 1, r.h}, kTeal), r.h);
  }
  if (HasFailure()) ADD_FAILURE() << Evidence();
}

struct AnswerCase {
  const char* name;
  Product product;
  const char* keys;  // typed into the Confirmation box
  bool opens;
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.name;
}

class DownloadAndAsk : public RealDialog, public ::testing::WithParamInterface<AnswerCase> {};

// A real download from nginx, the signature check, the question, and the end
// with exit code 1 whatever the answer; only Yes opens the installer.
TEST_P(DownloadAndAsk, EndsWithOneAndAVerifiedFile) {
  const AnswerCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartOnDemoSite());
  const DemoSite& site = *site_;

  ASSERT_NO_FATAL_FAILURE(Choose(c.product));
  const std::optional<Window> confirm = testsupport::x::WaitForWindow("Confirm", kDownloadTime);
  ASSERT_TRUE(confirm.has_value()) << "no Confirmation box" << Evidence();
  const std::string saved = updater_->Folder() + c.product.saved;
  // Saved and verified before the question is asked.
  EXPECT_EQ(ReadFile(saved), ReadFile(site.Served(c.product.served)));
  EXPECT_EQ(updater_->Opened(), "");

  ASSERT_TRUE(testsupport::x::Keys(*confirm, c.keys));
  EXPECT_EQ(ExitCode(), 1);
  EXPECT_EQ(ReadFile(saved), ReadFile(site.Served(c.product.served)));
  std::string verdict;
  EXPECT_EQ(testsupport::Run(std::string("'") + VERIFY_INSTALLER + "' '" + saved + "' --publisher '" +
                                 DemoSite::kPublisher + "' --roots '" + site.RootsPem() + "' 2>&1",
                             &verdict),
            0)
      << verdict;
  if (c.opens) {
    ExpectStarted(c.product.saved, ReadFile(site.Served(c.product.served)));
  } else {
    EXPECT_EQ(updater_->Opened(), "");
  }
}

// Under Wine the installer that is opened is the 64-bit one: this Wine runs
// no 32-bit programs, and the shell's refusal would add an Error box.
INSTANTIATE_TEST_SUITE_P(Answers, DownloadAndAsk,
                         ::testing::Values(kUnderWine
                                               ? AnswerCase{"YesOpensMarvesta", kMarvesta, "alt+y", true}
                                               : AnswerCase{"YesOpensZelkora", kZelkora, "alt+y", true},
                                           kUnderWine
                                               ? AnswerCase{"NoLeavesZelkora", kZelkora, "alt+n", false}
                                               : AnswerCase{"NoLeavesMarvesta", kMarvesta, "alt+n", false}),
                         [](const auto& param) { return std::string(param.param.name); });

// A link planted where the installer goes is deleted, not followed: the
// download lands in the program's folder and nowhere else.
TEST_F(RealDialog, ALinkInTheInstallersPlaceIsReplacedNeverFollowed) {
  ASSERT_NO_FATAL_FAILURE(StartOnDemoSite());
  const DemoSite& site = *site_;
  testsupport::TempDir elsewhere("upd-elsewhere");
  const std::string saved = updater_->Folder() + kZelkora.saved;
  fs::create_symlink(elsewhere.path() / "nowhere.exe", saved);

  ASSERT_NO_FATAL_FAILURE(Choose(kZelkora));
  const std::optional<Window> confirm = testsupport::x::WaitForWindow("Confirm", kDownloadTime);
  ASSERT_TRUE(confirm.has_value()) << "no Confirmation box" << Evidence();
  ASSERT_TRUE(testsupport::x::Keys(*confirm, "alt+n"));
  EXPECT_EQ(ExitCode(), 1);
  EXPECT_FALSE(fs::is_symlink(saved));
  EXPECT_EQ(ReadFile(saved), ReadFile(site.Served(kZelkora.served)));
  EXPECT_FALSE(fs::exists(elsewhere.path() / "nowhere.exe"));
}

// Another process that puts its own file in the installer's place while the
// Confirmation box waits gets nothing started: under Wine the saved file is
// held (a Windows program's move over it fails), on Linux the checked copy
// is started, not what the name now means.
TEST_F(RealDialog, ASwapWhileTheBoxWaitsStartsNothingElse) {
  ASSERT_NO_FATAL_FAILURE(StartOnDemoSite());
  const DemoSite& site = *site_;
  const Product& product = kUnderWine ? kMarvesta : kZelkora;
  const std::string saved = updater_->Folder() + product.saved;
  const std::string served = ReadFile(site.Served(product.served));
  const std::string planted = updater_->Folder() + "planted.exe";
  const std::string other = "#!/bin/sh\necho not the installer\n";

  ASSERT_NO_FATAL_FAILURE(Choose(product));
  const std::optional<Window> confirm = testsupport::x::WaitForWindow("Confirm", kDownloadTime);
  ASSERT_TRUE(confirm.has_value()) << "no Confirmation box" << Evidence();
  const auto plant = [&] {
    std::ofstream(planted, std::ios::binary | std::ios::trunc) << other;
    fs::permissions(planted, fs::perms::owner_all);
  };
  // A Windows program of the same Wine folder moves its file over the installer.
  const auto moveUnderWine = [&] {
    return testsupport::Run("WINEPREFIX='" + WinePrefix() + "' WINEDEBUG=-all wine cmd /c move /y '" +
                            testsupport::WinePath(planted) + "' '" + testsupport::WinePath(saved) +
                            "' >/dev/null 2>&1");
  };
  plant();
  if (kUnderWine) {
    moveUnderWine();
    EXPECT_EQ(ReadFile(saved), served) << "moved over the held installer";
  } else {
    fs::rename(planted, saved);
  }
  ASSERT_TRUE(testsupport::x::Keys(*confirm, "alt+y"));
  EXPECT_EQ(ExitCode(), 1);
  ExpectStarted(product.saved, served);
  if (kUnderWine) {
    // Let go with the program's end (and the installer's, which runs from
    // it): the same move goes through then.
    EXPECT_TRUE(WaitUntil(
        [&] {
          moveUnderWine();
          return ReadFile(saved) == other;
        },
        kAppear));
  } else {
    EXPECT_EQ(ReadFile(saved), other) << "the planted file is left as it is";
  }
}

// The floor kept beside the program: with the product recorded at 2.0.0.0,
// the demo's installer, which carries no version information, is refused in
// an Error box and removed; nothing is started and the record is left as it was.
TEST_F(RealDialog, AnInstallerWithoutVersionBelowTheRecordedFloorIsRefused) {
  ASSERT_NO_FATAL_FAILURE(StartOnDemoSite());
  const Product& product = kUnderWine ? kMarvesta : kZelkora;
  const std::string record = updater_->Folder() + "Downloader_VELTRO.versions";
  const std::string recorded = std::string(kUnderWine ? "MARVESTA" : "ZELKORA") + "=2.0.0.0\n";
  std::ofstream(record, std::ios::binary) << recorded;

  ASSERT_NO_FATAL_FAILURE(Choose(product));
  const std::optional<Window> error = testsupport::x::WaitForWindow("Error", kDownloadTime);
  ASSERT_TRUE(error.has_value()) << "no Error box" << Evidence();
  EXPECT_FALSE(testsupport::x::WaitForWindow("Confirm", 0s).has_value()) << "nothing is offered";
  ASSERT_TRUE(testsupport::x::Keys(*error, "Return"));
  EXPECT_EQ(ExitCode(), 1);
  EXPECT_FALSE(fs::exists(updater_->Folder() + product.saved)) << "removed like any refused installer";
  EXPECT_EQ(updater_->Opened(), "");
  EXPECT_EQ(ReadFile(record), recorded);
}

#ifndef UPD_UNDER_WINE
// Without a display the program says so and ends with a code of its own.
// (Windows always has its desktop.)
TEST(NoDisplay, SaysSoOnStandardErrorAndEndsWithTwo) {
  testsupport::TempDir out("upd-nodisplay");
  struct Case {
    std::string display, shown;
  };
  // Display 4242 of the loopback address: nothing listens there.
  for (const Case& c : {Case{"", "not set"}, Case{"127.0.0.1:4242", "\"127.0.0.1:4242\""}}) {
    testkit::ProcessOptions options;
    const std::string stderrPath = out.str() + "/stderr" + std::to_string(c.display.size());
    options.stderrPath = stderrPath;
    options.env["DISPLAY"] = c.display;
    auto program = testkit::ChildProcess::Start({UPDATER_PROGRAM}, options);
    ASSERT_TRUE(program != nullptr);
    int code = -1;
    ASSERT_TRUE(program->WaitFor(kAppear, code));
    EXPECT_EQ(code, 2) << c.display;
    EXPECT_EQ(ReadFile(stderrPath), "Downloader_VELTRO: no display could be opened (DISPLAY is " + c.shown +
                                        "); the update dialog needs one.\n");
  }
}
#endif

// A body that trickles: 4 KiB every 25 ms, about 50 seconds in all.
testsupport::HttpReply Trickle() {
  constexpr int kPieces = 2000;
  auto reply = testsupport::HttpReply::Head(
      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
      "Content-Length: " +
      std::to_string(kPieces * 4096) + "\r\n");
  for (int i = 0; i < kPieces; ++i) reply.Then(25ms, std::string(4096, static_cast<char>('a' + i % 26)));
  return reply;
}

TEST_F(RealDialog, StopDuringASlowDownloadReturnsToIdle) {
  testsupport::ScriptedHttpServer server([](const testsupport::HttpRequestRecord&) { return Trickle(); });
  ASSERT_NO_FATAL_FAILURE(Start(server.HostPort()));
  ASSERT_NO_FATAL_FAILURE(Choose(kZelkora));
  ASSERT_TRUE(server.WaitForRequests(1, kAppear));
  EXPECT_EQ(server.Requests()[0].target, "/downloads/zelkwin7.exe");
  ASSERT_TRUE(WaitUntil([&] { return (shot_ = Screenshot::Take()) && LooksDownloading(*shot_); }, kAppear))
      << "the buttons did not switch to Downloading" << Evidence();

  ASSERT_TRUE(ClickOn(kStop));
  EXPECT_TRUE(WaitUntil([&] { return (shot_ = Screenshot::Take()) && LooksIdle(*shot_); }, kAppear))
      << "the buttons did not return to Idle" << Evidence();
  EXPECT_TRUE(updater_->Running());
  EXPECT_FALSE(fs::exists(updater_->Folder() + "ZELKWIN7.EXE")) << "an aborted download saves nothing";
  EXPECT_GT(shot_->Count(Screen(kInfoLabel), kWhite), 0) << "the last progress text stays";

  // Idle indeed: Cancel works again.
  ASSERT_TRUE(ClickOn(kCancel));
  EXPECT_EQ(ExitCode(), 0);
}

// Serves `body` with its ETag: the rest for a range whose If-Range names it;
// otherwise 40 % of it, then the connection ends as `end` says.
testsupport::HttpHandler CutAt40Percent(const std::string& body, testsupport::HttpReply::End end) {
  const std::string tag = "ETag: \"zelkora-2026\"\r\n";
  return [body, end, tag](const testsupport::HttpRequestRecord& r) {
    if (const auto from = r.RangeStart(); from && r.Header("If-Range") == "\"zelkora-2026\"")
      return testsupport::HttpReply::RestOf(body, *from, tag);
    testsupport::HttpReply cut = testsupport::HttpReply::Head(
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + tag);
    cut.Then(body.substr(0, body.size() * 2 / 5));
    // A reset right behind the bytes could overtake them.
    if (end == testsupport::HttpReply::End::Reset) cut.Then(100ms, "");
    return cut.EndWith(end);
  };
}

// A link that drops: the signed installer's connection is reset at 40 %, and
// the dialog's next attempt asks for the rest with If-Range. The Confirmation
// box comes with the installer whole, and no Error box before it.
TEST_F(RealDialog, AResetMidBodyIsResumedToTheConfirmBox) {
  site_.emplace(2'000'000, 1'000'000);
  ASSERT_TRUE(site_->Ok()) << site_->Log();
  const std::string body = ReadFile(site_->Served(kZelkora.served));
  testsupport::ScriptedHttpServer server(CutAt40Percent(body, testsupport::HttpReply::End::Reset));
  ASSERT_NO_FATAL_FAILURE(Start(server.HostPort(), site_->RootsPem()));
  ASSERT_NO_FATAL_FAILURE(Choose(kZelkora));
  const std::optional<Window> confirm = testsupport::x::WaitForWindow("Confirm", kDownloadTime);
  ASSERT_TRUE(confirm.has_value()) << "no Confirmation box" << Evidence();
  EXPECT_FALSE(testsupport::x::WaitForWindow("Error", 0ms).has_value()) << "no Error box before it";
  EXPECT_EQ(ReadFile(updater_->Folder() + kZelkora.saved), body);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Header("If-Range"), "\"zelkora-2026\"");
  ASSERT_TRUE(testsupport::x::Keys(*confirm, "alt+n"));
  EXPECT_EQ(ExitCode(), 1);
}

// A download stopped at 40 %, or a program killed there, leaves its part
// beside the program; the next run of the program asks only for the rest,
// with If-Range, and ends in the Confirmation box with the installer whole.
void RealDialog::EndAt40PercentThenGoOn(bool kill) {
  site_.emplace(2'000'000, 1'000'000);
  ASSERT_TRUE(site_->Ok()) << site_->Log();
  const std::string body = ReadFile(site_->Served(kZelkora.served));
  testsupport::ScriptedHttpServer server(CutAt40Percent(body, testsupport::HttpReply::End::Stall));
  ASSERT_NO_FATAL_FAILURE(Start(server.HostPort(), site_->RootsPem()));
  ASSERT_NO_FATAL_FAILURE(Choose(kZelkora));
  const std::string part = updater_->Folder() + kZelkora.saved + ".part";
  const auto partSize = [&]() -> size_t {
    std::error_code ec;
    const auto n = fs::file_size(part, ec);
    return ec ? 0 : static_cast<size_t>(n);
  };
  // Most of the 40 % sent has reached the part (the component writes it
  // behind in large pieces).
  const size_t sent = body.size() * 2 / 5;
  ASSERT_TRUE(WaitUntil([&] { return partSize() > sent / 2; }, kDownloadTime))
      << "the part holds " << partSize() << Evidence();
  if (kill) {
    updater_->Kill();
  } else {
    ASSERT_TRUE(ClickOn(kStop));
    ASSERT_TRUE(WaitUntil([&] { return (shot_ = Screenshot::Take()) && LooksIdle(*shot_); }, kAppear))
        << "the buttons did not return to Idle" << Evidence();
    ASSERT_TRUE(ClickOn(kCancel));
    EXPECT_EQ(ExitCode(), 0);
  }
  EXPECT_FALSE(fs::exists(updater_->Folder() + kZelkora.saved)) << "a part is never the installer";
  const size_t kept = partSize();
  EXPECT_LE(kept, sent);
  EXPECT_EQ(ReadFile(part), body.substr(0, kept));

  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(Choose(kZelkora));
  const std::optional<Window> confirm = testsupport::x::WaitForWindow("Confirm", kDownloadTime);
  ASSERT_TRUE(confirm.has_value()) << "no Confirmation box" << Evidence();
  EXPECT_EQ(ReadFile(updater_->Folder() + kZelkora.saved), body);
  EXPECT_FALSE(fs::exists(part));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Header("Range"), "bytes=" + std::to_string(kept - 4096) + "-");
  EXPECT_EQ(requests[1].Header("If-Range"), "\"zelkora-2026\"");
  ASSERT_TRUE(testsupport::x::Keys(*confirm, "alt+n"));
  EXPECT_EQ(ExitCode(), 1);
}

TEST_F(RealDialog, AStoppedDownloadGoesOnInTheNextRun) {
  EndAt40PercentThenGoOn(false);
}

TEST_F(RealDialog, AKilledDownloadGoesOnInTheNextRun) {
  // Wine's processes outlive the loader a test could kill.
  if (kUnderWine) GTEST_SKIP() << "a kill of the Windows program under Wine reaches only Wine's loader";
  EndAt40PercentThenGoOn(true);
}

enum class CloseBy { Cancel, CloseBox, CloseBoxWhileDownloading };

std::string Name(CloseBy c) {
  switch (c) {
    case CloseBy::Cancel:
      return "Cancel";
    case CloseBy::CloseBox:
      return "CloseBox";
    case CloseBy::CloseBoxWhileDownloading:
      return "CloseBoxWhileDownloading";
  }
  return "?";
}
void PrintTo(CloseBy c, std::ostream* os) {
  *os << Name(c);
}

class Closing : public RealDialog, public ::testing::WithParamInterface<CloseBy> {};

TEST_P(Closing, EndsWithZero) {
  testsupport::ScriptedHttpServer server([](const testsupport::HttpRequestRecord&) { return Trickle(); });
  ASSERT_NO_FATAL_FAILURE(Start(server.HostPort()));
  if (GetParam() == CloseBy::CloseBoxWhileDownloading) {
    ASSERT_NO_FATAL_FAILURE(Choose(kZelkora));
    ASSERT_TRUE(server.WaitForRequests(1, kAppear));
    ASSERT_TRUE(WaitUntil([&] { return (shot_ = Screenshot::Take()) && LooksDownloading(*shot_); }, kAppear))
        << Evidence();
  }
  if (GetParam() == CloseBy::Cancel)
    ASSERT_TRUE(ClickOn(kCancel));
  else
    ASSERT_TRUE(testsupport::x::RequestClose(window_));
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_FALSE(fs::exists(updater_->Folder() + "ZELKWIN7.EXE"));
  EXPECT_EQ(updater_->Opened(), "");
}

INSTANTIATE_TEST_SUITE_P(Ways, Closing,
                         ::testing::Values(CloseBy::Cancel, CloseBy::CloseBox,
                                           CloseBy::CloseBoxWhileDownloading),
                         [](const auto& param) { return Name(param.param); });

}  // namespace
