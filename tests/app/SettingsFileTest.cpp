/*
 * Checks how the text of a settings file becomes either a complete set of settings or one exact
 * error message. The first tests hand text straight to ParseSettings, with a made-up path for the
 * messages and a folder for relative names, so they need no file on disk. The later ones write
 * real files in a temporary folder and go through LoadSettingsFile, which adds the checks of the
 * file itself. Throughout, a result with an error must hold the default settings, and noFile is
 * set just for a file that does not exist. The last test ties the path of the settings file to the
 * folder of the running program.
 */
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "app/SettingsFile.h"
#include "platform/Process.h"
#include "tests/support/TestSupport.h"

using app::Settings;

namespace app {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Settings; moved to the unnamed namespace below, it would no longer be picked up for failure
// messages.
void PrintTo(const Settings& s, std::ostream* os) {
  *os << "{" << s.DownloadHost << " | " << s.ExpectedPublisher << " | " << s.TrustedRoots << "}";
}
}  // namespace app

namespace {

// ParseSettings only quotes this path in its errors and puts kFolder in front of a relative
// TrustedRoots. Nothing has to exist there.
const std::string kFile = "/opt/veltro/Downloader_VELTRO.ini";
const std::string kFolder = "/opt/veltro/";
// Together with kTail this frames each error expected from ParseSettings, so the tables below list
// just the part that differs. The tests that load real files build their own head from the
// temporary path and share kTail.
const std::string kHead = "ERROR Settings file " + kFile + ": ";
const std::string kTail = ". Nothing is downloaded until it is corrected.";

// Leaves both installer names empty, which is what the parser must return when the file does not
// set them.
Settings With(std::string host, std::string publisher, std::string roots) {
  return Settings{std::move(host), std::move(publisher), std::move(roots), "", ""};
}

}  // namespace

TEST(Settings, WellFormedFilesOverrideTheBuiltInValues) {
  const Settings defaults;
  struct Case {
    std::string name;
    std::string text;
    Settings expected;
  };
  // Where a case sets no DownloadHost, the expected downloads.example.com is the built-in value
  // showing through. ExpectedPublisher is set in each case because a file without it is refused.
  // Blanks around names and values are dropped unless the value is in double quotes, and a
  // DownloadHost under [Other] must not reach the result.
  for (const Case& c : {
           Case{"all three keys",
                "[Update]\nDownloadHost=127.0.0.1:8080\nExpectedPublisher=Demo Software Ltd\n"
                "TrustedRoots=/etc/veltro/roots.pem\n",
                With("127.0.0.1:8080", "Demo Software Ltd", "/etc/veltro/roots.pem")},
           Case{"Windows line ends, byte order mark, blanks around everything",
                "\xEF\xBB\xBF[ Update ]\r\n  DownloadHost =  dl.demo.test  \r\n\tExpectedPublisher\t= Demo "
                "Ltd\r\n",
                With("dl.demo.test", "Demo Ltd", "")},
           Case{"names in any case", "[UPDATE]\ndownloadhost=a.test\nEXPECTEDPUBLISHER=B\n",
                With("a.test", "B", "")},
           Case{"one key; the others keep their built-in values", "[Update]\nExpectedPublisher=Demo Ltd",
                With("downloads.example.com", "Demo Ltd", "")},
           Case{"quotes keep blanks", "[Update]\nExpectedPublisher=\" Demo Ltd \"\n",
                With("downloads.example.com", " Demo Ltd ", "")},
           Case{"a relative trust store is beside the settings file",
                "[Update]\nTrustedRoots=certs/roots.pem\nExpectedPublisher=P\n",
                With("downloads.example.com", "P", kFolder + "certs/roots.pem")},
           Case{"an empty trust store is the system's", "[Update]\nTrustedRoots=\nExpectedPublisher=P\n",
                With("downloads.example.com", "P", "")},
           Case{"'=' inside a value", "[Update]\nExpectedPublisher=A=B\n",
                With("downloads.example.com", "A=B", "")},
           Case{"the installers' names",
                "[Update]\nExpectedPublisher=P\nzelkorainstallername=ZELKORA Setup\n"
                "MarvestaInstallerName=\"MARVESTA \"\n",
                Settings{"downloads.example.com", "P", "", "ZELKORA Setup", "MARVESTA "}},
           Case{"other sections are left alone, given twice too",
                "[Other]\nAnything=goes\nDownloadHost=ignored.test\n[Update]\nDownloadHost=used.test\n"
                "ExpectedPublisher=P\n[More]\nX=1\n[Other]\nX=2\n",
                With("used.test", "P", "")},
           // "host/" would ask for "//downloads/...".
           Case{"a trailing slash of the host is dropped",
                "[Update]\nDownloadHost=https://dl.demo.test:8443/\nExpectedPublisher=P\n",
                With("https://dl.demo.test:8443", "P", "")},
           Case{"trailing slashes of the host are dropped",
                "[Update]\nDownloadHost=dl.demo.test//\nExpectedPublisher=P\n",
                With("dl.demo.test", "P", "")},
       }) {
    SCOPED_TRACE(c.name);
    const app::SettingsResult r = app::ParseSettings(c.text, kFile, kFolder);
    // Compared with the empty string rather than tested for emptiness, so a failure prints the
    // message the parser gave.
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.settings, c.expected);
  }
}

