// Authenticode on OpenSSL 3. Facts that shape this file:
//  - OpenSSL has no code-signing purpose: the chain is verified with purpose
//    "any" and the code-signing usage is checked here;
//  - the signed message digest covers the content of SpcIndirectDataContent
//    without its outer tag and length, which is passed to PKCS7_verify as data;
//  - PKCS7_verify checks neither the content-type attribute nor the number of
//    signers, so both are checked here;
//  - purpose and verification time sit on the store, so every check makes
//    its own store;
//  - an unknown digest algorithm made PKCS7_verify leak, so every algorithm
//    is checked against a short list before any OpenSSL verification runs.
#include "platform/Authenticode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <vector>

#include "AuthenticodeFormat.h"
#include "AuthenticodeVerdict.h"
#include "OpenSslHandles.h"
#include "VerifyDescriptor.h"
#include "platform/Files.h"
#include "platform/SystemError.h"
#include "platform/UniqueFd.h"

namespace platform {

namespace {

using namespace authenticode;
using Status = AuthenticodeStatus;

// The file under check, read with pread so that a large installer is hashed
// without holding it in memory.
class FileSource final : public ByteSource {
 public:
  // A descriptor of a regular file, borrowed for the life of the source.
  // On failure returns the errno value.
  int Use(int fd) {
    fd_ = fd;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    size_ = static_cast<uint64_t>(st.st_size);
    return 0;
  }
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, std::span<uint8_t> out) const override {
    if (offset > size_ || out.size() > size_ - offset) return false;
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // a read error, or the file shrank under us
      done += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

class Check {
 public:
  explicit Check(const AuthenticodePolicy& policy) : policy_(policy) {}
  AuthenticodeVerdict Run(const ByteSource& file);

 private:
  AuthenticodeVerdict Refuse(Status status, const std::string& reason) const;
  std::optional<AuthenticodeVerdict> CheckAlgorithms(PKCS7* p7, const ASN1_OBJECT* imageDigest);
  std::optional<AuthenticodeVerdict> CheckSignature(PKCS7* p7, PKCS7_SIGNER_INFO* si,
                                                    std::span<const uint8_t> signedPart);
  std::optional<AuthenticodeVerdict> CheckTimestamp(PKCS7_SIGNER_INFO* si);
  std::optional<AuthenticodeVerdict> CheckChain(PKCS7* p7, X509* signerCert);
  ossl::X509Store LoadStore(std::string& error) const;

  const AuthenticodePolicy& policy_;
  Signer signer_;
  std::optional<time_t> timestamp_;
};

AuthenticodeVerdict Check::Refuse(Status status, const std::string& reason) const {
  return Refusal(signer_, status, reason);
}

Signer DescribeSigner(X509* cert) {
  const X509_NAME* subject = lib::X509_get_subject_name(cert);
  const unsigned char* der = nullptr;
  size_t length = 0;
  if (subject == nullptr || lib::X509_NAME_get0_der(subject, &der, &length) != 1) return NamedSigner({}, {});
  return SubjectSigner(std::span(der, length));
}

const EVP_MD* StrongDigest(const ASN1_OBJECT* algorithm) {
  const int nid = lib::OBJ_obj2nid(algorithm);
  if (nid == NID_sha256 || nid == NID_sha384 || nid == NID_sha512)
    return lib::EVP_get_digestbyname(lib::OBJ_nid2sn(nid));
  return nullptr;
}

bool KnownSignatureAlgorithm(const ASN1_OBJECT* algorithm) {
  switch (lib::OBJ_obj2nid(algorithm)) {
    case NID_rsaEncryption:
    case NID_sha256WithRSAEncryption:
    case NID_sha384WithRSAEncryption:
    case NID_sha512WithRSAEncryption:
    case NID_X9_62_id_ecPublicKey:
    case NID_ecdsa_with_SHA256:
    case NID_ecdsa_with_SHA384:
    case NID_ecdsa_with_SHA512:
      return true;
    default:
      return false;
  }
}

std::string AlgorithmName(const ASN1_OBJECT* algorithm) {
  const int nid = lib::OBJ_obj2nid(algorithm);
  if (nid != NID_undef) return lib::OBJ_nid2sn(nid);
  char text[96] = {};
  if (lib::OBJ_obj2txt(text, sizeof text, algorithm, 1) <= 0) return "unknown";
  return text;
}

// Every digest algorithm of a signed-data structure must be a strong one.
// Returns the name of the first that is not; empty when all are.
std::string WeakDigestIn(PKCS7* p7) {
  STACK_OF(X509_ALGOR)* algorithms = p7->d.sign->md_algs;
  for (int i = 0; i < ossl::Count(algorithms); ++i) {
    const X509_ALGOR* a = ossl::Entry(algorithms, i);
    if (a == nullptr || StrongDigest(a->algorithm) == nullptr) {
      return a == nullptr ? "unknown" : AlgorithmName(a->algorithm);
    }
  }
  STACK_OF(PKCS7_SIGNER_INFO)* infos = p7->d.sign->signer_info;
  for (int i = 0; i < ossl::Count(infos); ++i) {
    const PKCS7_SIGNER_INFO* si = ossl::Entry(infos, i);
    if (si->digest_alg == nullptr || StrongDigest(si->digest_alg->algorithm) == nullptr) {
      return si->digest_alg == nullptr ? "unknown" : AlgorithmName(si->digest_alg->algorithm);
    }
    if (si->digest_enc_alg == nullptr || !KnownSignatureAlgorithm(si->digest_enc_alg->algorithm)) {
      return si->digest_enc_alg == nullptr ? "unknown" : AlgorithmName(si->digest_enc_alg->algorithm);
    }
  }
  return {};
}

bool IsSignedData(const PKCS7* p7) {
  return lib::OBJ_obj2nid(p7->type) == NID_pkcs7_signed;
}

// A well-formed signed-data structure with one signer.
bool IsSignedWithOneSigner(PKCS7* p7) {
  return IsSignedData(p7) && p7->d.sign != nullptr && p7->d.sign->contents != nullptr &&
         p7->d.sign->md_algs != nullptr && ossl::Count(p7->d.sign->signer_info) == 1;
}

// The single value of the single attribute `type` in `attributes`.
const ASN1_TYPE* OnlyAttribute(const STACK_OF(X509_ATTRIBUTE) * attributes, const ASN1_OBJECT* type,
                               int& count) {
  const ASN1_TYPE* value = nullptr;
  count = 0;
  for (int i = 0; i < ossl::Count(attributes); ++i) {
    X509_ATTRIBUTE* a = ossl::Entry(attributes, i);
    if (lib::OBJ_cmp(lib::X509_ATTRIBUTE_get0_object(a), type) != 0) continue;
    ++count;
    value = lib::X509_ATTRIBUTE_count(a) == 1 ? lib::X509_ATTRIBUTE_get0_type(a, 0) : nullptr;
  }
  return count == 1 ? value : nullptr;
}

ossl::AsnObject ObjectFromText(const char* dotted) {
  return ossl::AsnObject(lib::OBJ_txt2obj(dotted, 1));
}

bool HashImage(const ByteSource& file, const PeLayout& layout, const EVP_MD* md, std::vector<uint8_t>& out) {
  ossl::MdCtx ctx(lib::EVP_MD_CTX_new());
  if (!ctx || lib::EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return false;
  const bool read = ForEachHashedPart(file, layout, [&](std::span<const uint8_t> part) {
    return lib::EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
  });
  if (!read) return false;
  unsigned int length = 0;
  out.assign(EVP_MAX_MD_SIZE, 0);
  if (lib::EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1) return false;
  out.resize(length);
  return true;
}

std::optional<time_t> ToTime(const ASN1_TIME* t) {
  struct tm parts {};
  if (t == nullptr || lib::ASN1_TIME_to_tm(t, &parts) != 1) return std::nullopt;
  return ::timegm(&parts);
}

}  // namespace

std::string authenticode::FormatUtc(int64_t seconds) {
  struct tm parts {};
  char text[32] = {};
  const time_t t = seconds;
  if (::gmtime_r(&t, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0) {
    return "an unknown time";
  }
  return text;
}

namespace {

// Adds the certificates of a PEM file to `store`. The file is read only when
// it is a regular file, so that a pipe or a device named there cannot hold
// the check.
bool LoadRoots(X509_STORE* store, const std::string& path, std::string& error) {
  const std::string name = "\"" + Printable(path) + "\"";
  std::string text, why;
  if (!ReadRegularFile(path, kMaxRootsFile, text, why)) {
    error = "the trusted roots cannot be read from " + name + " (" + why + ")";
    return false;
  }
  ossl::Bio bio(lib::BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  int added = 0;
  while (bio) {
    ossl::X509Cert cert(lib::PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    if (lib::X509_STORE_add_cert(store, cert.get()) == 1) ++added;
  }
  lib::ERR_clear_error();  // the end of the text reads as an error
  if (added == 0) {
    error = "the trusted roots file " + name + " holds no PEM certificate";
    return false;
  }
  return true;
}

ossl::X509Store Check::LoadStore(std::string& error) const {
  ossl::X509Store store(lib::X509_STORE_new());
  if (!store) {
    error = "the trusted roots cannot be loaded";
    return nullptr;
  }
  if (policy_.trustedRoots.empty()) {
    if (lib::X509_STORE_set_default_paths(store.get()) != 1) {
      error = "the system's trusted roots cannot be read";
      return nullptr;
    }
  } else if (!LoadRoots(store.get(), policy_.trustedRoots, error)) {
    return nullptr;
  }
  // Weak keys and SHA-1 certificate signatures are not accepted anywhere in a chain.
  lib::X509_VERIFY_PARAM_set_auth_level(lib::X509_STORE_get0_param(store.get()), 2);
  return store;
}

std::optional<AuthenticodeVerdict> Check::CheckAlgorithms(PKCS7* p7, const ASN1_OBJECT* imageDigest) {
  std::string weak;
  if (imageDigest == nullptr) {
    weak = "unknown";
  } else if (StrongDigest(imageDigest) == nullptr) {
    weak = AlgorithmName(imageDigest);
  } else {
    weak = WeakDigestIn(p7);
  }
  if (weak.empty()) return std::nullopt;
  return Refuse(Status::WeakAlgorithm, "the signature uses a weak or unknown hash algorithm (" + weak + ")");
}

std::optional<AuthenticodeVerdict> Check::CheckSignature(PKCS7* p7, PKCS7_SIGNER_INFO* si,
                                                         std::span<const uint8_t> signedPart) {
  ossl::ErrorQueueGuard errors;
  ossl::AsnObject indirect = ObjectFromText("1.3.6.1.4.1.311.2.1.4");
  const STACK_OF(X509_ATTRIBUTE)* attributes = PKCS7_get_signed_attributes(si);
  int count = 0;
  const ASN1_TYPE* contentType =
      indirect ? OnlyAttribute(attributes, lib::OBJ_nid2obj(NID_pkcs9_contentType), count) : nullptr;
  if (contentType == nullptr || contentType->type != V_ASN1_OBJECT ||
      lib::OBJ_cmp(contentType->value.object, indirect.get()) != 0) {
    return Refuse(Status::Damaged, "the signature is damaged: the signed content type is missing or wrong");
  }
  OnlyAttribute(attributes, lib::OBJ_nid2obj(NID_pkcs9_messageDigest), count);
  if (count != 1) {
    return Refuse(Status::Damaged, "the signature is damaged: the signed message digest is missing");
  }
  ossl::Bio data(lib::BIO_new_mem_buf(signedPart.data(), static_cast<int>(signedPart.size())));
  ossl::X509Store unused(lib::X509_STORE_new());
  if (!data || !unused ||
      lib::PKCS7_verify(p7, nullptr, unused.get(), data.get(), nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) != 1) {
    return Refuse(Status::BadSignature, "the signature is not valid");
  }
  return std::nullopt;
}

std::optional<AuthenticodeVerdict> Check::CheckTimestamp(PKCS7_SIGNER_INFO* si) {
  ossl::ErrorQueueGuard errors;
  // The RFC 3161 token sits in an unsigned attribute of the signer, under
  // Microsoft's type or the standard one.
  ossl::AsnObject microsoftType = ObjectFromText("1.3.6.1.4.1.311.3.3.1");
  const STACK_OF(X509_ATTRIBUTE)* attributes = PKCS7_get_attributes(si);
  int microsoftCount = 0, standardCount = 0;
  const ASN1_TYPE* token = OnlyAttribute(attributes, microsoftType.get(), microsoftCount);
  const ASN1_TYPE* standard =
      OnlyAttribute(attributes, lib::OBJ_nid2obj(NID_id_smime_aa_timeStampToken), standardCount);
  if (microsoftCount + standardCount == 0) return std::nullopt;
  if (microsoftCount + standardCount > 1) {
    return Refuse(Status::BadTimestamp, "the signature carries more than one timestamp");
  }
  if (token == nullptr) token = standard;
  if (token == nullptr || token->type != V_ASN1_SEQUENCE) {
    return Refuse(Status::BadTimestamp, "the timestamp is damaged");
  }
  const unsigned char* p = token->value.sequence->data;
  const long length = token->value.sequence->length;
  ossl::Pkcs7 p7(lib::d2i_PKCS7(nullptr, &p, length));
  if (!p7 || p != token->value.sequence->data + length || !IsSignedWithOneSigner(p7.get())) {
    return Refuse(Status::BadTimestamp, "the timestamp is damaged");
  }
  if (const std::string weak = WeakDigestIn(p7.get()); !weak.empty()) {
    return Refuse(Status::BadTimestamp, "the timestamp uses a weak or unknown hash algorithm (" + weak + ")");
  }
  ossl::TsTstInfo info(lib::PKCS7_to_TS_TST_INFO(p7.get()));
  if (!info) return Refuse(Status::BadTimestamp, "the timestamp is damaged");
  const X509_ALGOR* imprintAlgorithm =
      lib::TS_MSG_IMPRINT_get_algo(lib::TS_TST_INFO_get_msg_imprint(info.get()));
  if (imprintAlgorithm == nullptr || StrongDigest(imprintAlgorithm->algorithm) == nullptr) {
    return Refuse(Status::BadTimestamp, "the timestamp uses a weak or unknown hash algorithm");
  }
  const std::optional<time_t> when = ToTime(lib::TS_TST_INFO_get_time(info.get()));
  if (!when) return Refuse(Status::BadTimestamp, "the timestamp is damaged");

  // The authority's chain is checked at the time it vouches for.
  std::string storeError;
  ossl::X509Store store = LoadStore(storeError);
  if (!store) return Refuse(Status::NoTrustStore, storeError);
  lib::X509_VERIFY_PARAM_set_time(lib::X509_STORE_get0_param(store.get()), *when);
  ossl::TsVerifyCtx ctx(lib::TS_VERIFY_CTX_new());
  if (!ctx) return Refuse(Status::BadTimestamp, "the timestamp cannot be checked");
  lib::TS_VERIFY_CTX_set_flags(ctx.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA);
  lib::TS_VERIFY_CTX_set_store(ctx.get(), store.release());  // the context owns it now
  // The token vouches for the signer's encrypted digest.
  BIO* data = lib::BIO_new_mem_buf(si->enc_digest->data, si->enc_digest->length);
  if (data == nullptr) return Refuse(Status::BadTimestamp, "the timestamp cannot be checked");
  lib::TS_VERIFY_CTX_set_data(ctx.get(), data);  // owned by the context
  if (lib::TS_RESP_verify_token(ctx.get(), p7.get()) != 1) {
    bool untrusted = false;
    while (const unsigned long error = lib::ERR_get_error()) {
      untrusted |= ERR_GET_LIB(error) == ERR_LIB_TS && ERR_GET_REASON(error) == TS_R_CERTIFICATE_VERIFY_ERROR;
    }
    return Refuse(Status::BadTimestamp,
                  untrusted ? "the timestamping authority is not trusted" : "the timestamp is not valid");
  }
  timestamp_ = when;
  return std::nullopt;
}

std::optional<AuthenticodeVerdict> Check::CheckChain(PKCS7* p7, X509* signerCert) {
  ossl::ErrorQueueGuard errors;
  std::string storeError;
  ossl::X509Store store = LoadStore(storeError);
  if (!store) return Refuse(Status::NoTrustStore, storeError);
  lib::X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  if (timestamp_) lib::X509_VERIFY_PARAM_set_time(lib::X509_STORE_get0_param(store.get()), *timestamp_);
  ossl::X509StoreCtx ctx(lib::X509_STORE_CTX_new());
  if (!ctx || lib::X509_STORE_CTX_init(ctx.get(), store.get(), signerCert, p7->d.sign->cert) != 1) {
    return Refuse(Status::Untrusted, "the certificate cannot be checked");
  }
  if (lib::X509_verify_cert(ctx.get()) != 1) {
    const int error = lib::X509_STORE_CTX_get_error(ctx.get());
    switch (error) {
      case X509_V_ERR_CERT_HAS_EXPIRED:
      case X509_V_ERR_CERT_NOT_YET_VALID:
        return Refuse(Status::Expired, timestamp_
                                           ? "the certificate was not valid at the time of its timestamp"
                                           : "the certificate has expired or is not yet valid");
      case X509_V_ERR_CA_KEY_TOO_SMALL:
      case X509_V_ERR_CA_MD_TOO_WEAK:
      case X509_V_ERR_EE_KEY_TOO_SMALL:
        return Refuse(Status::Untrusted, "the certificate uses a weak key or hash");
      default:
        return Refuse(Status::Untrusted, std::string("the certificate is not trusted (") +
                                             lib::X509_verify_cert_error_string(error) + ")");
    }
  }
  // Code signing must be allowed on the signer and not excluded by any CA above it.
  ossl::X509Chain chain(lib::X509_STORE_CTX_get1_chain(ctx.get()));
  const uint32_t signerUsage = lib::X509_get_extended_key_usage(signerCert);
  const bool signerHasUsage = (lib::X509_get_extension_flags(signerCert) & EXFLAG_XKUSAGE) != 0;
  const uint32_t keyUsage = lib::X509_get_key_usage(signerCert);
  bool allowed =
      signerHasUsage && (signerUsage & XKU_CODE_SIGN) != 0 && (keyUsage & KU_DIGITAL_SIGNATURE) != 0;
  for (int i = 1; allowed && i < ossl::Count(chain.get()); ++i) {
    const uint32_t usage = lib::X509_get_extended_key_usage(ossl::Entry(chain.get(), i));
    allowed = (usage & (XKU_CODE_SIGN | XKU_ANYEKU)) != 0;
  }
  if (!allowed) return Refuse(Status::NotCodeSigning, "the certificate is not meant for code signing");
  return std::nullopt;
}

AuthenticodeVerdict Check::Run(const ByteSource& file) {
  if (!imports::CryptoAvailable())
    return Refuse(Status::NoCrypto, "the signature cannot be checked: OpenSSL 3 cannot be loaded");
  ossl::ErrorQueueGuard errors;
  PeLayout pe;
  std::vector<uint8_t> entry;
  if (auto refused = ReadSignatureEntry(file, pe, entry)) return *refused;
  const unsigned char* p = entry.data();
  ossl::Pkcs7 p7(lib::d2i_PKCS7(nullptr, &p, static_cast<long>(entry.size())));
  if (!p7) return Refuse(Status::Damaged, "the signature is damaged: it cannot be decoded");
  if (!PaddingIsAlignment(entry, static_cast<size_t>(p - entry.data()))) {
    return Refuse(Status::Damaged, "the signature is damaged: there is data after it in its certificate");
  }
  if (!IsSignedData(p7.get()) || p7->d.sign == nullptr) {
    return Refuse(Status::Damaged, "the signature is damaged: it is not signed data");
  }
  if (ossl::Count(p7->d.sign->signer_info) != 1) {
    return Refuse(Status::Damaged, "the signature is damaged: it must have exactly one signer");
  }
  if (!IsSignedWithOneSigner(p7.get())) {
    return Refuse(Status::Damaged, "the signature is damaged: it does not sign a program image");
  }
  PKCS7* content = p7->d.sign->contents;
  IndirectData indirect;
  std::vector<uint8_t> indirectType(content->type == nullptr ? 0 : lib::OBJ_length(content->type));
  if (!indirectType.empty())
    std::copy_n(lib::OBJ_get0_data(content->type), indirectType.size(), indirectType.begin());
  if (!SameBytes(indirectType, kOidSpcIndirectData) || content->d.other == nullptr ||
      content->d.other->type != V_ASN1_SEQUENCE ||
      !ParseIndirectData(
          std::span<const uint8_t>(content->d.other->value.sequence->data,
                                   static_cast<size_t>(content->d.other->value.sequence->length)),
          indirect) ||
      !SameBytes(indirect.dataType, kOidSpcPeImageData)) {
    return Refuse(Status::Damaged, "the signature is damaged: it does not sign a program image");
  }

  PKCS7_SIGNER_INFO* si = ossl::Entry(p7->d.sign->signer_info, 0);
  ossl::X509List signers(lib::PKCS7_get0_signers(p7.get(), nullptr, 0));  // entries owned by p7
  lib::ERR_clear_error();
  if (!signers || ossl::Count(signers.get()) != 1) {
    return Refuse(Status::Damaged, "the signature is damaged: the signer's certificate is missing");
  }
  X509* signerCert = ossl::Entry(signers.get(), 0);
  signer_ = DescribeSigner(signerCert);

  const unsigned char* oid = indirect.digestAlgorithm.data();
  ossl::AsnObject imageDigest(
      lib::d2i_ASN1_OBJECT(nullptr, &oid, static_cast<long>(indirect.digestAlgorithm.size())));
  lib::ERR_clear_error();
  if (auto refused = CheckAlgorithms(p7.get(), imageDigest.get())) return *refused;

  std::vector<uint8_t> hash;
  if (!HashImage(file, pe, StrongDigest(imageDigest.get()), hash)) {
    return Refuse(Status::Unreadable, "the file cannot be read");
  }
  if (!SameBytes(hash, indirect.digest)) return Refuse(Status::Changed, "the file was changed after signing");

  if (auto refused = CheckSignature(p7.get(), si, indirect.signedPart)) return *refused;
  if (auto refused = CheckTimestamp(si)) return *refused;
  if (auto refused = CheckChain(p7.get(), signerCert)) return *refused;

  return PublisherVerdict(signer_, policy_, timestamp_);
}

}  // namespace

AuthenticodeVerdict VerifyAuthenticode(std::span<const uint8_t> image, const AuthenticodePolicy& policy) {
  MemorySource source(image);
  return Check(policy).Run(source);
}

AuthenticodeVerdict VerifyAuthenticodeDescriptor(int fd, const AuthenticodePolicy& policy) {
  FileSource source;
  if (const int error = source.Use(fd); error != 0) {
    AuthenticodeVerdict v;
    v.status = Status::Unreadable;
    v.message = "the file cannot be read (" +
                (error == EINVAL ? std::string("not a regular file")
                                 : SystemErrorText(static_cast<uint32_t>(error))) +
                ")";
    return v;
  }
  return Check(policy).Run(source);
}

AuthenticodeVerdict VerifyAuthenticodeFile(const std::string& path, const AuthenticodePolicy& policy) {
  // Not blocking: a pipe or a device in the file's place is refused, not waited on.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    AuthenticodeVerdict v;
    v.status = Status::Unreadable;
    v.message = "the file cannot be read (" + SystemErrorText(static_cast<uint32_t>(errno)) + ")";
    return v;
  }
  return VerifyAuthenticodeDescriptor(fd.Get(), policy);
}

}  // namespace platform
