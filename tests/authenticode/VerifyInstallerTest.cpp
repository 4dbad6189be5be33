// The verify-installer command: its verdict line, exit codes and settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/authenticode/SigningLab.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using lab::Quote;

namespace {

// The lab is made once per test program and shared by its suites.
class VerifyInstaller : public ::testing::Test {
 protected:
  // Making the lab here puts its slow key and certificate work in the suite's set-up, not in
  // whichever test happens to run first. The usage tests are a separate suite without this
  // fixture, so they need neither openssl nor osslsigncode.
  static void SetUpTestSuite() { lab::SharedLab(); }
  // Tests get the lab as const, but its Write still puts files into the one shared folder. A name
  // used by two tests, such as good.exe or other.exe, must therefore carry the same bytes in both.
  static const lab::SigningLab& Lab() { return lab::SharedLab(); }
};

// What one run of the tool left behind: its exit code, and either stdout alone or stdout and
// stderr mixed, depending on which helper ran it.
struct Outcome {
  int code;
  std::string out;
};

// Runs the tool at `tool` with `args` (already quoted); stdout only.
Outcome RunTool(const std::string& tool, const std::string& args) {
  Outcome o;
  // Only the tool's path is quoted here. `args` reaches the shell as it stands, so a caller must
  // quote paths and names with spaces itself. Dropping stderr lets the callers compare the verdict
  // text exactly, whatever diagnostics are printed beside it.
  o.code = testsupport::Run(Quote(tool) + " " + args + " 2>/dev/null", &o.out);
  return o;
}

// Both streams land in one string, and how their lines interleave depends on buffering. Callers
// therefore search this output for a piece of text and do not compare it as a whole.
Outcome RunWithStderr(const std::string& tool, const std::string& args) {
  Outcome o;
  o.code = testsupport::Run(Quote(tool) + " " + args + " 2>&1", &o.out);
  return o;
}

}  // namespace

// Exit code 0 stands for an accepted file, 1 for a refused one and 2 for bad usage. The version
// and name lines follow an OK verdict: the same zelkora-2.0 image refused for its publisher must
// print the refusal and nothing after it.
TEST_F(VerifyInstaller, PrintsTheVerdictAndExitsZeroOnlyForAFileThatWouldRun) {
  const auto& lab = Lab();
  const std::string good = Quote(lab.Write("good.exe", lab.File("good32")));
  const std::string other = Quote(lab.Write("other.exe", lab.File("other-vendor")));
  // The leading space lets this be appended straight after another argument.
  const std::string roots = " --roots " + Quote(lab.RootsPem());
  struct Case {
    std::string args;
    int code;
    std::string out;
  };
  // The first two cases differ just in where the file stands, before or after the options, and
  // must give the same verdict.
  for (const Case& c : {
           Case{good + " --publisher 'Demo Software Ltd'" + roots, 0,
                "OK: signed by \"Demo Software Ltd\"\n"},
           Case{"--publisher 'Demo Software Ltd'" + roots + " " + good, 0,
                "OK: signed by \"Demo Software Ltd\"\n"},
           // What the dialog's floor and binding look at, after the verdict.
           Case{Quote(lab.Write("zelkora.exe", lab.File("zelkora-2.0"))) +
                    " --publisher 'Demo Software Ltd'" + roots,
                0,
                "OK: signed by \"Demo Software Ltd\"\nversion: 2.0.0.0\nproduct name: \"ZELKORA\"\n"
                "program name: \"ZELKORA Setup\"\n"},
           Case{Quote(lab.Write("named.exe", lab.File("zelkora-unversioned"))) +
                    " --publisher 'Demo Software Ltd'" + roots,
                0,
                "OK: signed by \"Demo Software Ltd\"\nversion: none\nproduct name: none\n"
                "program name: \"ZELKORA Setup\"\n"},
           Case{Quote(lab.Write("zelkora-other.exe", lab.File("zelkora-2.0"))) + " --publisher x" + roots, 1,
                "REFUSED: signed by \"Demo Software Ltd\", expected \"x\"\n"},
           Case{other + " --publisher 'Demo Software Ltd'" + roots, 1,
                "REFUSED: signed by \"Other Vendor Inc\", expected \"Demo Software Ltd\"\n"},
           Case{Quote(lab.Write("plain.exe", lab.File("unsigned32"))) + " --publisher x" + roots, 1,
                "REFUSED: not signed\n"},
           Case{"-- " + good + " --publisher 'Demo Software Ltd'", 2, ""},  // "--publisher" is a file then
       }) {
    SCOPED_TRACE(c.args);
    const Outcome o = RunTool(VERIFY_INSTALLER, c.args);
    EXPECT_EQ(o.code, c.code);
    // The whole of stdout is compared, so a surplus line fails a case too. The usage error expects
    // empty stdout because its message goes to stderr.
    EXPECT_EQ(o.out, c.out);
  }
}

