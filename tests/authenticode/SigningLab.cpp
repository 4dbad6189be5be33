#include "tests/authenticode/SigningLab.h"

#include <algorithm>
#include <stdexcept>

#include "tests/authenticode/DerEdit.h"

namespace lab {

namespace {

const char* const kCaConfig = R"([ca]
default_ca = lab
[lab]
database = index.txt
new_certs_dir = issued
rand_serial = yes
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none
email_in_dn = no
[any_name]
commonName = optional
organizationName = optional
[root]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[intermediate]
basicConstraints = critical,CA:true,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[nocertsign]
basicConstraints = critical,CA:true,pathlen:0
keyUsage = critical,digitalSignature,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[subca]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[codesign]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[server]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[timestamping]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[timestamping-not-critical]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[codesign-timestamping]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)";

const char* const kDemo = "/CN=Demo Software Ltd/O=Demo Software Ltd";

}  // namespace

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void RunTool(const std::string& command) {
  std::string output;
  if (testsupport::Run(command + " 2>&1", &output) != 0) {
    throw std::runtime_error("fixture command failed: " + command + "\n" + output);
  }
}

namespace {

// The DER content of the OIDs the restamping looks for.
const std::string kOidMicrosoftTimestamp("\x2B\x06\x01\x04\x01\x82\x37\x03\x03\x01", 10);
const std::string kOidSigningCertificate("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x0C", 11);
const std::string kOidSigningCertificateV2("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x2F", 11);

der::Node Element(uint8_t tag, std::vector<der::Node> children) {
  der::Node n;
  n.tag = tag;
  n.children = std::move(children);
  return n;
}

}  // namespace

void SigningLab::Restamp(const std::string& out, const std::string& from, tinype::Kind kind,
                         std::initializer_list<std::string> certificates, const std::string& key) {
  using der::Node;
  const std::string& image = File(from);
  Node p7 = der::Parse(tinype::Pkcs7(image, kind));
  Node& signerInfo = der::SignedData(p7).children.back().children.at(0);
  Node* contentInfo = nullptr;
  for (Node& attribute : signerInfo.children.back().children) {
    if (attribute.children.at(0).content == kOidMicrosoftTimestamp)
      contentInfo = &attribute.children.at(1).children.at(0);
  }
  if (contentInfo == nullptr) throw std::runtime_error(from + " carries no timestamp");
  Node& token = der::SignedData(*contentInfo);

  std::vector<Node> certs;
  for (const std::string& pem : certificates) {
    RunTool("cd " + Quote(dir_.str()) + " && openssl x509 -in " + pem + " -outform DER -out " + pem + ".der");
    certs.push_back(der::Parse(testsupport::ReadFile(dir_.path() / (pem + ".der"))));
  }
  for (Node& field : token.children) {
    if (field.tag == 0xA0) field.children = certs;
  }
  Node& tsi = token.children.back().children.at(0);
  const Node& tbs = certs.front().children.at(0);
  tsi.children.at(1).children = {tbs.children.at(3), tbs.children.at(1)};  // issuer, serial

  // The signing-certificate attribute names the new certificate by its hash alone.
  const std::string first = *certificates.begin();
  Node& attributes = tsi.children.at(3);
  for (Node& attribute : attributes.children) {
    const std::string& type = attribute.children.at(0).content;
    if (type != kOidSigningCertificate && type != kOidSigningCertificateV2) continue;
    const std::string digest = type == kOidSigningCertificate ? "sha1" : "sha256";
    RunTool("cd " + Quote(dir_.str()) + " && openssl dgst -" + digest + " -binary -out " + first + ".hash " +
            first + ".der");
    Node hash;
    hash.tag = 0x04;
    hash.content = testsupport::ReadFile(dir_.path() / (first + ".hash"));
    attribute.children.at(1).children = {Element(0x30, {Element(0x30, {Element(0x30, {hash})})})};
  }
  // DER orders a SET OF by the encodings, as a verifier that encodes it again does.
  std::sort(attributes.children.begin(), attributes.children.end(),
            [](const Node& a, const Node& b) { return a.Encode() < b.Encode(); });
  Node set = attributes;
  set.tag = 0x31;
  dir_.Write(out + "-attributes.der", set.Encode());
  RunTool("cd " + Quote(dir_.str()) + " && openssl dgst -sha256 -sign " + key + " -out " + out +
          "-attributes.sig " + out + "-attributes.der");
  tsi.children.at(5).content = testsupport::ReadFile(dir_.path() / (out + "-attributes.sig"));
  files_[out] = tinype::WithSignature(image, kind, p7.Encode());
}

