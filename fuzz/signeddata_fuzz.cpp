// The signature check's DER readers on arbitrary bytes: the signed data, its
// signers, attributes (the program name among them) and certificates, a
// timestamp token's TSTInfo and times, the reading of a signer's names from
// its subject, the look-alike note on two names, and PEM roots. It has no
// system calls, so it is fuzzed here with the Linux build. The seeds are the
// certificate tables of the authenticode seeds.
#include <cstdint>
#include <span>
#include <string>

#include "AuthenticodeCheck.h"
#include "AuthenticodeVerdict.h"
#include "Certificate.h"
#include "SignedData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ac = platform::authenticode;
  const std::span<const uint8_t> bytes(data, size);
  ac::SignedData sd;
  size_t length = 0;
  if (ac::ParseSignedData(bytes, sd, length) == ac::SignedDataStatus::Ok) {
    for (std::span<const uint8_t> der : sd.certificates) {
      ac::Certificate cert;
      ac::ParseCertificate(der, cert);
    }
    for (const ac::SignerInfo& si : sd.signers) {
      ac::ProgramName(si);
      // A token inside the first timestamp attribute, read as the check reads it.
      for (const ac::Attribute* a : ac::AttributesOf(si.unsignedAttributes, "1.3.6.1.4.1.311.3.3.1")) {
        for (std::span<const uint8_t> value : a->values) {
          ac::SignedData token;
          size_t tokenLength = 0;
          ac::ParseSignedData(value, token, tokenLength);
        }
      }
    }
  }
  ac::TstInfo info;
  ac::ParseTstInfo(bytes, info);
  int64_t seconds = 0;
  ac::ParseTime(bytes, seconds);
  ac::DottedOid(bytes);
  ac::Certificate cert;
  ac::ParseCertificate(bytes, cert);
  ac::PemCertificates(std::string(bytes.begin(), bytes.end()));
  const ac::Signer signer = ac::SubjectSigner(bytes);
  ac::PublisherVerdict(signer, {signer.name, ""}, std::nullopt);
  // The look-alike note on two texts of any bytes: the two halves of the input.
  const std::string text(bytes.begin(), bytes.end());
  ac::WrittenDifference(text.substr(0, text.size() / 2), text.substr(text.size() / 2));
  ac::Printable(text);
  return 0;
}
