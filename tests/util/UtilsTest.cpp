/*
 * Checks the file, launch and message helpers of util, mostly by their effects on temporary
 * folders and by the exact text of the boxes they show. FakeBoxes supplies the answers and records
 * each box, while FileFaults makes chosen file operations fail under one folder. Launch tests use
 * small scripts that record their arguments in a file, which the test then waits for, because a
 * start does not wait for the program. The last tests cover plain text functions: system messages,
 * their trimming and the splitting of command lines.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "platform/ErrorCodes.h"
#include "platform/Files.h"
#include "platform/Shell.h"
#include "tests/support/FileFaults.h"
#include "tests/support/TestSupport.h"
#include "util/Utils.h"

using testsupport::FakeBoxes;
using testsupport::FileFaults;
using testsupport::ReadFile;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// The whole text expected in a write probe, 34 + 37 = 71 bytes with the line ends; its length is
// compared with the bytes written.
const std::string kProbeText = "This file can be deleted safely.\r\nCreated to test your access rights.\r\n";

// Makes an executable script in `dir`.
std::string Script(const TempDir& dir, const std::string& name, const std::string& body) {
  std::string p = dir.Write(name, "#!/bin/sh\n" + body);
  // Without the execute permission the script could not be started as a program.
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

}  // namespace

TEST(DeleteFileConfirmed, MissingNameOrFolderCountsAsDeletedWithoutAsking) {
  TempDir dir;
  FakeBoxes boxes;
  fs::create_directory(dir.path() / "folder.exe");
  for (bool confirm : {false, true}) {
    // The third argument asks for an error box on failure, so the empty record below also shows
    // that neither case was taken for a failure.
    EXPECT_TRUE(util::DeleteFileConfirmed(dir.str() + "/missing.exe", confirm, true));
    EXPECT_TRUE(util::DeleteFileConfirmed(dir.str() + "/folder.exe", confirm, true));
  }
  EXPECT_TRUE(boxes.shown.empty());
  // A folder bearing the name is reported as deleted, yet it must still be there.
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder.exe"));
}

TEST(DeleteFileConfirmed, OnlyTwoYesAnswersDelete) {
  struct Case {
    std::vector<bool> answers;
    size_t boxes;
    bool deleted;
  };
  // A No to the first question ends it after one box; a No to the second comes after two and still
  // keeps the file.
  for (const Case& c :
       {Case{{false}, 1, false}, Case{{true, false}, 2, false}, Case{{true, true}, 2, true}}) {
    TempDir dir("upd-del");
    const std::string file = dir.Write("setup.exe", "x");
    // A new recorder each round, made before the call, which is not given it as an argument.
    FakeBoxes boxes;
    boxes.answers = c.answers;
    EXPECT_EQ(util::DeleteFileConfirmed(file, true, true), c.deleted);
    EXPECT_EQ(fs::exists(file), !c.deleted);
    // Stops the test on a wrong count, since the lines below index into the record.
    ASSERT_EQ(boxes.shown.size(), c.boxes);
    const std::string upper = util::UpperCaseAscii(file);
    EXPECT_EQ(boxes.shown[0].kind, "Confirm");
    EXPECT_EQ(boxes.shown[0].text, "DELETE File " + upper + " ?");
    if (c.boxes > 1) {
      EXPECT_EQ(boxes.shown[1].text, "Are you sure to DELETE " + upper + " ?");
    }
  }
}

TEST(DeleteFileConfirmed, WithoutConfirmDeletesSilently) {
  TempDir dir;
  const std::string file = dir.Write("a.exe", "x");
  FakeBoxes boxes;
  EXPECT_TRUE(util::DeleteFileConfirmed(file, false, true));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(boxes.shown.empty());
}

// Calls the same failing delete twice, first with error boxes off and then on, and expects the
// false result both times but a box only for the second.
TEST(DeleteFileConfirmed, FailedDeleteIsReportedInAsciiUpperCaseOnlyWhenAsked) {
  // A name with a letter outside ASCII (UTF-8 e-acute) that must keep its bytes.
  TempDir dir("upd-ro");
  // Made through the layer, which names files in the system's code page.
  const std::string file = dir.str() + "/s\xC3\xA9tup-b.exe";
  platform::TextFileWriter old;
  ASSERT_TRUE(old.CreateNew(file) && old.WriteLine("old installer") && old.Close());
  FileFaults readOnly(dir.str());
  // The failure is injected, so the test does not depend on the rights of the user who runs it.
  readOnly.removeError = platform::kErrorWriteProtected;
  FakeBoxes boxes;
  EXPECT_FALSE(util::DeleteFileConfirmed(file, false, false));
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_FALSE(util::DeleteFileConfirmed(file, false, true));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].kind, "Error");
  // Only the folder part is upper-cased here; the name is spelled out below, with the two bytes C3
  // A9 unchanged between S and T.
  std::string dirUpper = dir.str();
  for (char& ch : dirUpper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(boxes.shown[0].text, "ERROR Delete File !\r\n" + dirUpper + "/S\xC3\xA9TUP-B.EXE");
  EXPECT_TRUE(platform::FileExists(file));
}

#if !defined(_WIN32)  // symbolic links: Linux only
TEST(DeleteFileConfirmed, ALinkIsPresentAndGoesButNeverItsTarget) {
  TempDir dir, elsewhere("upd-elsewhere");
  const std::string kept = elsewhere.Write("kept.exe", "not ours");
  struct Case {
    std::string target;  // where the link points
    bool confirm;
  };
  // The three cases are a link to nothing, a link to a real file, and the same link with both
  // questions asked.
  for (const Case& c : {Case{elsewhere.str() + "/nowhere.exe", false}, Case{kept, false}, Case{kept, true}}) {
    const fs::path link = dir.path() / "ZELKWIN7.EXE";
    // Creating the link again works only because the round before removed it; an existing one
    // would make this throw.
    fs::create_symlink(c.target, link);
    FakeBoxes boxes;
    boxes.answers = {true, true};
    EXPECT_TRUE(util::DeleteFileConfirmed(link.string(), c.confirm, true)) << c.target;
    // is_symlink() looks at the link itself. exists() would follow it and report a link to nothing
    // as gone even if it were still there.
    EXPECT_FALSE(fs::is_symlink(link)) << c.target;
    EXPECT_EQ(boxes.shown.size(), c.confirm ? 2u : 0u) << "a link is asked about like a file";
  }
  EXPECT_EQ(ReadFile(kept), "not ours");
  EXPECT_FALSE(fs::exists(elsewhere.path() / "nowhere.exe"));
}

#endif

TEST(UpperCaseAscii, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(util::UpperCaseAscii("d:\\data\\setup.exe"), "D:\\DATA\\SETUP.EXE");
  EXPECT_EQ(util::UpperCaseAscii("\xe9t\xe9"), "\xe9T\xe9");  // Latin-1 e-acute keeps its case
  // The brace after z, the backquote before a, the at sign before A and the bracket after Z catch
  // a range check that is off by one.
  EXPECT_EQ(util::UpperCaseAscii("az{}@[`"), "AZ{}@[`");
}

TEST(ExecuteFile, RefusedConfirmationStartsNothing) {
  TempDir dir;
  // The script would create this file, so its absence shows that the program was not run.
  const std::string marker = dir.str() + "/ran";
  const std::string prog = Script(dir, "Prog.sh", "touch '" + marker + "'\n");
  FakeBoxes boxes;
  boxes.answers = {false};
  EXPECT_FALSE(util::ExecuteFile(prog, "", "", 0, true));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "OPEN File " + prog + " ?");  // case unchanged
  EXPECT_FALSE(fs::exists(marker));
}

#if defined(_WIN32)
TEST(ExecuteFile, StartsProgramWithLongParametersWhole) {
  TempDir dir;
  const std::string out = dir.str() + "\\args";
  // A batch file: the shell runs it with the command processor.
  const std::string tmp = "\"" + out + ".tmp\"";
  // The arguments and the current folder are collected in a .tmp file that is moved into place
  // last, so `out` is complete once it exists. %~1 drops the quotes around an argument.
  const std::string prog = dir.Write("prog.cmd", "@echo off\r\necho %~1> " + tmp + "\r\necho %~2>> " + tmp +
                                                     "\r\necho %~3>> " + tmp + "\r\ncd >> " + tmp +
                                                     "\r\nmove /y " + tmp + " \"" + out + "\" > nul\r\n");
  const std::string longArg(200, 'p');
  FakeBoxes boxes;
  boxes.answers = {true};
  EXPECT_TRUE(util::ExecuteFile(prog, "one \"two words\" " + longArg, dir.str(), 0, true));
  // ExecuteFile() can return before the batch file has finished, so the result is waited for.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::exists(out); }));
  EXPECT_EQ(ReadFile(out), "one\r\ntwo words\r\n" + longArg + "\r\n" + dir.str() + "\r\n");
  EXPECT_EQ(boxes.shown.size(), 1u);  // only the question
}
#else
TEST(ExecuteFile, StartsProgramWithLongParametersWhole) {
  TempDir dir;
  const std::string out = dir.str() + "/args";
  // Writes each argument on its own line, then the working folder, and renames the file last so
  // that the wait below cannot see half of it.
  const std::string prog = Script(dir, "prog.sh",
                                  "for a in \"$@\"; do echo \"$a\"; done > '" + out + ".tmp'; pwd >> '" +
                                      out + ".tmp'; mv '" + out + ".tmp' '" + out + "'\n");
  const std::string longArg(200, 'p');
  FakeBoxes boxes;
  boxes.answers = {true};
  // The parameters must arrive as three arguments: "one", "two words" without its quotes, and 200
  // letters in one piece.
  EXPECT_TRUE(util::ExecuteFile(prog, "one \"two words\" " + longArg, dir.str(), 0, true));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::exists(out); }));
  // The folder is expected with links resolved, since the temporary path may go through one.
  EXPECT_EQ(ReadFile(out), "one\ntwo words\n" + longArg + "\n" + fs::canonical(dir.path()).string() + "\n");
  EXPECT_EQ(boxes.shown.size(), 1u);  // only the question
}

#endif

TEST(ExecuteFile, MissingFileReportsShellCodeAndSystemText) {
  TempDir dir;
  FakeBoxes boxes;
  // The long name checks that the box shows the path uncut.
  const std::string missing = dir.str() + "/" + std::string(120, 'm') + ".exe";
  EXPECT_FALSE(util::ExecuteFile(missing, "", "", 0, false));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].kind, "Error");
  EXPECT_EQ(boxes.shown[0].text, "ERROR Execute Program !\r\nProgram: " + missing +
                                     "\r\nError 2: " + util::SystemErrorText(platform::kErrorFileNotFound));
}

#if !defined(_WIN32)  // the openers of a Linux desktop and Wine
// The programs that open files, as stand-ins on a search path of the test's
// own (nothing else is on it): each records its arguments, one per line.
class Openers : public ::testing::Test {
 protected:
  void SetUp() override {
    oldPath_ = std::getenv("PATH");
    // With only this folder on the search path, an installed xdg-open or wine cannot be found, and
    // a test decides which openers exist by calling Install().
    platform::SetEnv("PATH", bin_.str());
  }
  void TearDown() override { platform::SetEnv("PATH", oldPath_); }
  // `body` runs after the arguments were recorded.
  void Install(const std::string& name, const std::string& body = "") {
    const std::string log = bin_.str() + "/" + name + ".log";
    // mv is called by its full path because the search path does not lead to it. The rename makes
    // the log appear complete, and it happens before `body`, so an opener that blocks has already
    // left its record.
    Script(bin_, name,
           "printf '%s\\n' \"$@\" > '" + log + ".tmp'; /bin/mv '" + log + ".tmp' '" + log + "'\n" + body);
  }
  std::string Log(const std::string& name) {
    const fs::path log = bin_.path() / (name + ".log");
    // Waits because the opener runs on its own after ExecuteFile() returns; if it never starts,
    // the failure names it and the read follows anyway.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return fs::exists(log); })) << name << " was not started";
    return ReadFile(log);
  }
  // Unlike Log(), looks once and does not wait.
  bool Started(const std::string& name) { return fs::exists(bin_.path() / (name + ".log")); }

  TempDir bin_{"upd-bin"};
  TempDir dir_{"upd-doc"};
  std::string oldPath_;
};

// The smallest file that carries a Windows program's headers.
std::string PeImage() {
  // 128 zero bytes with "MZ" at the start. The field at 0x3C holds the offset 0x40, which is 64,
  // and the four signature bytes stand there; their length is given because two of them are zero.
  std::string image(0x80, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  image[0x3C] = 0x40;
  image.replace(0x40, 4, std::string("PE\0\0", 4));
  return image;
}

TEST_F(Openers, ExplorerOpensTheFolder) {
  Install("xdg-open");
  FakeBoxes boxes;
  EXPECT_TRUE(util::ExecuteFile("EXPLORER.EXE", "/e," + dir_.str() + "/", "", 1, false));
  // The "/e," switch is removed and the folder is passed on with its closing slash.
  EXPECT_EQ(Log("xdg-open"), dir_.str() + "/\n");
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(Openers, AWindowsProgramRunsUnderWineElseTheDesktopOpensIt) {
  const std::string program = dir_.Write("setup.exe", PeImage());
  Install("xdg-open");
  FakeBoxes boxes;
  // No wine is on the path yet, so the program goes to the desktop opener. Installing wine
  // afterwards must change the choice while xdg-open is still present.
  EXPECT_TRUE(util::ExecuteFile(program, "", "", 0, false));
  EXPECT_EQ(Log("xdg-open"), program + "\n");

  Install("wine");
  EXPECT_TRUE(util::ExecuteFile(program, "/S \"two words\"", "", 0, false));
  // The program comes first, followed by the parameters split into arguments with the quotes
  // removed.
  EXPECT_EQ(Log("wine"), program + "\n/S\ntwo words\n");
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(Openers, NothingToOpenItWithIsSaidInPlainWords) {
  const std::string program = dir_.Write("SETUP.EXE", PeImage());
  // Begins with the letters MZ but has no program header, so it must be treated as a document
  // despite its .exe name.
  const std::string document = dir_.Write("notes.exe", "MZ but no Windows program");
  struct Case {
    std::string file, params, note, why;
  };
  // Each kind of file has its own reason text: a Windows program, a document and a folder. Only
  // the first case passes a note, which must then be the last line of the box.
  for (const Case& c : {
           Case{program, "", "The verified installer is kept in " + dir_.str() + "/",
                "Nothing on this computer runs Windows programs: Wine (the \"wine\" command) is not "
                "installed, nor "
                "a desktop opener (\"xdg-open\")"},
           Case{document, "", "",
                "Nothing on this computer opens this kind of file: no desktop opener (\"xdg-open\") is "
                "installed"},
           Case{"EXPLORER.EXE", "/e," + dir_.str() + "/", "",
                "Nothing on this computer shows folders: no desktop opener (\"xdg-open\") is installed"},
       }) {
    FakeBoxes boxes;
    // Nothing was installed in this test, so the search path has no opener at all.
    EXPECT_FALSE(util::ExecuteFile(c.file, c.params, "", 0, false, c.note));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "ERROR Execute Program !\r\nProgram: " + c.file +
                                       "\r\nError 31: " + c.why + (c.note.empty() ? "" : "\r\n" + c.note));
  }
}

TEST_F(Openers, TheStartDoesNotWaitForTheOpener) {
  // An opener that runs until the test lets it go, as xdg-open does while it
  // runs an application in the foreground.
  const std::string release = bin_.str() + "/release";
  ASSERT_EQ(testsupport::Run("/usr/bin/mkfifo '" + release + "'"), 0);  // the search path is the test's
  // Reading from the named pipe blocks until the test writes to it. The exit code 3 comes long
  // after the start was reported as successful, so it must not lead to a box.
  Install("xdg-open", "read line < '" + release + "'\nexit 3\n");
  const std::string document = dir_.Write("readme.txt", "text");
  FakeBoxes boxes;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(util::ExecuteFile(document, "", "", 0, false));
  // Far less than an opener may take; it is still running.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(Log("xdg-open"), document + "\n");
  // Opening a pipe for writing blocks until there is a reader, so this is done only if the opener
  // has started; otherwise the test would hang.
  if (Started("xdg-open")) std::ofstream(release) << "go\n";
  EXPECT_TRUE(boxes.shown.empty());
}

#endif

TEST(CheckWriteAccess, ProbeLeavesNothingAndSkipsExistingNames) {
  TempDir dir;
  FakeBoxes boxes;
  // Takes the first probe name, so the check has to move on to another one and leave this file as
  // it is.
  const std::string old = dir.Write("@TEMP1.TMP", "left from an earlier run");
  EXPECT_TRUE(util::CheckWriteAccess(dir.str()));
  // The folder is accepted with and without a slash at the end.
  EXPECT_TRUE(util::CheckWriteAccess(dir.str() + "/"));
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(ReadFile(old), "left from an earlier run");
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  // One file means that only the old one is left and both probes were removed.
  EXPECT_EQ(files, 1u);
}

TEST(CheckWriteAccess, AllNamesTakenTouchesNoneOfThem) {
  TempDir dir;
  // Fills every name from @TEMP1.TMP to @TEMP999.TMP, each holding its own number, so an
  // overwritten file would show.
  for (int n = 1; n <= 999; ++n) dir.Write("@TEMP" + std::to_string(n) + ".TMP", std::to_string(n));
  FakeBoxes boxes;
  EXPECT_FALSE(util::CheckWriteAccess(dir.str()));
  ASSERT_EQ(boxes.shown.size(), 1u);
  // The last and the first name are looked at, the two ends of the range.
  EXPECT_EQ(ReadFile(dir.path() / "@TEMP999.TMP"), "999");
  EXPECT_EQ(ReadFile(dir.path() / "@TEMP1.TMP"), "1");
}

TEST(CheckWriteAccess, FolderWithoutWriteAccessIsReportedAsPassed) {
  TempDir dir("upd-ro");
  FileFaults readOnly(dir.str());
  // Makes opening for writing fail by injection, independent of the real rights on the folder.
  readOnly.openForWriteError = platform::kErrorWriteProtected;
  FakeBoxes boxes;
  // The slash at the end must appear in the message just as it was passed.
  const std::string passed = dir.str() + "/";
  EXPECT_FALSE(util::CheckWriteAccess(passed));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].kind, "Error");
  EXPECT_EQ(boxes.shown[0].text, "You do not have WRITE-ACCESS to\r\nDirectory: " + passed);
}

TEST(CheckWriteAccess, ProbeThatCannotBeWrittenWholeIsRemoved) {
  struct Case {
    int64_t spaceLeft;
    size_t mostPerWrite;
    bool ok;
  };
  // A full disk, one that fills inside the first line, and short writes that
  // must be carried on until every byte went.
  for (const Case& c : {Case{0, 0, false}, Case{10, 0, false}, Case{-1, 7, true}}) {
    TempDir dir;
    FileFaults faults(dir.str());
    faults.spaceLeft = c.spaceLeft;
    faults.mostPerWrite = c.mostPerWrite;
    FakeBoxes boxes;
    EXPECT_EQ(util::CheckWriteAccess(dir.str()), c.ok) << c.spaceLeft;
    EXPECT_EQ(boxes.shown.size(), c.ok ? 0u : 1u);
    // Holds for the failed probes too: a file that was only partly written must not stay behind.
    EXPECT_FALSE(fs::exists(dir.path() / "@TEMP1.TMP"));
    if (c.ok) {
      // The exact sum shows that short writes were continued without losing or repeating bytes.
      EXPECT_EQ(faults.bytesWritten.load(), static_cast<int64_t>(kProbeText.size()));
    }
  }
}

#if !defined(_WIN32)  // symbolic links: Linux only
TEST(CheckWriteAccess, ALinkInAProbesPlaceIsNeitherFollowedNorRemoved) {
  TempDir dir, elsewhere("upd-elsewhere");
  const fs::path link = dir.path() / "@TEMP1.TMP";
  // The target does not exist, so a probe that followed the link would create `planted` in the
  // other folder.
  fs::create_symlink(elsewhere.path() / "planted", link);
  FakeBoxes boxes;
  EXPECT_TRUE(util::CheckWriteAccess(dir.str()));
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(elsewhere.path() / "planted"));
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  // Just the link remains: the probe used another name and was removed again.
  EXPECT_EQ(files, 1u);
}

#endif

TEST(SystemErrorText, KnownCodesHaveTheSystemsTextUnknownAreEmpty) {
#if defined(_WIN32)
  // The system's texts, which differ between Windows and Wine: trimmed.
  for (uint32_t code : {platform::kErrorFileNotFound, platform::kErrorAccessDenied}) {
    const std::string text = util::SystemErrorText(code);
    ASSERT_FALSE(text.empty()) << code;
    // Line breaks and the final stop must be gone, as the text is put into a message of its own.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
  }
  // Different codes must give different texts, which rules out one general message for both.
  EXPECT_NE(util::SystemErrorText(platform::kErrorFileNotFound),
            util::SystemErrorText(platform::kErrorAccessDenied));
#else
  EXPECT_EQ(util::SystemErrorText(2), "No such file or directory");
  EXPECT_EQ(util::SystemErrorText(13), "Permission denied");
#endif
  // An unknown code gives an empty string, not a substitute text, up to the largest 32-bit value.
  EXPECT_EQ(util::SystemErrorText(999999), "");
  EXPECT_EQ(util::SystemErrorText(0xFFFFFFFFu), "");
}

TEST(SystemErrorText, TrailingBlanksControlsAndStopsGoRepeatedly) {
  struct Case {
    std::string raw, trimmed;
  };
  // Blanks, control characters and stops are removed from the end in any mixture, so "Access is
  // denied. \t." loses both stops, while the stop inside 1.2 stays. The length 4 keeps the zero
  // byte in the string, and a text of nothing but stops becomes empty.
  const Case cases[] = {
      {"The system cannot find the file specified.\r\n", "The system cannot find the file specified"},
      {"Access is denied. \t.\r\n", "Access is denied"},
      {"Version 1.2 ok", "Version 1.2 ok"},
      {std::string("a.\0.", 4), "a"},
      {"...\r\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(util::TrimMessageText(c.raw), c.trimmed) << c.raw;
}

TEST(SplitCommandLine, WindowsQuotingRules) {
  using V = std::vector<std::string>;
  EXPECT_EQ(platform::SplitCommandLine(""), V{});
  EXPECT_EQ(platform::SplitCommandLine("  a  b "), (V{"a", "b"}));
  EXPECT_EQ(platform::SplitCommandLine("\"a b\" c"), (V{"a b", "c"}));
  // A backslash before a quote makes the quote an ordinary character, so this stays one argument:
  // a"b.
  EXPECT_EQ(platform::SplitCommandLine("a\\\"b"), (V{"a\"b"}));
  // Two backslashes before a quote stand for one, and the quote still closes the argument; b is
  // therefore separate.
  EXPECT_EQ(platform::SplitCommandLine("\"a\\\\\" b"), (V{"a\\", "b"}));
  // Backslashes that are not followed by a quote are kept as they are, so paths need no escaping.
  EXPECT_EQ(platform::SplitCommandLine("c:\\dir\\x"), (V{"c:\\dir\\x"}));
  // An empty pair of quotes is one empty argument, unlike the empty line above, which gives none.
  EXPECT_EQ(platform::SplitCommandLine("\"\""), (V{""}));
}
