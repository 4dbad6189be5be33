#pragma once
// Small fixtures shared by the tests: temporary folders, a full scratch mount,
// scripted message boxes, a virtual display and condition waits.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "testkit/ChildProcess.h"

namespace testsupport {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "upd-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Writes `content` into the file `name` inside the folder; returns its path.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  fs::path path_;
};

// A small tmpfs mounted for one test and filled, so that writes fail as on a
// full disk: the real thing that the file fault seam (FileFaults.h) stands in
// for. Needs root (CI runs as root); Mounted() tells whether it worked.
class ScratchMount {
 public:
  ScratchMount();
  ~ScratchMount();
  bool Mounted() const { return mounted_; }
  std::string str() const { return dir_.string(); }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

// Message boxes that record what they show and answer from a script.
class FakeBoxes final : public platform::MessageBoxes {
 public:
  struct Shown {
    std::string kind;   // "Error" or "Confirm"
    std::string title;  // the title the real box carries
    std::string text;
  };
  FakeBoxes();  // puts itself in use
  ~FakeBoxes() override;
  void Error(const std::string& text) override;
  bool Confirm(const std::string& text) override;
  // Answers for the next confirmations, in order; when used up, the answer is No.
  std::vector<bool> answers;
  std::vector<Shown> shown;
  // Runs inside every box, as a user would act while it is open.
  std::function<void(const Shown&)> onShow;
};

// The "file" address of a local file, as the system writes it
// ("file:///C:/folder/file" on Windows).
std::string FileUrl(const std::string& path);

// What a file in `dir` keeps of the attribute set `set`: all of it where the
// file system keeps attributes of its own, less elsewhere (Wine keeps
// read-only, hidden, system and archive, never temporary).
uint32_t KeptAttributes(const TempDir& dir, uint32_t set);

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const fs::path& p);

// Polls `pred` until it holds or `timeout` passes; returns its last value.
bool WaitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// On the main thread: serves the workers' calls into the main thread (and
// the GUI's events) until `pred` holds or `timeout` passes; returns its last value.
bool PumpUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A virtual X display for GUI tests; sets DISPLAY while it lives.
class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  bool Ok() const { return xvfb_ != nullptr; }
  const std::string& Name() const { return name_; }

 private:
  std::unique_ptr<testkit::ChildProcess> xvfb_;
  std::string name_;
  std::string old_display_;
  bool had_display_ = false;
};

// A pipe as the source of a "file" address, whose reads wait until the test
// writes: a FIFO in `dir` on Linux, a named pipe on Windows.
class PipeSource {
 public:
  explicit PipeSource(const TempDir& dir);
  ~PipeSource();
  PipeSource(const PipeSource&) = delete;
  PipeSource& operator=(const PipeSource&) = delete;
  std::string Url() const;
  // Waits for the reader to open the pipe, then writes.
  void Write(const std::string& data);
  // Ends the writing: the reader reads the end. A source the reader never
  // opened closes too.
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

#if defined(_WIN32)
// A named pipe (\\.\pipe\...) of one instance holding `buffer` bytes each
// way, whose server end the test holds: the code under test opens Path() as
// a file, and its reads and writes wait until the test acts (or never does).
class PipeServer {
 public:
  explicit PipeServer(unsigned buffer = 4096);
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;
  bool Made() const { return handle_ != nullptr; }
  const std::string& Path() const { return path_; }
  // Waits for the other end to open the pipe, then writes all of `data`.
  bool Write(const std::string& data);
  // Closes our end: the other end reads its end.
  void Close();

 private:
  std::string path_;
  void* handle_ = nullptr;
};
#endif

// Runs a command line of the test machine's tools (xdotool, mount, ...);
// returns its exit status and, when `out` is given, what it printed.
int Run(const std::string& command, std::string* out = nullptr);

// The calling thread's priority as the system keeps it: its nice value read
// from the kernel (Linux), its thread priority (Windows); -100 when unreadable.
int OwnNiceValue();

// Sets the time zone (TZ) for its life and puts the earlier one back.
class ScopedTZ {
 public:
  explicit ScopedTZ(const std::string& tz);
  ~ScopedTZ();
  ScopedTZ(const ScopedTZ&) = delete;
  ScopedTZ& operator=(const ScopedTZ&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace testsupport