const SigningLab& SharedLab() {
  static const SigningLab lab;
  return lab;
}

SigningLab::SigningLab() {
  dir_.Write("ca.cnf", kCaConfig);
  dir_.Write("index.txt", "");
  std::filesystem::create_directory(dir_.path() / "issued");

  MakeRoot("root", "/CN=Fixture Root CA");
  // Keys are shared where only the certificates must differ: RSA key
  // generation is most of the lab's time.
  Issue("inter", "inter", "/CN=Fixture Code Signing CA", "root", "intermediate");
  Issue("demo", "demo", kDemo, "inter", "codesign");
  Issue("other", "other", "/CN=Other Vendor Code Signing/O=Other Vendor Inc", "inter", "codesign");
  // The publisher is the organisation, the common name only without one.
  Issue("mixed", "demo", "/CN=Demo Software Ltd/O=Other Vendor Inc", "inter", "codesign");
  Issue("cnonly", "demo", "/CN=Demo Software Ltd", "inter", "codesign");
  Issue("acme", "demo", "/CN=" + std::string(kAcme) + "/O=" + kAcme, "inter", "codesign");
  Issue("server", "demo", kDemo, "inter", "server");
  Issue("expired", "demo", kDemo, "inter", "codesign", "20200101000000Z", "20210101000000Z");
  Issue("tsa", "tsa", "/CN=Fixture Timestamping/O=Fixture Time", "root", "timestamping");
  Issue("sha1cert", "demo", kDemo, "inter", "codesign", "20190101000000Z", "20991231000000Z", "-md sha1");
  MakeKey("weak", 1024);
  Issue("small", "weak", kDemo, "inter", "codesign");
  MakeRoot("fakeroot", "/CN=Fixture Root CA");
  Issue("fakedemo", "demo", kDemo, "fakeroot", "codesign");
  Issue("faketsa", "tsa", "/CN=Fixture Timestamping/O=Fixture Time", "fakeroot", "timestamping");
  // The chain rules: each CA below gets a key of its own, so that no chain
  // can be built past it.
  Issue("nocertsign", "nocertsign", "/CN=Fixture Signing-Only CA", "root", "nocertsign");
  Issue("nocertsigndemo", "demo", kDemo, "nocertsign", "codesign");
  Issue("notca", "notca", "/CN=Fixture Not A CA", "inter", "codesign");
  Issue("notcademo", "demo", kDemo, "notca", "codesign");
  Issue("subca", "subca", "/CN=Fixture Sub CA", "inter", "subca");
  Issue("deepdemo", "demo", kDemo, "subca", "codesign");
  // The timestamping rule: that usage alone, and critical.
  Issue("selfstamp", "demo", kDemo, "inter", "codesign-timestamping", "20200101000000Z", "20210101000000Z");
  Issue("tsanoncritical", "tsa", "/CN=Fixture Timestamping/O=Fixture Time", "root",
        "timestamping-not-critical");

  Concat("trusted.pem", {"root.pem"});
  Concat("demo-chain.pem", {"demo.pem", "inter.pem"});
  Concat("other-chain.pem", {"other.pem", "inter.pem"});
  Concat("mixed-chain.pem", {"mixed.pem", "inter.pem"});
  Concat("cnonly-chain.pem", {"cnonly.pem", "inter.pem"});
  Concat("acme-chain.pem", {"acme.pem", "inter.pem"});
  Concat("server-chain.pem", {"server.pem", "inter.pem"});
  Concat("expired-chain.pem", {"expired.pem", "inter.pem"});
  Concat("sha1cert-chain.pem", {"sha1cert.pem", "inter.pem"});
  Concat("small-chain.pem", {"small.pem", "inter.pem"});
  Concat("fakedemo-chain.pem", {"fakedemo.pem", "fakeroot.pem"});
  Concat("faketsa-chain.pem", {"faketsa.pem", "fakeroot.pem"});
  Concat("nocertsign-chain.pem", {"nocertsigndemo.pem", "nocertsign.pem"});
  Concat("notca-chain.pem", {"notcademo.pem", "notca.pem", "inter.pem"});
  Concat("deep-chain.pem", {"deepdemo.pem", "subca.pem", "inter.pem"});
  Concat("selfstamp-chain.pem", {"selfstamp.pem", "inter.pem"});

  const std::string when = std::to_string(kTimestampTime);
  const std::string stamp = " -TSA-certs tsa.pem -TSA-key tsa.key -TSA-time " + when;
  using tinype::Kind;
  Sign("good32", Kind::Pe32, "demo-chain.pem", "demo.key");
  Sign("good64", Kind::Pe32Plus, "demo-chain.pem", "demo.key");
  Sign("good-sha512", Kind::Pe32, "demo-chain.pem", "demo.key", "-h sha512");
  Sign("timestamped", Kind::Pe32Plus, "demo-chain.pem", "demo.key", stamp);
  Sign("expired-timestamped", Kind::Pe32, "expired-chain.pem", "demo.key", "-time " + when + stamp);
  Sign("expired", Kind::Pe32, "expired-chain.pem", "demo.key", "-time " + when);
  Sign("other-vendor", Kind::Pe32, "other-chain.pem", "other.key");
  Sign("organisation-not-common-name", Kind::Pe32, "mixed-chain.pem", "demo.key");
  Sign("common-name-only", Kind::Pe32, "cnonly-chain.pem", "demo.key");
  Sign("non-ascii-name", Kind::Pe32Plus, "acme-chain.pem", "demo.key");
  Sign("untrusted-root", Kind::Pe32, "fakedemo-chain.pem", "demo.key");
  Sign("server-only", Kind::Pe32, "server-chain.pem", "demo.key");
  Sign("untrusted-tsa", Kind::Pe32, "demo-chain.pem", "demo.key",
       " -TSA-certs faketsa-chain.pem -TSA-key tsa.key -TSA-time " + when);
  Sign("sha1", Kind::Pe32, "demo-chain.pem", "demo.key", "-h sha1");
  Sign("sha1-certificate", Kind::Pe32, "sha1cert-chain.pem", "demo.key");
  Sign("small-key", Kind::Pe32, "small-chain.pem", "weak.key");
  Sign("ca-without-certsign", Kind::Pe32, "nocertsign-chain.pem", "demo.key");
  Sign("ca-not-a-ca", Kind::Pe32, "notca-chain.pem", "demo.key");
  Sign("path-too-long", Kind::Pe32, "deep-chain.pem", "demo.key");
  // The signing tool's timestamping service signs only with a certificate
  // for timestamping alone: other authorities sign its tokens again.
  Sign("selfstamp-base", Kind::Pe32, "selfstamp-chain.pem", "demo.key", "-time " + when + stamp);
  Restamp("expired-self-timestamped", "selfstamp-base", Kind::Pe32, {"selfstamp.pem", "inter.pem"},
          "demo.key");
  Restamp("tsa-usage-not-critical", "timestamped", Kind::Pe32Plus, {"tsanoncritical.pem"}, "tsa.key");
  Restamp("restamped", "timestamped", Kind::Pe32Plus, {"tsa.pem"}, "tsa.key");
  MakeControlCharacterName();
  Sign("nul-in-name", Kind::Pe32, "nulname-chain.pem", "demo.key");
  // The two products' installers: version information and program names.
  struct Product {
    const char* name;
    tinype::Version version;
    bool versioned;
    const char* programName;
  };
  const Product products[] = {
      {"zelkora-1.0", {1, 0, 0, 0, "ZELKORA"}, true, "ZELKORA Setup"},
      {"zelkora-2.0", {2, 0, 0, 0, "ZELKORA"}, true, "ZELKORA Setup"},
      {"zelkora-3.0", {3, 0, 0, 0, "ZELKORA"}, true, "ZELKORA Setup"},
      {"zelkora-unversioned", {}, false, "ZELKORA Setup"},
      {"marvesta-2.0", {2, 0, 0, 0, "MARVESTA"}, true, "MARVESTA Setup"},
      {"marvesta-program-name", {}, false, "MARVESTA Setup"},
      {"marvesta-product-name", {2, 0, 0, 0, "MARVESTA"}, true, "Demo Setup"},
  };
  for (const Product& p : products) {
    Sign(p.name, Kind::Pe32, "demo-chain.pem", "demo.key", "-n " + Quote(p.programName),
         p.versioned ? &p.version : nullptr);
  }
  files_["unsigned32"] = tinype::Make(Kind::Pe32);
  files_["unsigned64"] = tinype::Make(Kind::Pe32Plus);
  MakeRewrittenSignatures();
}

