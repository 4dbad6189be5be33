// The signature check against files signed by osslsigncode with certificates
// made by the openssl command line (see SigningLab.h for the lab's CA tree).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/Authenticode.h"
#include "tests/authenticode/DerEdit.h"
#include "tests/authenticode/Mutations.h"
#include "tests/authenticode/SigningLab.h"
#include "tests/authenticode/TinyPe.h"

using platform::AuthenticodePolicy;
using platform::AuthenticodeStatus;
using platform::AuthenticodeVerdict;
using tinype::Kind;

namespace {

// The publisher a Case expects unless its row names another, and the name that the expected
// verdict texts are built from.
const std::string kDemo = "Demo Software Ltd";
// The whole text for a good signature without a timestamp. Longer texts continue it, with ",
// timestamped ..." for an accepted file or ", but ..." for a refused one.
const std::string kSignedByDemo = "signed by \"Demo Software Ltd\"";

// The lab is made once per test program and shared by its suites.
class Authenticode : public ::testing::Test {
 protected:
  // Google Test calls this once before the suite's first test, so the slow making of keys and
  // signed files happens outside the test bodies.
  static void SetUpTestSuite() { lab::SharedLab(); }
  static const lab::SigningLab& Lab() { return lab::SharedLab(); }
};

using mutate::Flipped;
using mutate::LastSignatureByte;
using mutate::WithDataInsideCertificate;
using mutate::WithRevision;
using mutate::WithSecondCertificate;

// One row of a table: the input, the policy to check it under and the verdict it must get. Rows
// are filled by position, so a new field belongs at the end, and a row that sets a late field must
// spell out those before it: the untrusted root row writes kDemo, kDemo, "lab" just to reach
// `prefixOnly`.
struct Case {
  std::string name;
  std::string bytes;
  AuthenticodeStatus status;
  std::string message;  // the whole verdict text, or its start when `prefixOnly`
  // Compared exactly, so a row that leaves this empty claims that the verdict names no signer, as
  // for a file refused before its signature is read.
  std::string signer = "";
  std::string publisher = kDemo;
  // "lab" is a marker that RunCases swaps for the lab's PEM text. Other values reach the policy as
  // they stand: "" in the system trust store row, a path in the unreadable one.
  std::string roots = "lab";  // "lab": the lab's trusted roots
  bool prefixOnly = false;
};

// Compares one verdict with its row. The checks are EXPECT and not ASSERT, so a wrong status still
// lets the message and signer be reported, and the remaining rows still run.
void Expect(const Case& c, const AuthenticodeVerdict& v, const std::string& api) {
  // The trace holds until the function returns and is printed with a failure. It names the row,
  // the entry point and the text received, as the line number is the same for every row.
  SCOPED_TRACE(c.name + " via " + api + ": " + v.message);
  EXPECT_EQ(v.status, c.status);
  // Ok() must agree with the status: true for Trusted and false for any other value.
  EXPECT_EQ(v.Ok(), c.status == AuthenticodeStatus::Trusted);
  if (c.prefixOnly) {
    // A message shorter than the expected start is compared whole, since substr stops at the end
    // of the string. It then fails as a mismatch and does not throw.
    EXPECT_EQ(v.message.substr(0, c.message.size()), c.message);
  } else {
    EXPECT_EQ(v.message, c.message);
  }
  EXPECT_EQ(v.signer, c.signer);
}

// Puts each row through both entry points, first the bytes in memory and then a file with the same
// bytes, and expects the same verdict from both.
void RunCases(const lab::SigningLab& lab, const std::vector<Case>& cases) {
  int n = 0;
  for (const Case& c : cases) {
    // The policy pairs the expected publisher with the roots, which can be PEM text, a path or
    // empty.
    AuthenticodePolicy policy{c.publisher, c.roots == "lab" ? lab.RootsPem() : c.roots};
    Expect(c,
           platform::VerifyAuthenticode(
               std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), policy),
           "bytes");
    // The counter gives the rows of one call separate files, case1.exe, case2.exe and so on. It
    // starts again at 1 in the next call.
    const std::string path = lab.Write("case" + std::to_string(++n) + ".exe", c.bytes);
    Expect(c, platform::VerifyAuthenticodeFile(path, policy), "file");
  }
}

}  // namespace

