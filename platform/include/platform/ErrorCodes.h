#pragma once
// Named last-error codes (LastError.h) that code above the layer compares
// with or sets. The values are each system's own: errno values on Linux,
// Windows error codes on Windows (the HTTP ones WinInet's), so that
// SystemErrorText gives the system's text for them.
#include <cstdint>

#if !defined(_WIN32)
#include <cerrno>
#endif

namespace platform {

#if defined(_WIN32)

// Files and threads.
inline constexpr uint32_t kErrorFileNotFound = 2;      // ERROR_FILE_NOT_FOUND
inline constexpr uint32_t kErrorPathNotFound = 3;      // ERROR_PATH_NOT_FOUND: a folder on the way is missing
inline constexpr uint32_t kErrorAccessDenied = 5;      // ERROR_ACCESS_DENIED
inline constexpr uint32_t kErrorBadHandle = 6;         // ERROR_INVALID_HANDLE
inline constexpr uint32_t kErrorOutOfMemory = 8;       // ERROR_NOT_ENOUGH_MEMORY
inline constexpr uint32_t kErrorNotSameDevice = 17;    // ERROR_NOT_SAME_DEVICE
inline constexpr uint32_t kErrorWriteProtected = 19;   // ERROR_WRITE_PROTECT
inline constexpr uint32_t kErrorNotSupported = 50;     // ERROR_NOT_SUPPORTED
inline constexpr uint32_t kErrorFileExists = 80;       // ERROR_FILE_EXISTS
inline constexpr uint32_t kErrorInvalidArgument = 87;  // ERROR_INVALID_PARAMETER
inline constexpr uint32_t kErrorDiskFull = 112;        // ERROR_DISK_FULL
inline constexpr uint32_t kErrorBufferTooSmall = 122;  // ERROR_INSUFFICIENT_BUFFER
inline constexpr uint32_t kErrorNameTooLong = 206;     // ERROR_FILENAME_EXCED_RANGE
inline constexpr uint32_t kErrorInterrupted = 995;     // ERROR_OPERATION_ABORTED: cut short by a kill
inline constexpr uint32_t kErrorCancelled = 1223;      // ERROR_CANCELLED: a polite stop
inline constexpr uint32_t kErrorIsLink = 1921;         // ERROR_CANT_RESOLVE_FILENAME
inline constexpr uint32_t kErrorIo = 1117;             // ERROR_IO_DEVICE
inline constexpr uint32_t kErrorWouldBlock = 232;      // ERROR_NO_DATA: a pipe that cannot go on now
inline constexpr uint32_t kErrorLibraryMissing = 126;  // ERROR_MOD_NOT_FOUND: a library cannot be loaded

// HTTP (WinInet's codes).
inline constexpr uint32_t kErrorTimedOut = 12002;             // ERROR_INTERNET_TIMEOUT
inline constexpr uint32_t kErrorHostUnreachable = 12007;      // ERROR_INTERNET_NAME_NOT_RESOLVED
inline constexpr uint32_t kErrorConnectionRefused = 12029;    // ERROR_INTERNET_CANNOT_CONNECT
inline constexpr uint32_t kErrorConnectionReset = 12031;      // ERROR_INTERNET_CONNECTION_RESET
inline constexpr uint32_t kErrorNotConnected = 12019;         // ERROR_INTERNET_INCORRECT_HANDLE_STATE
inline constexpr uint32_t kErrorCertificateRejected = 12045;  // ERROR_INTERNET_INVALID_CA
inline constexpr uint32_t kErrorNoHeader = 12150;             // ERROR_HTTP_HEADER_NOT_FOUND
inline constexpr uint32_t kErrorBadAnswer = 12152;            // ERROR_HTTP_INVALID_SERVER_RESPONSE
inline constexpr uint32_t kErrorTooManyRedirects = 12156;     // ERROR_HTTP_REDIRECT_FAILED
inline constexpr uint32_t kErrorOffline = 12163;              // ERROR_INTERNET_DISCONNECTED

#else

inline constexpr uint32_t kErrorFileNotFound = ENOENT;
inline constexpr uint32_t kErrorPathNotFound = ENOENT;
inline constexpr uint32_t kErrorAccessDenied = EACCES;
inline constexpr uint32_t kErrorBadHandle = EBADF;
inline constexpr uint32_t kErrorOutOfMemory = ENOMEM;
inline constexpr uint32_t kErrorNotSameDevice = EXDEV;
inline constexpr uint32_t kErrorWriteProtected = EROFS;
inline constexpr uint32_t kErrorNotSupported = ENOTSUP;
inline constexpr uint32_t kErrorFileExists = EEXIST;
inline constexpr uint32_t kErrorInvalidArgument = EINVAL;
inline constexpr uint32_t kErrorDiskFull = ENOSPC;
inline constexpr uint32_t kErrorBufferTooSmall = ENOBUFS;
inline constexpr uint32_t kErrorNameTooLong = ENAMETOOLONG;
inline constexpr uint32_t kErrorInterrupted = EINTR;
inline constexpr uint32_t kErrorCancelled = ECANCELED;
inline constexpr uint32_t kErrorIsLink = ELOOP;
inline constexpr uint32_t kErrorIo = EIO;
inline constexpr uint32_t kErrorWouldBlock = EAGAIN;
inline constexpr uint32_t kErrorLibraryMissing = ELIBACC;

inline constexpr uint32_t kErrorTimedOut = ETIMEDOUT;
inline constexpr uint32_t kErrorHostUnreachable = EHOSTUNREACH;
inline constexpr uint32_t kErrorConnectionRefused = ECONNREFUSED;
inline constexpr uint32_t kErrorConnectionReset = ECONNRESET;
inline constexpr uint32_t kErrorNotConnected = ENOTCONN;
inline constexpr uint32_t kErrorCertificateRejected = EKEYREJECTED;
inline constexpr uint32_t kErrorNoHeader = ENODATA;
inline constexpr uint32_t kErrorBadAnswer = EPROTO;
inline constexpr uint32_t kErrorTooManyRedirects = ELOOP;
inline constexpr uint32_t kErrorOffline = ENETDOWN;

#endif

}  // namespace platform
