#pragma once
// Move-only owners of libcurl's handles and of what it hands out, each freed
// the way the library wants. Nothing else frees them.
#include <memory>

#include "Imports.h"

namespace platform::http_detail {

struct CurlFree {
  void operator()(CURL* easy) const noexcept { lib::curl_easy_cleanup(easy); }
  void operator()(CURLM* multi) const noexcept { lib::curl_multi_cleanup(multi); }
  void operator()(CURLSH* share) const noexcept { lib::curl_share_cleanup(share); }
  void operator()(CURLU* url) const noexcept { lib::curl_url_cleanup(url); }
  void operator()(curl_slist* list) const noexcept { lib::curl_slist_free_all(list); }
  void operator()(char* text) const noexcept { lib::curl_free(text); }
};

using CurlEasy = std::unique_ptr<CURL, CurlFree>;
using CurlMulti = std::unique_ptr<CURLM, CurlFree>;
using CurlShare = std::unique_ptr<CURLSH, CurlFree>;
using CurlUrl = std::unique_ptr<CURLU, CurlFree>;
using CurlHeaderLines = std::unique_ptr<curl_slist, CurlFree>;
using CurlText = std::unique_ptr<char, CurlFree>;

}  // namespace platform::http_detail