TEST_F(Authenticode, AcceptsGoodSignaturesAndNamesTheSigner) {
  const auto& lab = Lab();
  const std::string good32 = lab.File("good32");
  // The CheckSum field takes bytes 64 to 67 of the optional header, in PE32 and PE32+ alike.
  // Flipping its first byte must leave the signature good.
  const size_t checksum = tinype::kOptionalHeader + 64;
  using S = AuthenticodeStatus;
  // The date written here and lab::kTimestampTime, compared further down, describe the same moment
  // and have to change together.
  const std::string stamped = kSignedByDemo + ", timestamped 2020-06-01 12:00:00 UTC";
  // The row with the signature rewritten unchanged is the control for signatures edited as a DER
  // tree: it shows that parsing and encoding do no damage, so a refusal of an edited one comes
  // from the edit. The last three rows fix which name counts as the publisher. The organisation is
  // taken where the certificate has one, and the common name stands in only where it has none,
  // which is why "organisation-not-common-name" is reported as Other Vendor Inc.
  RunCases(
      lab,
      {
          {"good PE32", good32, S::Trusted, kSignedByDemo, kDemo},
          {"good PE32+", lab.File("good64"), S::Trusted, kSignedByDemo, kDemo},
          {"SHA-512", lab.File("good-sha512"), S::Trusted, kSignedByDemo, kDemo},
          // The checksum is outside the image hash.
          {"changed checksum", Flipped(good32, checksum), S::Trusted, kSignedByDemo, kDemo},
          // The rewritten signatures of the lab start from this.
          {"signature rewritten unchanged",
           tinype::WithSignature(good32, Kind::Pe32, der::Parse(tinype::Pkcs7(good32, Kind::Pe32)).Encode()),
           S::Trusted, kSignedByDemo, kDemo},
          {"timestamped", lab.File("timestamped"), S::Trusted, stamped, kDemo},
          // The chain is checked at the time of the timestamp.
          {"expired certificate, timestamped while valid", lab.File("expired-timestamped"), S::Trusted,
           stamped, kDemo},
          // The lab's timestamps signed again, as for the authorities refused below.
          {"timestamp signed again by its authority", lab.File("restamped"), S::Trusted, stamped, kDemo},
          {"publisher is the organisation", lab.File("other-vendor"), S::Trusted,
           "signed by \"Other Vendor Inc\"", "Other Vendor Inc", "Other Vendor Inc"},
          {"publisher is the common name without an organisation", lab.File("common-name-only"), S::Trusted,
           kSignedByDemo, kDemo},
          {"publisher is the organisation, not the common name", lab.File("organisation-not-common-name"),
           S::Trusted, "signed by \"Other Vendor Inc\"", "Other Vendor Inc", "Other Vendor Inc"},
      });

  // RunCases compares the timestamp only as part of the text, so the field itself is checked here.
  const AuthenticodeVerdict v =
      platform::VerifyAuthenticodeFile(lab.Write("ts.exe", lab.File("timestamped")), {kDemo, lab.RootsPem()});
  // An ASSERT, because the next line dereferences the optional, which is undefined when it is
  // empty.
  ASSERT_TRUE(v.timestamp.has_value());
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*v.timestamp), lab::kTimestampTime);
  // Without a timestamp the field stays empty and holds no default time, so a caller can tell the
  // two apart.
  EXPECT_FALSE(platform::VerifyAuthenticodeFile(lab.Write("g.exe", good32), {kDemo, lab.RootsPem()})
                   .timestamp.has_value());
}

