#pragma once
// The program's settings: built-in values, overridden by the settings file
// beside the program, "Downloader_VELTRO.ini":
//
//   [Update]
//   DownloadHost=downloads.example.com
//   ExpectedPublisher=Example Software Ltd
//   TrustedRoots=roots.pem
//   ZelkoraInstallerName=ZELKORA Setup
//   MarvestaInstallerName=MARVESTA Setup
//
// Lines are "key=value" under a "[section]" line; blanks around keys, values
// and section names are ignored, a value may be put in double quotes, lines
// starting with ';' or '#' are comments. Section and key names are matched
// without regard to case. Other sections are left alone; there is one
// [Update], and inside it every line must be one of the five keys, each
// given at most once; ExpectedPublisher must be given.
//
// The file is UTF-8, with or without a byte order mark. A file without the
// mark that is not UTF-8 is read in the system's 8-bit code page where it
// has one (Windows: the ANSI code page, what its editors save); elsewhere it
// is malformed.
//
// Settings never widen trust: a file that cannot be used gives no settings
// to download with, and without a file the built-in publisher matches no
// signer.
#include <string>
#include <string_view>

namespace app {

struct Settings {
  // Host (and port) of the maker's download server, perhaps with its scheme;
  // the address paths follow it.
  std::string DownloadHost = "downloads.example.com";
  // The publisher whose signature a downloaded installer must carry; the
  // built-in empty name matches no signer.
  std::string ExpectedPublisher;
  // A PEM file of trusted root certificates; empty: the system's CA bundle.
  // A relative name is taken from the settings file's folder.
  std::string TrustedRoots;
  // What each product's installer must call itself (its signed program name
  // or the ProductName of its version information); empty: not bound.
  std::string ZelkoraInstallerName;
  std::string MarvestaInstallerName;

  bool operator==(const Settings&) const = default;
};

struct SettingsResult {
  Settings settings;
  // Empty when the settings were read or there was no file. Otherwise the
  // text of an Error box that names the file and the line: nothing may be
  // downloaded or checked with these settings (`settings` holds the built-in
  // values only so that it is never half read).
  std::string error;
  // There is no settings file: `settings` holds the built-in values, whose
  // publisher matches no signer.
  bool noFile = false;
};

// The name of the settings file.
inline constexpr std::string_view kSettingsFileName = "Downloader_VELTRO.ini";

// Reads settings from the bytes of a settings file. `fileName` names it in
// messages; `folder` (ending in its separator, may be empty) is put in front
// of a relative TrustedRoots. On success returns the file's values over the
// built-in ones, names in UTF-8, TrustedRoots as the system's file calls
// take it, DownloadHost without a trailing '/'. On failure returns the
// built-in values and the message.
SettingsResult ParseSettings(std::string_view text, const std::string& fileName, const std::string& folder);

// Reads the settings file at `path`. A missing file gives the built-in values,
// no message and `noFile`; a file that cannot be read or is malformed gives
// the built-in values and the message.
SettingsResult LoadSettingsFile(const std::string& path);

// The folder part of `path`, ending in its separator; empty when it has none.
std::string FolderOf(const std::string& path);

// The settings file beside the program's own executable.
std::string SettingsFilePath();

// LoadSettingsFile(SettingsFilePath()).
SettingsResult LoadSettings();

}  // namespace app
