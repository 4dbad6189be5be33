/*
 * Turns the text of an INI-style settings file into a Settings value, or into one message saying
 * what is wrong with it. Loading takes the path beside the executable, reads the file up to a size
 * limit, parses it and then refuses a roots name that leads to something other than a regular
 * file. Parsing settles the encoding first, then goes line by line, using a table of keys to
 * decide where a value goes and what it may hold. Values gather in a local object handed over only
 * at the end, so a failed parse returns the built-in values.
 */
#include "app/SettingsFile.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/FileSystem.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Text.h"

namespace app {

namespace {

constexpr std::string_view kSection = "Update";
constexpr size_t kMaxFileSize = 1 << 20;

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only, so the result does not depend on the locale. The sizes must be
// compared first, because std::equal reads as many characters from `b` as `a` has.
bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) {
             return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

// Control characters other than the tab, which counts as a blank.
bool HasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
    // characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7F;
  });
}

std::string Quoted(std::string_view s) {
  constexpr size_t kShown = 60;
  std::string out = "\"";
  // Cuts at 60 bytes, then steps back while the first byte left out is a UTF-8 continuation byte.
  // A two-byte character at positions 59 and 60 is thus dropped whole, with 59 bytes shown.
  size_t shown = std::min(s.size(), kShown);
  while (shown < s.size() && shown > 0 && (static_cast<unsigned char>(s[shown]) & 0xC0) == 0x80) --shown;
  for (char c : s.substr(0, shown)) {
    const auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7F) ? '?' : c;
  }
  if (s.size() > shown) out += "...";
  return out + "\"";
}

std::string FileError(const std::string& fileName, const std::string& what) {
  return "ERROR Settings file " + fileName + ": " + what + ". Nothing is downloaded until it is corrected.";
}

// One row of the key table. The member pointer lets the parser store any value with the same
// statement; the two flags apply to the value after its quotes are removed.
struct Key {
  std::string_view name;
  std::string Settings::*field;
  bool mayBeEmpty;
  bool mayHaveBlanks;
};

// A row's position is also its index in `givenOn`, and kPublisherKey must stay the position of
// ExpectedPublisher. The message for an unknown setting lists these names by hand, so a new row
// belongs there too.
constexpr std::array<Key, 5> kKeys = {{
    {"DownloadHost", &Settings::DownloadHost, false, false},
    {"ExpectedPublisher", &Settings::ExpectedPublisher, false, true},
    {"TrustedRoots", &Settings::TrustedRoots, true, true},
    {"ZelkoraInstallerName", &Settings::ZelkoraInstallerName, false, true},
    {"MarvestaInstallerName", &Settings::MarvestaInstallerName, false, true},
}};
constexpr size_t kPublisherKey = 1;

// The line (from 1) that holds the byte at `offset`.
size_t LineOf(std::string_view text, size_t offset) {
  return 1 +
         static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(offset), '\n'));
}

// True when `path` names something other than a regular file: a folder, a
// pipe, a device. A name that cannot be opened is not one: the signature
// check says why it cannot read it.
bool NamesNoRegularFile(const std::string& path) {
  platform::FileInfo info;
  if (platform::Fs().InfoOf(path, true, info) == 0 && info.kind != platform::FileKind::Regular) return true;
  // Reached when the lookup by name failed or showed a regular file; the opened descriptor then
  // decides. Non-blocking, since an ordinary open of a pipe for reading can wait for a writer.
  const int fd = platform::Fs().Open(path, platform::kOpenRead | platform::kOpenNonBlocking, 0);
  if (fd < 0) return false;
  const bool regular = platform::Fs().Info(fd, info) == 0 && info.kind == platform::FileKind::Regular;
  platform::Fs().Close(fd);
  return !regular;
}

}  // namespace

