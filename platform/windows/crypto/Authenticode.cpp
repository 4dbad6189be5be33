// Authenticode with the system's trust: WinVerifyTrust (the generic verify
// action) checks the image hash, the signature and the chain as the system
// sees them, and the checks it does not make run here, in the order and with
// the verdicts of the Linux check:
//  - exactly one signature with exactly one signer, the signed content type,
//    strong digests only;
//  - the code-signing usage on the signer (and not excluded above it);
//  - the signer's name against the expected publisher;
//  - with TrustedRoots, a pin: the chain must also end in one of the file's
//    certificates, compared byte for byte;
//  - the validity of the chain at the time of an RFC 3161 timestamp, whose
//    authority must chain to a trusted root at that time.
// Wine's WinVerifyTrust checks hashes and structure but accepts untrusted,
// expired and wrong-usage signatures, so the image hash, the signature and
// the chain are also checked here with the system's crypto calls; on Windows
// both must agree.
#include "platform/Authenticode.h"

#include <windows.h>

#include "platform/Installer.h"
// After windows.h:
#include <bcrypt.h>
#include <shellapi.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "AuthenticodeFormat.h"
#include "AuthenticodeVerdict.h"
#include "SignedData.h"
#include "crypto/CertChain.h"
#include "platform/SystemError.h"

