// Pipes with a name that the code under test opens as files.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <atomic>
#include <fstream>
#include <future>

#include "tests/support/TestSupport.h"

namespace testsupport {

#if defined(_WIN32)
namespace {
std::atomic<int> serial{0};
}

// The process id keeps test programs running side by side apart, and the serial number keeps the
// pipes within one process apart.
PipeServer::PipeServer(unsigned buffer)
    : path_("\\\\.\\pipe\\upd-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(++serial)) {
  const HANDLE h = ::CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                      buffer, buffer, 0, nullptr);
  // Failure is reported as INVALID_HANDLE_VALUE, which is not null. It is not stored, because
  // Write and Close take null to mean that there is no pipe.
  if (h != INVALID_HANDLE_VALUE) handle_ = h;
}

PipeServer::~PipeServer() {
  Close();
}

bool PipeServer::Write(const std::string& data) {
  if (handle_ == nullptr) return false;
  // Waits until a client opens the pipe. ERROR_PIPE_CONNECTED means that one is already there, as
  // on a second Write, and counts as success.
  if (!::ConnectNamedPipe(handle_, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return false;
  DWORD put = 0;
  return ::WriteFile(handle_, data.data(), static_cast<DWORD>(data.size()), &put, nullptr) &&
         put == data.size();
}

void PipeServer::Close() {
  if (handle_ != nullptr) ::CloseHandle(handle_);
  // Cleared so that the destructor can follow an explicit Close without closing the handle twice.
  handle_ = nullptr;
}

struct PipeSource::Impl {
  PipeServer pipe;
};

PipeSource::PipeSource(const TempDir&) : impl_(std::make_unique<Impl>()) {
  if (!impl_->pipe.Made()) ADD_FAILURE() << "no named pipe";
}

std::string PipeSource::Url() const {
  return FileUrl(impl_->pipe.Path());
}

void PipeSource::Write(const std::string& data) {
  EXPECT_TRUE(impl_->pipe.Write(data));
}

void PipeSource::Close() {
  impl_->pipe.Close();
}
#else
struct PipeSource::Impl {
  std::string path;
  std::ofstream out;
  // Declared last and so destroyed first: a future from std::async waits for its task, which still
  // uses `path` and `out`.
  std::future<void> opened;
};

PipeSource::PipeSource(const TempDir& dir) : impl_(std::make_unique<Impl>()) {
  impl_->path = dir.str() + "/source.pipe";
  EXPECT_EQ(Run("mkfifo '" + impl_->path + "'"), 0);
  // Opening the writing end waits for the reader: do it beside the test.
  impl_->opened =
      std::async(std::launch::async, [impl = impl_.get()] { impl->out.open(impl->path, std::ios::binary); });
}

std::string PipeSource::Url() const {
  return FileUrl(impl_->path);
}

void PipeSource::Write(const std::string& data) {
  // Until the open is done, `out` belongs to the other thread. This blocks until the code under
  // test opens the pipe for reading.
  impl_->opened.wait();
  impl_->out << data << std::flush;
}

void PipeSource::Close() {
  if (!impl_->opened.valid()) return;
  // A worker ended before it opened the pipe leaves the writer waiting for
  // a reader: be that reader for a moment.
  if (impl_->opened.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    std::ifstream release(impl_->path);
  // Waiting leaves the future valid, so a second Close, such as the destructor's, comes through
  // here again and finds it ready.
  impl_->opened.wait();
  impl_->out.close();
}
#endif

PipeSource::~PipeSource() {
  Close();
#if !defined(_WIN32)
  // With an error code the removal does not throw out of the destructor.
  std::error_code ec;
  fs::remove(impl_->path, ec);
#endif
}

}  // namespace testsupport
