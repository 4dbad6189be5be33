// The DER readers of the signature check (signed data, certificates, PEM),
// on the lab's real signatures and certificates and on tables of broken input.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "AuthenticodeCheck.h"
#include "AuthenticodeVerdict.h"
#include "Certificate.h"
#include "SignedData.h"
#include "tests/authenticode/SigningLab.h"
#include "tests/authenticode/TinyPe.h"
#include "tests/support/TestSupport.h"

namespace ac = platform::authenticode;
using tinype::Kind;

namespace {

const std::string kSha256 = "2.16.840.1.101.3.4.2.1";
const std::string kSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

class SignedData : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lab::SharedLab(); }
  static const lab::SigningLab& Lab() { return lab::SharedLab(); }
};

}  // namespace

TEST_F(SignedData, ReadsTheSigningToolsSignatures) {
  struct Case {
    std::string file;
    Kind kind;
    std::string digest;
    size_t signers;
    bool timestamped;
  };
  for (const Case& c : {
           Case{"good32", Kind::Pe32, kSha256, 1, false},
           Case{"good-sha512", Kind::Pe32, "2.16.840.1.101.3.4.2.3", 1, false},
           Case{"timestamped", Kind::Pe32Plus, kSha256, 1, true},
           Case{"two-signers", Kind::Pe32, kSha256, 2, false},
       }) {
    SCOPED_TRACE(c.file);
    // Padding after the structure is not part of it.
    const std::string pkcs7 = tinype::Pkcs7(Lab().File(c.file), c.kind);
    const std::string padded = pkcs7 + std::string(7, '\0');
    ac::SignedData sd;
    size_t length = 0;
    ASSERT_EQ(ac::ParseSignedData(Bytes(padded), sd, length), ac::SignedDataStatus::Ok);
    EXPECT_EQ(length, pkcs7.size());
    EXPECT_EQ(sd.contentType, kSpcIndirectData);
    EXPECT_EQ(sd.digestAlgorithms, std::vector<std::string>{c.digest});
    ASSERT_EQ(sd.signers.size(), c.signers);
    const ac::SignerInfo& si = sd.signers.front();
    EXPECT_EQ(si.digestAlgorithm, c.digest);
    EXPECT_EQ(si.signatureAlgorithm, "1.2.840.113549.1.1.1");
    EXPECT_EQ(si.signature.size(), 256u);  // RSA 2048
    // The signer's certificate and its issuer's travel with the signature; the
    // signer names one of them by issuer and serial number.
    ASSERT_EQ(sd.certificates.size(), 2u);
    int named = 0;
    for (std::span<const uint8_t> der : sd.certificates) {
      ac::Certificate cert;
      ASSERT_TRUE(ac::ParseCertificate(der, cert));
      named += ac::SameBytes(cert.issuer, si.issuer) && ac::SameBytes(cert.serial, si.serial) ? 1 : 0;
    }
    EXPECT_EQ(named, 1);
    EXPECT_TRUE(si.keyId.empty());
    ASSERT_FALSE(si.signedAttributesDer.empty());
    EXPECT_EQ(si.signedAttributesDer.front(), 0xA0);
    // The content is the whole SpcIndirectDataContent.
    ASSERT_FALSE(sd.content.empty());
    EXPECT_EQ(sd.content.front(), 0x30);
    const auto contentType = ac::AttributesOf(si.signedAttributes, "1.2.840.113549.1.9.3");
    ASSERT_EQ(contentType.size(), 1u);
    ASSERT_EQ(contentType.front()->values.size(), 1u);
    EXPECT_EQ(ac::DottedOid(contentType.front()->values.front().subspan(2)), kSpcIndirectData);
    EXPECT_EQ(ac::AttributesOf(si.signedAttributes, "1.2.840.113549.1.9.4").size(), 1u);

    const auto tokens = ac::AttributesOf(si.unsignedAttributes, "1.3.6.1.4.1.311.3.3.1");
    ASSERT_EQ(tokens.size(), c.timestamped ? 1u : 0u);
    if (!c.timestamped) continue;
    ac::SignedData token;
    ASSERT_EQ(ac::ParseSignedData(tokens.front()->values.front(), token, length), ac::SignedDataStatus::Ok);
    EXPECT_EQ(token.contentType, "1.2.840.113549.1.9.16.1.4");
    ASSERT_GT(token.content.size(), 2u);
    ac::TstInfo info;
    // The TSTInfo sits in an OCTET STRING: short header for the lab's small tokens.
    ASSERT_EQ(token.content[0], 0x04);
    std::span<const uint8_t> inner =
        token.content.subspan(token.content[1] & 0x80 ? 2 + (token.content[1] & 0x7F) : 2);
    ASSERT_TRUE(ac::ParseTstInfo(inner, info));
    EXPECT_EQ(info.time, lab::kTimestampTime);
    EXPECT_EQ(info.version, 1);
    EXPECT_EQ(info.imprintAlgorithm, kSha256);
    EXPECT_EQ(info.imprint.size(), 32u);
  }
}

