#pragma once
// What a download of the dialog that ended before the installer was whole
// leaves beside the program, so that the next run asks only for the rest:
//
//   ZELKWIN7.EXE.part         the bytes received, from byte 0
//   ZELKWIN7.EXE.part-record  what they are part of:
//
//   [Part]
//   Address=downloads.example.com/downloads/zelkwin7.exe
//   Validator="build-7"
//   Length=2097152
//   Saved=1766040000
//
// The record is written (a new file renamed over the old one) when an answer
// arrives, before its body; so a program killed at any moment leaves a part
// that is no longer than Length, or a record that says nothing can be used.
// Validator is a strong ETag or a Last-Modified date, as the server sent it
// (sent back as If-Range); Saved is the record's time in seconds since
// 1970 (UTC). Every key is given once; anything else makes the record
// unreadable. Neither name ends in a program's extension, and neither is
// the installer's name, so the part is never checked, offered or started.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

struct PartRecord {
  std::string address;    // the address the body came from
  std::string validator;  // strong ETag or Last-Modified, as sent
  uint64_t length = 0;    // the whole body's length
  int64_t saved = 0;      // seconds since 1970, UTC

  bool operator==(const PartRecord&) const = default;
};

// A part not written to for this long is removed, not resumed.
inline constexpr int64_t kPartMaxAgeSeconds = 7 * 24 * 3600;

// The names beside the installer at `installerPath`.
std::string PartPathOf(const std::string& installerPath);
std::string PartRecordPathOf(const std::string& installerPath);

// The record's text, and back; nothing for a text that is not one.
std::string FormatPartRecord(const PartRecord& record);
std::optional<PartRecord> ParsePartRecord(std::string_view text);

// The record an answer's head gives (RawHeadersCRLF, the whole body's
// length): nothing when it names no validator or no length, and then the
// rest of its body cannot be asked for in a later run.
std::optional<PartRecord> RecordOfAnswer(const std::string& address, std::string_view rawHeaders,
                                         uint64_t length, int64_t now);

// What the next download does with what it finds.
struct ResumePlan {
  uint64_t from = 0;      // the position to ask from; 0: the whole body
  std::string validator;  // sent as If-Range when `from` is above 0
};

// The plan for a download of `address` now, given the record's text (none:
// no record file, or one that could not be read), the part's length (none:
// no part, or not a regular file) and the size of the block a resume
// compares. A resume starts one block before the end of the part, so that
// the component checks that block against the answer.
ResumePlan PlanResume(const std::string& address, const std::optional<std::string>& recordText,
                      std::optional<uint64_t> partLength, uint64_t block, int64_t now);

// On the disk beside `installerPath`: reads what is there and returns the
// plan; when it starts from 0, the part and the record are removed first.
ResumePlan PreparePart(const std::string& installerPath, const std::string& address, uint64_t block);

// A part beside `installerPath` whose record says it is older than
// kPartMaxAgeSeconds (or from the future) is removed with its record; a
// download of one product clears the other's so. A part without a readable
// record stays: only its own product's next download can judge it.
void RemoveAgedPart(const std::string& installerPath, int64_t now);

// Writes the record beside `installerPath`: a new file that then takes the
// record's name. On failure returns false with the last error set.
bool SavePartRecord(const std::string& installerPath, const PartRecord& record);

// Removes the record (a part without one is dropped by the next download).
void RemovePartRecord(const std::string& installerPath);

// Seconds since 1970, UTC.
int64_t SecondsNow();

}  // namespace app