// Two valid signatures that the signing tool never writes, with the image hash
// still matching: the same signer twice, and a signature whose signed
// content-type attribute names plain data while its content is the image digest.
void SigningLab::MakeRewrittenSignatures() {
  using tinype::Kind;
  const std::string& good = File("good32");
  der::Node p7 = der::Parse(tinype::Pkcs7(good, Kind::Pe32));
  der::Node& signedData = der::SignedData(p7);
  const der::Node indirect = signedData.children.at(2);  // ContentInfo with the SpcIndirectDataContent

  der::Node twice = p7;
  der::Node& signers = der::SignedData(twice).children.back();
  signers.children.push_back(signers.children.at(0));
  files_["two-signers"] = tinype::WithSignature(good, Kind::Pe32, twice.Encode());

  std::string value;  // what the message digest covers
  for (const der::Node& c : indirect.children.at(1).children.at(0).children) value += c.Encode();
  dir_.Write("indirect-value.bin", value);
  RunTool("cd " + Quote(dir_.str()) +
          " && openssl smime -sign -binary -nodetach -nosmimecap -md sha256 -in indirect-value.bin"
          " -signer demo.pem -inkey demo.key -certfile inter.pem -outform DER -out data-signed.p7");
  der::Node dataSigned = der::Parse(testsupport::ReadFile(dir_.path() / "data-signed.p7"));
  der::SignedData(dataSigned).children.at(2) = indirect;
  files_["data-content-type"] = tinype::WithSignature(good, Kind::Pe32, dataSigned.Encode());
}