// A file that cannot be used gives no settings to download with, never the
// built-in ones in its place.
TEST(Settings, MalformedFilesNameTheLineAndGiveNoSettings) {
  struct Case {
    std::string text;
    std::string what;  // the error between head and tail
  };
  for (const Case& c : {
           Case{"[Update]\nDownloadHost=a.test\nnonsense\n",
                "line 3: expected \"key=value\", found \"nonsense\""},
           Case{"DownloadHost=a.test\n[Update]\n",
                "line 1: the setting \"DownloadHost\" comes before any [section] line"},
           Case{"[Update]\r\nDownloadHst=a.test\r\n",
                "line 2: unknown setting \"DownloadHst\" (known: DownloadHost, ExpectedPublisher, "
                "TrustedRoots, ZelkoraInstallerName, MarvestaInstallerName)"},
           Case{"[Update]\nDownloadHost=a.test\n\nDownloadHost=b.test\n",
                "line 4: DownloadHost is given twice (first on line 2)"},
           Case{"[Update\nDownloadHost=a.test\n",
                "line 1: expected a section line such as \"[Update]\", found \"[Update\""},
           Case{"[ ]\n", "line 1: expected a section line such as \"[Update]\", found \"[ ]\""},
           Case{"[Update]\n=value\n", "line 2: expected \"key=value\", found \"=value\""},
           Case{"[Update]\nDownloadHost=\n", "line 2: DownloadHost must not be empty"},
           Case{"[Update]\nExpectedPublisher=P\nZelkoraInstallerName=\n",
                "line 3: ZelkoraInstallerName must not be empty"},
           Case{"[Update]\nExpectedPublisher=\"\"\n", "line 2: ExpectedPublisher must not be empty"},
           Case{"[Update]\nDownloadHost=a test\n",
                "line 2: DownloadHost must not contain blanks, found \"a test\""},
           Case{"[Update]\nExpectedPublisher=\"Demo\n",
                "line 2: the value of ExpectedPublisher has an unmatched double quote"},
           Case{"[Update]\nExpectedPublisher=De\x01mo\n", "line 2: the line holds a control character"},
           Case{std::string("[Update]\nExpectedPublisher=De\0mo\n", 31),
                "line 2: the line holds a control character"},
           Case{"[Other]\nnot a setting\n", "line 2: expected \"key=value\", found \"not a setting\""},
           Case{"[Update]\nExpectedPublisher=P\nTrustedRoot=roots.pem\n",
                "line 3: unknown setting \"TrustedRoot\" (known: DownloadHost, ExpectedPublisher, "
                "TrustedRoots, ZelkoraInstallerName, MarvestaInstallerName)"},
           Case{"[Update]\nExpectedPublisher=P\n[Other]\n[ update ]\nDownloadHost=b.test\n",
                "line 4: the section [Update] is given twice (first on line 1)"},
           Case{"[Update]\nExpectedPublisher=P\nDownloadHost=/\n",
                "line 3: DownloadHost names no host, found \"/\""},
           Case{"[Update]\nExpectedPublisher=P\nDownloadHost=https://\n",
                "line 3: DownloadHost names no host, found \"https://\""},
           // Without the publisher a file would accept what the built-in values accept.
           Case{"", "ExpectedPublisher is missing (the publisher an installer must be signed by)"},
           Case{"; comment\n# another\n\n   \n",
                "ExpectedPublisher is missing (the publisher an installer must be signed by)"},
           Case{"[Update]\nDownloadHost=a.test\nTrustedRoots=roots.pem\n",
                "ExpectedPublisher is missing (the publisher an installer must be signed by)"},
           Case{"[Other]\nExpectedPublisher=P\n",
                "ExpectedPublisher is missing (the publisher an installer must be signed by)"},
       }) {
    SCOPED_TRACE(c.text);
    const app::SettingsResult r = app::ParseSettings(c.text, kFile, kFolder);
    EXPECT_EQ(r.error, kHead + c.what + kTail);
    // Keys read before the bad line must not leak out: in the first case DownloadHost=a.test is
    // well formed, yet the result holds the defaults.
    EXPECT_EQ(r.settings, Settings());
    // Tells a bad file from an absent one, for which LoadSettingsFile gives the built-in values
    // without an error.
    EXPECT_FALSE(r.noFile);
  }
}

