// The primitives of the Authenticode check on OpenSSL 3: digests, the
// signature of a PKCS#7 signer, and chains against a store. Every rule is the
// common check's (AuthenticodeCheck.h). Facts that shape this file:
//  - the signed message digest covers the content of SpcIndirectDataContent
//    without its outer tag and length, which is passed to PKCS7_verify as data;
//  - purpose and verification time sit on the store, so every chain makes its
//    own store;
//  - key usage, basic constraints, path length and key strength are judged by
//    the common rules, so the chain's verification lets those errors pass.
#include "platform/Authenticode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "AuthenticodeCheck.h"
#include "OpenSslHandles.h"
#include "SignedSums.h"
#include "VerifyDescriptor.h"
#include "platform/SystemError.h"
#include "platform/UniqueFd.h"

namespace platform {

namespace {

using namespace authenticode;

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

class EvpDigest final : public Digest {
 public:
  explicit EvpDigest(const EVP_MD* md) : ctx_(lib::EVP_MD_CTX_new()) {
    ok_ = md != nullptr && ctx_ && lib::EVP_DigestInit_ex(ctx_.get(), md, nullptr) == 1;
  }
  bool Started() const { return ok_; }
  bool Add(std::span<const uint8_t> data) override {
    return lib::EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) == 1;
  }
  bool Finish(std::vector<uint8_t>& out) override {
    unsigned int length = 0;
    out.assign(EVP_MAX_MD_SIZE, 0);
    if (lib::EVP_DigestFinal_ex(ctx_.get(), out.data(), &length) != 1) return false;
    out.resize(length);
    return true;
  }

 private:
  ossl::MdCtx ctx_;
  bool ok_ = false;
};

ossl::X509Cert DecodeCertificate(std::span<const uint8_t> der) {
  const unsigned char* p = der.data();
  ossl::X509Cert cert(lib::d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (cert && p != der.data() + der.size()) cert.reset();
  return cert;
}

std::vector<uint8_t> EncodeCertificate(X509* cert) {
  unsigned char* out = nullptr;
  const int length = lib::i2d_X509(cert, &out);
  if (length <= 0) return {};
  std::vector<uint8_t> der(out, out + length);
  lib::CRYPTO_free(out, __FILE__, __LINE__);
  return der;
}

// Whether the chain being verified met a time error that the callback let pass.
thread_local bool* chainOutOfTime = nullptr;

// The errors of rules the common check judges itself, and time errors, which
// it reports after them; every other error ends the verification.
int LetPolicyErrorsPass(int ok, X509_STORE_CTX* ctx) {
  if (ok == 1) return 1;
  switch (lib::X509_STORE_CTX_get_error(ctx)) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      if (chainOutOfTime != nullptr) *chainOutOfTime = true;
      return 1;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_CA_MD_TOO_WEAK:
    case X509_V_ERR_EE_KEY_TOO_SMALL:
      return 1;
    default:
      return 0;
  }
}

// OpenSSL's verification errors in the common check's terms.
ChainStatus StatusOf(int error) {
  static const std::pair<int, ChainStatus> kStatuses[] = {
      {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, ChainStatus::NoIssuer},
      {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, ChainStatus::NoIssuer},
      {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, ChainStatus::UntrustedRoot},
      {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, ChainStatus::UntrustedRoot},
      {X509_V_ERR_CERT_SIGNATURE_FAILURE, ChainStatus::CertificateSignature},
  };
  for (const auto& [code, status] : kStatuses) {
    if (code == error) return status;
  }
  return ChainStatus::Other;
}

class OpenSsl final : public CryptoSystem {
 public:
  std::string Unavailable() override {
    return imports::CryptoAvailable() ? std::string() : "OpenSSL 3 cannot be loaded";
  }

  std::unique_ptr<Digest> StartDigest(DigestAlgorithm algorithm) override {
    static const char* const kNames[] = {"SHA1", "SHA256", "SHA384", "SHA512"};
    auto d = std::make_unique<EvpDigest>(lib::EVP_get_digestbyname(kNames[static_cast<int>(algorithm)]));
    if (!d->Started()) return nullptr;
    return d;
  }