namespace platform {

namespace {

using namespace authenticode;
using Status = AuthenticodeStatus;

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
const char* const kSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";
const char* const kContentTypeAttribute = "1.2.840.113549.1.9.3";
const char* const kMessageDigestAttribute = "1.2.840.113549.1.9.4";
const char* const kMicrosoftTimestamp = "1.3.6.1.4.1.311.3.3.1";
const char* const kStandardTimestamp = "1.2.840.113549.1.9.16.2.14";
const char* const kTstInfo = "1.2.840.113549.1.9.16.1.4";
const char* const kCodeSigningUsage = "1.3.6.1.5.5.7.3.3";
const char* const kTimeStampingUsage = "1.3.6.1.5.5.7.3.8";
const char* const kAnyUsage = "2.5.29.37.0";

std::string TrimmedErrorText(DWORD code) {
  std::string text = SystemErrorText(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "error " + std::to_string(code) : text;
}

// The file under check, read at offsets so that a large installer is hashed
// without holding it in memory.
class FileSource final : public ByteSource {
 public:
  ~FileSource() override {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  // On failure returns the system error code.
  DWORD Open(const std::string& path) {
    handle_ = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) return ::GetLastError();
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_, &size)) return ::GetLastError();
    if (::GetFileType(handle_) != FILE_TYPE_DISK) return ERROR_INVALID_PARAMETER;
    size_ = static_cast<uint64_t>(size.QuadPart);
    return 0;
  }
  HANDLE Handle() const { return handle_; }
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, std::span<uint8_t> out) const override {
    if (offset > size_ || out.size() > size_ - offset) return false;
    size_t done = 0;
    while (done < out.size()) {
      OVERLAPPED at{};
      const uint64_t from = offset + done;
      at.Offset = static_cast<DWORD>(from);
      at.OffsetHigh = static_cast<DWORD>(from >> 32);
      const DWORD want = static_cast<DWORD>(std::min<size_t>(out.size() - done, 1u << 30));
      DWORD n = 0;
      if (!::ReadFile(handle_, out.data() + done, want, &n, &at) || n == 0) return false;
      done += n;
    }
    return true;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  uint64_t size_ = 0;
};

// A digest through CNG, for the algorithms the check accepts.
class Hasher {
 public:
  ~Hasher() {
    if (hash_ != nullptr) ::BCryptDestroyHash(hash_);
    if (algorithm_ != nullptr) ::BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  // SHA-256, SHA-384 or SHA-512 by dotted OID; nullptr for any other.
  static const wchar_t* Algorithm(const std::string& oid) {
    if (oid == "2.16.840.1.101.3.4.2.1") return BCRYPT_SHA256_ALGORITHM;
    if (oid == "2.16.840.1.101.3.4.2.2") return BCRYPT_SHA384_ALGORITHM;
    if (oid == "2.16.840.1.101.3.4.2.3") return BCRYPT_SHA512_ALGORITHM;
    return nullptr;
  }
  bool Start(const std::string& oid) {
    const wchar_t* name = Algorithm(oid);
    return name != nullptr && BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm_, name, nullptr, 0)) &&
           BCRYPT_SUCCESS(::BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0));
  }
  bool Add(std::span<const uint8_t> data) {
    return BCRYPT_SUCCESS(
        ::BCryptHashData(hash_, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()), 0));
  }
  bool Finish(std::vector<uint8_t>& out) {
    DWORD length = 0;
    ULONG got = 0;
    if (!BCRYPT_SUCCESS(::BCryptGetProperty(hash_, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                                            sizeof length, &got, 0))) {
      return false;
    }
    out.assign(length, 0);
    return BCRYPT_SUCCESS(::BCryptFinishHash(hash_, out.data(), length, 0));
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

bool DigestOf(const std::string& oid, std::span<const uint8_t> data, std::vector<uint8_t>& out) {
  Hasher h;
  return h.Start(oid) && h.Add(data) && h.Finish(out);
}

struct MsgCloser {
  void operator()(HCRYPTMSG m) const { ::CryptMsgClose(m); }
};
using Message = std::unique_ptr<void, MsgCloser>;

Message DecodeMessage(std::span<const uint8_t> der) {
  Message m(::CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
  if (!m || !::CryptMsgUpdate(m.get(), der.data(), static_cast<DWORD>(der.size()), TRUE)) return nullptr;
  return m;
}

bool VerifiesWith(HCRYPTMSG message, PCCERT_CONTEXT signer) {
  CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{};
  para.cbSize = sizeof para;
  para.dwSignerIndex = 0;
  para.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
  para.pvSigner = const_cast<CERT_CONTEXT*>(signer);
  return ::CryptMsgControl(message, 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para) != FALSE;
}

Signer DescribeSigner(PCCERT_CONTEXT cert) {
  // Read from the encoded subject as on Linux: every name whole, a NUL inside one included.
  const CERT_NAME_BLOB& subject = cert->pCertInfo->Subject;
  return SubjectSigner(std::span<const uint8_t>(subject.pbData, subject.cbData));
}

bool KnownSignatureAlgorithm(const std::string& oid) {
  static const char* const kKnown[] = {
      "1.2.840.113549.1.1.1",   // rsaEncryption
      "1.2.840.113549.1.1.11",  // sha256WithRSAEncryption
      "1.2.840.113549.1.1.12",  // sha384WithRSAEncryption
      "1.2.840.113549.1.1.13",  // sha512WithRSAEncryption
      "1.2.840.10045.2.1",      // id-ecPublicKey
      "1.2.840.10045.4.3.2",    // ecdsa-with-SHA256
      "1.2.840.10045.4.3.3",    // ecdsa-with-SHA384
      "1.2.840.10045.4.3.4",    // ecdsa-with-SHA512
  };
  return std::any_of(std::begin(kKnown), std::end(kKnown), [&](const char* k) { return oid == k; });
}

// The short names the Linux check prints for the usual digests.
std::string AlgorithmName(const std::string& oid) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"1.3.14.3.2.26", "SHA1"},
      {"1.2.840.113549.2.5", "MD5"},
      {"1.2.840.113549.2.2", "MD2"},
      {"2.16.840.1.101.3.4.2.4", "SHA224"},
      {"2.16.840.1.101.3.4.2.1", "SHA256"},
      {"2.16.840.1.101.3.4.2.2", "SHA384"},
      {"2.16.840.1.101.3.4.2.3", "SHA512"},
      {"1.2.840.113549.1.1.5", "RSA-SHA1"},
  };
  for (const auto& [dotted, name] : kNames) {
    if (oid == dotted) return name;
  }
  return oid.empty() ? "unknown" : oid;
}

// Every digest algorithm of a signed-data structure must be a strong one.
// Returns the name of the first that is not; empty when all are.
std::string WeakDigestIn(const SignedData& sd) {
  for (const std::string& a : sd.digestAlgorithms) {
    if (Hasher::Algorithm(a) == nullptr) return AlgorithmName(a);
  }
  for (const SignerInfo& si : sd.signers) {
    if (Hasher::Algorithm(si.digestAlgorithm) == nullptr) return AlgorithmName(si.digestAlgorithm);
    if (!KnownSignatureAlgorithm(si.signatureAlgorithm)) return AlgorithmName(si.signatureAlgorithm);
  }
  return {};
}

