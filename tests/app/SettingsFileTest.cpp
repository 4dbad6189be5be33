#include <gtest/gtest.h>

#include "app/SettingsFile.h"
#include "platform/Process.h"
#include "tests/support/TestSupport.h"

using app::Settings;

namespace app {
void PrintTo(const Settings& s, std::ostream* os) {
  *os << "{" << s.DownloadHost << " | " << s.ExpectedPublisher << " | " << s.TrustedRoots << "}";
}
}  // namespace app

namespace {

const std::string kFile = "/opt/veltro/Downloader_VELTRO.ini";
const std::string kFolder = "/opt/veltro/";

Settings With(std::string host, std::string publisher, std::string roots) {
  return Settings{std::move(host), std::move(publisher), std::move(roots)};
}

}  // namespace

TEST(Settings, WellFormedFilesOverrideTheBuiltInValues) {
  const Settings defaults;
  struct Case {
    std::string name;
    std::string text;
    Settings expected;
  };
  for (const Case& c : {
           Case{"empty file", "", defaults},
           Case{"comments and blank lines only", "; comment\n# another\n\n   \n", defaults},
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
                "[Update]\nTrustedRoots=certs/roots.pem\n",
                With("downloads.example.com", "Example Software Ltd", kFolder + "certs/roots.pem")},
           Case{"an empty trust store is the system's", "[Update]\nTrustedRoots=\n", defaults},
           Case{"'=' inside a value", "[Update]\nExpectedPublisher=A=B\n",
                With("downloads.example.com", "A=B", "")},
           Case{"other sections are left alone",
                "[Other]\nAnything=goes\nDownloadHost=ignored.test\n[Update]\nDownloadHost=used.test\n[More]"
                "\nX=1\n",
                With("used.test", "Example Software Ltd", "")},
       }) {
    SCOPED_TRACE(c.name);
    const app::SettingsResult r = app::ParseSettings(c.text, kFile, kFolder);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.settings, c.expected);
  }
}

TEST(Settings, MalformedFilesNameTheLineAndKeepTheBuiltInValues) {
  const std::string head = "ERROR Settings file " + kFile + ": ";
  const std::string tail = ". The built-in settings are used.";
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
                "TrustedRoots)"},
           Case{"[Update]\nDownloadHost=a.test\n\nDownloadHost=b.test\n",
                "line 4: DownloadHost is given twice (first on line 2)"},
           Case{"[Update\nDownloadHost=a.test\n",
                "line 1: expected a section line such as \"[Update]\", found \"[Update\""},
           Case{"[ ]\n", "line 1: expected a section line such as \"[Update]\", found \"[ ]\""},
           Case{"[Update]\n=value\n", "line 2: expected \"key=value\", found \"=value\""},
           Case{"[Update]\nDownloadHost=\n", "line 2: DownloadHost must not be empty"},
           Case{"[Update]\nExpectedPublisher=\"\"\n", "line 2: ExpectedPublisher must not be empty"},
           Case{"[Update]\nDownloadHost=a test\n",
                "line 2: DownloadHost must not contain blanks, found \"a test\""},
           Case{"[Update]\nExpectedPublisher=\"Demo\n",
                "line 2: the value of ExpectedPublisher has an unmatched double quote"},
           Case{"[Update]\nExpectedPublisher=De\x01mo\n", "line 2: the line holds a control character"},
           Case{std::string("[Update]\nExpectedPublisher=De\0mo\n", 31),
                "line 2: the line holds a control character"},
           Case{"[Other]\nnot a setting\n", "line 2: expected \"key=value\", found \"not a setting\""},
       }) {
    SCOPED_TRACE(c.text);
    const app::SettingsResult r = app::ParseSettings(c.text, kFile, kFolder);
    EXPECT_EQ(r.error, head + c.what + tail);
    EXPECT_EQ(r.settings, Settings());
  }
}

TEST(Settings, LoadingAFile) {
  testsupport::TempDir dir("upd-settings");
  const std::string path = dir.str() + "/Downloader_VELTRO.ini";

  app::SettingsResult r = app::LoadSettingsFile(path);  // no file: built-in values, no message
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.settings, Settings());

  dir.Write("Downloader_VELTRO.ini", "[Update]\nDownloadHost=h.test\nTrustedRoots=roots.pem\n");
  r = app::LoadSettingsFile(path);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.settings, With("h.test", "Example Software Ltd", dir.str() + "/roots.pem"));

  dir.Write("Downloader_VELTRO.ini", "[Update]\nDownloadHost\n");
  r = app::LoadSettingsFile(path);
  EXPECT_EQ(r.error,
            "ERROR Settings file " + path +
                ": line 2: expected \"key=value\", found \"DownloadHost\". The built-in settings are used.");
  EXPECT_EQ(r.settings, Settings());

  const std::string folder = dir.str() + "/folder.ini";
  std::filesystem::create_directory(folder);
  r = app::LoadSettingsFile(folder);
  EXPECT_EQ(r.error,
            "ERROR Settings file " + folder + ": it is not a readable file. The built-in settings are used.");
  EXPECT_EQ(r.settings, Settings());

  dir.Write("big.ini", std::string(2 << 20, ';'));
  r = app::LoadSettingsFile(dir.str() + "/big.ini");
  EXPECT_EQ(r.error, "ERROR Settings file " + dir.str() +
                         "/big.ini: it is too large. The built-in settings are used.");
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
  ASSERT_EQ(testsupport::Run("mkfifo '" + notAFile + "'"), 0);
#endif
  dir.Write("Downloader_VELTRO.ini", "[Update]\nDownloadHost=h.test\nTrustedRoots=" + notAFile + "\n");
  app::SettingsResult r = app::LoadSettingsFile(path);
  EXPECT_EQ(r.error, "ERROR Settings file " + path + ": TrustedRoots names \"" + notAFile +
                         "\", which is not a regular file. The built-in settings are used.");
  EXPECT_EQ(r.settings, Settings());

  dir.Write("Downloader_VELTRO.ini", "[Update]\nTrustedRoots=" + dir.str() + "\n");
  EXPECT_EQ(app::LoadSettingsFile(path).error,
            "ERROR Settings file " + path + ": TrustedRoots names \"" + dir.str() +
                "\", which is not a regular file. The built-in settings are used.");

  dir.Write("Downloader_VELTRO.ini", "[Update]\nTrustedRoots=" + dir.str() + "/missing.pem\n");
  EXPECT_EQ(app::LoadSettingsFile(path).error, "") << "a missing file is the signature check's to report";

#if !defined(_WIN32)
  r = app::LoadSettingsFile(notAFile);
  EXPECT_EQ(r.error, "ERROR Settings file " + notAFile +
                         ": it is not a readable file. The built-in settings are used.");
#endif
}

TEST(Settings, TheFileIsBesideTheProgram) {
  const std::filesystem::path exe = platform::ExecutablePath();
  EXPECT_EQ(std::filesystem::path(app::SettingsFilePath()), exe.parent_path() / "Downloader_VELTRO.ini");
}
