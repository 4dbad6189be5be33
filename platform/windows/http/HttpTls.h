#pragma once
// TLS on WinInet as strict as on Linux. WinInet keeps one pool of
// connections for the whole process and hands a pooled connection to any
// request for the same server, whatever checks that request relaxes: a
// request that relaxes one stays out of the pool, so no strict request ever
// takes a connection whose certificate was let through. And the floor of
// TlsFloor.h, which WinInet does not keep, is judged on the connection once
// its handshake is over.
#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <string>

namespace platform::http_detail {

// True when a request opened with `openFlags` (HttpOpen bits) and
// `security` (the security option's bits) relaxes a certificate check.
bool RelaxesCertificates(uint32_t openFlags, uint32_t security);

// The open flags of a relaxed request: without INTERNET_FLAG_KEEP_CONNECTION,
// which would replace the "Connection: close" line RelaxedLines gives.
DWORD RelaxedOpenFlags(DWORD flags);
inline constexpr const char* kRelaxedLines = "Connection: close\r\n";

// After a successful HttpSendRequest on a secure request: 0 when the
// connection meets the floor, else the error to fail the send with
// (kErrorCertificateRejected for the chain, kErrorBadAnswer for the
// protocol, as a handshake refused on Linux).
uint32_t TlsFloorError(HINTERNET request);

}  // namespace platform::http_detail