  bool VerifySigner(std::span<const uint8_t> signedData, std::span<const uint8_t> content,
                    std::span<const uint8_t> certificate) override {
    ossl::ErrorQueueGuard errors;
    const unsigned char* p = signedData.data();
    ossl::Pkcs7 p7(lib::d2i_PKCS7(nullptr, &p, static_cast<long>(signedData.size())));
    ossl::X509Chain signer(reinterpret_cast<STACK_OF(X509)*>(lib::OPENSSL_sk_new_null()));
    ossl::X509Cert cert = DecodeCertificate(certificate);
    if (!p7 || !signer || !cert ||
        lib::OPENSSL_sk_push(reinterpret_cast<OPENSSL_STACK*>(signer.get()), cert.get()) <= 0)
      return false;
    cert.release();  // the stack owns it now
    ossl::Bio data(lib::BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    ossl::X509Store unused(lib::X509_STORE_new());
    // Only the given certificate may be the signer's; the chain is not looked at here.
    return data && unused &&
           lib::PKCS7_verify(p7.get(), signer.get(), unused.get(), data.get(), nullptr,
                             PKCS7_NOVERIFY | PKCS7_BINARY | PKCS7_NOINTERN) == 1;
  }

  bool UseRoots(const std::vector<std::vector<uint8_t>>* roots) override {
    roots_ = roots;
    ossl::ErrorQueueGuard errors;
    return static_cast<bool>(MakeStore());
  }

  Chain BuildChain(std::span<const uint8_t> leaf, const std::vector<std::span<const uint8_t>>& extra,
                   std::optional<int64_t> when) override {
    ossl::ErrorQueueGuard errors;
    Chain result;
    ossl::X509Store store = MakeStore();
    ossl::X509Cert cert = DecodeCertificate(leaf);
    ossl::X509Chain untrusted(reinterpret_cast<STACK_OF(X509)*>(lib::OPENSSL_sk_new_null()));
    ossl::X509StoreCtx ctx(lib::X509_STORE_CTX_new());
    if (!store || !cert || !untrusted || !ctx) {
      result.detail = "the certificate cannot be checked";
      return result;
    }
    for (std::span<const uint8_t> der : extra) {
      ossl::X509Cert c = DecodeCertificate(der);
      if (c && lib::OPENSSL_sk_push(reinterpret_cast<OPENSSL_STACK*>(untrusted.get()), c.get()) > 0)
        c.release();
    }
    lib::X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    lib::X509_STORE_set_verify_cb(store.get(), LetPolicyErrorsPass);
    if (when)
      lib::X509_VERIFY_PARAM_set_time(lib::X509_STORE_get0_param(store.get()), static_cast<time_t>(*when));
    if (lib::X509_STORE_CTX_init(ctx.get(), store.get(), cert.get(), untrusted.get()) != 1) {
      result.detail = "the certificate cannot be checked";
      return result;
    }
    bool outOfTime = false;
    chainOutOfTime = &outOfTime;
    const bool verified = lib::X509_verify_cert(ctx.get()) == 1;
    chainOutOfTime = nullptr;
    ossl::X509Chain chain(lib::X509_STORE_CTX_get1_chain(ctx.get()));
    for (int i = 0; i < ossl::Count(chain.get()); ++i) {
      result.certificates.push_back(EncodeCertificate(ossl::Entry(chain.get(), i)));
    }
    if (verified) {
      result.status = outOfTime ? ChainStatus::NotTimeValid : ChainStatus::Ok;
      return result;
    }
    const int error = lib::X509_STORE_CTX_get_error(ctx.get());
    result.status = StatusOf(error);
    if (result.status == ChainStatus::Other) result.detail = lib::X509_verify_cert_error_string(error);
    return result;
  }

 private:
  // A store of the roots (the system's when none were given).
  ossl::X509Store MakeStore() const {
    ossl::X509Store store(lib::X509_STORE_new());
    if (!store) return nullptr;
    if (roots_ == nullptr) {
      if (lib::X509_STORE_set_default_paths(store.get()) != 1) return nullptr;
      return store;
    }
    int added = 0;
    for (const std::vector<uint8_t>& der : *roots_) {
      ossl::X509Cert cert = DecodeCertificate(der);
      if (cert && lib::X509_STORE_add_cert(store.get(), cert.get()) == 1) ++added;
    }
    return added > 0 ? std::move(store) : nullptr;
  }

  const std::vector<std::vector<uint8_t>>* roots_ = nullptr;
};

AuthenticodeVerdict Run(const ByteSource& source, const AuthenticodePolicy& policy) {
  OpenSsl system;
  return CheckAuthenticode(source, policy, system);
}

}  // namespace

AuthenticodeVerdict VerifyAuthenticode(std::span<const uint8_t> image, const AuthenticodePolicy& policy) {
  MemorySource source(image);
  return Run(source, policy);
}

AuthenticodeVerdict VerifyAuthenticodeDescriptor(int fd, const AuthenticodePolicy& policy) {
  FileSource source;
  if (const int error = source.Use(fd); error != 0) {
    return UnreadableFile(error == EINVAL ? std::string("not a regular file")
                                          : SystemErrorText(static_cast<uint32_t>(error)));
  }
  return Run(source, policy);
}

SumsVerdict VerifySignedSums(const std::string& sumsPath, const std::string& signaturePath,
                             const AuthenticodePolicy& policy) {
  OpenSsl system;
  return CheckSignedSums(sumsPath, signaturePath, policy, system);
}

AuthenticodeVerdict VerifyAuthenticodeFile(const std::string& path, const AuthenticodePolicy& policy) {
  // Not blocking: a pipe or a device in the file's place is refused, not waited on.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return UnreadableFile(SystemErrorText(static_cast<uint32_t>(errno)));
  return VerifyAuthenticodeDescriptor(fd.Get(), policy);
}

}  // namespace platform