// Each expected verdict still names the signer, so a problem with the roots must not hide whose
// signature the file carries. The reason in the text tells a readable file without certificates
// from a path that cannot be read.
TEST_F(VerifyInstaller, TrustedRootsThatCannotBeReadOrHoldNoCertificateAreToldApart) {
  const auto& lab = Lab();
  const std::string good = Quote(lab.Write("good.exe", lab.File("good32")));
  testsupport::TempDir dir("upd-roots");
  const std::string text = dir.Write("notes.txt", "no certificate in here\n");
  const std::string fifo = dir.str() + "/roots.fifo";
  // An assertion, because without the fifo its case would meet a missing file and test something
  // else.
  ASSERT_EQ(testsupport::Run("mkfifo " + Quote(fifo)), 0);
  struct Case {
    std::string roots;
    std::string out;
  };
  for (const Case& c : {
           Case{text, "REFUSED: signed by \"Demo Software Ltd\", but the trusted roots file \"" + text +
                          "\" holds no PEM certificate\n"},
           Case{dir.str() + "/missing.pem",
                "REFUSED: signed by \"Demo Software Ltd\", but the trusted roots cannot be read from \"" +
                    dir.str() + "/missing.pem\" (No such file or directory)\n"},
           Case{dir.str(),
                "REFUSED: signed by \"Demo Software Ltd\", but the trusted roots cannot be read from \"" +
                    dir.str() + "\" (Is a directory)\n"},
           // Read, these would hold the check until a writer comes or for ever.
           Case{fifo,
                "REFUSED: signed by \"Demo Software Ltd\", but the trusted roots cannot be read from \"" +
                    fifo + "\" (not a regular file)\n"},
           Case{"/dev/zero",
                "REFUSED: signed by \"Demo Software Ltd\", but the trusted roots cannot be read from "
                "\"/dev/zero\" (not a regular file)\n"},
       }) {
    // A hang fails the case (exit code 124) instead of holding the whole run.
    Outcome o;
    // The command is built by hand because RunTool puts the tool's path first, which leaves no
    // place for `timeout` in front of it.
    o.code =
        testsupport::Run("timeout 60 " + Quote(VERIFY_INSTALLER) + " " + good +
                             " --publisher 'Demo Software Ltd' --roots " + Quote(c.roots) + " 2>/dev/null",
                         &o.out);
    EXPECT_EQ(o.code, 1) << c.roots;
    EXPECT_EQ(o.out, c.out);
  }
}

// The same two special files as for the roots, now given as the installer. The verdict names no
// signer, since nothing was read from which one could be known.
TEST_F(VerifyInstaller, AFileThatIsNoRegularFileIsRefusedNotWaitedOn) {
  testsupport::TempDir dir("upd-notfile");
  const std::string fifo = dir.str() + "/installer.fifo";
  ASSERT_EQ(testsupport::Run("mkfifo " + Quote(fifo)), 0);
  // The explicit std::string gives both elements of the list one type, which the range needs to be
  // deduced.
  for (const std::string& file : {fifo, std::string("/dev/zero")}) {
    Outcome o;
    // Publisher and roots are valid here, so the kind of file is the one thing left to refuse.
    o.code = testsupport::Run("timeout 60 " + Quote(VERIFY_INSTALLER) + " " + Quote(file) +
                                  " --publisher 'Demo Software Ltd' --roots " + Quote(Lab().RootsPem()) +
                                  " 2>/dev/null",
                              &o.out);
    EXPECT_EQ(o.code, 1) << file;
    EXPECT_EQ(o.out, "REFUSED: the file cannot be read (not a regular file)\n");
  }
}