// Runs damaged, altered and badly certified files through the check. Each row fixes the status and
// the text together, so moving a check ahead of another can change which trouble is reported and
// fail a row here.
TEST_F(Authenticode, RefusesAndSaysWhatFailed) {
  const auto& lab = Lab();
  using S = AuthenticodeStatus;
  const std::string good32 = lab.File("good32");
  const std::string unsigned32 = lab.File("unsigned32");
  // Where the certificate table lies in the file. One row cuts the file 4 bytes into it, halfway
  // through the 8-byte header that precedes the signature.
  const tinype::Table table = tinype::CertificateTable(good32, Kind::Pe32);
  // The data directory entry for the certificate table is 8 bytes long and outside the image hash,
  // because signing fills it in. Adding 8 gives the first byte that is hashed again, so a hash
  // that skips too much would miss the change made there.
  const size_t securityEntry = tinype::SecurityEntryOffset(Kind::Pe32);
  // Starts the text of a refusal where the signer could be named. Such rows also expect a signer,
  // while those without this start that are Damaged, NotPe or Unsigned expect none.
  const std::string byDemoBut = kSignedByDemo + ", but ";
  const std::string damaged = "the signature is damaged: ";
  // Shared by the four rows cut between the code and the last byte. The headers survive those cuts
  // and still give the table's old place and size, which now reach past the end.
  const std::string runsPast = damaged + "the certificate table runs past the end of the file";
  std::string badMagic = unsigned32;
  // The magic is stored low byte first, so 0x010B for PE32 becomes 0x0107, which is neither PE32
  // nor PE32+ (0x020B).
  badMagic[tinype::kOptionalHeader] = 0x07;
  std::string farHeader = unsigned32;
  // Offset 0x3C of the DOS header holds the position of the PE header. 0x7FFFFFF0 is still
  // positive as a signed 32-bit number, but adding 16 to it overflows one, so the bounds check has
  // to survive the sum as well as the large value.
  tinype::PutU32(farHeader, 0x3C, 0x7FFFFFF0);

  // The name with a NUL is built with its length, 17 + 1 + 10 = 28, since a plain literal would
  // end at the NUL. The signer field keeps the raw byte while the message shows "?". The note on
  // common names appears when the expected name equals the certificate's common name but not its
  // organisation; other mismatches give just the two names. Where two things are wrong, one is
  // reported: the expired publisher that timestamps itself is BadTimestamp, not Expired.
  RunCases(
      lab,
      {
          {"unsigned PE32", unsigned32, S::Unsigned, "not signed"},
          {"unsigned PE32+", lab.File("unsigned64"), S::Unsigned, "not signed"},
          {"changed code byte", Flipped(good32, tinype::kCodeOffset + 1), S::Changed,
           byDemoBut + "the file was changed after signing", kDemo},
          {"changed byte after the checksum", Flipped(good32, tinype::kOptionalHeader + 68), S::Changed,
           byDemoBut + "the file was changed after signing", kDemo},
          {"changed byte after the security entry", Flipped(good32, securityEntry + 8), S::Changed,
           byDemoBut + "the file was changed after signing", kDemo},
          {"changed signature byte", Flipped(good32, LastSignatureByte(good32, Kind::Pe32)), S::BadSignature,
           byDemoBut + "the signature is not valid", kDemo},
          {"changed timestamp signature byte",
           Flipped(lab.File("timestamped"), LastSignatureByte(lab.File("timestamped"), Kind::Pe32Plus)),
           S::BadTimestamp, byDemoBut + "the timestamp is not valid", kDemo},
          {"another publisher of the same CA", lab.File("other-vendor"), S::WrongPublisher,
           "signed by \"Other Vendor Inc\", expected \"Demo Software Ltd\"", "Other Vendor Inc"},
          {"a NUL inside the signer's name", lab.File("nul-in-name"), S::WrongPublisher,
           std::string("signed by \"Demo Software Ltd? Evil Corp\", but the signer's name holds a control "
                       "character or cannot be read"),
           std::string("Demo Software Ltd\0 Evil Corp", 28)},
          // The one name compared is the one shown: a common name beside an organisation is not.
          {"the common name where there is an organisation", lab.File("other-vendor"), S::WrongPublisher,
           "signed by \"Other Vendor Inc\", expected \"Other Vendor Code Signing\" (the publisher is the "
           "certificate's organisation; its common name is not compared)",
           "Other Vendor Inc", "Other Vendor Code Signing"},
          {"the common name is the expected one, the organisation another",
           lab.File("organisation-not-common-name"), S::WrongPublisher,
           "signed by \"Other Vendor Inc\", expected \"Demo Software Ltd\" (the publisher is the "
           "certificate's organisation; its common name is not compared)",
           "Other Vendor Inc"},
          {"publisher differs in case", lab.File("other-vendor"), S::WrongPublisher,
           "signed by \"Other Vendor Inc\", expected \"other vendor inc\"", "Other Vendor Inc",
           "other vendor inc"},
          {"no expected publisher", good32, S::WrongPublisher, byDemoBut + "no expected publisher is set",
           kDemo, ""},
          {"untrusted root of the same name", lab.File("untrusted-root"), S::Untrusted,
           byDemoBut + "the certificate is not trusted", kDemo, kDemo, "lab", true},
          {"server authentication only", lab.File("server-only"), S::NotCodeSigning,
           byDemoBut + "the certificate is not meant for code signing", kDemo},
          {"expired without a timestamp", lab.File("expired"), S::Expired,
           byDemoBut + "the certificate has expired or is not yet valid", kDemo},
          {"untrusted timestamping authority", lab.File("untrusted-tsa"), S::BadTimestamp,
           byDemoBut + "the timestamping authority is not trusted", kDemo},
          {"SHA-1", lab.File("sha1"), S::WeakAlgorithm,
           byDemoBut + "the signature uses a weak or unknown hash algorithm (SHA1)", kDemo},
          {"SHA-1 certificate signature", lab.File("sha1-certificate"), S::Untrusted,
           byDemoBut + "the certificate uses a weak key or hash", kDemo},
          {"1024-bit key", lab.File("small-key"), S::Untrusted,
           byDemoBut + "the certificate uses a weak key or hash", kDemo},
          // The chain rules, for every CA above the signer.
          {"CA without certificate signing", lab.File("ca-without-certsign"), S::Untrusted,
           byDemoBut + "the certificate is not trusted (invalid CA certificate)", kDemo},
          {"CA certificate that is no CA", lab.File("ca-not-a-ca"), S::Untrusted,
           byDemoBut + "the certificate is not trusted (invalid CA certificate)", kDemo},
          {"path length exceeded", lab.File("path-too-long"), S::Untrusted,
           byDemoBut + "the certificate is not trusted (path length constraint exceeded)", kDemo},
          // An authority's certificate is for timestamping alone, and says so critically.
          {"expired publisher that timestamps itself", lab.File("expired-self-timestamped"), S::BadTimestamp,
           byDemoBut + "the timestamping authority is not trusted", kDemo},
          {"timestamping usage not critical", lab.File("tsa-usage-not-critical"), S::BadTimestamp,
           byDemoBut + "the timestamping authority is not trusted", kDemo},
          {"system trust store", good32, S::Untrusted, byDemoBut + "the certificate is not trusted", kDemo,
           kDemo, "", true},
          {"unreadable trust store", good32, S::NoTrustStore,
           byDemoBut + "the trusted roots cannot be read from \"/nonexistent/roots.pem\" "
                       "(No such file or directory)",
           kDemo, kDemo, "/nonexistent/roots.pem"},
          {"the same signer twice", lab.File("two-signers"), S::Damaged,
           damaged + "it must have exactly one signer"},
          {"signed content type is plain data", lab.File("data-content-type"), S::Damaged,
           byDemoBut + damaged + "the signed content type is missing or wrong", kDemo},
          {"data after the certificate table", good32 + "appended", S::Damaged,
           damaged + "there is data after the certificate table"},
          {"a second certificate", WithSecondCertificate(good32), S::Damaged,
           damaged + "the certificate table holds more than one certificate"},
          {"data inside the certificate after the signature", WithDataInsideCertificate(good32), S::Damaged,
           damaged + "there is data after it in its certificate"},
          {"wrong certificate revision", WithRevision(good32, 0x0100), S::Damaged,
           damaged + "the certificate is not an Authenticode signature"},
          {"cut in the DOS header", good32.substr(0, 0x30), S::NotPe,
           "not a Windows program file (no DOS header)"},
          {"cut in the PE headers", good32.substr(0, 0x100), S::NotPe,
           "not a Windows program file (the headers do not fit in the file)"},
          {"cut in the code", good32.substr(0, 0x300), S::Damaged, runsPast},
          {"cut in the certificate header", good32.substr(0, table.offset + 4), S::Damaged, runsPast},
          {"cut in the signature", good32.substr(0, good32.size() - 100), S::Damaged, runsPast},
          {"last byte cut", good32.substr(0, good32.size() - 1), S::Damaged, runsPast},
          {"empty file", "", S::NotPe, "not a Windows program file (no DOS header)"},
          {"text file", std::string(200, 'x'), S::NotPe, "not a Windows program file (no DOS header)"},
          {"PE header beyond the end", farHeader, S::NotPe, "not a Windows program file (no PE header)"},
          {"unknown optional header", badMagic, S::NotPe,
           "not a Windows program file (unknown optional header)"},
      });

  // Kept out of the table because bytes in memory have no such case. Path() names a file that was
  // never written.
  const AuthenticodeVerdict missing =
      platform::VerifyAuthenticodeFile(lab.Path("no-such-file.exe"), {kDemo, lab.RootsPem()});
  EXPECT_EQ(missing.status, S::Unreadable);
  // The text in brackets is the system's own for ENOENT, so a missing file can be told from one
  // that may not be read.
  EXPECT_EQ(missing.message, "the file cannot be read (No such file or directory)");
}
