// The update dialog as a user meets it, on a virtual display:
//
//   build/bench/dialog_bench [--rounds N] [--starts N] [--size MIB]   (0 rounds or starts: skip that part)
//
// 1. Download: the real program downloads a signed sample of --size MiB
//    (256 by default) from nginx on 127.0.0.1, from the click on the product
//    in the menu to the moment the Confirmation box is mapped (download, save,
//    signature check included), against the same work done by the command
//    line tools: `curl -o` writes the file into a folder, then
//    verify-installer checks it; and against `curl -o /dev/null` of the same
//    file (curl's own total time); the three alternately, --rounds times (5).
//    The figure is the ratio of the medians (the tools' time over the
//    dialog's; target: at least 0.5). Also printed: the part of the dialog's
//    time until the installer file appears (the dialog creates it once the
//    body is in), verify-installer's time on the file, and curl's time over
//    the dialog's.
// 2. Start: the time from starting the program to its first painted window,
//    against a bare FLTK program that paints one empty window of the same
//    size and colour, alternately, --starts times (15). The figure is the
//    ratio of the medians (the dialog's time over the bare program's;
//    target: at most 1.5).
//
// Times on the screen come from tests/support/xwindow.py, which watches the
// display from a process of its own: the map of the Confirmation box (an X
// event), and a screen pixel of the window turning teal (polled every 0.5 ms).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "testkit/ChildProcess.h"
#include "testkit/LoopbackSocket.h"
#include "tests/support/DemoSite.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UpdaterProcess.h"
#include "tests/support/XDriver.h"

namespace {

using namespace std::chrono_literals;
namespace x = testsupport::x;

constexpr const char* kTitle = "Online Update (Ver 01.03.2026)";
constexpr size_t kMiB = 1024 * 1024;
using bench::Median;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string Range(const std::vector<double>& v, double scale, const char* unit) {
  if (v.empty()) return "-";
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.3g %s (min %.3g, max %.3g)", Median(v) * scale, unit,
                *std::min_element(v.begin(), v.end()) * scale, *std::max_element(v.begin(), v.end()) * scale);
  return buf;
}