// No a.exe is made for these cases. Exit code 2 instead of 1 shows that the arguments are judged
// before the file is looked at.
TEST(VerifyInstallerUsage, BadUsageExitsTwo) {
  // The list holds string literals, so each round builds its own std::string from one; a repeated
  // option is an error and does not replace the earlier value.
  for (const std::string args : {"", "a.exe b.exe", "a.exe --publisher", "a.exe --roots", "a.exe --verbose",
                                 "a.exe --publisher x --publisher y"}) {
    SCOPED_TRACE(args);
    const Outcome o = RunWithStderr(VERIFY_INSTALLER, args);
    EXPECT_EQ(o.code, 2);
    EXPECT_NE(o.out.find("usage: verify-installer FILE"), std::string::npos) << o.out;
  }
  // Help that was asked for is a success and belongs on stdout: RunTool drops stderr, so the text
  // would not be found if it were printed there.
  const Outcome help = RunTool(VERIFY_INSTALLER, "--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: verify-installer FILE"), std::string::npos);
}

// The tool looks for its settings in its own folder, so the test runs a copy in a fresh folder and
// changes the settings file there step by step. The order matters: the first two runs need that
// file to be absent, and the last one needs the unusable file left by the loop.
TEST_F(VerifyInstaller, OptionsLeftOutComeFromTheSettingsBesideTheProgram) {
  const auto& lab = Lab();
  testsupport::TempDir folder("upd-verify-tool");
  const std::string tool = (folder.path() / "verify-installer").string();
  fs::copy_file(VERIFY_INSTALLER, tool);
  // The settings written further down name this copy as plain roots.pem.
  fs::copy_file(lab.RootsPem(), folder.path() / "roots.pem");
  const std::string other = Quote(lab.Write("other.exe", lab.File("other-vendor")));

  // Without a settings file the system's roots apply, and the built-in
  // publisher matches no signer.
  Outcome o = RunTool(tool, other);
  EXPECT_EQ(o.code, 1);
  // rfind with position 0 can match only at the start, so this is a prefix test. The reason that
  // follows in parentheses is left open.
  EXPECT_EQ(o.out.rfind("REFUSED: signed by \"Other Vendor Inc\", but the certificate is not trusted", 0), 0u)
      << o.out;
  // With the lab's roots the chain is trusted, so the next obstacle shows: no publisher to compare
  // with. Stderr is included because the hint about the missing settings file is checked as well.
  o = RunWithStderr(tool, other + " --roots " + Quote(lab.RootsPem()));
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.out.find("REFUSED: signed by \"Other Vendor Inc\", but no expected publisher is set\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("there is no settings file " + folder.str() + "/Downloader_VELTRO.ini"),
            std::string::npos)
      << o.out;

  // TrustedRoots relative to the settings file's folder.
  folder.Write("Downloader_VELTRO.ini",
               "[Update]\r\nExpectedPublisher = Other Vendor Inc\r\nTrustedRoots=roots.pem\r\n");
  // The settings just written end their lines in CR LF and put spaces around the first "=". An
  // accepted file shows that neither becomes part of the publisher or the path.
  o = RunTool(tool, other);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "OK: signed by \"Other Vendor Inc\"\n");

  // An option wins over the setting.
  o = RunTool(tool, other + " --publisher 'Demo Software Ltd'");
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "REFUSED: signed by \"Other Vendor Inc\", expected \"Demo Software Ltd\"\n");

  // A file that cannot be used is reported and refuses every installer, as
  // the dialog downloads nothing with it; its values are never replaced by
  // the built-in ones.
  for (const std::string text :
       {"[Update]\nExpectedPublisher=Other Vendor Inc\nTrustedRoots roots.pem\n",
        "[Update]\nExpectedPublisher=Other Vendor Inc\nTrustedRoot=roots.pem\n",
        "[Update]\nTrustedRoots=roots.pem\n[Other]\n[Update]\n", "[Update]\nTrustedRoots=roots.pem\n"}) {
    // The texts hold, in turn, a line without "=", the unknown key TrustedRoot, an [Update]
    // section that appears twice, and settings that name no ExpectedPublisher.
    SCOPED_TRACE(text);
    folder.Write("Downloader_VELTRO.ini", text);
    // --roots alone does not do away with the settings file, because the publisher would still
    // have to come from it. That is why a valid root does not rescue these runs.
    o = RunWithStderr(tool, other + " --roots " + Quote(lab.RootsPem()));
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.out.find("ERROR Settings file " + folder.str() + "/Downloader_VELTRO.ini: "),
              std::string::npos)
        << o.out;
    EXPECT_NE(
        o.out.find("REFUSED: the settings file beside verify-installer cannot be used (give --publisher "
                   "and --roots to check without it)\n"),
        std::string::npos)
        << o.out;
    EXPECT_EQ(o.out.find("OK"), std::string::npos) << o.out;
  }
  // Both options given: the settings are not read.
  o = RunTool(tool, other + " --publisher 'Other Vendor Inc' --roots " + Quote(lab.RootsPem()));
  EXPECT_EQ(o.code, 0);
}

