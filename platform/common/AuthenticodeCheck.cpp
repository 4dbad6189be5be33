/*
 * Decides whether a PE image, or a run of bytes with a detached signature, is signed acceptably,
 * and words the refusal when it is not. Both paths go from structure to signer certificate, digest
 * strength, signature, timestamp, chain and publisher; the PE path also hashes the image and
 * consults the system's own decision. A step returns an empty optional to go on, or a finished
 * verdict that ends the check. The order carries state: the signer is recorded before the refusals
 * that report it, and the timestamp before the chain whose validity time it sets. Hashing,
 * signature verification and chain building go through CryptoSystem.
 */
#include "AuthenticodeCheck.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "AuthenticodeVerdict.h"
#include "Certificate.h"
#include "PeVersion.h"
#include "SignedData.h"
#include "platform/Files.h"

namespace platform::authenticode {

namespace {

using Status = AuthenticodeStatus;

// OIDs are kept in dotted text because raw OID content goes through DottedOid before it is
// compared with them.
const char* const kSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";
const char* const kData = "1.2.840.113549.1.7.1";
const char* const kContentTypeAttribute = "1.2.840.113549.1.9.3";
const char* const kMessageDigestAttribute = "1.2.840.113549.1.9.4";
const char* const kMicrosoftTimestamp = "1.3.6.1.4.1.311.3.3.1";
const char* const kStandardTimestamp = "1.2.840.113549.1.9.16.2.14";
const char* const kTstInfo = "1.2.840.113549.1.9.16.1.4";
const char* const kSigningCertificate = "1.2.840.113549.1.9.16.2.12";
const char* const kSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";
const char* const kCodeSigningUsage = "1.3.6.1.5.5.7.3.3";
const char* const kTimeStampingUsage = "1.3.6.1.5.5.7.3.8";
const char* const kAnyUsage = "2.5.29.37.0";
const char* const kSha1 = "1.3.14.3.2.26";
const char* const kSha256 = "2.16.840.1.101.3.4.2.1";

// Verdict texts given at more than one step.
const char* const kChanged = "the file was changed after signing";
const char* const kTimestampDamaged = "the timestamp is damaged";
const char* const kTimestampNotValid = "the timestamp is not valid";

// The root of `chain` is not trusted, worded after its length.
std::string SelfSigned(size_t chainLength) {
  // A chain of one is a leaf that is its own root, so the shorter wording fits; a leaf, a CA and a
  // root give length 3 and the longer one.
  return chainLength == 1 ? "self-signed certificate" : "self-signed certificate in certificate chain";
}

// The digests a signature may use.
std::optional<DigestAlgorithm> StrongDigest(const std::string& oid) {
  // SHA-1 is left out on purpose: an empty result is how callers learn that a digest is weak or
  // unknown, and DigestOf turns it into a failure.
  if (oid == kSha256) return DigestAlgorithm::Sha256;
  if (oid == "2.16.840.1.101.3.4.2.2") return DigestAlgorithm::Sha384;
  if (oid == "2.16.840.1.101.3.4.2.3") return DigestAlgorithm::Sha512;
  return std::nullopt;
}

// The two bare key types are accepted because CMS lets a signer name just the key there; the hash
// then comes from the signer's digest algorithm, which WeakDigestIn tests separately.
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

// Certificate signatures weaker than 112 bits of security.
bool WeakCertificateSignature(const std::string& oid) {
  static const char* const kWeak[] = {
      "1.2.840.113549.1.1.4",  // md5WithRSAEncryption
      "1.2.840.113549.1.1.5",  // sha1WithRSAEncryption
      "1.3.14.3.2.29",         // sha1WithRSA (old OID)
      "1.2.840.10045.4.1",     // ecdsa-with-SHA1
      "1.2.840.10040.4.3",     // dsa-with-sha1
  };
  return std::any_of(std::begin(kWeak), std::end(kWeak), [&](const char* w) { return oid == w; });
}

// 112 bits of security takes 224 bits on an elliptic curve but 2048 for other keys, so a 256-bit
// EC key passes and a 1024-bit RSA key does not. A size of 0 counts as weak for every algorithm.
bool WeakKey(const Certificate& c) {
  if (c.keyBits == 0) return true;
  return c.keyAlgorithm == "1.2.840.10045.2.1" ? c.keyBits < 224 : c.keyBits < 2048;
}

// The short names of the usual digests, for the verdicts.
std::string AlgorithmName(const std::string& oid) {
  static const std::pair<const char*, const char*> kNames[] = {
      {kSha1, "SHA1"},
      {"1.2.840.113549.2.5", "MD5"},
      {"1.2.840.113549.2.2", "MD2"},
      {"2.16.840.1.101.3.4.2.4", "SHA224"},
      {kSha256, "SHA256"},
      {"2.16.840.1.101.3.4.2.2", "SHA384"},
      {"2.16.840.1.101.3.4.2.3", "SHA512"},
      {"1.2.840.113549.1.1.5", "RSA-SHA1"},
  };
  for (const auto& [dotted, name] : kNames) {
    if (oid == dotted) return name;
  }
  // The result must not be empty: WeakDigestIn and Run read an empty name as "nothing is weak", so
  // an OID that could not be read still has to yield a word to be refused.
  return oid.empty() ? "unknown" : oid;
}

// Every digest algorithm of a signed-data structure must be a strong one.
// Returns the name of the first that is not; empty when all are.
std::string WeakDigestIn(const SignedData& sd) {
  // The structure's own list is tested as well as each signer's choice, so a weak digest that is
  // listed but used by no signer still refuses the signature.
  for (const std::string& a : sd.digestAlgorithms) {
    if (!StrongDigest(a)) return AlgorithmName(a);
  }
  for (const SignerInfo& si : sd.signers) {
    if (!StrongDigest(si.digestAlgorithm)) return AlgorithmName(si.digestAlgorithm);
    if (!KnownSignatureAlgorithm(si.signatureAlgorithm)) return AlgorithmName(si.signatureAlgorithm);
  }
  return {};
}

// A missing algorithm is a plain failure, which lets callers pass StrongDigest's result straight
// in without testing it first.
bool DigestOf(CryptoSystem& system, std::optional<DigestAlgorithm> algorithm, std::span<const uint8_t> data,
              std::vector<uint8_t>& out) {
  if (!algorithm) return false;
  const std::unique_ptr<Digest> d = system.StartDigest(*algorithm);
  return d && d->Add(data) && d->Finish(out);
}

// The content of the single value of the single attribute `type`, when it
// has the tag `wanted`; `count` is the number of such attributes.
std::optional<std::span<const uint8_t>> OnlyAttribute(const std::vector<Attribute>& attributes,
                                                      const char* type, uint8_t wanted, size_t& count) {
  const std::vector<const Attribute*> found = AttributesOf(attributes, type);
  // Set before any early return, so that a caller can tell a missing or repeated attribute (count
  // is not 1) from a single one with malformed content (count is 1, result empty).
  count = found.size();
  if (count != 1 || found.front()->values.size() != 1) return std::nullopt;
  std::span<const uint8_t> value = found.front()->values.front();
  Der der;
  // ReadDer moves the span past the element it reads, so anything left over means extra bytes
  // after the value, and the attribute is turned down.
  if (!ReadDer(value, der) || der.tag != wanted || !value.empty()) return std::nullopt;
  return der.content;
}

// The certificate among `certificates` that the signer names.
std::optional<Certificate> SignerCertificate(const SignerInfo& si,
                                             const std::vector<std::span<const uint8_t>>& certificates) {
  for (std::span<const uint8_t> der : certificates) {
    Certificate c;
    // A certificate that cannot be parsed is passed over rather than failing the search, since the
    // set may hold others the signer does not name.
    if (!ParseCertificate(der, c)) continue;
    // A serial number is unique only within its issuer, so both must match. When the signer gives
    // a key identifier instead, that alone decides, and a certificate without one cannot match.
    const bool named = si.keyId.empty() ? SameBytes(c.issuer, si.issuer) && SameBytes(c.serial, si.serial)
                                        : !c.keyId.empty() && SameBytes(c.keyId, si.keyId);
    if (named) return c;
  }
  return std::nullopt;
}

// A certificate with no usage list gives false; callers for which absence means "unrestricted"
// must test for that themselves, as CheckChain does for the CAs.
bool Has(const std::optional<std::vector<std::string>>& usages, const char* usage) {
  return usages && std::find(usages->begin(), usages->end(), usage) != usages->end();
}

// A certificate that issues another must be a CA: basic constraints saying
// so (or, without them, a version 1 root or a key usage that allows it), and
// a key usage, when it has one, that allows certificate signing.
bool IsCa(const Certificate& c) {
  // A key usage without certificate signing rules the certificate out even when its basic
  // constraints call it a CA.
  if (c.keyUsage && (*c.keyUsage & usage::kKeyCertSign) == 0) return false;
  if (c.basicConstraints) return c.ca;
  // Reached without basic constraints. A key usage that is present here must include certificate
  // signing, because the first test returned otherwise.
  return c.keyUsage.has_value() || (c.version == 1 && SameBytes(c.issuer, c.subject));
}

// What the check's own rules find wrong with a chain the system built:
// empty when nothing. `pinned`: the roots the chain must end in.
std::string ChainFault(const std::vector<Certificate>& chain, const std::vector<std::vector<uint8_t>>* pinned,
                       bool& weak) {
  // Expects a chain with at least one certificate, leaf first; JudgeChain returns before this call
  // when the system gave none. The flag is set for weakness alone, because CheckChain words that
  // refusal differently from the other faults.
  weak = false;
  // The last certificate must match a pinned root byte for byte, so a chain that the system ended
  // in some other root is refused even if the system accepted it.
  if (pinned != nullptr && std::none_of(pinned->begin(), pinned->end(), [&](const std::vector<uint8_t>& r) {
        return SameBytes(r, chain.back().der);
      })) {
    return SelfSigned(chain.size());
  }
  for (size_t i = 1; i < chain.size(); ++i) {
    if (!IsCa(chain[i])) return "invalid CA certificate";
    // The CAs between the leaf and this one, self-issued ones left out.
    uint64_t below = 0;
    // For leaf, A, B, root, the root at index 3 has A and B below it, so below is 2 and a root
    // path length of 1 is exceeded. At index 1 the loop does not run, so a path length of 0 still
    // lets a CA issue the leaf.
    for (size_t j = 1; j < i; ++j) below += SameBytes(chain[j].issuer, chain[j].subject) ? 0 : 1;
    if (chain[i].pathLength && below > *chain[i].pathLength) return "path length constraint exceeded";
  }
  for (size_t i = 0; i < chain.size(); ++i) {
    // The last certificate is trusted for being in the store, not for its signature over itself,
    // so its signature hash is not judged; its key still is, since it signs the one below.
    const bool anchor = i + 1 == chain.size();
    if (WeakKey(chain[i]) || (!anchor && WeakCertificateSignature(chain[i].signatureAlgorithm))) {
      weak = true;
      return "the certificate uses a weak key or hash";
    }
  }
  return {};
}

std::string ChainStatusText(const Chain& chain) {
  switch (chain.status) {
    case ChainStatus::NoIssuer:
      return "unable to get local issuer certificate";
    case ChainStatus::UntrustedRoot:
      return SelfSigned(chain.certificates.size());
    case ChainStatus::CertificateSignature:
      return "certificate signature failure";
    default:
      // Ok and NotTimeValid also end up here when the system returned no certificates at all,
      // hence the fallback text for an empty detail.
      return chain.detail.empty() ? "its chain cannot be built" : chain.detail;
  }
}

// The signing-certificate attribute of a timestamp (either version) must be
// there and name the authority's certificate first.
bool NamesAuthority(CryptoSystem& system, const SignerInfo& tsi, const Certificate& authority) {
  // One version of the attribute is enough, but when both are present both must match: a mismatch
  // returns at once, and an absent one is skipped without setting this flag.
  bool found = false;
  for (const char* type : {kSigningCertificate, kSigningCertificateV2}) {
    const std::vector<const Attribute*> attributes = AttributesOf(tsi.signedAttributes, type);
    if (attributes.empty()) continue;
    if (attributes.size() != 1 || attributes.front()->values.size() != 1) return false;
    std::span<const uint8_t> value = attributes.front()->values.front();
    Der outer, ids, first, hash;
    if (!ReadDer(value, outer) || outer.tag != tag::kSequence) return false;
    std::span<const uint8_t> fields = outer.content;
    if (!ReadDer(fields, ids) || ids.tag != tag::kSequence) return false;
    std::span<const uint8_t> list = ids.content;
    if (!ReadDer(list, first) || first.tag != tag::kSequence) return false;
    std::span<const uint8_t> id = first.content;
    // This compares pointers, not text, which works because the loop takes its value from these
    // same two constants. The first version has SHA-1 fixed by its format; the second uses SHA-256
    // unless it names another.
    std::string algorithm = type == kSigningCertificate ? kSha1 : kSha256;
    // In the second version the algorithm is optional and comes before the hash. The next tag
    // tells the cases apart: a sequence is the algorithm, and reading it moves the span on to the
    // hash; otherwise the hash comes straight away.
    if (type == kSigningCertificateV2 && !id.empty() && id[0] == tag::kSequence) {
      Der a, oid;
      if (!ReadDer(id, a)) return false;
      std::span<const uint8_t> af = a.content;
      if (!ReadDer(af, oid) || oid.tag != tag::kOid) return false;
      algorithm = DottedOid(oid.content);
    }
    if (!ReadDer(id, hash) || hash.tag != tag::kOctetString) return false;
    // StrongDigest would refuse SHA-1, yet the first version of the attribute has no room for
    // another hash, so it is let through here.
    const std::optional<DigestAlgorithm> d =
        algorithm == kSha1 ? DigestAlgorithm::Sha1 : StrongDigest(algorithm);
    std::vector<uint8_t> computed;
    if (!DigestOf(system, d, authority.der, computed) || !SameBytes(computed, hash.content)) return false;
    found = true;
  }
  return found;
}

// An authority's certificate is for timestamping only: that usage alone,
// marked critical, and a key usage, when there is one, for signatures.
bool TimestampingOnly(const Certificate& c) {
  constexpr uint16_t kSigning = usage::kDigitalSignature | usage::kNonRepudiation;
  // At least one signing bit must be set and no other bit may be. Digital signature alone passes;
  // digital signature with certificate signing fails, and so does a key usage of zero.
  if (c.keyUsage && ((*c.keyUsage & ~kSigning) != 0 || (*c.keyUsage & kSigning) == 0)) return false;
  return c.extendedUsages && c.extendedUsageCritical && c.extendedUsages->size() == 1 &&
         c.extendedUsages->front() == kTimeStampingUsage;
}

// Holds the state of one check, so each use needs a new object: a timestamp or signer left from an
// earlier run would leak into the next verdict. The policy and the crypto system are held by
// reference and must outlive it.
class Check {
 public:
  Check(const AuthenticodePolicy& policy, CryptoSystem& system) : policy_(policy), system_(system) {}
  AuthenticodeVerdict Run(const ByteSource& file);
  AuthenticodeVerdict RunDetached(std::span<const uint8_t> content, std::span<const uint8_t> signature);

