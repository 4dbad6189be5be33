/*
 * Implements the shared test fixtures, most of which change something outside themselves on
 * construction and undo it on destruction: folders, a mount, the message boxes in use, environment
 * variables, an X server. Two polling helpers wait for conditions: WaitUntil merely sleeps between
 * tests, while PumpUntil also processes the application's messages, so a condition that depends on
 * calls into the main thread needs the latter. Environment variables and message boxes belong to
 * the whole process, so these fixtures affect its other threads too.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/Application.h"
#include "testkit/ChildProcess.h"
#include "testkit/Environment.h"

namespace testsupport {

namespace {
std::string RandomSuffix() {
  static std::mt19937_64 rng{std::random_device{}()};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
  return buf;
}
}  // namespace

TempDir::TempDir(const std::string& prefix) {
  path_ = fs::temp_directory_path() / (prefix + "-" + RandomSuffix());
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken permissions off the folder; the owner's are put back so that removal can
  // work. The error_code overloads keep the destructor from throwing.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  fs::path p = path_ / name;
  std::ofstream(p, std::ios::binary) << content;
  return p.string();
}

ScratchMount::ScratchMount() {
  dir_ = fs::temp_directory_path() / ("upd-mount-" + RandomSuffix());
  fs::create_directories(dir_);
  // On failure mounted_ stays false and the folder is left unfilled.
  if (Run("mount -t tmpfs -o size=8k,nr_inodes=64 tmpfs '" + dir_.string() + "' 2>/dev/null") != 0) return;
  mounted_ = true;
  // Fill it so that the next write finds no room.
  std::ofstream fill(dir_ / "fill", std::ios::binary);
  std::string block(1024, 'x');
  // Offers 64 KiB to an 8 KiB mount. Flushing after each block brings the write error to the
  // stream at once, which ends the loop.
  for (int i = 0; i < 64 && fill; ++i) fill << block << std::flush;
}

ScratchMount::~ScratchMount() {
  // Unmounting comes first, since a folder in use as a mount point cannot be removed.
  if (mounted_) Run("umount '" + dir_.string() + "' 2>/dev/null");
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

FakeBoxes::FakeBoxes() {
  platform::SetBoxes(this);
}
FakeBoxes::~FakeBoxes() {
  platform::SetBoxes(nullptr);
}

void FakeBoxes::Error(const std::string& text) {
  shown.push_back({"Error", "Error", text});
  if (onShow) onShow(shown.back());
}

bool FakeBoxes::Confirm(const std::string& text) {
  shown.push_back({"Confirm", "Confirm", text});
  if (onShow) onShow(shown.back());
  // Looked at only after onShow has run, so the callback can still supply the answer for this very
  // box.
  if (answers.empty()) return false;
  bool a = answers.front();
  answers.erase(answers.begin());
  return a;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    // One last test, so that a condition met during the final sleep still counts and a zero
    // timeout still tests it.
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    platform::App().ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int Run(const std::string& command, std::string* out) {
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  // Reads to the end even when the output is not wanted, so that the command does not block on a
  // full pipe. Output is appended to what out already holds.
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
    if (out != nullptr) out->append(buf, n);
  }
  int status = ::pclose(p);
  return testkit::ExitStatusOf(status);
}

VirtualDisplay::VirtualDisplay() {
  if (const char* d = std::getenv("DISPLAY")) {
    had_display_ = true;
    old_display_ = d;
  }
  static std::mt19937 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 20 && !xvfb_; ++attempt) {
    // Display numbers run from 100 to 899; one with a socket or lock file is taken and skipped.
    const int n = 100 + static_cast<int>(rng() % 800);
    const fs::path sock = fs::path("/tmp/.X11-unix") / ("X" + std::to_string(n));
    const fs::path lock = fs::path("/tmp") / (".X" + std::to_string(n) + "-lock");
    if (fs::exists(sock) || fs::exists(lock)) continue;
    name_ = ":" + std::to_string(n);
    xvfb_ = testkit::ChildProcess::Start(
        {"Xvfb", name_, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
    // A failed start ends the search, while a server that started but exited or never made its
    // socket leads to another number.
    if (!xvfb_) break;
    if (!WaitUntil([&] { return fs::exists(sock) || !xvfb_->Running(); }) || !xvfb_->Running()) {
      xvfb_.reset();
      continue;
    }
  }
  if (xvfb_) testkit::SetEnv("DISPLAY", name_);
}

VirtualDisplay::~VirtualDisplay() {
  // The server is let go before DISPLAY returns to its earlier state.
  xvfb_.reset();
  if (had_display_)
    testkit::SetEnv("DISPLAY", old_display_);
  else
    testkit::UnsetEnv("DISPLAY");
}

int OwnNiceValue() {
#if defined(_WIN32)
  const int p = ::GetThreadPriority(::GetCurrentThread());
  return p == THREAD_PRIORITY_ERROR_RETURN ? -100 : p;
#else
  std::ifstream in("/proc/thread-self/stat");
  std::string stat;
  std::getline(in, stat);
  // The command name stands in parentheses and may itself contain spaces or ")", so fields are
  // counted from the last one. In "42 (a) b) S 1" the text after it starts at "S", which is field
  // 3.
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return -100;
  std::istringstream fields(stat.substr(paren + 2));
  std::string field;
  for (int i = 3; i <= 19 && fields >> field; ++i) {  // field 19 is the nice value
    if (i == 19) return std::stoi(field);
  }
  return -100;
#endif
}

ScopedTZ::ScopedTZ(const std::string& tz) {
  // old_ stays without a value when TZ was unset, which differs from TZ set to empty text; the
  // destructor restores either state.
  if (const char* old = std::getenv("TZ")) old_ = old;
  testkit::SetEnv("TZ", tz);
}

ScopedTZ::~ScopedTZ() {
  if (old_) {
    testkit::SetEnv("TZ", *old_);
  } else {
    testkit::UnsetEnv("TZ");
  }
}

}  // namespace testsupport