// UTF-8 with or without its mark on every system; what else a system's own
// editors save (on Windows the ANSI code page) is read there and refused
// elsewhere, naming the line.
TEST(Settings, NamesAreReadAsWritten) {
  // The literal is split because a hex escape takes as many hex digits as follow, and the "c" of
  // "cme" is one: unsplit, it would be read as part of the escape.
  const std::string acme =
      "\xC3\x84"
      "cme Tools GmbH";  // "Äcme" in UTF-8
  const std::string latin1 =
      "\xC4"
      "cme Tools GmbH";  // in Windows-1252 and Latin-1
#if defined(_WIN32)
  // The bytes of latin1 mean the expected name only in code page 1252, so the cases that rely on
  // it run only where that is the active one.
  const bool ansiIs1252 = ::GetACP() == 1252;
#endif
  struct Case {
    std::string name, text;
    std::string publisher;  // expected, or empty when `error` is
    std::string error;
  };
  // These hold on every system. The mark settles the encoding, so the marked file with a lone C4
  // byte is refused even on Windows: C4 opens a two-byte sequence and "c" cannot continue it.
  std::vector<Case> cases = {
      {"UTF-8", "[Update]\nExpectedPublisher=" + acme + "\n", acme, ""},
      {"UTF-8 with its mark", "\xEF\xBB\xBF[Update]\r\nExpectedPublisher=" + acme + "\r\n", acme, ""},
      {"marked UTF-8 that is not", "\xEF\xBB\xBF[Update]\nExpectedPublisher=" + latin1 + "\n", "",
       "line 2: the line is not UTF-8 text (save the file as UTF-8)"},
  };
#if defined(_WIN32)
  if (ansiIs1252) {
    // The publisher comes back as UTF-8 although the file held the single byte C4, so later
    // comparisons see one encoding whatever the file used.
    cases.push_back({"the ANSI code page", "[Update]\r\nExpectedPublisher=" + latin1 + "\r\n", acme, ""});
  } else {
    // A printed note instead of GTEST_SKIP, which would leave the test and drop the UTF-8 cases as
    // well.
    std::cout << "[  SKIPPED ] the ANSI case: the code page is " << ::GetACP() << ", not 1252\n";
  }
#else
  cases.push_back({"Latin-1", "[Update]\n\nExpectedPublisher=" + latin1 + "\n", "",
                   "line 3: the line is not UTF-8 text (save the file as UTF-8)"});
  // The broken byte stands in a comment line, which shows that the encoding is checked on ignored
  // lines too.
  cases.push_back({"a UTF-8 sequence cut short", "[Update]\n; \xC3\nExpectedPublisher=P\n", "",
                   "line 2: the line is not UTF-8 text (save the file as UTF-8)"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const app::SettingsResult r = app::ParseSettings(c.text, kFile, kFolder);
    EXPECT_EQ(r.error, c.error.empty() ? "" : kHead + c.error + kTail);
    // For the refused cases c.publisher is empty, which is also the built-in publisher.
    EXPECT_EQ(r.settings.ExpectedPublisher, c.publisher);
  }
#if defined(_WIN32)
  // TrustedRoots goes to the file calls of the ANSI code page: a name it
  // cannot hold is refused, not mangled into another name.
  if (ansiIs1252) {
    // The opposite direction to the publisher: the UTF-8 pair C3 84 in the file must come out as
    // the single byte C4.
    app::SettingsResult r = app::ParseSettings(
        "[Update]\nExpectedPublisher=P\nTrustedRoots=C:\\" + acme + ".pem\n", kFile, kFolder);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.settings.TrustedRoots,
              "C:\\\xC4"
              "cme Tools GmbH.pem");
    // D0 B6 is a Cyrillic letter in UTF-8, and code page 1252 has no place for it.
    r = app::ParseSettings("[Update]\nExpectedPublisher=P\nTrustedRoots=C:\\\xD0\xB6.pem\n", kFile, kFolder);
    EXPECT_EQ(r.error,
              kHead + "line 3: TrustedRoots names a file the system cannot open by that name" + kTail);
  }
#endif
}