// The content of the single value of the single attribute `type`, when it
// has the tag `tag`; `count` is the number of such attributes.
std::optional<std::span<const uint8_t>> OnlyAttribute(const std::vector<Attribute>& attributes,
                                                      const char* type, uint8_t wanted, size_t& count) {
  const std::vector<const Attribute*> found = AttributesOf(attributes, type);
  count = found.size();
  if (count != 1 || found.front()->values.size() != 1) return std::nullopt;
  std::span<const uint8_t> value = found.front()->values.front();
  Der der;
  if (!ReadDer(value, der) || der.tag != wanted || !value.empty()) return std::nullopt;
  return der.content;
}

bool HashImage(const ByteSource& file, const PeLayout& layout, const std::string& oid,
               std::vector<uint8_t>& out) {
  Hasher h;
  if (!h.Start(oid)) return false;
  if (!ForEachHashedPart(file, layout, [&](std::span<const uint8_t> part) { return h.Add(part); }))
    return false;
  return h.Finish(out);
}

// What the system's trust verification said, sorted by where the Linux check
// would report it.
struct SystemVerdict {
  LONG code = ERROR_SUCCESS;
  bool checked = false;
};

bool IsChainError(LONG code) {
  switch (static_cast<HRESULT>(code)) {
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case CERT_E_UNTRUSTEDTESTROOT:
    case CERT_E_EXPIRED:
    case CERT_E_VALIDITYPERIODNESTING:
    case CERT_E_WRONG_USAGE:
    case CERT_E_PURPOSE:
    case CERT_E_CRITICAL:
    case CERT_E_REVOKED:
    case TRUST_E_CERT_SIGNATURE:
    case TRUST_E_BASIC_CONSTRAINTS:
    case TRUST_E_EXPLICIT_DISTRUST:
    case TRUST_E_TIME_STAMP:
    case TRUST_E_COUNTER_SIGNER:
      return true;
    default:
      return false;
  }
}

LONG SystemTrust(const std::string& path, HANDLE file) {
  const int n = ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), n);
  WINTRUST_FILE_INFO info{};
  info.cbStruct = sizeof info;
  info.pcwszFilePath = wide.c_str();
  info.hFile = file;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  // No network: no revocation lists, no fetches of missing certificates.
  data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return result;
}

class Check {
 public:
  explicit Check(const AuthenticodePolicy& policy) : policy_(policy) {}
  // `path` and `handle` are the file's for the system's verification; an
  // empty path (bytes in memory) leaves it out.
  AuthenticodeVerdict Run(const ByteSource& file, const std::string& path, HANDLE handle);

 private:
  AuthenticodeVerdict Refuse(Status status, const std::string& reason) const;
  const TrustedRoots* Roots(std::string& error);
  std::optional<AuthenticodeVerdict> CheckSignature(HCRYPTMSG message, PCCERT_CONTEXT signer,
                                                    const SignerInfo& si, const IndirectData& indirect);
  std::optional<AuthenticodeVerdict> CheckTimestamp(const SignerInfo& si);
  std::optional<AuthenticodeVerdict> CheckChain(PCCERT_CONTEXT signer, HCERTSTORE certificates);
  std::optional<AuthenticodeVerdict> CheckSystemChain(LONG code);

  const AuthenticodePolicy& policy_;
  Signer signer_;
  std::optional<int64_t> timestamp_;
  std::optional<TrustedRoots> roots_;
  std::string rootsError_;
};

AuthenticodeVerdict Check::Refuse(Status status, const std::string& reason) const {
  return Refusal(signer_, status, reason);
}

const TrustedRoots* Check::Roots(std::string& error) {
  if (!roots_) {
    roots_.emplace();
    if (!roots_->Load(policy_.trustedRoots, rootsError_) && rootsError_.empty()) {
      rootsError_ = "the trusted roots cannot be loaded";
    }
  }
  error = rootsError_;
  return rootsError_.empty() ? &*roots_ : nullptr;
}

std::optional<AuthenticodeVerdict> Check::CheckSignature(HCRYPTMSG message, PCCERT_CONTEXT signer,
                                                         const SignerInfo& si, const IndirectData& indirect) {
  size_t count = 0;
  const auto contentType = OnlyAttribute(si.signedAttributes, kContentTypeAttribute, tag::kOid, count);
  if (!contentType || DottedOid(*contentType) != kSpcIndirectData) {
    return Refuse(Status::Damaged, "the signature is damaged: the signed content type is missing or wrong");
  }
  const auto digest = OnlyAttribute(si.signedAttributes, kMessageDigestAttribute, tag::kOctetString, count);
  if (count != 1) {
    return Refuse(Status::Damaged, "the signature is damaged: the signed message digest is missing");
  }
  std::vector<uint8_t> computed;
  if (!digest || !DigestOf(si.digestAlgorithm, indirect.signedPart, computed) ||
      !SameBytes(computed, *digest) || !VerifiesWith(message, signer)) {
    return Refuse(Status::BadSignature, "the signature is not valid");
  }
  return std::nullopt;
}