 private:
  // Reports whatever signer is known so far; until Run or RunDetached has found the signer's
  // certificate, that is a default Signer.
  AuthenticodeVerdict Refuse(Status status, const std::string& reason) const {
    return Refusal(signer_, status, reason);
  }
  // Depends on whether a timestamp was accepted, so it gives the right words only after
  // CheckTimestamp has run.
  std::string ExpiredReason() const {
    return timestamp_ ? "the certificate was not valid at the time of its timestamp"
                      : "the certificate has expired or is not yet valid";
  }
  std::optional<AuthenticodeVerdict> CheckRoots();
  // Builds and judges a chain; empty when it holds, else why not.
  std::string JudgeChain(const Certificate& leaf, const std::vector<std::span<const uint8_t>>& extra,
                         std::optional<int64_t> when, std::vector<Certificate>& chain, Chain& built,
                         bool& weak);
  // The signer's signed attributes over `content` of the type `contentType`;
  // a message digest that differs is `differs`.
  std::optional<AuthenticodeVerdict> CheckSignature(std::span<const uint8_t> message, const SignerInfo& si,
                                                    const char* contentType, std::span<const uint8_t> content,
                                                    const Certificate& signer, Status differs);
  // An empty result means either a valid timestamp or none at all; timestamp_ tells which.
  std::optional<AuthenticodeVerdict> CheckTimestamp(const SignerInfo& si);
  std::optional<AuthenticodeVerdict> CheckChain(const Certificate& signer, const SignedData& sd);