TEST(Settings, LoadingAFile) {
  testsupport::TempDir dir("upd-settings");
  const std::string path = dir.str() + "/Downloader_VELTRO.ini";

  // No file: the built-in values, whose publisher matches no signer.
  app::SettingsResult r = app::LoadSettingsFile(path);
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(r.noFile);
  EXPECT_EQ(r.settings, Settings());
  EXPECT_EQ(r.settings.ExpectedPublisher, "");

  dir.Write("Downloader_VELTRO.ini",
            "[Update]\nDownloadHost=h.test\nTrustedRoots=roots.pem\nExpectedPublisher=P\n");
  r = app::LoadSettingsFile(path);
  EXPECT_EQ(r.error, "");
  EXPECT_FALSE(r.noFile);
  // The relative name is resolved against the folder of the settings file, not the current
  // directory. No roots.pem was written there, and loading still succeeds.
  EXPECT_EQ(r.settings, With("h.test", "P", dir.str() + "/roots.pem"));

  dir.Write("Downloader_VELTRO.ini", "[Update]\nDownloadHost\n");
  r = app::LoadSettingsFile(path);
  EXPECT_EQ(r.error, "ERROR Settings file " + path +
                         ": line 2: expected \"key=value\", found \"DownloadHost\"" + kTail);
  EXPECT_EQ(r.settings, Settings());

  const std::string folder = dir.str() + "/folder.ini";
  std::filesystem::create_directory(folder);
  r = app::LoadSettingsFile(folder);
  EXPECT_EQ(r.error, "ERROR Settings file " + folder + ": it is not a readable file" + kTail);
  EXPECT_EQ(r.settings, Settings());
  // Something does exist at that path, so it must not count as "no file", which would bring in the
  // built-in values without an error.
  EXPECT_FALSE(r.noFile);

  // 2 << 20 is 2097152 bytes, a single long comment line. Read as text it would fail for the
  // missing publisher, so the message expected below can come only from the size check.
  dir.Write("big.ini", std::string(2 << 20, ';'));
  r = app::LoadSettingsFile(dir.str() + "/big.ini");
  EXPECT_EQ(r.error, "ERROR Settings file " + dir.str() + "/big.ini: it is too large" + kTail);
}

// A pipe or a device, as the settings file or as the trusted roots it names,
// is refused when the settings are read: reading it would hold the program.
TEST(Settings, OnlyRegularFilesAreRead) {
  testsupport::TempDir dir("upd-settings");
  const std::string path = dir.str() + "/Downloader_VELTRO.ini";
#if defined(_WIN32)
  testsupport::PipeServer pipe;
  ASSERT_TRUE(pipe.Made());
  const std::string notAFile = pipe.Path();
#else
  const std::string notAFile = dir.str() + "/roots.fifo";
  // Opening a FIFO for reading waits until a writer opens it, and this test has none. A load that
  // opened it before checking its type would hang here instead of failing.
  ASSERT_EQ(testsupport::Run("mkfifo '" + notAFile + "'"), 0);
#endif
  dir.Write("Downloader_VELTRO.ini",
            "[Update]\nDownloadHost=h.test\nExpectedPublisher=P\nTrustedRoots=" + notAFile + "\n");
  app::SettingsResult r = app::LoadSettingsFile(path);
  EXPECT_EQ(r.error, "ERROR Settings file " + path + ": TrustedRoots names \"" + notAFile +
                         "\", which is not a regular file" + kTail);
  EXPECT_EQ(r.settings, Settings());

  // A folder is refused in the same words as a pipe: the rule is "regular file", not a list of bad
  // kinds.
  dir.Write("Downloader_VELTRO.ini", "[Update]\nExpectedPublisher=P\nTrustedRoots=" + dir.str() + "\n");
  EXPECT_EQ(app::LoadSettingsFile(path).error, "ERROR Settings file " + path + ": TrustedRoots names \"" +
                                                   dir.str() + "\", which is not a regular file" + kTail);

  dir.Write("Downloader_VELTRO.ini",
            "[Update]\nExpectedPublisher=P\nTrustedRoots=" + dir.str() + "/missing.pem\n");
  // Only something that exists and is of the wrong kind is an error at this stage.
  EXPECT_EQ(app::LoadSettingsFile(path).error, "") << "a missing file is the signature check's to report";

#if !defined(_WIN32)
  // The same FIFO, now as the settings file itself, gets the message that a folder gets in the
  // test above.
  r = app::LoadSettingsFile(notAFile);
  EXPECT_EQ(r.error, "ERROR Settings file " + notAFile + ": it is not a readable file" + kTail);
#endif
}

TEST(Settings, TheFileIsBesideTheProgram) {
  const std::filesystem::path exe = platform::ExecutablePath();
  // Compared as paths, not strings, so a different separator on Windows does not count as a
  // difference.
  EXPECT_EQ(std::filesystem::path(app::SettingsFilePath()), exe.parent_path() / "Downloader_VELTRO.ini");
}