std::optional<AuthenticodeVerdict> Check::CheckTimestamp(const SignerInfo& si) {
  // The RFC 3161 token sits in an unsigned attribute of the signer, under
  // Microsoft's type or the standard one.
  const auto microsoft = AttributesOf(si.unsignedAttributes, kMicrosoftTimestamp);
  const auto standard = AttributesOf(si.unsignedAttributes, kStandardTimestamp);
  if (microsoft.size() + standard.size() == 0) return std::nullopt;
  if (microsoft.size() + standard.size() > 1) {
    return Refuse(Status::BadTimestamp, "the signature carries more than one timestamp");
  }
  const Attribute& attribute = microsoft.empty() ? *standard.front() : *microsoft.front();
  if (attribute.values.size() != 1) return Refuse(Status::BadTimestamp, "the timestamp is damaged");
  const std::span<const uint8_t> token = attribute.values.front();
  SignedData sd;
  size_t length = 0;
  if (ParseSignedData(token, sd, length) != SignedDataStatus::Ok || length != token.size() ||
      sd.signers.size() != 1 || sd.content.empty()) {
    return Refuse(Status::BadTimestamp, "the timestamp is damaged");
  }
  if (const std::string weak = WeakDigestIn(sd); !weak.empty()) {
    return Refuse(Status::BadTimestamp, "the timestamp uses a weak or unknown hash algorithm (" + weak + ")");
  }
  std::span<const uint8_t> wrapped = sd.content;
  Der tstDer;
  TstInfo info;
  if (sd.contentType != kTstInfo || !ReadDer(wrapped, tstDer) || tstDer.tag != tag::kOctetString ||
      !ParseTstInfo(tstDer.content, info)) {
    return Refuse(Status::BadTimestamp, "the timestamp is damaged");
  }
  if (Hasher::Algorithm(info.imprintAlgorithm) == nullptr) {
    return Refuse(Status::BadTimestamp, "the timestamp uses a weak or unknown hash algorithm");
  }

  std::string storeError;
  const TrustedRoots* roots = Roots(storeError);
  if (roots == nullptr) return Refuse(Status::NoTrustStore, storeError);
  const Message message = DecodeMessage(token);
  if (!message) return Refuse(Status::BadTimestamp, "the timestamp is damaged");
  const Store certificates = MessageStore(message.get());
  const Cert authority = certificates ? SignerCertificate(message.get(), certificates.get()) : nullptr;
  const SignerInfo& tsi = sd.signers.front();
  size_t count = 0;
  const auto digest = OnlyAttribute(tsi.signedAttributes, kMessageDigestAttribute, tag::kOctetString, count);
  std::vector<uint8_t> computed;
  if (!authority || !digest || !DigestOf(tsi.digestAlgorithm, tstDer.content, computed) ||
      !SameBytes(computed, *digest) || !VerifiesWith(message.get(), authority.get())) {
    return Refuse(Status::BadTimestamp, "the timestamp is not valid");
  }
  // The authority's chain is checked at the time it vouches for.
  const ChainResult chain = BuildChain(authority.get(), certificates.get(), *roots, info.time);
  const auto usages = ExtendedKeyUsages(authority.get());
  if (chain.status != ChainStatus::Ok || !usages ||
      std::find(usages->begin(), usages->end(), kTimeStampingUsage) == usages->end()) {
    return Refuse(Status::BadTimestamp, "the timestamping authority is not trusted");
  }
  // The token vouches for the signer's signature value.
  if (!DigestOf(info.imprintAlgorithm, si.signature, computed) || !SameBytes(computed, info.imprint)) {
    return Refuse(Status::BadTimestamp, "the timestamp is not valid");
  }
  timestamp_ = info.time;
  return std::nullopt;
}

