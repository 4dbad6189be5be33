/*
 * Declares the enumerations, set types, name tables and event signatures shared by the transfer
 * component and its users. An enumerator's value doubles as its index into the matching name
 * array, so both must keep the same order. Each set type names an integer type with at least as
 * many bits as its enumeration has members. The event types declared here return nothing; a
 * handler answers by changing the parameters passed as non-const references, such as
 * ContinueDownload or TryAgain.
 */
#pragma once
// The component's vocabulary: enumerations, sets and event types.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Component.h"
#include "platform/Stream.h"
#include "winhttp/HttpDate.h"
#include "winhttp/Sets.h"
#include "winthread/CustomWinThread.h"
#include "winthread/ThreadPriority.h"

namespace winhttp {

using platform::TMemoryStream;
using platform::TNotifyEvent;
using platform::TObject;
using platform::TStream;
using winthread::TThreadPriority;

// Values run from 0 in order, so rmPOST is 2 and RequestMethodNames[2] is "rmPOST". A member
// inserted in the middle shifts the later ones and needs its name at the same place in the array.
enum TWinHTTPRequestMethod : uint8_t { rmAutoDetect, rmGET, rmPOST };
// atPreconfig is 0, so a value-initialised variable of this type holds atPreconfig.
enum TWinHTTPAccessType : uint8_t { atPreconfig, atDirect, atUseProxy };

// These are positions 0 to 5, not the Windows attribute bits: atrReadOnly is 2 here while
// FILE_ATTRIBUTE_READONLY is 1. Code that applies them to a file has to map member by member
// instead of casting.
enum TWinHTTPFileAttribute : uint8_t {
  atrArchive,
  atrHidden,
  atrReadOnly,
  atrSystem,
  atrTemporary,
  atrOffline
};
using TWinHTTPFileAttributes = TSet<TWinHTTPFileAttribute, uint8_t>;

// Nine members give positions 0 to 8. ioNoCookies, at 8, is one past what eight bits can hold,
// hence the uint16_t in TInternetOptions.
enum TInternetOption : uint8_t {
  ioIgnoreCertificateInvalid,
  ioIgnoreCertificateDateInvalid,
  ioIgnoreUnknownCertificateAuthority,
  ioIgnoreRedirectToHTTP,
  ioIgnoreRedirectToHTTPS,
  ioKeepConnection,
  ioNoAuthentication,
  ioNoAutoRedirect,
  ioNoCookies
};
using TInternetOptions = TSet<TInternetOption, uint16_t>;

// Positions 0 to 6 fit the uint8_t of TCacheOptions with one bit to spare; a ninth member would
// need a wider type.
enum TCacheOption : uint8_t {
  coAlwaysReload,
  coReloadIfNoExpireInformation,
  coReloadUpdatedObjects,
  coPragmaNoCache,
  coNoCacheWrite,
  coCreateTempFilesIfCantCache,
  coUseCacheIfNetFail
};
using TCacheOptions = TSet<TCacheOption, uint8_t>;

// Whole numbers 255 to 2147483647.
using TBufferSize = int32_t;
// TBufferSize is a plain int32_t, so the compiler does not enforce the lower bound; code taking a
// size has to compare it with this constant. The upper bound is the type's own maximum.
inline constexpr TBufferSize kMinBufferSize = 255;

// Member names in declaration order, as forms write them.
inline constexpr std::array<std::string_view, 3> RequestMethodNames = {"rmAutoDetect", "rmGET", "rmPOST"};
inline constexpr std::array<std::string_view, 3> AccessTypeNames = {"atPreconfig", "atDirect", "atUseProxy"};
// The array size is written out, so a surplus name fails to compile, but a missing one compiles
// and leaves an empty string_view at the end.
inline constexpr std::array<std::string_view, 6> FileAttributeNames = {
    "atrArchive", "atrHidden", "atrReadOnly", "atrSystem", "atrTemporary", "atrOffline"};
inline constexpr std::array<std::string_view, 9> InternetOptionNames = {"ioIgnoreCertificateInvalid",
                                                                        "ioIgnoreCertificateDateInvalid",
                                                                        "ioIgnoreUnknownCertificateAuthority",
                                                                        "ioIgnoreRedirectToHTTP",
                                                                        "ioIgnoreRedirectToHTTPS",
                                                                        "ioKeepConnection",
                                                                        "ioNoAuthentication",
                                                                        "ioNoAutoRedirect",
                                                                        "ioNoCookies"};
inline constexpr std::array<std::string_view, 7> CacheOptionNames = {
    "coAlwaysReload", "coReloadIfNoExpireInformation", "coReloadUpdatedObjects", "coPragmaNoCache",
    "coNoCacheWrite", "coCreateTempFilesIfCantCache",  "coUseCacheIfNetFail"};
// Follows the order of winthread::TThreadPriority, which is declared outside this header, so a
// reordering there has to be repeated here.
inline constexpr std::array<std::string_view, 7> ThreadPriorityNames = {
    "tpIdle", "tpLowest", "tpLower", "tpNormal", "tpHigher", "tpHighest", "tpTimeCritical"};

// Events. Sender is always the component. Their Integer sizes and counts come
// from 64-bit figures: one past the range is given as 2147483647.
using TWinHTTPBeforeSendRequest = platform::Event<void(TObject* Sender, void* hRequest)>;
using TWinHTTPHeaderInfoEvent = platform::Event<void(
    TObject* Sender, int ErrorCode, const std::string& RawHeadersCRLF, const std::string& ContentType,
    const std::string& ContentLanguage, const std::string& ContentEncoding, int ContentLength,
    const std::string& Location, TDateTime Date, TDateTime LastModified, TDateTime Expires,
    const std::string& ETag, bool& ContinueDownload)>;
using TWinHTTPDoneEvent =
    platform::Event<void(TObject* Sender, const std::string& ContentType, int FileSize, TStream* Stream)>;
using TWinHTTPProgressEvent = platform::Event<void(
    TObject* Sender, const std::string& ContentType, int DataSize, int BytesRead, int ElapsedTime,
    int EstimatedTimeLeft, uint8_t PercentsDone, float TransferRate, TStream* Stream)>;
using TWinHTTPRedirected = platform::Event<void(TObject* Sender, const std::string& NewURL)>;
using TWinHTTPUploadProgressEvent =
    platform::Event<void(TObject* Sender, int DataSize, int BytesTransferred, int ElapsedTime,
                         int EstimatedTimeLeft, uint8_t PercentsDone, float TransferRate)>;
using TWinHTTPUploadFieldRequest =
    platform::Event<void(TObject* Sender, uint16_t FileIndex, TMemoryStream* UploadStream,
                         std::string& FieldName, std::string& FileName)>;
using TWinHTTPConnLostEvent = platform::Event<void(TObject* Sender, const std::string& ContentType,
                                                   int FileSize, int BytesRead, TStream* Stream)>;
using TWinHTTPErrorEvent = platform::Event<void(TObject* Sender, int ErrorCode, TStream* Stream)>;
using TWinHTTPPasswordRequestEvent =
    platform::Event<void(TObject* Sender, const std::string& Realm, bool& TryAgain)>;
using TWinHTTPProxyAuthenticationEvent = platform::Event<void(TObject* Sender, std::string& ProxyUsername,
                                                              std::string& ProxyPassword, bool& TryAgain)>;
using winthread::TWinThreadWaitTimeoutExpired;

}  // namespace winhttp