TEST_F(SignedData, RefusesWhatIsNotSignedData) {
  const std::string pkcs7 = tinype::Pkcs7(Lab().File("good32"), Kind::Pe32);
  // A ContentInfo of plain data: 1.2.840.113549.1.7.1 with an empty octet string.
  const std::string data("\x30\x11\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01\xA0\x04\x04\x02hi", 19);
  struct Case {
    std::string name;
    std::string bytes;
    ac::SignedDataStatus status;
  };
  using S = ac::SignedDataStatus;
  for (const Case& c : {
           Case{"empty", "", S::Undecodable},
           Case{"empty sequence", std::string("\x30\x00", 2), S::Undecodable},
           Case{"plain data", data, S::NotSigned},
           Case{"cut short", pkcs7.substr(0, pkcs7.size() - 1), S::Undecodable},
           Case{"cut in the signers", pkcs7.substr(0, pkcs7.size() / 2), S::Undecodable},
           Case{"indefinite length", std::string("\x30\x80\x00\x00", 4), S::Undecodable},
       }) {
    ac::SignedData sd;
    size_t length = 0;
    EXPECT_EQ(ac::ParseSignedData(Bytes(c.bytes), sd, length), c.status) << c.name;
  }
}

TEST(SignedDataTime, ReadsUtcAndGeneralisedTimes) {
  struct Case {
    std::string der;
    bool ok;
    int64_t seconds;
  };
  auto utc = [](const std::string& t) { return std::string(1, '\x17') + char(t.size()) + t; };
  auto gen = [](const std::string& t) { return std::string(1, '\x18') + char(t.size()) + t; };
  for (const Case& c : {
           Case{utc("200601120000Z"), true, 1591012800},
           Case{utc("491231235959Z"), true, 2524607999},  // two-digit years below 50 are 20xx
           Case{utc("500101000000Z"), true, -631152000},
           Case{gen("20000229000000Z"), true, 951782400},
           Case{gen("20200601120000.123Z"), true, 1591012800},
           Case{gen("20200601120000"), false, 0},  // no zone
           Case{gen("20200601120000+0100"), false, 0},
           Case{gen("20201301120000Z"), false, 0},  // month 13
           Case{gen("2020060112000Z"), false, 0},   // a digit short
           Case{std::string("\x04\x02hi", 4), false, 0},
       }) {
    int64_t seconds = 0;
    EXPECT_EQ(ac::ParseTime(Bytes(c.der), seconds), c.ok) << c.der.substr(2);
    if (c.ok) {
      EXPECT_EQ(seconds, c.seconds) << c.der.substr(2);
    }
  }
}