std::optional<AuthenticodeVerdict> Check::CheckChain(PCCERT_CONTEXT signer, HCERTSTORE certificates) {
  std::string storeError;
  const TrustedRoots* roots = Roots(storeError);
  if (roots == nullptr) return Refuse(Status::NoTrustStore, storeError);
  const ChainResult chain = BuildChain(signer, certificates, *roots, timestamp_);
  switch (chain.status) {
    case ChainStatus::Ok:
      break;
    case ChainStatus::NotTimeValid:
      return Refuse(Status::Expired, timestamp_ ? "the certificate was not valid at the time of its timestamp"
                                                : "the certificate has expired or is not yet valid");
    case ChainStatus::WeakKeyOrHash:
      return Refuse(Status::Untrusted, "the certificate uses a weak key or hash");
    case ChainStatus::Untrusted:
      return Refuse(Status::Untrusted, "the certificate is not trusted (" + chain.detail + ")");
  }
  // Code signing must be allowed on the signer and not excluded by any CA above it.
  const auto has = [](const std::vector<std::string>& usages, const char* usage) {
    return std::find(usages.begin(), usages.end(), usage) != usages.end();
  };
  const auto signerUsages = ExtendedKeyUsages(signer);
  BYTE keyUsage = 0;
  const bool hasKeyUsage = ::CertGetIntendedKeyUsage(kEncoding, signer->pCertInfo, &keyUsage, 1) != FALSE;
  bool allowed = signerUsages && has(*signerUsages, kCodeSigningUsage) &&
                 (!hasKeyUsage || (keyUsage & CERT_DIGITAL_SIGNATURE_KEY_USAGE) != 0);
  for (size_t i = 1; allowed && i < chain.certificates.size(); ++i) {
    const auto usages = ExtendedKeyUsages(chain.certificates[i].get());
    allowed = !usages || has(*usages, kCodeSigningUsage) || has(*usages, kAnyUsage);
  }
  if (!allowed) return Refuse(Status::NotCodeSigning, "the certificate is not meant for code signing");
  return std::nullopt;
}

// The system's view of the chain, after the project's own checks of it.
std::optional<AuthenticodeVerdict> Check::CheckSystemChain(LONG code) {
  if (code == ERROR_SUCCESS) return std::nullopt;
  const std::string why = TrimmedErrorText(static_cast<DWORD>(code));
  switch (static_cast<HRESULT>(code)) {
    case CERT_E_EXPIRED:
      return Refuse(Status::Expired, timestamp_ ? "the certificate was not valid at the time of its timestamp"
                                                : "the certificate has expired or is not yet valid");
    case CERT_E_WRONG_USAGE:
    case CERT_E_PURPOSE:
      return Refuse(Status::NotCodeSigning, "the certificate is not meant for code signing");
    case TRUST_E_TIME_STAMP:
    case TRUST_E_COUNTER_SIGNER:
      return Refuse(Status::BadTimestamp, "the timestamp is not valid (" + why + ")");
    default:
      return Refuse(Status::Untrusted, "the certificate is not trusted (" + why + ")");
  }
}