  const AuthenticodePolicy& policy_;
  CryptoSystem& system_;
  Signer signer_;
  // Seconds since 1970, passed to BuildChain as the time to judge the signer's chain at. While it
  // is empty, the chain is judged at the present time.
  std::optional<int64_t> timestamp_;
  bool rootsTried_ = false;
  std::string rootsError_;
  // Filled from the policy's file and left empty when the system's own roots are in use. It is
  // handed to UseRoots by pointer and compared again in ChainFault, so it must not change after
  // loading.
  std::vector<std::vector<uint8_t>> roots_;
};

// Called from both CheckTimestamp and CheckChain, because a signature without a timestamp reaches
// the roots for the first time in the latter. The first call does the work; later ones repeat its
// outcome, including a failure.
std::optional<AuthenticodeVerdict> Check::CheckRoots() {
  if (!rootsTried_) {
    rootsTried_ = true;
    if (policy_.trustedRoots.empty()) {
      if (!system_.UseRoots(nullptr)) rootsError_ = "the system's trusted roots cannot be read";
    } else {
      // Read only when it is a regular file, so that a pipe or a device named there cannot hold the check.
      const std::string name = "\"" + Printable(policy_.trustedRoots) + "\"";
      std::string text, why;
      if (!ReadRegularFile(policy_.trustedRoots, kMaxRootsFile, text, why)) {
        rootsError_ = "the trusted roots cannot be read from " + name + " (" + why + ")";
      } else {
        for (std::vector<uint8_t>& der : PemCertificates(text)) {
          Certificate c;
          // An entry that does not parse is dropped, and the file still serves as long as one
          // usable certificate remains.
          if (ParseCertificate(der, c)) roots_.push_back(std::move(der));
        }
        // An empty set is an error in its own right; it does not fall back to the system's roots,
        // which the policy did not ask for.
        if (roots_.empty()) {
          rootsError_ = "the trusted roots file " + name + " holds no PEM certificate";
        } else if (!system_.UseRoots(&roots_)) {
          rootsError_ = "the trusted roots cannot be loaded";
        }
      }
    }
  }
  if (rootsError_.empty()) return std::nullopt;
  return Refuse(Status::NoTrustStore, rootsError_);
}

// An empty result covers both Ok and NotTimeValid, so callers must still look at the built chain's
// status: CheckChain turns NotTimeValid into Expired, while CheckTimestamp accepts nothing but Ok.
std::string Check::JudgeChain(const Certificate& leaf, const std::vector<std::span<const uint8_t>>& extra,
                              std::optional<int64_t> when, std::vector<Certificate>& chain, Chain& built,
                              bool& weak) {
  weak = false;
  built = system_.BuildChain(leaf.der, extra, when);
  // Without an issuer, a trusted root or any certificate there is no complete chain for the
  // check's own rules to judge, so the system's finding is final here.
  if (built.status == ChainStatus::NoIssuer || built.status == ChainStatus::UntrustedRoot ||
      built.certificates.empty()) {
    return ChainStatusText(built);
  }
  chain.clear();
  for (const std::vector<uint8_t>& der : built.certificates) {
    Certificate c;
    if (!ParseCertificate(der, c)) return "a certificate of its chain cannot be read";
    chain.push_back(c);
  }
  // The check's own rules come before the system's remaining complaints, so a weak key or a bad CA
  // is named as such instead of by a general signature or build error.
  const std::string fault = ChainFault(chain, policy_.trustedRoots.empty() ? nullptr : &roots_, weak);
  if (!fault.empty()) return fault;
  if (built.status != ChainStatus::Ok && built.status != ChainStatus::NotTimeValid)
    return ChainStatusText(built);
  return {};
}

// Ties the content to the signer in two links: the content's hash must equal the signed message
// digest, and the signer's key must verify the signature over the attributes that hold that
// digest.
std::optional<AuthenticodeVerdict> Check::CheckSignature(std::span<const uint8_t> message,
                                                         const SignerInfo& si, const char* contentType,
                                                         std::span<const uint8_t> content,
                                                         const Certificate& signer, Status differs) {
  size_t count = 0;
  const auto type = OnlyAttribute(si.signedAttributes, kContentTypeAttribute, tag::kOid, count);
  if (!type || DottedOid(*type) != contentType) {
    return Refuse(Status::Damaged, "the signature is damaged: the signed content type is missing or wrong");
  }
  const auto digest = OnlyAttribute(si.signedAttributes, kMessageDigestAttribute, tag::kOctetString, count);
  // A missing or repeated digest attribute is structural damage; a single one with the wrong tag
  // or trailing bytes falls through to the next test and is a bad signature.
  if (count != 1) {
    return Refuse(Status::Damaged, "the signature is damaged: the signed message digest is missing");
  }
  std::vector<uint8_t> computed;
  if (!digest || !DigestOf(system_, StrongDigest(si.digestAlgorithm), content, computed)) {
    return Refuse(Status::BadSignature, "the signature is not valid");
  }
  // Compared before the signature is verified, so that altered content gets its own status. Run
  // passes BadSignature for this case, having matched the image hash already; RunDetached passes
  // Changed, since this is its first look at the content.
  if (!SameBytes(computed, *digest)) {
    return Refuse(differs, differs == Status::Changed ? kChanged : "the signature is not valid");
  }
  if (!system_.VerifySigner(message, content, signer.der)) {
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
  if (attribute.values.size() != 1) return Refuse(Status::BadTimestamp, kTimestampDamaged);
  const std::span<const uint8_t> token = attribute.values.front();
  SignedData sd;
  size_t length = 0;
  // The token must fill its attribute value exactly; unlike the entry in a PE file, it gets no
  // allowance for padding.
  if (ParseSignedData(token, sd, length) != SignedDataStatus::Ok || length != token.size() ||
      sd.signers.size() != 1 || sd.content.empty()) {
    return Refuse(Status::BadTimestamp, kTimestampDamaged);
  }
  if (const std::string weak = WeakDigestIn(sd); !weak.empty()) {
    return Refuse(Status::BadTimestamp, "the timestamp uses a weak or unknown hash algorithm (" + weak + ")");
  }
  std::span<const uint8_t> wrapped = sd.content;
  Der tstDer;
  TstInfo info;
  // The signed content is an octet string wrapped around the timestamp information. The inner
  // bytes are what is parsed here and hashed against the message digest further down.
  if (sd.contentType != kTstInfo || !ReadDer(wrapped, tstDer) || tstDer.tag != tag::kOctetString ||
      !wrapped.empty() || !ParseTstInfo(tstDer.content, info)) {
    return Refuse(Status::BadTimestamp, kTimestampDamaged);
  }
  if (!StrongDigest(info.imprintAlgorithm)) {
    return Refuse(Status::BadTimestamp, "the timestamp uses a weak or unknown hash algorithm");
  }
  if (auto refused = CheckRoots()) return refused;

  const SignerInfo& tsi = sd.signers.front();
  const std::optional<Certificate> authority = SignerCertificate(tsi, sd.certificates);
  if (!authority) return Refuse(Status::BadTimestamp, kTimestampNotValid);
  // The authority's chain is checked at the time it vouches for.
  std::vector<Certificate> chain;
  Chain built;
  bool weak = false;
  // Judging at the token's own time lets an authority certificate that has since expired still
  // count. The status is tested too, because JudgeChain reports no fault for NotTimeValid.
  if (!JudgeChain(*authority, sd.certificates, info.time, chain, built, weak).empty() ||
      built.status != ChainStatus::Ok || !TimestampingOnly(*authority)) {
    return Refuse(Status::BadTimestamp, "the timestamping authority is not trusted");
  }
  size_t count = 0;
  const auto digest = OnlyAttribute(tsi.signedAttributes, kMessageDigestAttribute, tag::kOctetString, count);
  std::vector<uint8_t> computed;
  if (!NamesAuthority(system_, tsi, *authority) || !digest ||
      !DigestOf(system_, StrongDigest(tsi.digestAlgorithm), tstDer.content, computed) ||
      !SameBytes(computed, *digest) || !system_.VerifySigner(token, tstDer.content, authority->der) ||
      info.version != 1) {
    return Refuse(Status::BadTimestamp, kTimestampNotValid);
  }
  // The token vouches for the signer's signature value.
  if (!DigestOf(system_, StrongDigest(info.imprintAlgorithm), si.signature, computed) ||
      !SameBytes(computed, info.imprint)) {
    return Refuse(Status::BadTimestamp, kTimestampNotValid);
  }
  // Set after every test has passed, because from here on it replaces the present time when the
  // signer's chain is judged.
  timestamp_ = info.time;
  return std::nullopt;
}

std::optional<AuthenticodeVerdict> Check::CheckChain(const Certificate& signer, const SignedData& sd) {
  if (auto refused = CheckRoots()) return refused;
  std::vector<Certificate> chain;
  Chain built;
  bool weak = false;
  const std::string fault = JudgeChain(signer, sd.certificates, timestamp_, chain, built, weak);
  // The weakness text is a full sentence already, so it is used as it stands; other faults are
  // fragments that need the wrapping of the next line.
  if (weak) return Refuse(Status::Untrusted, fault);
  if (!fault.empty()) return Refuse(Status::Untrusted, "the certificate is not trusted (" + fault + ")");
  if (built.status == ChainStatus::NotTimeValid) {
    return Refuse(Status::Expired, ExpiredReason());
  }
  // Code signing must be allowed on the signer and not excluded by any CA above it.
  bool allowed = Has(signer.extendedUsages, kCodeSigningUsage) &&
                 (!signer.keyUsage || (*signer.keyUsage & usage::kDigitalSignature) != 0);
  // Starts above the leaf, which is held to a stricter rule: it must list code signing itself, and
  // the any-usage OID is not enough. A CA with no usage list restricts nothing and passes.
  for (size_t i = 1; allowed && i < chain.size(); ++i) {
    allowed = !chain[i].extendedUsages || Has(chain[i].extendedUsages, kCodeSigningUsage) ||
              Has(chain[i].extendedUsages, kAnyUsage);
  }
  if (!allowed) return Refuse(Status::NotCodeSigning, "the certificate is not meant for code signing");
  return std::nullopt;
}

AuthenticodeVerdict Check::Run(const ByteSource& file) {
  if (const std::string why = system_.Unavailable(); !why.empty())
    return Refuse(Status::NoCrypto, "the signature cannot be checked: " + why);
  PeLayout pe;
  std::vector<uint8_t> entry;
  if (auto refused = ReadSignatureEntry(file, pe, entry)) return *refused;
  SignedData sd;
  size_t length = 0;
  const SignedDataStatus parsed = ParseSignedData(entry, sd, length);
  // Tested before the length is used. The padding test then precedes the "not signed data" one, so
  // trailing data is the fault reported when both apply.
  if (parsed == SignedDataStatus::Undecodable) {
    return Refuse(Status::Damaged, "the signature is damaged: it cannot be decoded");
  }
  // The Authenticode image hash leaves the certificate table out, so bytes added after the
  // structure would not alter the hash; anything but alignment padding is therefore refused.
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
  const SignerInfo& si = sd.signers.front();
  const std::optional<Certificate> signer = SignerCertificate(si, sd.certificates);
  if (!signer)
    return Refuse(Status::Damaged, "the signature is damaged: the signer's certificate is missing");
  // From here on refusals carry the signer's name, though at this point it is still just a claim:
  // the signature and the chain have yet to be checked.
  signer_ = SubjectSigner(signer->subject);

  // The image digest's algorithm is the whole DER of its OID.
  std::span<const uint8_t> oidDer = indirect.digestAlgorithm;
  Der oid;
  const std::string imageDigest = ReadDer(oidDer, oid) ? DottedOid(oid.content) : std::string();
  // An image digest OID that cannot be read becomes an empty string and then "unknown", so it is
  // refused. Passing this test also guarantees that StrongDigest has a value where it is
  // dereferenced for the image hash.
  const std::string weak = !StrongDigest(imageDigest) ? AlgorithmName(imageDigest) : WeakDigestIn(sd);
  if (!weak.empty()) {
    return Refuse(Status::WeakAlgorithm,
                  "the signature uses a weak or unknown hash algorithm (" + weak + ")");
  }

  const std::unique_ptr<Digest> image = system_.StartDigest(*StrongDigest(imageDigest));
  std::vector<uint8_t> hash;
  if (!image ||
      !ForEachHashedPart(file, pe, [&](std::span<const uint8_t> part) { return image->Add(part); }) ||
      !image->Finish(hash)) {
    return Refuse(Status::Unreadable, "the file cannot be read");
  }
  // This shows that the file matches the digest the signature states; CheckSignature then shows
  // that the signer signed that statement. Neither is enough without the other.
  if (!SameBytes(hash, indirect.digest)) return Refuse(Status::Changed, kChanged);

  // The view is cut to the parsed length so that the verifier gets the structure without its
  // padding.
  if (auto refused = CheckSignature(std::span<const uint8_t>(entry).first(length), si, kSpcIndirectData,
                                    indirect.signedPart, *signer, Status::BadSignature))
    return *refused;
  // The system's own decision, where it makes one, counts for the hash and
  // the signature here, and for the chain after the check's own look at it.
  const SystemDecision system = system_.SystemVerdict();
  // These two outcomes are taken before the timestamp and the chain, so an altered file is
  // reported as such and not as a trust problem.
  if (system.trust == SystemTrust::Changed) return Refuse(Status::Changed, kChanged);
  if (system.trust == SystemTrust::BadSignature)
    return Refuse(Status::BadSignature, "the signature is not valid (" + system.words + ")");
  if (auto refused = CheckTimestamp(si)) return *refused;
  if (auto refused = CheckChain(*signer, sd)) return *refused;
  // The system can refuse here what the check's own rules passed, but cannot rescue what they
  // refused, since those refusals have already returned. Trusted and NotAsked both go on to the
  // publisher.
  switch (system.trust) {
    case SystemTrust::Expired:
      return Refuse(Status::Expired, ExpiredReason());
    case SystemTrust::WrongUsage:
      return Refuse(Status::NotCodeSigning, "the certificate is not meant for code signing");
    case SystemTrust::BadTimestamp:
      return Refuse(Status::BadTimestamp, std::string(kTimestampNotValid) + " (" + system.words + ")");
    case SystemTrust::Untrusted:
      return Refuse(Status::Untrusted, "the certificate is not trusted (" + system.words + ")");
    default:
      break;
  }
  AuthenticodeVerdict verdict = PublisherVerdict(signer_, policy_, timestamp_);
  // Version, product and program names are filled in for an accepted file alone, so a refused one
  // does not present its own claims as facts.
  if (verdict.Ok()) {
    // What the installer says it is, from the bytes just checked.
    VersionResource version = ReadVersionResource(file);
    verdict.version = version.fileVersion;
    verdict.productNames = std::move(version.productNames);
    verdict.programName = ProgramName(si);
  }
  return verdict;
}

// A detached signature of a file's bytes (CMS signed data of plain data
// without the data), by the same rules as an installer's signer: the chain,
// the code-signing usage, a timestamp when there is one, the publisher.
AuthenticodeVerdict Check::RunDetached(std::span<const uint8_t> content, std::span<const uint8_t> signature) {
  if (const std::string why = system_.Unavailable(); !why.empty())
    return Refuse(Status::NoCrypto, "the signature cannot be checked: " + why);
  SignedData sd;
  size_t length = 0;
  const SignedDataStatus parsed = ParseSignedData(signature, sd, length);
  if (parsed == SignedDataStatus::Undecodable) {
    return Refuse(Status::Damaged, "the signature is damaged: it cannot be decoded");
  }
  // A detached signature stands alone with no table to align it, so it must end exactly where the
  // structure does.
  if (length != signature.size()) {
    return Refuse(Status::Damaged, "the signature is damaged: there is data after it");
  }
  if (parsed == SignedDataStatus::NotSigned) {
    return Refuse(Status::Damaged, "the signature is damaged: it is not signed data");
  }
  if (sd.signers.size() != 1) {
    return Refuse(Status::Damaged, "the signature is damaged: it must have exactly one signer");
  }
  // Embedded content is refused because there would then be two contents, the embedded one and the
  // caller's, and the verdict has to be about the caller's.
  if (sd.contentType != kData || !sd.content.empty()) {
    return Refuse(Status::Damaged, "the signature is damaged: it is not a detached signature of a file");
  }
  const SignerInfo& si = sd.signers.front();
  const std::optional<Certificate> signer = SignerCertificate(si, sd.certificates);
  if (!signer)
    return Refuse(Status::Damaged, "the signature is damaged: the signer's certificate is missing");
  signer_ = SubjectSigner(signer->subject);
  if (const std::string weak = WeakDigestIn(sd); !weak.empty()) {
    return Refuse(Status::WeakAlgorithm,
                  "the signature uses a weak or unknown hash algorithm (" + weak + ")");
  }
  if (auto refused = CheckSignature(signature, si, kData, content, *signer, Status::Changed)) return *refused;
  if (auto refused = CheckTimestamp(si)) return *refused;
  if (auto refused = CheckChain(*signer, sd)) return *refused;
  return PublisherVerdict(signer_, policy_, timestamp_);
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The bytes of base64 text, white space left out; false for any other character.
bool DecodeBase64(const std::string& text, std::vector<uint8_t>& out) {
  uint32_t bits = 0;
  int count = 0;
  bool padded = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      padded = true;
      continue;
    }
    const int v = Base64Value(c);
    if (v < 0 || padded) return false;
    bits = bits << 6 | static_cast<uint32_t>(v);
    count += 6;
    // Each character adds 6 bits and a byte leaves once 8 are held. For "TW", 19 and 22 make 1238
    // with 12 bits held; shifting right by the 4 left over gives 77, the byte "M". The cast drops
    // older bits still sitting above.
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<uint8_t>(bits >> count));
    }
  }
  // Leftover bits are dropped: "TQ==" yields the one byte 77 and leaves 4 bits. The number of
  // padding signs is not checked, but data after the first one has already failed.
  return true;
}

}  // namespace

