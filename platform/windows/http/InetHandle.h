#pragma once
// WinInet handles shared by the layer's objects.
#include <windows.h>
#include <wininet.h>

#include <memory>

namespace platform::http_detail {

// A WinInet handle closed once, by whoever lets go of it last, and before
// its parent: WinInet closes a parent's children with it and gives their
// numbers to new handles, which a late close of the child would then end.
class InetHandle {
 public:
  explicit InetHandle(HINTERNET h, std::shared_ptr<InetHandle> parent = nullptr)
      : parent_(std::move(parent)), h_(h) {}
  ~InetHandle() {
    if (h_ != nullptr) InternetCloseHandle(h_);
  }
  InetHandle(const InetHandle&) = delete;
  InetHandle& operator=(const InetHandle&) = delete;
  HINTERNET Get() const { return h_; }

 private:
  const std::shared_ptr<InetHandle> parent_;  // released after the close above
  HINTERNET h_;
};
using InetRef = std::shared_ptr<InetHandle>;

}  // namespace platform::http_detail