// A publisher named outside ASCII matches as written, on the command line
// and in the settings file (UTF-8, with or without its mark); the same name
// in another encoding is another name.
TEST_F(VerifyInstaller, NamesOutsideAsciiMatchAsWritten) {
  const auto& lab = Lab();
  testsupport::TempDir folder("upd-verify-acme");
  const std::string tool = (folder.path() / "verify-installer").string();
  fs::copy_file(VERIFY_INSTALLER, tool);
  fs::copy_file(lab.RootsPem(), folder.path() / "roots.pem");
  const std::string acme = Quote(lab.Write("acme.exe", lab.File("non-ascii-name")));
  const std::string ok = "OK: signed by \"" + std::string(lab::kAcme) + "\"\n";
  // No settings file exists yet in this folder, so the name can come from the command line alone.
  Outcome o = RunTool(tool, acme + " --publisher " + Quote(lab::kAcme) + " --roots " + Quote(lab.RootsPem()));
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, ok);
  for (const std::string mark : {"", "\xEF\xBB\xBF"}) {
    folder.Write("Downloader_VELTRO.ini",
                 mark + "[Update]\r\nExpectedPublisher=" + lab::kAcme + "\r\nTrustedRoots=roots.pem\r\n");
    o = RunTool(tool, acme);
    // The byte order mark is invisible in a message, so its length is printed instead: 0 without
    // it, 3 with it.
    EXPECT_EQ(o.code, 0) << "mark: " << mark.size();
    EXPECT_EQ(o.out, ok);
  }
  // "Äcme" in Latin-1 on Linux: not UTF-8, so the file is refused, naming the line.
  folder.Write("Downloader_VELTRO.ini",
               "[Update]\nExpectedPublisher=\xC4"
               "cme Tools GmbH\nTrustedRoots=roots.pem\n");
  // The byte C4 stands in the second line of the file, after [Update], which is the number the
  // message must give.
  o = RunWithStderr(tool, acme);
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.out.find("line 2: the line is not UTF-8 text (save the file as UTF-8)"), std::string::npos)
      << o.out;
  // Names that look the same and are written otherwise are refused, and the
  // verdict says how they differ: decomposed ("A" and a combining
  // diaeresis), a no-break space, Latin-1 on the command line.
  struct Case {
    std::string publisher;
    std::string hint;
  };
  const std::string head = " (they look the same but are written differently: ";
  // In kAcme the first letter takes two bytes, C3 84, and "cme" fills bytes 2 to 4, so the space
  // is byte 5. Replacing that one byte with C2 A0 gives U+00A0, and the hint must set it against
  // U+0020. The first case spells U+00C4 as U+0041 U+0308 instead.
  for (const Case& c : {
           Case{"A\xCC\x88"
                "cme Tools GmbH",
                head + "U+00C4 in the signer's name, U+0041 U+0308 in the expected one)"},
           Case{std::string(lab::kAcme).replace(5, 1, "\xC2\xA0"),
                head + "U+0020 in the signer's name, U+00A0 in the expected one)"},
           Case{"\xC4"
                "cme Tools GmbH",
                head + "the expected name is not UTF-8 (it reads as Latin-1 text))"},
       }) {
    // Both options are given, so the Latin-1 settings file left in the folder plays no part.
    o = RunTool(tool, acme + " --publisher " + Quote(c.publisher) + " --roots " + Quote(lab.RootsPem()));
    EXPECT_EQ(o.code, 1);
    // The prefix stops before the expected name, so how the tool prints a name that is not UTF-8
    // is not fixed here.
    EXPECT_EQ(o.out.rfind("REFUSED: signed by \"" + std::string(lab::kAcme) + "\", expected ", 0), 0u)
        << o.out;
    // The added line break pins the hint to the end of its line.
    EXPECT_NE(o.out.find(c.hint + "\n"), std::string::npos) << o.out;
  }
}

