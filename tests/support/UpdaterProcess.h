#pragma once
// The real update program run as a user runs it: copied into a folder of its
// own with a settings file beside it, started on the current display.
// Stand-ins for the desktop opener (xdg-open) and Wine on its search path
// record what the program asks the shell to open ("wine <file>" for a
// Windows program, with the bytes of that file) and report success. Its
// private copies of checked installers go to a cache folder of its own.
//
// The Windows build (Downloader_VELTRO.exe) runs under Wine instead, in the
// Wine folder (prefix) `winePrefix`; what it asks the shell to start is read
// from Wine's own record of the processes it creates.
#include <chrono>
#include <memory>
#include <string>

#include "testkit/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

struct UpdaterSettings {
  std::string downloadHost;  // "127.0.0.1:port"
  std::string expectedPublisher;
  std::string trustedRoots;  // a PEM file
  std::string winePrefix;    // not empty: the program is a Windows one, run under Wine there
};

// A Linux path as a Windows program under Wine names it (drive Z: is "/").
std::string WinePath(const std::string& path);

class UpdaterProcess {
 public:
  // `program`: the built Downloader_VELTRO (or Downloader_VELTRO.exe).
  UpdaterProcess(const std::string& program, const UpdaterSettings& settings);
  ~UpdaterProcess();
  UpdaterProcess(const UpdaterProcess&) = delete;
  UpdaterProcess& operator=(const UpdaterProcess&) = delete;

  // Starts the program; false when it could not be started.
  bool Start();
  // The program's folder, ending in "/": where it saves the installers.
  std::string Folder() const { return folder_.str() + "/"; }
  // True while the program runs.
  bool Running();
  // Ends the program at once (SIGKILL), as a crash or a power cut would.
  void Kill();
  // Waits up to `timeout` for the end; true with the exit code when it ended.
  bool WaitExit(std::chrono::milliseconds timeout, int& code);
  // What the program asked the desktop to open, one line per request. Under
  // Wine: the Windows path of each program it started.
  std::string Opened() const;
  // The bytes of the last file handed to the Wine stand-in (Linux).
  std::string Handed() const;
  // Where the Linux program keeps its private copies of checked installers,
  // ending in "/".
  std::string CopiesFolder() const;
  // What the program wrote to stdout and stderr.
  std::string Output() const;

 private:
  std::string ProgramPath() const;

  UpdaterSettings settings_;
  TempDir folder_{"upd-updater"};
  TempDir tools_{"upd-updater-tools"};
  TempDir cache_{"upd-updater-cache"};
  std::unique_ptr<testkit::ChildProcess> process_;
};

}  // namespace testsupport
