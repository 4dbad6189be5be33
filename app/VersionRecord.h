#pragma once
// The highest installer version this program has started for each product,
// kept beside the program in "Downloader_VELTRO.versions", so that a later
// download never starts an older one:
//
//   ; comment
//   ZELKORA=2.0.0.0
//   MARVESTA=1.5.0.3
//
// One line per product, each at most once; blank lines and lines starting
// with ';' are left alone. A missing file is an empty record. A file that is
// not a regular file, is larger than 4 KiB or holds any other line cannot be
// read: it is never taken for an empty record (deleting the file is the way
// to forget the versions on purpose).
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Authenticode.h"

namespace app {

inline constexpr std::string_view kVersionRecordFileName = "Downloader_VELTRO.versions";

struct VersionRecord {
  std::map<std::string, platform::FileVersion> started;  // by product name
  // Not empty when the file cannot be read: why, in plain words.
  std::string error;
};

// "a.b.c.d", each part a decimal number up to 65535.
std::optional<platform::FileVersion> ParseFileVersion(std::string_view text);

// Reads the record from the text of its file.
VersionRecord ParseVersionRecord(std::string_view text);
// Reads the record file at `path`.
VersionRecord LoadVersionRecord(const std::string& path);
// Writes the record into `path` through a new file that takes its name; on
// failure returns false with the system's words in `why`.
bool SaveVersionRecord(const std::string& path, const VersionRecord& record, std::string& why);

}  // namespace app
