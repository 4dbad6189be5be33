/*
 * Translates WinInet and general Windows error codes into the layer's own, many to one, through a
 * single switch without state. HttpExchange.cpp passes the result on to Exchange::Judged, which
 * may still turn it into a time-out.
 */
#include "HttpErrors.h"

#include <windows.h>
#include <wininet.h>

#include "platform/ErrorCodes.h"

namespace platform::http_detail {

// Zero stays zero, as Exchange takes 0 in its error fields to mean that nothing failed.
uint32_t ErrorOfWinInet(uint32_t code) noexcept {
  switch (code) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_INTERNET_CANNOT_CONNECT:
      return kErrorConnectionRefused;
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
    case ERROR_INTERNET_SERVER_UNREACHABLE:
    case ERROR_INTERNET_PROXY_SERVER_UNREACHABLE:
      return kErrorHostUnreachable;
    case ERROR_INTERNET_TIMEOUT:
      return kErrorTimedOut;
    case ERROR_INTERNET_CONNECTION_RESET:
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:  // what WinInet says when no answer came at all
      // Judged reports this code, kErrorBadAnswer and kErrorIo as kErrorTimedOut when the call had
      // waited nearly its whole limit, so moving a case into or out of these three groups also
      // changes which failures can become time-outs.
      return kErrorConnectionReset;
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
    case ERROR_INTERNET_SEC_CERT_REVOKED:
    case ERROR_INTERNET_SEC_INVALID_CERT:
    case ERROR_INTERNET_SEC_CERT_NO_REV:
      return kErrorCertificateRejected;
    // A failed TLS channel counts as a bad answer, not as a rejected certificate.
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
    case ERROR_HTTP_INVALID_HEADER:
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
    case ERROR_INTERNET_INVALID_URL:
      return kErrorBadAnswer;
    case ERROR_INTERNET_DISCONNECTED:
      return kErrorOffline;
    case ERROR_INTERNET_OPERATION_CANCELLED:
      return kErrorCancelled;
    case ERROR_INVALID_HANDLE:
    case ERROR_INTERNET_INCORRECT_HANDLE_TYPE:
      return kErrorBadHandle;
    case ERROR_HTTP_HEADER_NOT_FOUND:
      return kErrorNoHeader;
    case ERROR_INSUFFICIENT_BUFFER:
      return kErrorBufferTooSmall;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INTERNET_BAD_OPTION_LENGTH:
    case ERROR_INTERNET_INVALID_OPTION:
      return kErrorInvalidArgument;
    case ERROR_HTTP_REDIRECT_FAILED:
      return kErrorTooManyRedirects;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return kErrorOutOfMemory;
    // Any code not listed ends here, so the caller still gets an error for it.
    default:
      return kErrorIo;
  }
}

}  // namespace platform::http_detail
