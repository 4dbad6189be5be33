#pragma once
// The parts of a PKCS#7 signed-data structure that the check reads itself:
// the digest algorithms, the encapsulated content and each signer's
// algorithms, signature value and attributes. The system's message API
// verifies the signatures; this reader only finds the bytes, so that every
// field the check looks at is read the same way on every system.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "AuthenticodeFormat.h"

namespace platform::authenticode {

struct Attribute {
  std::string type;                              // dotted OID
  std::vector<std::span<const uint8_t>> values;  // whole DER of each value
};

struct SignerInfo {
  // The signer's certificate: by issuer and serial number, or by key identifier.
  std::span<const uint8_t> issuer;     // whole DER of the issuer's Name
  std::span<const uint8_t> serial;     // content of the INTEGER
  std::span<const uint8_t> keyId;      // content of the [0] key identifier
  std::string digestAlgorithm;         // dotted OID
  std::string signatureAlgorithm;      // dotted OID
  std::span<const uint8_t> signature;  // content of the OCTET STRING
  std::vector<Attribute> signedAttributes;
  std::span<const uint8_t> signedAttributesDer;  // the whole [0] element, empty without one
  std::vector<Attribute> unsignedAttributes;
};

struct SignedData {
  std::vector<std::string> digestAlgorithms;           // dotted OIDs
  std::string contentType;                             // dotted OID of the encapsulated content
  std::span<const uint8_t> content;                    // whole DER inside the content's [0], or empty
  std::vector<std::span<const uint8_t>> certificates;  // whole DER of each certificate
  std::vector<SignerInfo> signers;
};

enum class SignedDataStatus { Ok, Undecodable, NotSigned };

// Reads the ContentInfo at the front of `der`; `length` is set to its size
// (the bytes after it are not looked at). Undecodable: not DER in the shape
// of a ContentInfo; NotSigned: a ContentInfo of another type.
SignedDataStatus ParseSignedData(std::span<const uint8_t> der, SignedData& out, size_t& length);

// An AlgorithmIdentifier at the front of `in`: its OID, dotted, and its
// parameters when asked for (left empty when there are none).
bool ReadAlgorithm(std::span<const uint8_t>& in, std::string& oid, Der* parameters = nullptr);

// The dotted text of an OID's content; empty when it is not a valid OID.
std::string DottedOid(std::span<const uint8_t> content);

// The attributes of `type` among `attributes`.
std::vector<const Attribute*> AttributesOf(const std::vector<Attribute>& attributes, const std::string& type);

// The program name of a signer's SpcSpOpusInfo signed attribute, in UTF-8;
// empty when there is none or it cannot be read (two such attributes, a
// broken encoding).
std::string ProgramName(const SignerInfo& signer);

// The generalised or UTC time `der` (a whole element) as seconds since
// 1970-01-01 UTC. On failure returns false.
bool ParseTime(std::span<const uint8_t> der, int64_t& seconds);

// The time stamp token's TSTInfo, the parts the check uses.
struct TstInfo {
  int version = 0;
  std::string imprintAlgorithm;      // dotted OID
  std::span<const uint8_t> imprint;  // the hashed message
  int64_t time = 0;                  // genTime, seconds since 1970
};

bool ParseTstInfo(std::span<const uint8_t> der, TstInfo& out);

}  // namespace platform::authenticode