AuthenticodeVerdict Check::Run(const ByteSource& file, const std::string& path, HANDLE handle) {
  PeLayout pe;
  std::vector<uint8_t> entry;
  if (auto refused = ReadSignatureEntry(file, pe, entry)) return *refused;
  SignedData sd;
  size_t length = 0;
  const SignedDataStatus parsed = ParseSignedData(entry, sd, length);
  if (parsed == SignedDataStatus::Undecodable) {
    return Refuse(Status::Damaged, "the signature is damaged: it cannot be decoded");
  }
  if (!PaddingIsAlignment(entry, length)) {
    return Refuse(Status::Damaged, "the signature is damaged: there is data after it in its certificate");
  }
  if (parsed == SignedDataStatus::NotSigned) {
    return Refuse(Status::Damaged, "the signature is damaged: it is not signed data");
  }
  if (sd.signers.size() != 1) {
    return Refuse(Status::Damaged, "the signature is damaged: it must have exactly one signer");
  }
  IndirectData indirect;
  if (sd.contentType != kSpcIndirectData || sd.content.empty() || sd.content.front() != tag::kSequence ||
      !ParseIndirectData(sd.content, indirect) || !SameBytes(indirect.dataType, kOidSpcPeImageData)) {
    return Refuse(Status::Damaged, "the signature is damaged: it does not sign a program image");
  }
  // The system decodes it too: the signature and certificates are checked through it.
  const Message message = DecodeMessage(std::span<const uint8_t>(entry).first(length));
  if (!message) return Refuse(Status::Damaged, "the signature is damaged: it cannot be decoded");

  const Store certificates = MessageStore(message.get());
  const Cert signer = certificates ? SignerCertificate(message.get(), certificates.get()) : nullptr;
  if (!signer)
    return Refuse(Status::Damaged, "the signature is damaged: the signer's certificate is missing");
  signer_ = DescribeSigner(signer.get());

  // The image digest's algorithm is the whole DER of its OID.
  std::span<const uint8_t> oidDer = indirect.digestAlgorithm;
  Der oid;
  const std::string imageDigest = ReadDer(oidDer, oid) ? DottedOid(oid.content) : std::string();
  std::string weak =
      Hasher::Algorithm(imageDigest) == nullptr ? AlgorithmName(imageDigest) : WeakDigestIn(sd);
  if (!weak.empty()) {
    return Refuse(Status::WeakAlgorithm,
                  "the signature uses a weak or unknown hash algorithm (" + weak + ")");
  }

  std::vector<uint8_t> hash;
  if (!HashImage(file, pe, imageDigest, hash)) return Refuse(Status::Unreadable, "the file cannot be read");
  if (!SameBytes(hash, indirect.digest)) return Refuse(Status::Changed, "the file was changed after signing");

  const SignerInfo& si = sd.signers.front();
  if (auto refused = CheckSignature(message.get(), signer.get(), si, indirect)) return *refused;

  // The system's verdict on hash and signature counts here; on the chain,
  // where the Linux check looks at the chain.
  LONG system = ERROR_SUCCESS;
  if (!path.empty()) {
    system = SystemTrust(path, handle);
    if (system == TRUST_E_BAD_DIGEST || system == static_cast<LONG>(CRYPT_E_HASH_VALUE)) {
      return Refuse(Status::Changed, "the file was changed after signing");
    }
    if (system != ERROR_SUCCESS && !IsChainError(system)) {
      return Refuse(Status::BadSignature,
                    "the signature is not valid (" + TrimmedErrorText(static_cast<DWORD>(system)) + ")");
    }
  }
  if (auto refused = CheckTimestamp(si)) return *refused;
  if (auto refused = CheckChain(signer.get(), certificates.get())) return *refused;
  if (auto refused = CheckSystemChain(system)) return *refused;

  return PublisherVerdict(signer_, policy_, timestamp_);
}

}  // namespace

std::string authenticode::FormatUtc(int64_t seconds) {
  struct tm parts {};
  char text[32] = {};
  const __time64_t t = seconds;
  if (::_gmtime64_s(&parts, &t) != 0 ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0) {
    return "an unknown time";
  }
  return text;
}

AuthenticodeVerdict VerifyAuthenticode(std::span<const uint8_t> image, const AuthenticodePolicy& policy) {
  MemorySource source(image);
  return Check(policy).Run(source, {}, nullptr);
}

AuthenticodeVerdict VerifyAuthenticodeFile(const std::string& path, const AuthenticodePolicy& policy) {
  FileSource source;
  if (const DWORD error = source.Open(path); error != 0) {
    AuthenticodeVerdict v;
    v.status = Status::Unreadable;
    v.message = "the file cannot be read (" + TrimmedErrorText(error) + ")";
    return v;
  }
  return Check(policy).Run(source, path, source.Handle());
}

namespace {

// The installer held open, for others to read only, from its check to its start.
class HeldInstaller final : public CheckedInstaller {
 public:
  HeldInstaller(const std::string& path, const AuthenticodePolicy& policy) : path_(path) {
    if (const DWORD error = source_.Open(path); error != 0) {
      verdict_.status = Status::Unreadable;
      verdict_.message = "the file cannot be read (" + TrimmedErrorText(error) + ")";
    } else {
      verdict_ = Check(policy).Run(source_, path, source_.Handle());
    }
  }
  const AuthenticodeVerdict& Verdict() const override { return verdict_; }
  InstallerStart Start(int showCmd) override {
    if (!verdict_.Ok())
      return {SE_ERR_ACCESSDENIED, ERROR_ACCESS_DENIED, "the installer's signature was refused"};
    // Still held: the system opens it for reading, which the share mode
    // allows. No owner window, no verb, no parameters, as the shell starts a file.
    InstallerStart result;
    result.code =
        reinterpret_cast<intptr_t>(::ShellExecuteA(nullptr, nullptr, path_.c_str(), "", nullptr, showCmd));
    if (!result.Started()) result.error = ::GetLastError();
    return result;
  }

 private:
  std::string path_;
  FileSource source_;
  AuthenticodeVerdict verdict_;
};

}  // namespace

std::unique_ptr<CheckedInstaller> CheckInstaller(const std::string& path, const AuthenticodePolicy& policy) {
  return std::make_unique<HeldInstaller>(path, policy);
}

}  // namespace platform