AuthenticodeVerdict CheckAuthenticode(const ByteSource& file, const AuthenticodePolicy& policy,
                                      CryptoSystem& system) {
  return Check(policy, system).Run(file);
}

AuthenticodeVerdict CheckDetachedSignature(std::span<const uint8_t> content,
                                           std::span<const uint8_t> signature,
                                           const AuthenticodePolicy& policy, CryptoSystem& system) {
  return Check(policy, system).RunDetached(content, signature);
}

// Stands apart from Check because there are no bytes to examine; the verdict keeps its defaults
// apart from status and message.
AuthenticodeVerdict UnreadableFile(const std::string& why) {
  AuthenticodeVerdict v;
  v.status = Status::Unreadable;
  v.message = "the file cannot be read (" + why + ")";
  return v;
}

std::vector<std::vector<uint8_t>> PemCertificates(const std::string& text) {
  static const std::string kBegin = "-----BEGIN CERTIFICATE-----", kEnd = "-----END CERTIFICATE-----";
  std::vector<std::vector<uint8_t>> out;
  for (size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
    const size_t end = text.find(kEnd, at);
    // A block without an end marker stops the scan, and the certificates found before it are kept.
    if (end == std::string::npos) break;
    std::vector<uint8_t> der;
    // A block with bad base64 or no bytes is skipped, and the scan goes on with the next one. The
    // DER itself is not parsed here; CheckRoots does that.
    if (DecodeBase64(text.substr(at + kBegin.size(), end - at - kBegin.size()), der) && !der.empty())
      out.push_back(std::move(der));
    // Moving past the end marker is what advances the loop, whether or not the block decoded;
    // otherwise the search would find the same begin marker again.
    at = end + kEnd.size();
  }
  return out;
}

}  // namespace platform::authenticode