// xwindow.py in a process of its own: says "ready" once it watches, then the
// monotonic time of what it waited for.
class Watcher {
 public:
  explicit Watcher(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"python3", x::HelperScript()};
    argv.insert(argv.end(), args.begin(), args.end());
    testkit::ProcessOptions o;
    o.stdoutPath = out_.str() + "/out";
    o.stderrPath = out_.str() + "/err";
    process_ = testkit::ChildProcess::Start(argv, o);
  }
  bool Ready() {
    return process_ &&
           testsupport::WaitUntil([&] { return Lines().size() >= 1 || !process_->Running(); }, 30s) &&
           Lines().size() >= 1;
  }
  // The time it saw; 0 when it did not see it within `timeout`.
  double Seen(std::chrono::milliseconds timeout) {
    int status = 0;
    if (!process_->WaitFor(timeout, status) || status != 0 || Lines().size() < 2) return 0;
    return std::atof(Lines()[1].c_str());
  }
  // The same without waiting: 0 while it still watches.
  double SeenYet() { return process_->Running() ? 0 : Seen(0ms); }
  std::string Errors() const { return testsupport::ReadFile(out_.path() / "err"); }

 private:
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(testsupport::ReadFile(out_.path() / "out"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  testsupport::TempDir out_{"upd-watch"};
  std::unique_ptr<testkit::ChildProcess> process_;
};

bool Fail(const std::string& what) {
  std::fprintf(stderr, "dialog_bench: %s\n", what.c_str());
  return false;
}

// One download with the dialog: the time from the click on the product to
// the Confirmation box, and the part of it until the installer file appears
// (the dialog creates it when the download is complete, then fills it and
// checks its signature).
bool DialogDownload(const testsupport::DemoSite& site, int port, double& seconds, double& downloadSeconds) {
  testsupport::UpdaterProcess updater(
      UPDATER_PROGRAM,
      {"127.0.0.1:" + std::to_string(port), testsupport::DemoSite::kPublisher, site.RootsPem(), ""});
  if (!updater.Start()) return Fail("cannot start the program");
  const auto w = x::WaitForWindow(kTitle, 60s);
  if (!w) return Fail("no dialog window");
  const x::Rect f = w->frame;
  if (!x::Click(f.x + 8 + 44, f.y + 200 + 13)) return Fail("cannot click Download");
  const auto menu = x::WaitForUntitledAt(f.x + 8, f.y + 227, 60s);
  if (!menu) return Fail("no menu");
  Watcher confirm({"wait-map", "Confirm", "600"});
  if (!confirm.Ready()) return Fail("watcher: " + confirm.Errors());
  const std::string saved = updater.Folder() + "ZELKWIN7.EXE";
  const double start = Now();
  if (!x::Click(menu->frame.x + menu->frame.w / 3, menu->frame.y + menu->frame.h / 6))
    return Fail("cannot pick the product");
  double created = 0, seen = 0;
  while ((seen = confirm.SeenYet()) == 0 && Now() - start < 600) {
    if (created == 0 && testsupport::fs::exists(saved)) created = Now();
    std::this_thread::sleep_for(1ms);
  }
  if (seen == 0 || created == 0) return Fail("no Confirmation box: " + updater.Output());
  seconds = seen - start;
  downloadSeconds = created - start;
  // Answer No: the program ends with 1 and keeps the file.
  const auto box = x::WaitForWindow("Confirm", 60s);
  int code = -1;
  if (!box || !x::Keys(*box, "alt+n") || !updater.WaitExit(60s, code) || code != 1)
    return Fail("the program did not end with 1: " + updater.Output());
  if (testsupport::fs::file_size(saved) != testsupport::fs::file_size(site.Served("zelkwin7.exe")))
    return Fail("the saved file has the wrong size");
  return true;
}

// curl's own total time for the download into /dev/null.
bool CurlDownload(const std::string& url, size_t size, const std::string& folder, double& seconds) {
  double bytesPerSecond = 0, cpuPerGiB = 0;
  if (!bench::RunCurl(url, "/dev/null", size, folder + "/curl.txt", bytesPerSecond, cpuPerGiB)) return false;
  seconds = static_cast<double>(size) / bytesPerSecond;
  return true;
}

// The same work outside the dialog: curl writes the file into `folder`, then
// verify-installer checks it. Neither needs the body in memory first, nor a
// round trip into a main thread per block.
bool CurlSaveAndVerify(const std::string& url, const testsupport::DemoSite& site, const std::string& folder,
                       double& seconds) {
  const std::string file = folder + "/ZELKWIN7.EXE";
  const double t = Now();
  const int rc = testsupport::Run("curl -s -o '" + file + "' '" + url + "' && '" + VERIFY_INSTALLER + "' '" +
                                  file + "' --publisher '" + testsupport::DemoSite::kPublisher +
                                  "' --roots '" + site.RootsPem() + "' >/dev/null");
  seconds = Now() - t;
  std::remove(file.c_str());
  return rc == 0 ? true : Fail("curl or verify-installer failed");
}

// Starts `argv`, returns the time until the screen pixel (px, py) turns teal,
// then closes the window titled `title` and waits for the end.
bool TimeToPaint(const std::vector<std::string>& argv, testsupport::UpdaterProcess* updater,
                 const std::string& title, int px, int py, double& seconds) {
  Watcher paint({"wait-pixel", std::to_string(px), std::to_string(py), "008080", "60"});
  if (!paint.Ready()) return Fail("watcher: " + paint.Errors());
  std::unique_ptr<testkit::ChildProcess> bare;
  const double start = Now();
  if (updater != nullptr ? !updater->Start() : !(bare = testkit::ChildProcess::Start(argv)))
    return Fail("cannot start " + title);
  const double seen = paint.Seen(60s);
  if (seen == 0) return Fail(title + " was not painted");
  seconds = seen - start;
  const auto w = x::WaitForWindow(title, 60s);
  if (!w || !x::RequestClose(*w)) return Fail("cannot close " + title);
  int code = -1;
  const bool ended = updater != nullptr ? updater->WaitExit(60s, code) : bare->WaitFor(60s, code);
  if (!ended || code != 0) return Fail(title + " did not end with 0");
  return x::WaitForNoWindow(title, 60s) ? true : Fail(title + " stays on the screen");
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5, starts = 15;
  size_t sizeMiB = 256;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--rounds") rounds = std::max(0, std::atoi(argv[i + 1]));
    if (a == "--starts") starts = std::max(0, std::atoi(argv[i + 1]));
    if (a == "--size") sizeMiB = std::max<size_t>(1, std::strtoull(argv[i + 1], nullptr, 10));
  }
  const double loadBefore = bench::LoadAverage();
  bool met = true;
  testsupport::VirtualDisplay display;
  if (!display.Ok()) {
    Fail("Xvfb did not start");
    return 1;
  }
  const auto screen = x::Screenshot::Take();
  if (!screen) {
    Fail("cannot take a screenshot (ImageMagick's import)");
    return 1;
  }

  // 2. Start-up, alternately with the bare program.
  if (starts > 0) {
    // A point of the dialog's background: client 300,4 of the centred window.
    const int px = (screen->Width() - 538) / 2 + 300, py = (screen->Height() - 244) / 2 + 4;
    const std::string nowhere = "127.0.0.1:" + std::to_string(testkit::FreeLoopbackPort());
    std::vector<double> dialog, bare;
    for (int r = 0; r < starts; ++r) {
      for (int k = 0; k < 2; ++k) {
        const bool dialogTurn = (k == 0) == (r % 2 == 0);
        double s = 0;
        if (dialogTurn) {
          testsupport::UpdaterProcess updater(UPDATER_PROGRAM,
                                              {nowhere, testsupport::DemoSite::kPublisher, "", ""});
          if (!TimeToPaint({}, &updater, kTitle, px, py, s)) return 1;
          dialog.push_back(s);
        } else {
          if (!TimeToPaint({BARE_WINDOW}, nullptr, "Bare window", px, py, s)) return 1;
          bare.push_back(s);
        }
      }
    }
    std::printf("start to first painted window, %d starts each:\n", starts);
    std::printf("  bare FLTK window: %s\n", Range(bare, 1e3, "ms").c_str());
    std::printf("  update dialog:    %s\n", Range(dialog, 1e3, "ms").c_str());
    const double ratio = Median(dialog) / Median(bare);
    met = met && ratio <= 1.5;
    std::printf("  ratio dialog/bare (medians): %.2f  (target: at most 1.5): %s\n", ratio,
                ratio <= 1.5 ? "met" : "NOT met");
    std::fflush(stdout);
  }

  // 1. Download, alternately with curl.
  if (rounds > 0) {
    const size_t size = sizeMiB * kMiB;
    std::printf("making a signed sample of %zu MiB...\n", sizeMiB);
    std::fflush(stdout);
    testsupport::DemoSite site(size, 100'000);
    if (!site.Ok()) {
      Fail("cannot make the demo site: " + site.Log());
      return 1;
    }
    testsupport::NginxServer nginx(site.WwwDir());
    if (!nginx.Ok()) {
      Fail("nginx did not start: " + nginx.Log());
      return 1;
    }
    const std::string url = nginx.Url("/downloads/zelkwin7.exe");
    testsupport::TempDir curlFolder("upd-bench-curl");
    std::vector<double> dialog, download, curl, sameWork;
    for (int r = 0; r < rounds; ++r) {
      for (int k = 0; k < 3; ++k) {
        double s = 0;
        switch ((k + r) % 3) {
          case 0: {
            double d = 0;
            if (!DialogDownload(site, nginx.Port(), s, d)) return 1;
            dialog.push_back(s);
            download.push_back(d);
            break;
          }
          case 1:
            if (!CurlDownload(url, testsupport::fs::file_size(site.Served("zelkwin7.exe")), curlFolder.str(),
                              s))
              return 1;
            curl.push_back(s);
            break;
          default:
            if (!CurlSaveAndVerify(url, site, curlFolder.str(), s)) return 1;
            sameWork.push_back(s);
        }
      }
    }
    // The signature check alone, for the record: part of the dialog's time.
    std::vector<double> verify;
    for (int r = 0; r < 3; ++r) {
      const double t = Now();
      if (testsupport::Run(std::string("'") + VERIFY_INSTALLER + "' '" + site.Served("zelkwin7.exe") +
                           "' --publisher '" + testsupport::DemoSite::kPublisher + "' --roots '" +
                           site.RootsPem() + "' >/dev/null") != 0) {
        Fail("verify-installer refused the sample");
        return 1;
      }
      verify.push_back(Now() - t);
    }
    std::printf("download of %zu MiB, click on the product to the Confirmation box, %d rounds:\n", sizeMiB,
                rounds);
    std::printf("  curl -o into a folder, then verify-installer: %s\n", Range(sameWork, 1, "s").c_str());
    std::printf("  update dialog:                                %s\n", Range(dialog, 1, "s").c_str());
    std::printf("    until the installer file appears (download): %s\n", Range(download, 1, "s").c_str());
    std::printf("  the signature check alone (verify-installer): %s\n", Range(verify, 1, "s").c_str());
    std::printf("  curl -o /dev/null:                            %s\n", Range(curl, 1, "s").c_str());
    const double ratio = Median(sameWork) / Median(dialog);
    met = met && ratio >= 0.5;
    std::printf(
        "  ratio (curl -o, then verify-installer)/dialog (medians): %.2f  (target: at least 0.5): %s\n",
        ratio, ratio >= 0.5 ? "met" : "NOT met");
    std::printf("  ratio (curl -o /dev/null)/dialog (medians): %.2f\n", Median(curl) / Median(dialog));
  }
  std::printf("load average %.2f before, %.2f after (a machine shared with other work); targets: %s\n",
              loadBefore, bench::LoadAverage(), met ? "met" : "NOT met");
  return 0;
}
