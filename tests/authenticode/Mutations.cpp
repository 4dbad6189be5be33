/*
 * Damages or extends PE images in memory: the edits go into a copy taken by value, so the caller's
 * image stays as it was, and the table's directory entry is rewritten when its size grows.
 */
#include "tests/authenticode/Mutations.h"

namespace mutate {

using tinype::Kind;

std::string Flipped(std::string bytes, size_t offset) {
  bytes.at(offset) = static_cast<char>(~bytes.at(offset));
  return bytes;
}

size_t LastSignatureByte(const std::string& image, Kind kind) {
  const tinype::Table t = tinype::CertificateTable(image, kind);
  // The 8 steps over the length, revision and type fields in front of the PKCS#7 data.
  return t.offset + 8 + tinype::Pkcs7Length(image, t) - 1;
}

std::string WithSecondCertificate(std::string image) {
  tinype::Table t = tinype::CertificateTable(image, Kind::Pe32);
  const std::string entry = image.substr(t.offset, t.size);
  image += entry;
  t.size *= 2;
  tinype::SetCertificateTable(image, Kind::Pe32, t);
  return image;
}

std::string WithDataInsideCertificate(std::string image) {
  tinype::Table t = tinype::CertificateTable(image, Kind::Pe32);
  image += std::string("EXTRA!!!", 8);
  t.size += 8;
  // The certificate's own length must grow with the table, or the new bytes would lie outside it.
  tinype::PutU32(image, t.offset, t.size);
  tinype::SetCertificateTable(image, Kind::Pe32, t);
  return image;
}

std::string WithRevision(std::string image, uint16_t revision) {
  const tinype::Table t = tinype::CertificateTable(image, Kind::Pe32);
  image[t.offset + 4] = static_cast<char>(revision & 0xFF);
  image[t.offset + 5] = static_cast<char>(revision >> 8);
  return image;
}

}  // namespace mutate
