#pragma once
// Certificates and signed tiny images made with the openssl command line and
// osslsigncode, once per test program:
//
//   Fixture Root CA (trusted)                 Fixture Root CA (same name, other key; untrusted)
//    |- Fixture Code Signing CA (path length 0) |- Demo Software Ltd (code signing)
//    |   |- Demo Software Ltd (code signing)   |- Fixture Timestamping (timestamping)
//    |   |- Other Vendor Inc (code signing; common name "Other Vendor Code Signing")
//    |   |- Other Vendor Inc (code signing; common name "Demo Software Ltd")
//    |   |- Demo Software Ltd (code signing; a common name, no organisation)
//    |   |- Äcme Tools GmbH (code signing; UTF8String names outside ASCII)
//    |   |- Demo Software Ltd (server authentication only)
//    |   |- Demo Software Ltd (code signing, valid 2020 only)
//    |   |- Demo Software Ltd (code signing and, not critical, timestamping; valid 2020 only)
//    |   |- Demo Software Ltd (code signing, certificate signed with SHA-1)
//    |   |- Demo Software Ltd (code signing, 1024-bit key)
//    |   |- "Demo Software Ltd\0 Evil Corp" (code signing; a NUL inside both names)
//    |   |- Fixture Not A CA (code signing, no CA)
//    |   |   |- Demo Software Ltd (code signing)
//    |   |- Fixture Sub CA (CA, below the path length of its issuer)
//    |       |- Demo Software Ltd (code signing)
//    |- Fixture Signing-Only CA (CA, but its key usage leaves out certificate signing)
//    |   |- Demo Software Ltd (code signing)
//    |- Fixture Timestamping (timestamping, critical)
//    |- Fixture Timestamping (timestamping, not critical)
#include <cstdint>
#include <map>
#include <string>

#include "tests/authenticode/TinyPe.h"
#include "tests/support/TestSupport.h"

namespace lab {

// A publisher named outside ASCII, in UTF-8.
inline constexpr const char* kAcme =
    "\xC3\x84"
    "cme Tools GmbH";

// The time the timestamps of the lab's files vouch for: 2020-06-01 12:00:00 UTC,
// inside the validity of the 2020-only certificate.
constexpr int64_t kTimestampTime = 1591012800;

class SigningLab {
 public:
  SigningLab();  // throws std::runtime_error when a tool fails
  SigningLab(const SigningLab&) = delete;
  SigningLab& operator=(const SigningLab&) = delete;

  // The trusted roots (only the real Fixture Root CA).
  std::string RootsPem() const { return Path("trusted.pem"); }
  // A file inside the lab's folder.
  std::string Path(const std::string& name) const { return dir_.str() + "/" + name; }
  // The bytes of a file made by the lab: "unsigned32", "unsigned64", "good32",
  // "good64", "good-sha512", "timestamped", "expired-timestamped", "expired",
  // "other-vendor", "untrusted-root", "server-only", "untrusted-tsa", "sha1",
  // "two-signers", "data-content-type", "sha1-certificate", "small-key",
  // "nul-in-name", "ca-without-certsign", "ca-not-a-ca", "path-too-long",
  // "expired-self-timestamped" (timestamped by its own certificate),
  // "tsa-usage-not-critical", "restamped" (a timestamp signed again by its
  // own authority, as the two before it are by theirs), "non-ascii-name"
  // (signed by kAcme), "organisation-not-common-name" (common name "Demo
  // Software Ltd", organisation "Other Vendor Inc"), "common-name-only";
  // installers of the two products, signed by the demo
  // publisher: "zelkora-1.0", "zelkora-2.0", "zelkora-3.0" (version
  // information with that file version and ProductName "ZELKORA", program
  // name "ZELKORA Setup"), "zelkora-unversioned" (that program name, no
  // version information), "marvesta-2.0" (2.0, "MARVESTA", "MARVESTA
  // Setup"), "marvesta-program-name" (only the program name "MARVESTA
  // Setup"), "marvesta-product-name" (2.0, "MARVESTA", program name "Demo
  // Setup").
  const std::string& File(const std::string& name) const;
  // Writes `bytes` into the lab's folder under `name`; returns the path.
  std::string Write(const std::string& name, const std::string& bytes) const;
  // A detached signature of the file at `path` (DER CMS, by openssl cms),
  // made with the lab's certificate `cert` (a name such as "demo"), the key
  // `key` and the CA certificates `extra` (PEM files of the lab, may be empty).
  std::string SignDetached(const std::string& path, const std::string& cert, const std::string& key,
                           const std::string& extra, const std::string& options = "") const;

 private:
  void MakeKey(const std::string& name, int bits = 2048);
  void MakeRoot(const std::string& name, const std::string& subject);
  // Issues the certificate `name`.pem for the key `key`.key, made first when
  // the key is the certificate's own.
  void Issue(const std::string& name, const std::string& key, const std::string& subject,
             const std::string& issuer, const std::string& profile,
             const std::string& from = "20190101000000Z", const std::string& until = "20991231000000Z",
             const std::string& caOptions = "");
  void Sign(const std::string& out, tinype::Kind kind, const std::string& chain, const std::string& key,
            const std::string& options = "", const tinype::Version* version = nullptr);
  void Concat(const std::string& out, std::initializer_list<std::string> parts);
  // The lab file `from` with its timestamp signed again with `key` and
  // carrying `certificates` (PEM files of the lab, the authority's first).
  void Restamp(const std::string& out, const std::string& from, tinype::Kind kind,
               std::initializer_list<std::string> certificates, const std::string& key);
  void MakeRewrittenSignatures();
  void MakeControlCharacterName();

  testsupport::TempDir dir_{"upd-authenticode"};
  std::map<std::string, std::string> files_;
};

// The lab of this test program, made on first use.
const SigningLab& SharedLab();

// Runs a command of the lab; throws with its output when it fails.
void RunTool(const std::string& command);
// Quotes a text for the shell.
std::string Quote(const std::string& text);

}  // namespace lab
