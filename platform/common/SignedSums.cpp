/*
 * Checks a checksum file against its detached signature, then hashes each file it lists and
 * compares. Both inputs are read into memory once, and the bytes whose signature was judged are
 * the bytes parsed, so no listed name is used before the signature holds. A failed signature, a
 * malformed line or an empty list ends the check before a listed file is opened. After that a
 * failing file is only counted and the rest are still hashed, so the verdict carries a result for
 * each entry.
 */
#include "SignedSums.h"

#include <set>
#include <vector>

#include "AuthenticodeVerdict.h"
#include "platform/FileSystem.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/SystemError.h"
#include "platform/Text.h"

namespace platform::authenticode {

namespace {

struct Entry {
  std::vector<uint8_t> digest;
  std::string name;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A plain name of a file beside the checksum file: no folder, no control character.
bool PlainName(const std::string& name) {
  // CheckSignedSums appends the name to the folder as it stands, so a separator here would let an
  // entry reach outside that folder. Bytes from 0x80 up pass the loop as parts of valid
  // characters.
  if (name.empty() || name == "." || name == ".." || Utf8ErrorAt(name) != std::string_view::npos)
    return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

// The lines "<64 hex digits> <' ' or '*'><name>"; on failure the number of the line that is not one.
size_t ParseSums(const std::string& text, std::vector<Entry>& out) {
  std::set<std::string> seen;
  size_t number = 0;
  for (size_t at = 0; at < text.size();) {
    ++number;
    size_t end = text.find('\n', at);
    // The last line may lack its newline; a blank line is refused by the length test.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Entry e;
    // 67 is 64 digits, two separator characters and a name of at least one byte; testing it first
    // keeps both index reads inside the line.
    if (line.size() < 67 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) return number;
    for (size_t i = 0; i < 64; i += 2) {
      const int hi = HexValue(line[i]), lo = HexValue(line[i + 1]);
      if (hi < 0 || lo < 0) return number;
      // "9f" gives 9 << 4 | 15, that is 0x9F.
      e.digest.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    e.name = line.substr(66);
    // Names are compared byte for byte; a second line for the same name is refused even with an
    // equal digest.
    if (!PlainName(e.name) || !seen.insert(e.name).second) return number;
    out.push_back(std::move(e));
  }
  return 0;
}

std::string ErrorText(int64_t negated) {
  // File calls report failure as a negated error code, so -2 looks up error 2; a trailing line
  // break would split the verdict's sentence.
  std::string text = SystemErrorText(static_cast<uint32_t>(-negated));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// The SHA-256 of a regular file, read in blocks; false with `why` when it cannot be read.
bool HashFile(const std::string& path, CryptoSystem& system, std::vector<uint8_t>& out, std::string& why) {
  // Non-blocking because the kind is known only after opening: a named pipe without a writer would
  // otherwise hold the open up.
  const int fd = Fs().Open(path, kOpenRead | kOpenNonBlocking, 0);
  if (fd < 0) {
    why = ErrorText(fd);
    return false;
  }
  FileInfo info;
  int64_t result = Fs().Info(fd, info);
  if (result < 0) {
    why = ErrorText(result);
  } else if (info.kind != FileKind::Regular) {
    why = info.kind == FileKind::Folder ? "Is a directory" : "not a regular file";
    result = -1;
  }
  const std::unique_ptr<Digest> digest = result < 0 ? nullptr : system.StartDigest(DigestAlgorithm::Sha256);
  if (result >= 0 && !digest) {
    why = "it cannot be hashed";
    result = -1;
  }
  std::vector<uint8_t> block(64 * 1024);
  // Each failure makes result negative and so leaves the loop for the one Close below; an empty
  // file ends it on the first read and gets the digest of no bytes.
  while (result >= 0) {
    const int64_t n = Fs().Read(fd, block.data(), block.size());
    if (n < 0) {
      why = ErrorText(n);
      result = -1;
    } else if (n == 0) {
      break;
    } else if (!digest->Add(std::span<const uint8_t>(block).first(static_cast<size_t>(n)))) {
      why = "it cannot be hashed";
      result = -1;
    }
  }
  Fs().Close(fd);
  if (result >= 0 && !digest->Finish(out)) {
    why = "it cannot be hashed";
    result = -1;
  }
  return result >= 0;
}

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

SumsVerdict CheckSignedSums(const std::string& sumsPath, const std::string& signaturePath,
                            const AuthenticodePolicy& policy, CryptoSystem& system) {
  SumsVerdict v;
  size_t slash = sumsPath.size();
  while (slash > 0 && !IsPathSeparator(sumsPath[slash - 1])) --slash;
  // The folder keeps its separator: "out/SUMS" splits at 4 into "out/" and "SUMS". Without a
  // separator it is empty and names resolve against the current directory.
  const std::string folder = sumsPath.substr(0, slash);
  const std::string shown = Printable(sumsPath.substr(slash)) + ": ";

  std::string sums, signature, why;
  if (!ReadRegularFile(sumsPath, kMaxSumsFile, sums, why)) {
    v.signature = UnreadableFile(why);
    v.signature.message = "the checksum file cannot be read (" + why + ")";
  } else if (!ReadRegularFile(signaturePath, kMaxSumsFile, signature, why)) {
    v.signature = UnreadableFile(why);
    v.signature.message =
        "the signature file \"" + Printable(signaturePath) + "\" cannot be read (" + why + ")";
  } else {
    v.signature = CheckDetachedSignature(Bytes(sums), Bytes(signature), policy, system);
  }
  v.message = shown + v.signature.message;
  if (!v.signature.Ok()) return v;

  std::vector<Entry> entries;
  if (const size_t line = ParseSums(sums, entries); line != 0) {
    v.message += ", but its line " + std::to_string(line) + " is not \"<SHA-256>  <file name>\"";
    return v;
  }
  // Without this an empty but well signed file would reach the end with no failures and count as
  // ok.
  if (entries.empty()) {
    v.message += ", but it lists no file";
    return v;
  }
  size_t failed = 0;
  for (const Entry& e : entries) {
    ListedFile f;
    f.name = e.name;
    const std::optional<std::string> name = FileNameFromUtf8(e.name);
    std::vector<uint8_t> digest;
    if (!name) {
      f.message = "FAILED (the name cannot be written in this system's file names)";
    } else if (!HashFile(folder + *name, system, digest, why)) {
      f.message = "FAILED (it cannot be read: " + why + ")";
    } else if (digest != e.digest) {
      f.message = "FAILED (its SHA-256 is not the signed one)";
    } else {
      f.ok = true;
      f.message = "OK";
    }
    failed += f.ok ? 0 : 1;
    v.files.push_back(std::move(f));
  }
  const std::string count = std::to_string(entries.size());
  if (failed == 0) {
    v.ok = true;
    v.message +=
        entries.size() == 1 ? "; the file it lists matches" : "; the " + count + " files it lists match";
  } else {
    v.message += "; " + std::to_string(failed) + " of the " + count + " files it lists " +
                 (failed == 1 ? "does" : "do") + " not match";
  }
  return v;
}

}  // namespace platform::authenticode