// A release's checksum file and its detached signature: the signature by the
// installer's rules, then each listed file beside it.
TEST_F(VerifyInstaller, SignedSumsVerifyAndASubstitutedPackageFails) {
  const auto& lab = Lab();
  testsupport::TempDir dir("upd-sums");
  const std::string zip = "veltro-update-1.0-windows-x64.zip", tgz = "veltro-update-1.0-linux-x86_64.tar.gz";
  const std::string sums = (dir.path() / "SHA256SUMS").string();
  // The place where the tool looks when --signature is not given: the checksum file's own path
  // with .p7s added.
  const std::string p7s = sums + ".p7s";
  // The folder as released: two packages, their sums, signed by the demo publisher.
  auto release = [&] {
    dir.Write(zip, "the Windows package\n");
    dir.Write(tgz, "the Linux package\n");
    // sha256sum runs inside the folder so that it lists bare file names; a listed name with a
    // folder is refused, as a case below shows.
    ASSERT_EQ(
        testsupport::Run("cd " + Quote(dir.str()) + " && sha256sum " + zip + " " + tgz + " >SHA256SUMS"), 0);
    // This must come after the sums are written, because the signature covers their bytes.
    // inter.pem goes into the signature so that a chain can be built from the demo certificate up
    // to the root, the only certificate the tool is given.
    dir.Write("SHA256SUMS.p7s", lab.SignDetached(sums, "demo", "demo", "inter.pem"));
  };
  const std::string options = " --publisher 'Demo Software Ltd' --roots " + Quote(lab.RootsPem());
  const std::string byDemo = "SHA256SUMS: signed by \"Demo Software Ltd\"";
  struct Case {
    std::string name;
    // Each change breaks one thing in a freshly made release, so the verdict can be traced to it.
    std::function<void()> change;  // after the release is made
    int code;
    std::string out;
    // When not empty, this replaces both usual options, so a case must bring its own --publisher
    // and --roots if it needs them.
    std::string args = "";  // instead of the usual options
  };
  // The result lines follow the order of the checksum file, which is the order in which sha256sum
  // was given the packages.
  const std::string lines = zip + ": OK\n" + tgz + ": OK\n";
  // SignDetached takes certificate and key apart, and some cases rely on it: "fakedemo" and
  // "server" are used with the key "demo". The signer's name stays "Demo Software Ltd" there, and
  // only the certificate's issuer or purpose is at fault.
  for (const Case& c : std::vector<Case>{
           {"as released", [] {}, 0, "OK: " + byDemo + "; the 2 files it lists match\n" + lines},
           {"a package changed", [&] { dir.Write(tgz, "another Linux program\n"); }, 1,
            "REFUSED: " + byDemo + "; 1 of the 2 files it lists does not match\n" + zip + ": OK\n" + tgz +
                ": FAILED (its SHA-256 is not the signed one)\n"},
           {"a package changed, with fresh sums",
            [&] {
              // The new sums match the changed package, but the signature still covers the old
              // ones. The refusal must come from the signature, before any package is compared.
              dir.Write(tgz, "another Linux program\n");
              testsupport::Run("cd " + Quote(dir.str()) + " && sha256sum " + zip + " " + tgz +
                               " >SHA256SUMS");
            },
            1, "REFUSED: " + byDemo + ", but the file was changed after signing\n"},
           {"sums signed by another publisher's key",
            [&] { dir.Write("SHA256SUMS.p7s", lab.SignDetached(sums, "other", "other", "inter.pem")); }, 1,
            "REFUSED: SHA256SUMS: signed by \"Other Vendor Inc\", expected \"Demo Software Ltd\"\n"},
           {"sums signed under a root that is not trusted",
            [&] { dir.Write("SHA256SUMS.p7s", lab.SignDetached(sums, "fakedemo", "demo", "fakeroot.pem")); },
            1,
            "REFUSED: " + byDemo +
                ", but the certificate is not trusted (self-signed certificate in certificate chain)\n"},
           {"sums signed with a certificate not for code signing",
            [&] { dir.Write("SHA256SUMS.p7s", lab.SignDetached(sums, "server", "demo", "inter.pem")); }, 1,
            "REFUSED: " + byDemo + ", but the certificate is not meant for code signing\n"},
           {"the signature holds the sums instead of signing them apart",
            [&] {
              // With -nodetach openssl embeds the signed text in the signature, which then is no
              // longer a detached one even though signer and key are right.
              dir.Write("SHA256SUMS.p7s", lab.SignDetached(sums, "demo", "demo", "inter.pem", "-nodetach"));
            },
            1, "REFUSED: SHA256SUMS: the signature is damaged: it is not a detached signature of a file\n"},
           // The signature value ends the signature: its last byte changed.
           {"a signature byte changed",
            [&] {
              std::string whole = testsupport::ReadFile(p7s);
              // Flipping one bit keeps the length and the DER structure, so the signature still
              // decodes and names its signer but does not verify. Cutting bytes off, as the next
              // case does, leaves lengths that run past the end, which is reported as damage
              // without a signer.
              whole.back() = static_cast<char>(whole.back() ^ 0x01);
              dir.Write("SHA256SUMS.p7s", whole);
            },
            1, "REFUSED: " + byDemo + ", but the signature is not valid\n"},
           {"a signature cut short",
            [&] {
              const std::string whole = testsupport::ReadFile(p7s);
              dir.Write("SHA256SUMS.p7s", whole.substr(0, whole.size() - 10));
            },
            1, "REFUSED: SHA256SUMS: the signature is damaged: it cannot be decoded\n"},
           {"no signature", [&] { fs::remove(p7s); }, 1,
            "REFUSED: SHA256SUMS: the signature file \"" + p7s +
                "\" cannot be read (No such file or directory)\n"},
           {"a listed package missing", [&] { fs::remove(dir.path() / zip); }, 1,
            "REFUSED: " + byDemo + "; 1 of the 2 files it lists does not match\n" + zip +
                ": FAILED (it cannot be read: No such file or directory)\n" + tgz + ": OK\n"},
           {"a listed name with a folder",
            [&] {
              dir.Write("SHA256SUMS",
                        "0000000000000000000000000000000000000000000000000000000000000000  ../x\n");
              // Signing the altered list anew keeps the signature valid, so the refusal can come
              // only from the line's form.
              dir.Write("SHA256SUMS.p7s", lab.SignDetached(sums, "demo", "demo", "inter.pem"));
            },
            1, "REFUSED: " + byDemo + ", but its line 1 is not \"<SHA-256>  <file name>\"\n"},
           {"the signature named", [&] { fs::rename(p7s, dir.path() / "sums.sig"); }, 0,
            "OK: " + byDemo + "; the 2 files it lists match\n" + lines,
            " --signature " + Quote(dir.str() + "/sums.sig") + options},
           {"the publisher from the settings is still required", [] {}, 1,
            "REFUSED: " + byDemo + ", but no expected publisher is set\n",
            " --roots " + Quote(lab.RootsPem())},
       }) {
    SCOPED_TRACE(c.name);
    // The release is made again before each change, which restores whatever the previous case
    // altered, removed or renamed. Swapping these two calls would undo the change before the tool
    // runs.
    release();
    c.change();
    const Outcome o =
        RunTool(VERIFY_INSTALLER, "--sums " + Quote(sums) + (c.args.empty() ? options : c.args));
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.out, c.out);
  }
  // The two modes do not mix: --sums takes no installer beside it, --signature needs --sums, and
  // --sums needs a value.
  for (const std::string& args :
       std::vector<std::string>{"--sums " + Quote(sums) + " a.exe", "a.exe --signature x.p7s", "--sums"}) {
    EXPECT_EQ(RunWithStderr(VERIFY_INSTALLER, args).code, 2) << args;
  }
}
