#pragma once
// The check of a release's signed checksum file, the same on every system:
// its signature by the installer check's rules, then each listed file.
#include <string>

#include "AuthenticodeCheck.h"
#include "platform/Authenticode.h"

namespace platform::authenticode {

// The largest checksum file and signature read.
constexpr size_t kMaxSumsFile = 1u << 20;

SumsVerdict CheckSignedSums(const std::string& sumsPath, const std::string& signaturePath,
                            const AuthenticodePolicy& policy, CryptoSystem& system);

}  // namespace platform::authenticode
