#pragma once
// The session's share handle of libcurl, with its locks.
#include <mutex>

#include "CurlHandles.h"
#include "Imports.h"

namespace platform::http_detail {

// The session's share handle: connection cache, cookies and name lookups of
// all its requests, each kind under its own lock.
class Share {
 public:
  Share();
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  CURLSH* Get() const { return share_.get(); }

 private:
  // Called from the library's C code, like every callback of the layer:
  // nothing may unwind out of them.
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) noexcept;
  static void Unlock(CURL*, curl_lock_data data, void* self) noexcept;
  std::mutex locks_[CURL_LOCK_DATA_LAST];
  CurlShare share_;  // after locks_: its clean-up may still take them
};

}  // namespace platform::http_detail