// A certificate for the demo key whose names read "Demo Software Ltd", a
// NUL, then " Evil Corp": the openssl command line takes no NUL in a
// subject, so a placeholder is put there and the certificate signed again.
void SigningLab::MakeControlCharacterName() {
  const std::string placeholder = "Demo Software Ltd# Evil Corp";
  Issue("nulname", "demo", "/CN=" + placeholder + "/O=" + placeholder, "inter", "codesign");
  RunTool("cd " + Quote(dir_.str()) + " && openssl x509 -in nulname.pem -outform DER -out nulname.der");
  der::Node cert = der::Parse(testsupport::ReadFile(dir_.path() / "nulname.der"));
  der::Node& tbs = cert.children.at(0);
  der::Node& subject = tbs.children.at(5);  // after version, serial, algorithm, issuer, validity
  for (der::Node& rdn : subject.children) {
    std::string& value = rdn.children.at(0).children.at(1).content;
    if (const size_t at = value.find('#'); at != std::string::npos) value[at] = '\0';
  }
  dir_.Write("nulname-tbs.der", tbs.Encode());
  RunTool("cd " + Quote(dir_.str()) +
          " && openssl dgst -sha256 -sign inter.key -out nulname-tbs.sig nulname-tbs.der");
  cert.children.at(2).content = std::string(1, '\0') + testsupport::ReadFile(dir_.path() / "nulname-tbs.sig");
  dir_.Write("nulname.der", cert.Encode());
  RunTool("cd " + Quote(dir_.str()) + " && openssl x509 -inform DER -in nulname.der -out nulname.pem");
  Concat("nulname-chain.pem", {"nulname.pem", "inter.pem"});
}

