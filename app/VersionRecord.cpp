/*
 * Reads and writes a small text file that maps product names to dotted versions. Loading gives an
 * empty record for a missing file, but a message in `error` for one that cannot be read or parsed.
 * Parsing is all or nothing: the first malformed or repeated line discards the entries before it.
 * Saving writes the whole record anew, below a comment line that the parser skips.
 */
#include "app/VersionRecord.h"

#include "platform/FileSystem.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/Stream.h"
#include "util/Utils.h"

namespace app {

namespace {

constexpr size_t kMaxRecordSize = 4096;

// Also drops a trailing carriage return, so files with CRLF line ends parse alike.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool ProductName(std::string_view s) {
  if (s.empty() || s.size() > 32) return false;
  for (char c : s) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

std::optional<platform::FileVersion> ParseFileVersion(std::string_view text) {
  platform::FileVersion v;
  for (size_t i = 0; i < v.parts.size(); ++i) {
    if (i > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    uint32_t part = 0;
    size_t digits = 0;
    // Six digits at most keep `part` within 999999, far from overflowing. A seventh digit stays in
    // `text` and fails the test for a dot or for the end; 70000 is read whole and fails the range
    // test.
    while (!text.empty() && text.front() >= '0' && text.front() <= '9' && digits < 6) {
      part = part * 10 + static_cast<uint32_t>(text.front() - '0');
      text.remove_prefix(1);
      ++digits;
    }
    if (digits == 0 || part > 0xFFFF) return std::nullopt;
    v.parts[i] = static_cast<uint16_t>(part);
  }
  if (!text.empty()) return std::nullopt;
  return v;
}

VersionRecord ParseVersionRecord(std::string_view text) {
  VersionRecord record;
  size_t lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    const size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';') continue;
    const size_t eq = line.find('=');
    // A line without '=' gets no version, so it is refused below even when its name is valid.
    const std::string_view name = eq == std::string_view::npos ? line : Trim(line.substr(0, eq));
    const std::optional<platform::FileVersion> version =
        eq == std::string_view::npos ? std::nullopt : ParseFileVersion(Trim(line.substr(eq + 1)));
    VersionRecord failed;
    if (!ProductName(name) || !version) {
      failed.error = "line " + std::to_string(lineNo) + " is not \"PRODUCT=a.b.c.d\"";
      return failed;
    }
    // emplace leaves an existing entry alone and reports false, which is how a repeated product is
    // noticed.
    if (!record.started.emplace(std::string(name), *version).second) {
      failed.error = "line " + std::to_string(lineNo) + " names " + std::string(name) + " a second time";
      return failed;
    }
  }
  return record;
}

VersionRecord LoadVersionRecord(const std::string& path) {
  platform::FileInfo info;
  // A file that exists but cannot be examined must not pass for a missing one, which would look
  // like a record with no versions.
  if (platform::Fs().InfoOf(path, false, info) < 0 && !platform::FileExists(path)) return {};
  std::string text, why;
  if (!platform::ReadRegularFile(path, kMaxRecordSize, text, why)) {
    VersionRecord failed;
    failed.error = "it cannot be read (" + why + ")";
    return failed;
  }
  return ParseVersionRecord(text);
}

bool SaveVersionRecord(const std::string& path, const VersionRecord& record, std::string& why) {
  std::string text = "; The highest installer versions VELTRO Online Update has started.\n";
  for (const auto& [name, version] : record.started) text += name + "=" + version.Text() + "\n";
  platform::TMemoryStream stream;
  stream.Write(text.data(), static_cast<int64_t>(text.size()));
  try {
    stream.SaveToFile(path);
  } catch (...) {
    // The error code is fetched first in the handler, before another system call can replace it.
    // `why` is set only on failure.
    why = util::SystemErrorText(platform::GetLastError());
    return false;
  }
  return true;
}

}  // namespace app
