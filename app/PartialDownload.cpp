/*
 * Decides whether a partly fetched installer can be continued, and keeps the small text record
 * this rests on. RecordOfAnswer and SavePartRecord store address, validator, length and time when
 * an answer's headers arrive. At the next download PreparePart reads the record and the part's
 * size, and PlanResume turns them into a position and a validator for the range request. Any doubt
 * gives an empty plan with position 0, and then both files are deleted.
 */
#include "app/PartialDownload.h"

#include <array>
#include <chrono>
#include <cstdint>

#include "platform/FileSystem.h"
#include "platform/Files.h"
#include "platform/Stream.h"
#include "winhttp/RetryPolicy.h"

namespace app {

namespace {

constexpr std::string_view kSection = "[Part]";
// A record is a few short lines; anything larger is not one.
constexpr size_t kMaxRecordSize = 8192;
// A clock set back a little does not throw a part away; one far off does.
constexpr int64_t kClockSlackSeconds = 24 * 3600;
// ReadRange takes a 32-bit position.
constexpr uint64_t kMaxResumePosition = UINT32_MAX;

// A carriage return is dropped at the end alone, which allows CRLF lines. One inside a line stays
// and makes Clean refuse it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A value that goes back into a request line may hold no control character.
bool Clean(std::string_view s) {
  for (char c : s) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass for a control
    // character.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

std::optional<uint64_t> Number(std::string_view s) {
  // Fifteen digits stay far below the 64-bit limits, so neither the sum below nor the cast to
  // int64_t for Saved can overflow.
  if (s.empty() || s.size() > 15 || s.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  uint64_t n = 0;
  for (char c : s) n = n * 10 + static_cast<uint64_t>(c - '0');
  return n;
}

}  // namespace

std::string PartPathOf(const std::string& installerPath) {
  return installerPath + ".part";
}

std::string PartRecordPathOf(const std::string& installerPath) {
  return installerPath + ".part-record";
}

// Values are written as they are. A line break in one would split the record, which is why
// RecordOfAnswer tests them first.
std::string FormatPartRecord(const PartRecord& r) {
  return std::string(kSection) + "\r\nAddress=" + r.address + "\r\nValidator=" + r.validator +
         "\r\nLength=" + std::to_string(r.length) + "\r\nSaved=" + std::to_string(r.saved) + "\r\n";
}

// Strict on purpose of use: an unknown, repeated or missing key rejects the whole record, and the
// download then starts anew. The keys may come in any order.
std::optional<PartRecord> ParsePartRecord(std::string_view text) {
  PartRecord r;
  std::array<bool, 4> given{};
  bool inSection = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    // A last line without a line feed takes all that is left, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    if (!Clean(line)) return std::nullopt;
    if (!inSection) {
      if (!SameNoCase(line, kSection)) return std::nullopt;
      inSection = true;
      continue;
    }
    // The first equals sign divides, so "Address=/x?a=1" keeps "/x?a=1" whole.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = Trim(line.substr(0, eq));
    const std::string_view value = Trim(line.substr(eq + 1));
    size_t index = 0;
    if (SameNoCase(key, "Address")) {
      index = 0;
      r.address = value;
    } else if (SameNoCase(key, "Validator")) {
      index = 1;
      r.validator = value;
    } else if (SameNoCase(key, "Length")) {
      index = 2;
      const auto n = Number(value);
      if (!n) return std::nullopt;
      r.length = *n;
    } else if (SameNoCase(key, "Saved")) {
      index = 3;
      const auto n = Number(value);
      if (!n) return std::nullopt;
      r.saved = static_cast<int64_t>(*n);
    } else {
      return std::nullopt;
    }
    // The earlier value is already overwritten here, which does no harm because the record is
    // dropped.
    if (given[index]) return std::nullopt;
    given[index] = true;
  }
  for (bool g : given)
    if (!g) return std::nullopt;
  if (r.address.empty() || r.validator.empty() || r.length == 0) return std::nullopt;
  return r;
}

std::optional<PartRecord> RecordOfAnswer(const std::string& address, std::string_view rawHeaders,
                                         uint64_t length, int64_t now) {
  const auto validator = winhttp::RangeValidator(winhttp::HeaderLine(rawHeaders, "ETag"),
                                                 winhttp::HeaderLine(rawHeaders, "Last-Modified"));
  // A length of 0 stands for unknown. Without it or a validator, a later run could not tell
  // whether the part belongs to the same body.
  if (!validator || length == 0 || !Clean(*validator) || !Clean(address)) return std::nullopt;
  return PartRecord{address, std::string(*validator), length, now};
}

// Touches no files and works on the arguments alone. Position 0 means that the whole body is to be
// fetched.
ResumePlan PlanResume(const std::string& address, const std::optional<std::string>& recordText,
                      std::optional<uint64_t> partLength, uint64_t block, int64_t now) {
  if (!recordText || !partLength) return {};
  const std::optional<PartRecord> r = ParsePartRecord(*recordText);
  if (!r || r->address != address) return {};
  // A record dated two hours ahead is still accepted, one dated two days ahead is not.
  if (now - r->saved > kPartMaxAgeSeconds || r->saved - now > kClockSlackSeconds) return {};
  // Longer than the body it is part of: not that body's start.
  if (*partLength > r->length) return {};
  // One block before the end is compared, not written again; a part of no
  // more than a block is fetched anew.
  if (*partLength <= block) return {};
  // A part of 100000 bytes with a block of 8192 resumes at 91808, so the last 8192 bytes are
  // requested again.
  const uint64_t from = *partLength - block;
  if (from > kMaxResumePosition) return {};
  return {from, r->validator};
}

ResumePlan PreparePart(const std::string& installerPath, const std::string& address, uint64_t block) {
  const std::string part = PartPathOf(installerPath);
  const std::string recordPath = PartRecordPathOf(installerPath);
  std::optional<std::string> recordText;
  std::string text, why;
  // A record that is missing, too large or unreadable leaves recordText empty, which leads to an
  // empty plan.
  if (platform::ReadRegularFile(recordPath, kMaxRecordSize, text, why)) recordText = std::move(text);
  std::optional<uint64_t> partLength;
  platform::FileInfo info;
  // Anything but a regular file, such as a folder of that name, counts as no part.
  if (platform::Fs().InfoOf(part, false, info) == 0 && info.kind == platform::FileKind::Regular &&
      info.size >= 0)
    partLength = static_cast<uint64_t>(info.size);
  const ResumePlan plan = PlanResume(address, recordText, partLength, block, SecondsNow());
  // A usable plan cannot have position 0, because PlanResume demands a part longer than the block.
  if (plan.from == 0) {
    // Nothing of it can be used: neither stays to be judged again.
    if (platform::FileExists(part)) platform::DeleteFile(part);
    if (platform::FileExists(recordPath)) platform::DeleteFile(recordPath);
  }
  return plan;
}

void RemoveAgedPart(const std::string& installerPath, int64_t now) {
  const std::string recordPath = PartRecordPathOf(installerPath);
  std::string text, why;
  if (!platform::ReadRegularFile(recordPath, kMaxRecordSize, text, why)) return;
  const std::optional<PartRecord> r = ParsePartRecord(text);
  // The same age limits as in PlanResume, turned round; the two must be changed together. A part
  // whose record is missing or cannot be parsed is left alone.
  if (!r || (now - r->saved <= kPartMaxAgeSeconds && r->saved - now <= kClockSlackSeconds)) return;
  const std::string part = PartPathOf(installerPath);
  // The part goes first. Should the run end between the two, the record remains and a later call
  // can finish, whereas a part without a record would not be found here.
  if (platform::FileExists(part)) platform::DeleteFile(part);
  platform::DeleteFile(recordPath);
}

bool SavePartRecord(const std::string& installerPath, const PartRecord& record) {
  const std::string text = FormatPartRecord(record);
  platform::TMemoryStream memory;
  memory.Write(text.data(), static_cast<int64_t>(text.size()));
  try {
    memory.SaveToFile(PartRecordPathOf(installerPath));
  } catch (const platform::EStreamError&) {
    return false;
  }
  return true;
}

void RemovePartRecord(const std::string& installerPath) {
  const std::string path = PartRecordPathOf(installerPath);
  if (platform::FileExists(path)) platform::DeleteFile(path);
}

// Wall-clock time, because the value is stored and compared by later runs; a steady clock need not
// have the same starting point there.
int64_t SecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace app