const std::string& SigningLab::File(const std::string& name) const {
  const auto it = files_.find(name);
  if (it == files_.end()) throw std::out_of_range("no lab file " + name);
  return it->second;
}

std::string SigningLab::Write(const std::string& name, const std::string& bytes) const {
  return dir_.Write(name, bytes);
}

std::string SigningLab::SignDetached(const std::string& path, const std::string& cert, const std::string& key,
                                     const std::string& extra, const std::string& options) const {
  const std::string out = path + ".p7s.tmp";
  RunTool("cd " + Quote(dir_.str()) + " && openssl cms -sign -binary -outform DER -md sha256 -in " +
          Quote(path) + " -signer " + cert + ".pem -inkey " + key + ".key" +
          (extra.empty() ? "" : " -certfile " + extra) + " " + options + " -out " + Quote(out));
  std::string bytes = testsupport::ReadFile(out);
  std::filesystem::remove(out);
  return bytes;
}

void SigningLab::MakeKey(const std::string& name, int bits) {
  RunTool("cd " + Quote(dir_.str()) + " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" +
          std::to_string(bits) + " -out " + name + ".key");
}

void SigningLab::MakeRoot(const std::string& name, const std::string& subject) {
  MakeKey(name);
  RunTool("cd " + Quote(dir_.str()) + " && openssl req -new -key " + name + ".key -subj " + Quote(subject) +
          " -out " + name + ".csr && openssl ca -batch -config ca.cnf -selfsign -keyfile " + name +
          ".key -in " + name + ".csr -out " + name +
          ".pem -notext -startdate 20190101000000Z -enddate 20991231000000Z -extensions root");
}

void SigningLab::Issue(const std::string& name, const std::string& key, const std::string& subject,
                       const std::string& issuer, const std::string& profile, const std::string& from,
                       const std::string& until, const std::string& caOptions) {
  if (key == name) MakeKey(name);
  // Subjects are UTF-8 (an ASCII one reads the same either way).
  RunTool("cd " + Quote(dir_.str()) + " && openssl req -new -utf8 -key " + key + ".key -subj " +
          Quote(subject) + " -out " + name + ".csr && openssl ca -batch -utf8 -config ca.cnf -cert " +
          issuer + ".pem -keyfile " + issuer + ".key -in " + name + ".csr -out " + name +
          ".pem -notext -startdate " + from + " -enddate " + until + " -extensions " + profile + " " +
          caOptions);
}

void SigningLab::Sign(const std::string& out, tinype::Kind kind, const std::string& chain,
                      const std::string& key, const std::string& options, const tinype::Version* version) {
  const std::string in = out + ".unsigned.exe";
  dir_.Write(in, tinype::Make(kind, version));
  RunTool("cd " + Quote(dir_.str()) + " && osslsigncode sign -certs " + chain + " -key " + key + " " +
          (options.find("-h ") == std::string::npos ? "-h sha256 " : "") + options + " -in " + in + " -out " +
          out + ".exe");
  files_[out] = testsupport::ReadFile(dir_.path() / (out + ".exe"));
  if (files_[out].empty()) throw std::runtime_error("the signing tool wrote nothing for " + out);
}

void SigningLab::Concat(const std::string& out, std::initializer_list<std::string> parts) {
  std::string all;
  for (const std::string& p : parts) all += testsupport::ReadFile(dir_.path() / p);
  dir_.Write(out, all);
}

}  // namespace lab