SettingsResult ParseSettings(std::string_view text, const std::string& fileName, const std::string& folder) {
  SettingsResult result;
  Settings read;
  std::array<size_t, kKeys.size()> givenOn{};  // line of each key, 0 when not given
  std::optional<std::string> section;          // none before the first section line
  size_t sectionOn = 0;                        // line of the [Update] line, 0 before it

  // Marked UTF-8 is UTF-8; unmarked text that is not is taken in the
  // system's code page, where it has one.
  const bool marked = text.starts_with("\xEF\xBB\xBF");
  if (marked) text.remove_prefix(3);
  std::string converted;
  if (const size_t broken = platform::Utf8ErrorAt(text); broken != std::string_view::npos) {
    std::optional<std::string> fromCodePage;
    if (!marked) fromCodePage = platform::Utf8FromCodePage(text);
    if (!fromCodePage) {
      SettingsResult failed;
      failed.error = FileError(fileName, "line " + std::to_string(LineOf(text, broken)) +
                                             ": the line is not UTF-8 text (save the file as UTF-8)");
      return failed;
    }
    // `text` becomes a view into `converted`, which is therefore declared outside this block and
    // must stay unchanged while the lines are read.
    converted = std::move(*fromCodePage);
    text = converted;
  }
  size_t lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    const size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Trim leaves a carriage return in place, so without this step the control character test
    // would refuse every line of a CRLF file.
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string_view line = Trim(raw);
    auto fail = [&](const std::string& what) {
      SettingsResult failed;
      failed.error = FileError(fileName, "line " + std::to_string(lineNo) + ": " + what);
      return failed;
    };
    // Comes before the comment and section tests, so a control character in a comment or in
    // another section also fails the file.
    if (HasControl(line)) return fail("the line holds a control character");
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      // "[" fails the first test, "[]" the size test, and "[ ]" the last one, as its trimmed name
      // is empty.
      if (line.back() != ']' || line.size() < 3 || Trim(line.substr(1, line.size() - 2)).empty()) {
        return fail("expected a section line such as \"[Update]\", found " + Quoted(line));
      }
      section = std::string(Trim(line.substr(1, line.size() - 2)));
      if (SameNoCase(*section, kSection)) {
        if (sectionOn != 0) {
          return fail("the section [Update] is given twice (first on line " + std::to_string(sectionOn) +
                      ")");
        }
        sectionOn = lineNo;
      }
      continue;
    }
    // The first '=' splits the line, so "a=b=c" gives the key "a" and the value "b=c".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || Trim(line.substr(0, eq)).empty()) {
      return fail("expected \"key=value\", found " + Quoted(line));
    }
    const std::string_view name = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    if (!section) return fail("the setting " + Quoted(name) + " comes before any [section] line");
    // Lines of other sections must still have the "key=value" shape tested above, but their names
    // may be unknown or repeated.
    if (!SameNoCase(*section, kSection)) continue;

    const auto key =
        std::find_if(kKeys.begin(), kKeys.end(), [&](const Key& k) { return SameNoCase(k.name, name); });
    if (key == kKeys.end()) {
      return fail("unknown setting " + Quoted(name) +
                  " (known: DownloadHost, ExpectedPublisher, TrustedRoots, ZelkoraInstallerName, "
                  "MarvestaInstallerName)");
    }
    const size_t index = static_cast<size_t>(key - kKeys.begin());
    // Lines count from 1, so 0 is free to mean that the key has not been given.
    if (givenOn[index] != 0) {
      return fail(std::string(key->name) + " is given twice (first on line " +
                  std::to_string(givenOn[index]) + ")");
    }
    givenOn[index] = lineNo;
    // The value is already trimmed, so blanks that remain inside the quotes are kept. A lone quote
    // both starts and ends the value, hence the size test.
    if (value.starts_with('"') || value.ends_with('"')) {
      if (value.size() < 2 || !value.starts_with('"') || !value.ends_with('"')) {
        return fail("the value of " + std::string(key->name) + " has an unmatched double quote");
      }
      value = value.substr(1, value.size() - 2);
    }
    // Tested after the quotes are gone, so a value of two double quotes counts as empty too.
    if (value.empty() && !key->mayBeEmpty) return fail(std::string(key->name) + " must not be empty");
    if (!key->mayHaveBlanks && value.find_first_of(" \t") != std::string_view::npos) {
      return fail(std::string(key->name) + " must not contain blanks, found " + Quoted(value));
    }
    std::string kept(value);
    if (key->field == &Settings::DownloadHost) {
      // "host/" would ask for "//downloads/...".
      while (kept.ends_with('/')) kept.pop_back();
      if (kept.empty() || kept.ends_with(':'))
        return fail("DownloadHost names no host, found " + Quoted(value));
    } else if (key->field == &Settings::TrustedRoots) {
      std::optional<std::string> native = platform::FileNameFromUtf8(kept);
      if (!native) return fail("TrustedRoots names a file the system cannot open by that name");
      kept = std::move(*native);
    }
    read.*(key->field) = std::move(kept);
  }
  // Without it a file would take the built-in publisher, as if it were not there.
  if (givenOn[kPublisherKey] == 0) {
    result.error =
        FileError(fileName, "ExpectedPublisher is missing (the publisher an installer must be signed by)");
    return result;
  }
  // An empty name must stay empty, as it selects the system's CA bundle; with the folder in front
  // it would name the folder itself.
  if (!read.TrustedRoots.empty() && !platform::IsAbsolutePath(read.TrustedRoots)) {
    read.TrustedRoots = folder + read.TrustedRoots;
  }
  result.settings = std::move(read);
  return result;
}

SettingsResult LoadSettingsFile(const std::string& path) {
  platform::FileInfo info;
  // Both lookups must fail before the file counts as missing. One that exists but cannot be
  // examined goes on to the read below and ends in an error, not in built-in values.
  if (platform::Fs().InfoOf(path, true, info) < 0 && !platform::FileExists(path)) {
    SettingsResult none;
    none.noFile = true;
    return none;
  }
  SettingsResult failed;
  std::string text, why;
  if (!platform::ReadRegularFile(path, kMaxFileSize, text, why)) {
    // The reader explains a failure only as text, so the size case is recognised by its exact
    // wording, with the same limit as in the call above.
    const bool tooLarge = why == "larger than " + std::to_string(kMaxFileSize) + " bytes";
    failed.error = FileError(path, tooLarge ? "it is too large" : "it is not a readable file");
    return failed;
  }
  SettingsResult read = ParseSettings(text, path, FolderOf(path));
  // A pipe or a device named there would hold the signature check: refused now.
  const std::string& roots = read.settings.TrustedRoots;
  if (read.error.empty() && !roots.empty() && NamesNoRegularFile(roots)) {
    failed.error = FileError(path, "TrustedRoots names " + Quoted(roots) + ", which is not a regular file");
    return failed;
  }
  return read;
}

// Keeps the separator so that callers can append a name directly: "a/b.ini" gives "a/", and
// "b.ini" gives an empty string.
std::string FolderOf(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && !platform::IsPathSeparator(path[end - 1])) --end;
  return path.substr(0, end);
}

std::string SettingsFilePath() {
  return FolderOf(platform::ExecutablePath()) + std::string(kSettingsFileName);
}

SettingsResult LoadSettings() {
  return LoadSettingsFile(SettingsFilePath());
}

}  // namespace app
