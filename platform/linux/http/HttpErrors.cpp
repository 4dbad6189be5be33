/*
 * Folds libcurl's many result codes into a small set of errno values, so the layers above can tell
 * kinds of failure apart without knowing libcurl. Exchange::EndError comes here only when no
 * callback has recorded a reason of its own.
 */
#include "HttpErrors.h"

#include <cerrno>

namespace platform::http_detail {

uint32_t ErrnoOf(CURLcode code) noexcept {
  switch (code) {
    case CURLE_OK:
      return 0;
    case CURLE_COULDNT_CONNECT:
      return ECONNREFUSED;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return EHOSTUNREACH;
    case CURLE_OPERATION_TIMEDOUT:
      return ETIMEDOUT;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return ECONNRESET;
    // A rejected certificate or key stays apart from a handshake that broke down, which is EPROTO
    // below.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return EKEYREJECTED;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return EPROTO;
    case CURLE_OUT_OF_MEMORY:
      return ENOMEM;
    case CURLE_TOO_MANY_REDIRECTS:
      return ELOOP;
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return EINVAL;
    case CURLE_ABORTED_BY_CALLBACK:
      return ECANCELED;
    // Unlisted codes become EIO, so only CURLE_OK gives 0.
    default:
      return EIO;
  }
}

}  // namespace platform::http_detail
