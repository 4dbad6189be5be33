#pragma once
// Broken copies of signed lab images, shared by the signature tests and the
// matrix that runs the Windows tool on the same files.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/authenticode/TinyPe.h"

namespace mutate {

// A copy of `bytes` with the byte at `offset` inverted.
std::string Flipped(std::string bytes, size_t offset);

// The offset of the last byte of the PKCS#7 data: inside the signer's
// signature value, or, with a timestamp, inside the timestamp's.
size_t LastSignatureByte(const std::string& image, tinype::Kind kind);

// A second copy of the one certificate in the certificate table.
std::string WithSecondCertificate(std::string image);

// Eight more bytes inside the one certificate, after the PKCS#7 data.
std::string WithDataInsideCertificate(std::string image);

// The certificate's revision field set to `revision`.
std::string WithRevision(std::string image, uint16_t revision);

}  // namespace mutate