TEST(SignedDataOid, WritesDottedText) {
  struct Case {
    std::vector<uint8_t> content;
    std::string dotted;
  };
  for (const Case& c : {
           Case{{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02}, "1.2.840.113549.1.7.2"},
           Case{{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, "2.16.840.1.101.3.4.2.1"},
           Case{{0x55, 0x1D, 0x25, 0x00}, "2.5.29.37.0"},
           Case{{0x2B, 0x0E, 0x03, 0x02, 0x1A}, "1.3.14.3.2.26"},
           Case{{0x88, 0x37}, "2.999"},  // the first arc above 2 takes the rest
           Case{{0x2A, 0x86}, ""},       // ends inside an arc
           Case{{}, ""},
       }) {
    EXPECT_EQ(ac::DottedOid(c.content), c.dotted) << c.dotted;
  }
}

namespace {

std::string Tlv(uint8_t tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  if (content.size() < 0x80) {
    out += static_cast<char>(content.size());
  } else {
    out += static_cast<char>(0x82);
    out += static_cast<char>(content.size() >> 8);
    out += static_cast<char>(content.size() & 0xFF);
  }
  return out + content;
}

const std::string kCommonName("\x55\x04\x03", 3);
const std::string kOrganisation("\x55\x04\x0A", 3);
const std::string kCountry("\x55\x04\x06", 3);

// One relative name of one attribute.
std::string Rdn(const std::string& oid, uint8_t type, const std::string& value) {
  return Tlv(0x31, Tlv(0x30, Tlv(0x06, oid) + Tlv(type, value)));
}

ac::Signer SignerOf(const std::string& nameContent) {
  return ac::SubjectSigner(Bytes(Tlv(0x30, nameContent)));
}

}  // namespace

// Every string type a name uses, read whole into UTF-8 the same way on both
// systems; what cannot be read is kept so that it never matches.
TEST(SubjectNames, EveryStringTypeReadsWhole) {
  const std::string unreadable("\0?", 2);
  struct Case {
    std::string name;
    uint8_t type;
    std::string value;
    std::string read;
  };
  for (const Case& c : std::vector<Case>{
           {"UTF8String", 0x0C, "Demo Software Ltd", "Demo Software Ltd"},
           {"UTF8String with an accent", 0x0C, "D\xC3\xA9mo", "D\xC3\xA9mo"},
           {"UTF8String with a NUL inside", 0x0C, std::string("Demo\0 Evil", 10),
            std::string("Demo\0 Evil", 10)},
           {"UTF8String overlong", 0x0C, "\xC0\x80", unreadable},
           {"UTF8String cut", 0x0C, "Demo\xE2\x82", unreadable},
           {"UTF8String surrogate", 0x0C, "\xED\xA0\x80", unreadable},
           {"PrintableString", 0x13, "Demo", "Demo"},
           {"TeletexString as Latin-1", 0x14, "D\xE9mo", "D\xC3\xA9mo"},
           {"IA5String", 0x16, "demo", "demo"},
           {"BMPString", 0x1E, std::string("\0D\0\xE9", 4), "D\xC3\xA9"},
           {"BMPString with a NUL inside", 0x1E, std::string("\0D\0\0\0E", 6), std::string("D\0E", 3)},
           {"BMPString of odd length", 0x1E, std::string("\0D\0", 3), unreadable},
           {"BMPString surrogate", 0x1E, std::string("\xD8\x00", 2), unreadable},
           {"UniversalString", 0x1C, std::string("\0\0\0D\0\x01\xF6\x00", 8), "D\xF0\x9F\x98\x80"},
           {"UniversalString past Unicode", 0x1C, std::string("\0\x11\0\0", 4), unreadable},
           {"OCTET STRING", 0x04, "Demo", unreadable},
       }) {
    SCOPED_TRACE(c.name);
    const ac::Signer s = SignerOf(Rdn(kCommonName, c.type, c.value));
    EXPECT_TRUE(s.known);
    EXPECT_EQ(s.commonNames, std::vector<std::string>{c.read});
    EXPECT_TRUE(s.organisations.empty());
  }
}

TEST(SubjectNames, CommonNamesAndOrganisationsInOrder) {
  // Two relative names, then one holding two attributes, and one of another type.
  const std::string multi = Tlv(0x31, Tlv(0x30, Tlv(0x06, kCommonName) + Tlv(0x0C, "B")) +
                                          Tlv(0x30, Tlv(0x06, kOrganisation) + Tlv(0x13, "Org")));
  const ac::Signer s = SignerOf(Rdn(kCountry, 0x13, "GB") + Rdn(kCommonName, 0x0C, "A") + multi);
  EXPECT_EQ(s.commonNames, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(s.organisations, (std::vector<std::string>{"Org"}));
  EXPECT_EQ(s.name, "Org");

  for (const std::string& broken : {Tlv(0x30, Rdn(kCommonName, 0x0C, "A")) + "x",  // data after the name
                                    Tlv(0x31, Rdn(kCommonName, 0x0C, "A")),        // not a sequence
                                    Tlv(0x30, Tlv(0x30, "")), std::string()}) {
    const ac::Signer b = ac::SubjectSigner(Bytes(broken));
    EXPECT_TRUE(b.known);
    EXPECT_TRUE(b.commonNames.empty() && b.organisations.empty());
  }
}

// A name with a control character anywhere matches no publisher, not even
// what it reads as up to that character.
TEST(SubjectNames, AControlCharacterMatchesNoPublisher) {
  platform::AuthenticodePolicy policy{"Demo Software Ltd", ""};
  struct Case {
    std::string name;
    std::string organisation;
    bool trusted;
  };
  for (const Case& c : std::vector<Case>{
           {"plain", "Demo Software Ltd", true},
           {"NUL", std::string("Demo Software Ltd\0 Evil Corp", 28), false},
           {"NUL at the end", std::string("Demo Software Ltd\0", 18), false},
           {"tab", "Demo Software Ltd\t", false},
           {"DEL", "Demo Software Ltd\x7F", false},
           {"C1 control", "Demo Software Ltd\xC2\x85", false},
           {"accent is no control", "D\xC3\xA9mo Software Ltd", false},
       }) {
    SCOPED_TRACE(c.name);
    const ac::Signer s = SignerOf(Rdn(kOrganisation, 0x0C, c.organisation));
    const platform::AuthenticodeVerdict v = ac::PublisherVerdict(s, policy, std::nullopt);
    EXPECT_EQ(v.Ok(), c.trusted) << v.message;
    EXPECT_EQ(ac::HasControlCharacter(c.organisation), !c.trusted && c.name != "accent is no control");
  }
  // A control character in the other kind of name counts too.
  const ac::Signer both =
      SignerOf(Rdn(kCommonName, 0x0C, std::string("x\0", 2)) + Rdn(kOrganisation, 0x0C, "Demo Software Ltd"));
  EXPECT_FALSE(ac::PublisherVerdict(both, policy, std::nullopt).Ok());
}

// The publisher is the organisation when the subject names one, else the
// common name; that one name is compared whole and shown.
TEST(SubjectNames, ThePublisherIsTheOrganisationElseTheCommonName) {
  struct Case {
    std::string name;
    std::string subject;
    std::string expected;
    bool trusted;
    std::string message;
  };
  const std::string cn = Rdn(kCommonName, 0x0C, "Demo Software Ltd");
  const std::string org = Rdn(kOrganisation, 0x0C, "Other Vendor Inc");
  for (const Case& c : std::vector<Case>{
           {"organisation", cn + org, "Other Vendor Inc", true, "signed by \"Other Vendor Inc\""},
           {"the common name beside an organisation", cn + org, "Demo Software Ltd", false,
            "signed by \"Other Vendor Inc\", expected \"Demo Software Ltd\" (the publisher is the "
            "certificate's "
            "organisation; its common name is not compared)"},
           {"common name alone", cn, "Demo Software Ltd", true, "signed by \"Demo Software Ltd\""},
           {"two organisations", cn + org + Rdn(kOrganisation, 0x0C, "Demo Software Ltd"), "Other Vendor Inc",
            false,
            "signed by \"Other Vendor Inc\", but the signer's certificate names more than one organisation"},
           {"two common names without an organisation", cn + Rdn(kCommonName, 0x0C, "Other"),
            "Demo Software Ltd", false,
            "signed by \"Demo Software Ltd\", but the signer's certificate names more than one common name"},
           {"no name", Rdn(kCountry, 0x13, "GB"), "Demo Software Ltd", false,
            "signed by an unnamed publisher, expected \"Demo Software Ltd\""},
           {"a part of the name", org, "Other Vendor", false,
            "signed by \"Other Vendor Inc\", expected \"Other Vendor\""},
       }) {
    SCOPED_TRACE(c.name);
    const platform::AuthenticodeVerdict v =
        ac::PublisherVerdict(SignerOf(c.subject), {c.expected, ""}, std::nullopt);
    EXPECT_EQ(v.Ok(), c.trusted);
    EXPECT_EQ(v.message, c.message);
  }
}

// A refused name that looks the same as the expected one is told apart by
// how it is written; the comparison itself stays exact.
TEST(SubjectNames, ANameThatLooksTheSameIsToldHowItDiffers) {
  const std::string acme =
      "\xC3\x84"
      "cme Tools GmbH";  // NFC
  const std::string head = " (they look the same but are written differently: ";
  struct Case {
    std::string name;
    std::string signer;
    std::string expected;
    std::string hint;  // empty: the names do not look the same
  };
  for (const Case& c : std::vector<Case>{
           {"decomposed (NFD)", acme,
            "A\xCC\x88"
            "cme Tools GmbH",
            head + "U+00C4 in the signer's name, U+0041 U+0308 in the expected one)"},
           {"the signer decomposed",
            "Ma\xCC\x8A"
            "rten AB",
            "M\xC3\xA5rten AB", head + "U+0061 U+030A in the signer's name, U+00E5 in the expected one)"},
           {"a no-break space", acme,
            "\xC3\x84"
            "cme\xC2\xA0Tools GmbH",
            head + "U+0020 in the signer's name, U+00A0 in the expected one)"},
           {"an ideographic space", "Demo Software Ltd", "Demo\xE3\x80\x80Software Ltd",
            head + "U+0020 in the signer's name, U+3000 in the expected one)"},
           {"a zero-width space", "Demo Software Ltd", "Demo\xE2\x80\x8B Software Ltd",
            head + "nothing in the signer's name, U+200B in the expected one)"},
           {"a soft hyphen", "Demo Software Ltd", "Demo Soft\xC2\xADware Ltd",
            head + "nothing in the signer's name, U+00AD in the expected one)"},
           {"Latin-1 text", acme,
            "\xC4"
            "cme Tools GmbH",
            head + "the expected name is not UTF-8 (it reads as Latin-1 text))"},
           {"case is not how it is written", acme,
            "\xC3\xA4"
            "cme tools gmbh",
            ""},
           {"another letter", acme,
            "\xC3\x85"
            "cme Tools GmbH",
            ""},
           {"a letter without its mark", acme, "Acme Tools GmbH", ""},
           {"a mark on another letter", acme,
            "Ac\xCC\x88"
            "me Tools GmbH",
            ""},
           {"two spaces for one", "Demo Software Ltd", "Demo  Software Ltd", ""},
       }) {
    SCOPED_TRACE(c.name);
    const ac::Signer s = SignerOf(Rdn(kOrganisation, 0x0C, c.signer));
    const platform::AuthenticodeVerdict v = ac::PublisherVerdict(s, {c.expected, ""}, std::nullopt);
    EXPECT_FALSE(v.Ok());
    EXPECT_EQ(v.message,
              "signed by \"" + c.signer + "\", expected \"" + ac::Printable(c.expected) + "\"" + c.hint);
    EXPECT_EQ(ac::WrittenDifference(c.signer, c.expected).empty(), c.hint.empty());
  }
  EXPECT_EQ(ac::WrittenDifference(acme, acme), "");
  // Shown, a byte that is not UTF-8 is a question mark.
  EXPECT_EQ(ac::Printable("\xC4"
                          "cme \xC3\x84"),
            "?cme \xC3\x84");
  EXPECT_EQ(ac::Printable("cut \xE2\x82"), "cut ??");
}

TEST_F(SignedData, ReadsTheLabsCertificates) {
  namespace usage = ac::usage;
  const std::string kCodeSigning = "1.3.6.1.5.5.7.3.3", kTimeStamping = "1.3.6.1.5.5.7.3.8";
  struct Case {
    std::string pem;
    bool ca;
    std::optional<uint64_t> pathLength;
    uint16_t keyUsage;
    std::vector<std::string> extendedUsages;  // empty: no such extension
    bool extendedUsageCritical;
    size_t keyBits;
  };
  const uint16_t caUsage = usage::kKeyCertSign | 0x0200;  // and cRLSign
  for (const Case& c : {
           Case{"root.pem", true, std::nullopt, caUsage, {}, false, 2048},
           Case{"inter.pem", true, 0, caUsage, {}, false, 2048},
           Case{"nocertsign.pem", true, 0, usage::kDigitalSignature | 0x0200, {}, false, 2048},
           Case{"demo.pem", false, std::nullopt, usage::kDigitalSignature, {kCodeSigning}, false, 2048},
           Case{"small.pem", false, std::nullopt, usage::kDigitalSignature, {kCodeSigning}, false, 1024},
           Case{"tsa.pem", false, std::nullopt, usage::kDigitalSignature, {kTimeStamping}, true, 2048},
           Case{"tsanoncritical.pem",
                false,
                std::nullopt,
                usage::kDigitalSignature,
                {kTimeStamping},
                false,
                2048},
           Case{"selfstamp.pem",
                false,
                std::nullopt,
                usage::kDigitalSignature,
                {kCodeSigning, kTimeStamping},
                false,
                2048},
       }) {
    SCOPED_TRACE(c.pem);
    const auto ders = ac::PemCertificates(testsupport::ReadFile(Lab().Path(c.pem)));
    ASSERT_EQ(ders.size(), 1u);
    ac::Certificate cert;
    ASSERT_TRUE(ac::ParseCertificate(ders.front(), cert));
    EXPECT_EQ(cert.version, 3);
    EXPECT_TRUE(cert.basicConstraints);
    EXPECT_EQ(cert.ca, c.ca);
    EXPECT_EQ(cert.pathLength, c.pathLength);
    EXPECT_EQ(cert.keyUsage, c.keyUsage);
    EXPECT_EQ(cert.extendedUsages.has_value(), !c.extendedUsages.empty());
    if (cert.extendedUsages) {
      EXPECT_EQ(*cert.extendedUsages, c.extendedUsages);
    }
    EXPECT_EQ(cert.extendedUsageCritical, c.extendedUsageCritical);
    EXPECT_EQ(cert.keyAlgorithm, "1.2.840.113549.1.1.1");
    EXPECT_EQ(cert.keyBits, c.keyBits);
    EXPECT_EQ(cert.keyId.size(), 20u);  // the SHA-1 of the key
    EXPECT_EQ(cert.signatureAlgorithm, "1.2.840.113549.1.1.11");
  }

  // Every cut of a certificate is refused, never read past its end.
  const auto inter = ac::PemCertificates(testsupport::ReadFile(Lab().Path("inter.pem"))).front();
  for (size_t cut = 0; cut < inter.size(); cut += 7) {
    ac::Certificate cert;
    EXPECT_FALSE(ac::ParseCertificate(std::span(inter).first(cut), cert)) << cut;
  }
}

TEST(PemCertificates, ReadsEveryCertificateBlock) {
  const std::string one = "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n";
  const std::string two = "-----BEGIN CERTIFICATE-----\r\nMAQCAgEA\r\n-----END CERTIFICATE-----\r\n";
  const std::string broken = "-----BEGIN CERTIFICATE-----\nMA*CAQE=\n-----END CERTIFICATE-----\n";
  const std::string key = "-----BEGIN PRIVATE KEY-----\nMAMCAQE=\n-----END PRIVATE KEY-----\n";
  const std::vector<uint8_t> first = {0x30, 0x03, 0x02, 0x01, 0x01},
                             second = {0x30, 0x04, 0x02, 0x02, 0x01, 0x00};
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::vector<uint8_t>> ders;
  };
  for (const Case& c : {
           Case{"one", one, {first}},
           Case{"two, with text around them", "roots\n" + one + "between\n" + two + "end", {first, second}},
           Case{"a broken block is passed over", broken + two, {second}},
           Case{"other kinds of block are not certificates", key + one, {first}},
           Case{"no end", "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n", {}},
           Case{"empty", "", {}},
       }) {
    EXPECT_EQ(ac::PemCertificates(c.text), c.ders) << c.name;
  }
}

TEST(FormatUtc, WritesTheCalendarDate) {
  struct Case {
    int64_t seconds;
    std::string text;
  };
  for (const Case& c : {
           Case{0, "1970-01-01 00:00:00 UTC"}, Case{lab::kTimestampTime, "2020-06-01 12:00:00 UTC"},
           Case{951782400, "2000-02-29 00:00:00 UTC"}, Case{4102444799, "2099-12-31 23:59:59 UTC"},
           Case{-1, "1969-12-31 23:59:59 UTC"}, Case{253402300800, "an unknown time"},  // year 10000
       }) {
    EXPECT_EQ(ac::FormatUtc(c.seconds), c.text) << c.seconds;
  }
}
