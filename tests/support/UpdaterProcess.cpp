#include "tests/support/UpdaterProcess.h"

#include <cstdlib>
#include <sstream>

namespace testsupport {

namespace {

// Wine's trace of a process it created: NtCreateUserProcess L"\\??\\<image>" pid ...
// (backslashes doubled). The program itself and Wine's own images
// (C:\windows\...) are left out.
std::string StartedUnderWine(const std::string& trace, const std::string& self) {
  const std::string mark = "trace:process:NtCreateUserProcess L\"\\\\??\\\\";
  std::string started;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(mark);
    if (at == std::string::npos) continue;
    const size_t from = at + mark.size();
    const size_t end = line.find("\" pid ", from);
    if (end == std::string::npos) continue;
    std::string image;
    // Turns each doubled backslash into one: Z:\\tmp\\a.exe becomes Z:\tmp\a.exe, while a single
    // backslash is kept. Without this the comparison with `self` below could not match.
    for (size_t i = from; i < end; ++i) {
      image.push_back(line[i]);
      if (line[i] == '\\' && i + 1 < end && line[i + 1] == '\\') ++i;
    }
    if (image == self || image.rfind("C:\\windows\\", 0) == 0) continue;
    started += image + "\n";
  }
  return started;
}

}  // namespace

// Expects an absolute path: /tmp/a.exe becomes Z:\tmp\a.exe.
std::string WinePath(const std::string& path) {
  std::string out = "Z:" + path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

UpdaterProcess::UpdaterProcess(const std::string& program, const UpdaterSettings& settings)
    : settings_(settings) {
  const bool wine = !settings.winePrefix.empty();
  fs::copy_file(program, ProgramPath());
  folder_.Write("Downloader_VELTRO.ini",
                "[Update]\nDownloadHost=" + settings.downloadHost +
                    "\nExpectedPublisher=" + settings.expectedPublisher + "\nTrustedRoots=" +
                    (wine ? WinePath(settings.trustedRoots) : settings.trustedRoots) + "\n");
  tools_.Write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + tools_.str() + "/opened'\n");
  // Requests are appended to `opened`, but `handed` is overwritten, so it holds the bytes of the
  // latest file only.
  tools_.Write("wine", "#!/bin/sh\nprintf 'wine %s\\n' \"$*\" >> '" + tools_.str() +
                           "/opened'\ncat \"$1\" > '" + tools_.str() + "/handed'\n");
  // The shell scripts need the execute permission to be started by name through the search path.
  for (const char* tool : {"xdg-open", "wine"}) fs::permissions(tools_.path() / tool, fs::perms::owner_all);
}

UpdaterProcess::~UpdaterProcess() {
  // This has to come before the Wine server is stopped, and so cannot be left to the member's own
  // destruction, which runs after this body.
  process_.reset();  // the child is ended and reaped
  // What Wine started for the program (the installer, Wine's own helpers) ends with it.
  if (!settings_.winePrefix.empty())
    Run("WINEPREFIX='" + settings_.winePrefix + "' wineserver -k 2>/dev/null");
}

std::string UpdaterProcess::ProgramPath() const {
  return (folder_.path() / (settings_.winePrefix.empty() ? "Downloader_VELTRO" : "Downloader_VELTRO.exe"))
      .string();
}

bool UpdaterProcess::Start() {
  testkit::ProcessOptions options;
  options.workingDir = tools_.str();  // not the program's folder: it must find that itself
  // Both streams go to one file, which Opened() and Output() read back.
  options.stdoutPath = tools_.str() + "/output";
  options.stderrPath = tools_.str() + "/output";
  const char* path = std::getenv("PATH");
  if (!settings_.winePrefix.empty()) {
    // Wine's record of the processes it creates, and nothing else of its own.
    options.env["WINEPREFIX"] = settings_.winePrefix;
    options.env["WINEDEBUG"] = "-all,+process";
    process_ = testkit::ChildProcess::Start({"wine", ProgramPath()}, options);
    return process_ != nullptr;
  }
  options.env["PATH"] = tools_.str() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  options.env["XDG_CACHE_HOME"] = cache_.str();
  process_ = testkit::ChildProcess::Start({ProgramPath()}, options);
  return process_ != nullptr;
}

void UpdaterProcess::Kill() {
  if (process_ != nullptr) process_->Terminate(std::chrono::milliseconds(0));
}

bool UpdaterProcess::Running() {
  return process_ != nullptr && process_->Running();
}

bool UpdaterProcess::WaitExit(std::chrono::milliseconds timeout, int& code) {
  return process_ != nullptr && process_->WaitFor(timeout, code);
}

std::string UpdaterProcess::Opened() const {
  // The trace names images by their Windows paths, so the program's own path is converted before
  // it is left out.
  if (!settings_.winePrefix.empty())
    return StartedUnderWine(ReadFile(tools_.path() / "output"), WinePath(ProgramPath()));
  return ReadFile(tools_.path() / "opened");
}

std::string UpdaterProcess::Handed() const {
  return ReadFile(tools_.path() / "handed");
}

std::string UpdaterProcess::CopiesFolder() const {
  return cache_.str() + "/veltro-update/";
}

std::string UpdaterProcess::Output() const {
  const std::string all = ReadFile(tools_.path() / "output");
  if (settings_.winePrefix.empty()) return all;
  // Wine's process trace is for Opened(); only the program's own lines here.
  std::string own;
  std::istringstream in(all);
  // Lines are put together again with a newline each, so the result ends in one even if the file
  // does not.
  for (std::string line; std::getline(in, line);)
    if (line.find(":trace:process:") == std::string::npos) own += line + "\n";
  return own;
}

}  // namespace testsupport
