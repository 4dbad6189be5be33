// The primitives of the Authenticode check with the system's crypto calls:
// CNG digests, the signature of a PKCS#7 signer (CryptMsg), chains from the
// system's chain engine, and WinVerifyTrust (the generic verify action) for
// the system's own decision on the file. Every rule is the common check's
// (AuthenticodeCheck.h); the system's decision is one more voice in it.
// Wine's WinVerifyTrust checks hashes and structure but accepts untrusted,
// expired and wrong-usage signatures, so the common check's own look at the
// hash, the signature and the chain is what decides there.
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
#include <utility>
#include <vector>

#include "AuthenticodeCheck.h"
#include "SignedData.h"
#include "SignedSums.h"
#include "crypto/CertChain.h"
#include "platform/SystemError.h"

namespace platform {

namespace {

using namespace authenticode;

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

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

// A digest through CNG.
class CngDigest final : public Digest {
 public:
  ~CngDigest() override {
    if (hash_ != nullptr) ::BCryptDestroyHash(hash_);
    if (algorithm_ != nullptr) ::BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  bool Start(DigestAlgorithm algorithm) {
    static const wchar_t* const kNames[] = {BCRYPT_SHA1_ALGORITHM, BCRYPT_SHA256_ALGORITHM,
                                            BCRYPT_SHA384_ALGORITHM, BCRYPT_SHA512_ALGORITHM};
    return BCRYPT_SUCCESS(
               ::BCryptOpenAlgorithmProvider(&algorithm_, kNames[static_cast<int>(algorithm)], nullptr, 0)) &&
           BCRYPT_SUCCESS(::BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0));
  }
  bool Add(std::span<const uint8_t> data) override {
    return BCRYPT_SUCCESS(
        ::BCryptHashData(hash_, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()), 0));
  }
  bool Finish(std::vector<uint8_t>& out) override {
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

struct MsgCloser {
  void operator()(HCRYPTMSG m) const { ::CryptMsgClose(m); }
};
using Message = std::unique_ptr<void, MsgCloser>;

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

LONG AskWinVerifyTrust(const std::string& path, HANDLE file) {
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

// The system's decision, in the common check's terms.
SystemDecision Decision(LONG code) {
  static const std::pair<HRESULT, SystemTrust> kDecisions[] = {
      {ERROR_SUCCESS, SystemTrust::Trusted},           {TRUST_E_BAD_DIGEST, SystemTrust::Changed},
      {CRYPT_E_HASH_VALUE, SystemTrust::Changed},      {CERT_E_EXPIRED, SystemTrust::Expired},
      {CERT_E_WRONG_USAGE, SystemTrust::WrongUsage},   {CERT_E_PURPOSE, SystemTrust::WrongUsage},
      {TRUST_E_TIME_STAMP, SystemTrust::BadTimestamp}, {TRUST_E_COUNTER_SIGNER, SystemTrust::BadTimestamp},
  };
  SystemDecision d;
  d.words = code == ERROR_SUCCESS ? std::string() : TrimmedErrorText(static_cast<DWORD>(code));
  d.trust = IsChainError(code) ? SystemTrust::Untrusted : SystemTrust::BadSignature;
  for (const auto& [known, trust] : kDecisions) {
    if (known == static_cast<HRESULT>(code)) d.trust = trust;
  }
  return d;
}

class WindowsCrypto final : public CryptoSystem {
 public:
  // `path` and `handle` are the file's for the system's own decision; an
  // empty path (bytes in memory) leaves it out.
  WindowsCrypto(std::string path, HANDLE handle) : path_(std::move(path)), handle_(handle) {}

  std::unique_ptr<Digest> StartDigest(DigestAlgorithm algorithm) override {
    auto d = std::make_unique<CngDigest>();
    if (!d->Start(algorithm)) return nullptr;
    return d;
  }

  bool VerifySigner(std::span<const uint8_t> signedData, std::span<const uint8_t> content,
                    std::span<const uint8_t> certificate) override {
    // The decoded message digests its own content; a detached one is given it after the message.
    SignedData sd;
    size_t length = 0;
    const bool detached =
        ParseSignedData(signedData, sd, length) == SignedDataStatus::Ok && sd.content.empty();
    Message m(::CryptMsgOpenToDecode(kEncoding, detached ? CMSG_DETACHED_FLAG : 0, 0, 0, nullptr, nullptr));
    const Cert signer = DecodeCertificate(certificate);
    if (!m || !signer ||
        !::CryptMsgUpdate(m.get(), signedData.data(), static_cast<DWORD>(signedData.size()), TRUE))
      return false;
    if (detached && !::CryptMsgUpdate(m.get(), content.data(), static_cast<DWORD>(content.size()), TRUE))
      return false;
    CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{};
    para.cbSize = sizeof para;
    para.dwSignerIndex = 0;
    para.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
    para.pvSigner = const_cast<CERT_CONTEXT*>(signer.get());
    return ::CryptMsgControl(m.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para) != FALSE;
  }

  bool UseRoots(const std::vector<std::vector<uint8_t>>* roots) override { return roots_.Use(roots); }

  Chain BuildChain(std::span<const uint8_t> leaf, const std::vector<std::span<const uint8_t>>& extra,
                   std::optional<int64_t> when) override {
    return roots_.Build(leaf, extra, when);
  }

  SystemDecision SystemVerdict() override {
    if (path_.empty()) return {};
    return Decision(AskWinVerifyTrust(path_, handle_));
  }

 private:
  std::string path_;
  HANDLE handle_;
  TrustedRoots roots_;
};

AuthenticodeVerdict Run(const ByteSource& file, const AuthenticodePolicy& policy, const std::string& path,
                        HANDLE handle) {
  WindowsCrypto system(path, handle);
  return CheckAuthenticode(file, policy, system);
}

}  // namespace

AuthenticodeVerdict VerifyAuthenticode(std::span<const uint8_t> image, const AuthenticodePolicy& policy) {
  MemorySource source(image);
  return Run(source, policy, {}, nullptr);
}

SumsVerdict VerifySignedSums(const std::string& sumsPath, const std::string& signaturePath,
                             const AuthenticodePolicy& policy) {
  WindowsCrypto system({}, nullptr);
  return CheckSignedSums(sumsPath, signaturePath, policy, system);
}

AuthenticodeVerdict VerifyAuthenticodeFile(const std::string& path, const AuthenticodePolicy& policy) {
  FileSource source;
  if (const DWORD error = source.Open(path); error != 0) return UnreadableFile(TrimmedErrorText(error));
  return Run(source, policy, path, source.Handle());
}

namespace {

// The installer held open, for others to read only, from its check to its start.
class HeldInstaller final : public CheckedInstaller {
 public:
  HeldInstaller(const std::string& path, const AuthenticodePolicy& policy) : path_(path) {
    const DWORD error = source_.Open(path);
    verdict_ =
        error != 0 ? UnreadableFile(TrimmedErrorText(error)) : Run(source_, policy, path, source_.Handle());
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
