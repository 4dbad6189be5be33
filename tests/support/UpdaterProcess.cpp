#include "tests/support/UpdaterProcess.h"

#include <cstdlib>

namespace testsupport {

UpdaterProcess::UpdaterProcess(const std::string& program, const UpdaterSettings& settings) {
  fs::copy_file(program, folder_.path() / "Downloader_VELTRO");
  folder_.Write("Downloader_VELTRO.ini", "[Update]\nDownloadHost=" + settings.downloadHost +
                                             "\nExpectedPublisher=" + settings.expectedPublisher +
                                             "\nTrustedRoots=" + settings.trustedRoots + "\n");
  tools_.Write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + tools_.str() + "/opened'\n");
  tools_.Write("wine", "#!/bin/sh\nprintf 'wine %s\\n' \"$*\" >> '" + tools_.str() + "/opened'\n");
  for (const char* tool : {"xdg-open", "wine"}) fs::permissions(tools_.path() / tool, fs::perms::owner_all);
}

UpdaterProcess::~UpdaterProcess() = default;  // the child is ended and reaped

bool UpdaterProcess::Start() {
  testkit::ProcessOptions options;
  options.workingDir = tools_.str();  // not the program's folder: it must find that itself
  options.stdoutPath = tools_.str() + "/output";
  options.stderrPath = tools_.str() + "/output";
  const char* path = std::getenv("PATH");
  options.env["PATH"] = tools_.str() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  process_ = testkit::ChildProcess::Start({(folder_.path() / "Downloader_VELTRO").string()}, options);
  return process_ != nullptr;
}

bool UpdaterProcess::Running() {
  return process_ != nullptr && process_->Running();
}

bool UpdaterProcess::WaitExit(std::chrono::milliseconds timeout, int& code) {
  return process_ != nullptr && process_->WaitFor(timeout, code);
}

std::string UpdaterProcess::Opened() const {
  return ReadFile(tools_.path() / "opened");
}

std::string UpdaterProcess::Output() const {
  return ReadFile(tools_.path() / "output");
}

}  // namespace testsupport
