// Runs the Windows verify-installer.exe under Wine on every signed and broken
// file of the signing lab, beside the Linux tool, and compares their exit
// codes and verdict lines case by case. A difference passes only when the
// exclusions file lists the case with its reason (lines "signature-matrix:
// CASE: REASON"), and never for the cases marked as required to agree. The
// usage errors and the settings file beside each tool are compared the same way.
//   signature-matrix WINDOWS_EXE EXCLUSIONS_FILE
// Wine's own environment (WINEPREFIX, WINEDEBUG) comes from the caller.
// Ends with "signature matrix: N passed, M failed"; exit code 1 on a failure.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/authenticode/DerEdit.h"
#include "tests/authenticode/Mutations.h"
#include "tests/authenticode/SigningLab.h"
#include "tests/authenticode/TinyPe.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using lab::Quote;
using tinype::Kind;

// One installer file and the options to check it with. The cases are written as positional lists,
// so a new field belongs at the end, with a default; one put in the middle would shift the values
// of the existing cases.
struct Case {
  std::string name;
  std::string bytes;
  std::string publisher = "Demo Software Ltd";
  std::string roots = "lab";  // "lab": the lab's trusted roots; else a path or "" (the system's)
  bool required = false;      // must give the same exit code on both systems
  bool missing = false;       // the file is not written: a path that does not exist
};

// What one run of a tool gave. `line` holds all of its standard output, which can be several
// lines.
struct Result {
  int code = -1;
  std::string line;
};

// Wine maps drive Z: to the root of the Linux file system, so "/tmp/a.exe" becomes "Z:\tmp\a.exe".
// The path must be absolute. The same form is used for the arguments and, in main, to find paths
// in the Windows tool's output, so both have to come from here.
std::string WindowsPath(const std::string& path) {
  std::string out = "Z:" + path;
  for (char& c : out) c = c == '/' ? '\\' : c;
  return out;
}

// Runs a shell command and keeps its exit code and standard output. Standard error is dropped for
// both tools, because Wine writes messages of its own there; a difference in error output
// therefore goes unnoticed.
Result RunTool(const std::string& command) {
  Result r;
  r.code = testsupport::Run(command + " 2>/dev/null", &r.line);
  std::string clean;
  // Windows ends lines with "\r\n". Without the carriage returns, and with the final newlines
  // trimmed, equal output compares equal on both systems.
  for (char c : r.line) clean += c == '\r' ? std::string() : std::string(1, c);
  while (!clean.empty() && clean.back() == '\n') clean.pop_back();
  r.line = clean;
  return r;
}

// The names are the keys of the exclusions file and have to be unique: main takes an entry out at
// its first match, so a second case of that name would count as unlisted. The offsets follow what
// Authenticode hashes. The checksum at 64 in the optional header is left out of the hash, so
// changing it keeps the signature valid, while the bytes right after the checksum and right after
// the security entry are covered.
std::vector<Case> Cases(const lab::SigningLab& lab, const testsupport::TempDir& dir) {
  using mutate::Flipped;
  const std::string good32 = lab.File("good32");
  const std::string unsigned32 = lab.File("unsigned32");
  const std::string stamped = lab.File("timestamped");
  // Needed for the cut in the certificate header: 4 bytes past the table's offset keeps the length
  // field and loses the revision and type.
  const tinype::Table table = tinype::CertificateTable(good32, Kind::Pe32);
  std::string badMagic = unsigned32;
  // The optional header starts with its magic number, low byte first. PE32 has 0x10B, so this
  // makes it 0x107, which is neither PE32 nor PE32+ (0x20B).
  badMagic[tinype::kOptionalHeader] = 0x07;
  std::string farHeader = unsigned32;
  // The field at 0x3C gives the offset of the PE header. The value still fits a signed 32-bit
  // integer, but adding the 24 bytes of PE signature and file header gives 0x80000008, which does
  // not, so the case also tries the bounds arithmetic.
  tinype::PutU32(farHeader, 0x3C, 0x7FFFFFF0);
  // A readable file with no PEM block in it, to tell an empty trust store from an unreadable one.
  const std::string notes = dir.Write("notes.txt", "no certificate in here\n");
  return {
      {"good PE32", good32},
      {"good PE32+", lab.File("good64")},
      {"SHA-512", lab.File("good-sha512")},
      {"changed checksum", Flipped(good32, tinype::kOptionalHeader + 64)},
      {"signature rewritten unchanged",
       tinype::WithSignature(good32, Kind::Pe32, der::Parse(tinype::Pkcs7(good32, Kind::Pe32)).Encode())},
      {"timestamped", stamped},
      {"expired certificate, timestamped while valid", lab.File("expired-timestamped")},
      {"timestamp signed again by its authority", lab.File("restamped"), "Demo Software Ltd", "lab", true},
      {"publisher is the organisation", lab.File("other-vendor"), "Other Vendor Inc"},
      {"publisher is the common name without an organisation", lab.File("common-name-only"),
       "Demo Software Ltd", "lab", true},
      {"publisher is the organisation, not the common name", lab.File("organisation-not-common-name"),
       "Other Vendor Inc", "lab", true},
      {"the common name is the expected one, the organisation another",
       lab.File("organisation-not-common-name"), "Demo Software Ltd", "lab", true},
      {"the common name where there is an organisation", lab.File("other-vendor"),
       "Other Vendor Code Signing", "lab", true},
      // The version and names read after the verdict.
      {"version information and program name", lab.File("zelkora-2.0"), "Demo Software Ltd", "lab", true},
      {"program name alone", lab.File("zelkora-unversioned"), "Demo Software Ltd", "lab", true},
      {"version information of the other product", lab.File("marvesta-product-name"), "Demo Software Ltd",
       "lab", true},
      {"unsigned PE32", unsigned32, "Demo Software Ltd", "lab", true},
      {"unsigned PE32+", lab.File("unsigned64"), "Demo Software Ltd", "lab", true},
      {"changed code byte", Flipped(good32, tinype::kCodeOffset + 1), "Demo Software Ltd", "lab", true},
      {"changed byte after the checksum", Flipped(good32, tinype::kOptionalHeader + 68), "Demo Software Ltd",
       "lab", true},
      {"changed byte after the security entry", Flipped(good32, tinype::SecurityEntryOffset(Kind::Pe32) + 8),
       "Demo Software Ltd", "lab", true},
      {"changed signature byte", Flipped(good32, mutate::LastSignatureByte(good32, Kind::Pe32)),
       "Demo Software Ltd", "lab", true},
      {"changed timestamp signature byte",
       Flipped(stamped, mutate::LastSignatureByte(stamped, Kind::Pe32Plus))},
      {"another publisher of the same CA", lab.File("other-vendor"), "Demo Software Ltd", "lab", true},
      {"publisher differs in case", lab.File("other-vendor"), "other vendor inc", "lab", true},
      // Given on the command line as written: Windows reads it as wide text.
      {"publisher outside ASCII", lab.File("non-ascii-name"), lab::kAcme, "lab", true},
      // Names that look the same as the signer's, written otherwise.
      {"publisher outside ASCII, decomposed", lab.File("non-ascii-name"),
       "A\xCC\x88"
       "cme Tools GmbH",
       "lab", true},
      {"publisher outside ASCII, a no-break space", lab.File("non-ascii-name"),
       "\xC3\x84"
       "cme\xC2\xA0Tools GmbH",
       "lab", true},
      {"a NUL inside the signer's name", lab.File("nul-in-name"), "Demo Software Ltd", "lab", true},
      {"no expected publisher", good32, "", "lab", true},
      {"untrusted root of the same name", lab.File("untrusted-root"), "Demo Software Ltd", "lab", true},
      {"server authentication only", lab.File("server-only")},
      {"expired without a timestamp", lab.File("expired")},
      {"untrusted timestamping authority", lab.File("untrusted-tsa")},
      {"SHA-1", lab.File("sha1")},
      {"SHA-1 certificate signature", lab.File("sha1-certificate")},
      {"1024-bit key", lab.File("small-key")},
      {"CA without certificate signing", lab.File("ca-without-certsign"), "Demo Software Ltd", "lab", true},
      {"CA certificate that is no CA", lab.File("ca-not-a-ca"), "Demo Software Ltd", "lab", true},
      {"path length exceeded", lab.File("path-too-long"), "Demo Software Ltd", "lab", true},
      {"expired publisher that timestamps itself", lab.File("expired-self-timestamped"), "Demo Software Ltd",
       "lab", true},
      {"timestamping usage not critical", lab.File("tsa-usage-not-critical"), "Demo Software Ltd", "lab",
       true},
      {"system trust store", good32, "Demo Software Ltd", ""},
      {"unreadable trust store", good32, "Demo Software Ltd", dir.str() + "/missing.pem"},
      {"trust store without a certificate", good32, "Demo Software Ltd", notes},
      {"trust store is a folder", good32, "Demo Software Ltd", dir.str()},
      {"trust store is a device", good32, "Demo Software Ltd", "/dev/zero", true},
      {"the same signer twice", lab.File("two-signers")},
      {"signed content type is plain data", lab.File("data-content-type")},
      {"data after the certificate table", good32 + "appended", "Demo Software Ltd", "lab", true},
      {"a second certificate", mutate::WithSecondCertificate(good32), "Demo Software Ltd", "lab", true},
      {"data inside the certificate after the signature", mutate::WithDataInsideCertificate(good32),
       "Demo Software Ltd", "lab", true},
      {"wrong certificate revision", mutate::WithRevision(good32, 0x0100)},
      {"cut in the DOS header", good32.substr(0, 0x30), "Demo Software Ltd", "lab", true},
      {"cut in the PE headers", good32.substr(0, 0x100), "Demo Software Ltd", "lab", true},
      {"cut in the code", good32.substr(0, 0x300), "Demo Software Ltd", "lab", true},
      {"cut in the certificate header", good32.substr(0, table.offset + 4), "Demo Software Ltd", "lab", true},
      {"cut in the signature", good32.substr(0, good32.size() - 100), "Demo Software Ltd", "lab", true},
      {"last byte cut", good32.substr(0, good32.size() - 1), "Demo Software Ltd", "lab", true},
      {"empty file", "", "Demo Software Ltd", "lab", true},
      {"text file", std::string(200, 'x'), "Demo Software Ltd", "lab", true},
      {"PE header beyond the end", farHeader, "Demo Software Ltd", "lab", true},
      {"unknown optional header", badMagic, "Demo Software Ltd", "lab", true},
      {"no such file", "", "Demo Software Ltd", "lab", true, true},
  };
}

// The same verdict line, but for the system's own text for an error, which
// ends a line in parentheses ("No such file or directory", "File not found.").
bool SameVerdict(const std::string& a, const std::string& b) {
  // Equal lines need no parentheses. Otherwise the last " (" must stand at the same index in both,
  // with the same text before it, and both must end in ")". So "x (No such file or directory)"
  // matches "x (File not found.)", but "x (a)" does not match "y (a)". The Windows line must
  // already have its paths in Linux form, or the text before the parenthesis would differ.
  if (a == b) return true;
  const size_t ia = a.rfind(" ("), ib = b.rfind(" (");
  return ia != std::string::npos && ia == ib && a.compare(0, ia, b, 0, ib) == 0 && a.back() == ')' &&
         b.back() == ')';
}

// "signature-matrix: CASE: REASON" lines; other lines belong to other tests.
std::map<std::string, std::string> ReadExclusions(const std::string& path) {
  // A file that cannot be opened gives an empty map, not an error; each difference then counts as
  // a failure.
  std::map<std::string, std::string> out;
  std::ifstream in(path);
  const std::string prefix = "signature-matrix: ";
  for (std::string line; std::getline(in, line);) {
    // Searching backwards from position 0 can only match at the start of the line, so this is a
    // plain prefix test.
    if (line.rfind(prefix, 0) != 0) continue;
    const std::string rest = line.substr(prefix.size());
    // The name ends at the first ": ", so "signature-matrix: SHA-1: policy" gives the name "SHA-1"
    // and the reason "policy". A case meant to be listed therefore needs a name without ": " in
    // it; the usage, settings and sums cases have one, but they must agree anyway.
    const size_t colon = rest.find(": ");
    // With no second colon the whole rest is the name and the reason is empty, and the case still
    // counts as listed. If a name occurs twice, the later line wins.
    out[rest.substr(0, colon)] = colon == std::string::npos ? "" : rest.substr(colon + 2);
  }
  return out;
}

// One comparison: the same check by both tools.
struct Comparison {
  std::string name;
  // Main looks at this before the exclusions file, so listing such a case does not excuse a
  // difference.
  bool required = false;
  // Both commands are complete shell lines with their arguments already quoted; RunTool only adds
  // a redirection.
  std::string linuxCommand;
  std::string windowsCommand;
  // Order matters where one path is the beginning of another: the longer one has to come first, as
  // main replaces them in this order.
  std::vector<std::string> paths;  // Linux paths that the Windows tool names in its own form
  std::function<void()> before;    // sets the scene (a settings file), when there is one
};

std::string LinuxCommand(const std::string& tool, const std::vector<std::string>& args) {
  std::string command = Quote(tool);
  for (const std::string& a : args) command += " " + Quote(a);
  return command;
}

// Paths (arguments starting with '/') in Windows form.
std::string WindowsCommand(const std::string& tool, const std::vector<std::string>& args) {
  std::string command = "wine " + Quote(tool);
  // Only absolute paths are translated: "/dev/zero" becomes "Z:\dev\zero", while options, names,
  // relative files such as "a.exe" and the empty string pass as they are. The tool's own path
  // keeps its Linux form, which the wine command accepts.
  for (const std::string& a : args) command += " " + Quote(!a.empty() && a[0] == '/' ? WindowsPath(a) : a);
  return command;
}

// Writes each case's bytes once and points both tools at that one file, so that a difference can
// only come from the tools and not from their input.
std::vector<Comparison> FileComparisons(const lab::SigningLab& lab, const testsupport::TempDir& dir,
                                        const std::string& exe) {
  std::vector<Comparison> out;
  int n = 0;
  for (const Case& c : Cases(lab, dir)) {
    // All files are written before the first command runs, so each needs a name of its own; a
    // shared name would leave only the last case's bytes. The missing case writes nothing and does
    // not advance the number.
    const std::string file = c.missing ? dir.str() + "/no-such-file.exe"
                                       : dir.Write("case" + std::to_string(++n) + ".exe", c.bytes);
    // An empty value stays empty and goes to the tool as an empty --roots argument, which asks for
    // the system's trust store.
    const std::string roots = c.roots == "lab" ? lab.RootsPem() : c.roots;
    const std::vector<std::string> args = {file, "--publisher", c.publisher, "--roots", roots};
    out.push_back({c.name,
                   c.required,
                   LinuxCommand(VERIFY_INSTALLER, args),
                   WindowsCommand(exe, args),
                   {file, roots},
                   nullptr});
  }
  return out;
}

// A release's signed checksum file, as released and substituted, in a folder of each case's own.
std::vector<Comparison> SumsComparisons(const lab::SigningLab& lab, const testsupport::TempDir& dir,
                                        const std::string& exe) {
  struct SumsCase {
    std::string name;
    std::function<void(const fs::path& folder)> change;  // after the release is made
  };
  // Signs the list as it is on disk at that moment and replaces any earlier signature, so the sums
  // have to be written first.
  const auto sign = [&lab](const fs::path& folder, const std::string& cert, const std::string& key,
                           const std::string& extra) {
    const std::string sums = (folder / "SHA256SUMS").string();
    // The stream is a temporary: it is closed, and the file complete, at the end of this
    // statement, before a tool or a later step reads it.
    std::ofstream(sums + ".p7s", std::ios::binary) << lab.SignDetached(sums, cert, key, extra);
  };
  const auto write = [](const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  };
  const auto sum = [](const fs::path& folder) {
    // Running inside the folder puts bare names such as "a.zip" into the list instead of paths. A
    // failure has to stop the run: without a list both tools could refuse alike, and the case
    // would pass without testing anything.
    if (testsupport::Run("cd " + Quote(folder.string()) + " && sha256sum a.zip b.tar.gz >SHA256SUMS") != 0)
      throw std::runtime_error("sha256sum failed in " + folder.string());
  };
  std::vector<Comparison> out;
  int n = 0;
  // Each change starts from a complete, validly signed release, so what it does is the only reason
  // for a refusal.
  for (const SumsCase& c : std::vector<SumsCase>{
           {"sums: as released", [](const fs::path&) {}},
           {"sums: a package changed",
            [&](const fs::path& f) { write(f / "b.tar.gz", "another program\n"); }},
           {"sums: a package changed, with fresh sums",
            [&](const fs::path& f) {
              // The new list fits the changed package, but the signature is not renewed and still
              // belongs to the old list. Only the signature check can catch this one, whereas in
              // the case before it the sum itself is wrong.
              write(f / "b.tar.gz", "another program\n");
              sum(f);
            }},
           {"sums: signed by another publisher's key",
            [&](const fs::path& f) { sign(f, "other", "other", "inter.pem"); }},
           {"sums: signed under a root that is not trusted",
            [&](const fs::path& f) { sign(f, "fakedemo", "demo", "fakeroot.pem"); }},
           {"sums: signed with a certificate not for code signing",
            [&](const fs::path& f) { sign(f, "server", "demo", "inter.pem"); }},
           // The signature value ends the signature: its last byte changed.
           {"sums: a signature byte changed",
            [](const fs::path& f) {
              std::string bytes = testsupport::ReadFile(f / "SHA256SUMS.p7s");
              // Flipping the lowest bit keeps the length and the structure of the file, so it
              // still parses and the signature value alone is wrong.
              bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
              std::ofstream(f / "SHA256SUMS.p7s", std::ios::binary) << bytes;
            }},
           {"sums: no signature", [](const fs::path& f) { fs::remove(f / "SHA256SUMS.p7s"); }},
           {"sums: a listed package missing", [](const fs::path& f) { fs::remove(f / "b.tar.gz"); }},
       }) {
    // The folders are all prepared before any tool runs, so each case needs its own or the changes
    // would pile up.
    const fs::path folder = dir.path() / ("sums" + std::to_string(++n));
    fs::create_directories(folder);
    write(folder / "a.zip", "the Windows package\n");
    write(folder / "b.tar.gz", "the Linux package\n");
    // The order is fixed: the packages, then their sums, then the signature over the sums, and the
    // case's change last, on top of the finished release.
    sum(folder);
    sign(folder, "demo", "demo", "inter.pem");
    c.change(folder);
    const std::string sums = (folder / "SHA256SUMS").string();
    const std::vector<std::string> args = {"--sums",  sums,          "--publisher", "Demo Software Ltd",
                                           "--roots", lab.RootsPem()};
    out.push_back({c.name,
                   true,
                   LinuxCommand(VERIFY_INSTALLER, args),
                   WindowsCommand(exe, args),
                   {sums, lab.RootsPem()},
                   nullptr});
  }
  return out;
}

// Usage and the settings file beside each tool: the same options, output and exit codes.
std::vector<Comparison> ToolComparisons(const lab::SigningLab& lab, const testsupport::TempDir& dir,
                                        const std::string& exe) {
  std::vector<Comparison> out;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {},
           {"a.exe", "b.exe"},
           {"a.exe", "--publisher"},
           {"a.exe", "--roots"},
           {"a.exe", "--verbose"},
           {"a.exe", "--publisher", "x", "--publisher", "y"},
           {"--help"},
       }) {
    // The name is built from the arguments, as in "usage: a.exe --roots"; with none it is just
    // "usage:". Two equal argument lists would give two cases of the same name.
    std::string name = "usage:";
    for (const std::string& a : args) name += " " + a;
    out.push_back({name, true, LinuxCommand(VERIFY_INSTALLER, args), WindowsCommand(exe, args), {}, nullptr});
  }

  // Each tool is copied into a folder of its own because the settings file is looked for beside
  // the program. The file cases use the tools where they were built, and a settings file there
  // would change their results.
  const fs::path linuxFolder = dir.path() / "linux-tool", windowsFolder = dir.path() / "windows-tool";
  fs::create_directories(linuxFolder);
  fs::create_directories(windowsFolder);
  const std::string linuxTool = (linuxFolder / "verify-installer").string();
  const std::string windowsTool = (windowsFolder / "verify-installer.exe").string();
  fs::copy_file(VERIFY_INSTALLER, linuxTool);
  fs::copy_file(exe, windowsTool);
  // The settings name "roots.pem" without a folder, so a copy goes beside each tool.
  for (const fs::path& folder : {linuxFolder, windowsFolder})
    fs::copy_file(lab.RootsPem(), folder / "roots.pem");
  const std::string other = dir.Write("settings-other.exe", lab.File("other-vendor"));
  const std::string acme = dir.Write("settings-acme.exe", lab.File("non-ascii-name"));
  // The returned function runs in main, long after this one has ended. It therefore holds copies
  // of the folders and the text; references to these locals would dangle by then.
  auto settings = [=](const std::string& text) {
    return [=] {
      for (const fs::path& folder : {linuxFolder, windowsFolder}) {
        // Binary mode keeps the "\r\n" line ends and the byte order mark exactly as the case gives
        // them, and opening the file discards what an earlier step wrote.
        std::ofstream(folder / "Downloader_VELTRO.ini", std::ios::binary) << text;
      }
    };
  };
  struct Step {
    std::string name;
    std::string ini;  // empty: no settings file
    std::vector<std::string> args;
  };
  // The steps share the two folders, but each replaces or removes the whole settings file first,
  // so none depends on the one before. The malformed file lacks the "=" after TrustedRoots.
  for (const Step& step : {
           Step{"settings: none beside the tool", "", {other}},
           Step{"settings: publisher and roots from the file",
                "[Update]\r\nExpectedPublisher = Other Vendor Inc\r\nTrustedRoots=roots.pem\r\n",
                {other}},
           Step{"settings: an option wins over the file",
                "[Update]\r\nExpectedPublisher = Other Vendor Inc\r\nTrustedRoots=roots.pem\r\n",
                {other, "--publisher", "Demo Software Ltd"}},
           Step{"settings: a malformed file refuses every installer",
                "[Update]\nExpectedPublisher=Other Vendor Inc\nTrustedRoots roots.pem\n",
                {other, "--roots", lab.RootsPem()}},
           Step{"settings: a file without ExpectedPublisher refuses every installer",
                "[Update]\r\nTrustedRoots=roots.pem\r\n",
                {other}},
           Step{"settings: a publisher outside ASCII in UTF-8",
                "\xEF\xBB\xBF[Update]\r\nExpectedPublisher=" + std::string(lab::kAcme) +
                    "\r\nTrustedRoots=roots.pem\r\n",
                {acme}},
       }) {
    // The same paths are listed for each step, although a step uses only some of them; one that
    // does not occur in the output changes nothing.
    Comparison c{step.name,
                 true,
                 LinuxCommand(linuxTool, step.args),
                 WindowsCommand(windowsTool, step.args),
                 {other, acme, lab.RootsPem()},
                 nullptr};
    if (step.ini.empty()) {
      // An empty text means no file, which is not the same as an empty file. Removing a file that
      // is not there is no error, so this also works as the first step.
      c.before = [=] {
        for (const fs::path& folder : {linuxFolder, windowsFolder})
          fs::remove(folder / "Downloader_VELTRO.ini");
      };
    } else {
      c.before = settings(step.ini);
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

// Prepares all comparisons, then runs them one after the other, each on Linux and then under Wine.
// Exclusions are used up as their cases come by, so what is left at the end names no case that
// ran.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: signature-matrix WINDOWS_EXE EXCLUSIONS_FILE\n";
    return 2;
  }
  const std::string exe = argv[1];
  std::map<std::string, std::string> exclusions = ReadExclusions(argv[2]);
  int passed = 0, failed = 0;
  try {
    const lab::SigningLab& lab = lab::SharedLab();
    // The folder holds the files, tools and settings that the commands use, so it has to live
    // until the last comparison has run.
    testsupport::TempDir dir("upd-signature-matrix");
    std::vector<Comparison> all = FileComparisons(lab, dir, exe);
    for (Comparison& c : ToolComparisons(lab, dir, exe)) all.push_back(std::move(c));
    for (Comparison& c : SumsComparisons(lab, dir, exe)) all.push_back(std::move(c));
    for (const Comparison& c : all) {
      // This has to come directly before the two runs: the settings steps share one file name, so
      // preparing them all in advance would leave only the last step's settings.
      if (c.before) c.before();
      const Result linux = RunTool(c.linuxCommand);
      const Result windows = RunTool(c.windowsCommand);
      // Paths in a verdict are each system's own.
      std::string windowsLine = windows.line;
      // In the trust store folder case the installer lies inside the folder that is listed after
      // it. If the folder were replaced first, "Z:\tmp\d\case1.exe" would turn into
      // "/tmp/d\case1.exe", and the installer's path would no longer be found.
      for (const std::string& path : c.paths) {
        // Replaces each occurrence. The loop ends because the Linux form put in its place does not
        // contain the "Z:" form. An empty path, from the system trust store case, must be skipped:
        // its Windows form is a bare "Z:", and removing that would spoil other paths in the line.
        for (size_t at; !path.empty() && (at = windowsLine.find(WindowsPath(path))) != std::string::npos;) {
          windowsLine.replace(at, WindowsPath(path).size(), path);
        }
      }
      const auto excluded = exclusions.find(c.name);
      const bool listed = excluded != exclusions.end();
      // Copied before the entry is erased, which would leave `excluded` pointing at nothing.
      const std::string reason = listed ? excluded->second : "";
      if (listed) exclusions.erase(excluded);
      const bool same = linux.code == windows.code && SameVerdict(linux.line, windowsLine);
      std::string verdict;
      bool ok = true;
      // A listed case that now agrees is a failure too, so an exclusion cannot outlive the
      // difference it explains and hide a later one.
      if (same && listed) {
        verdict = "FAIL (listed as differing, but gives the same verdict)";
        ok = false;
      } else if (same) {
        verdict = "same";
      } else if (c.required) {
        verdict = "FAIL (must agree)";
        ok = false;
      } else if (listed) {
        verdict = "differs, listed: " + reason;
      } else {
        verdict = "FAIL (differs and is not listed)";
        ok = false;
      }
      (ok ? passed : failed)++;
      std::printf("%-52s linux %d, wine %d: %s\n", c.name.c_str(), linux.code, windows.code, verdict.c_str());
      // A passing case can print its lines as well: when the difference is listed, or when only
      // the system's error text in parentheses differs.
      if (!ok || linux.line != windowsLine) {
        std::printf("    linux: %s\n    wine:  %s\n", linux.line.c_str(), windowsLine.c_str());
      }
    }
  } catch (const std::exception& e) {
    // An exception ends the remaining comparisons, so it counts as a failure; otherwise a run that
    // compared little or nothing could exit with 0.
    std::printf("the signing lab failed: %s\n", e.what());
    ++failed;
  }
  // An entry left over is misspelt or its case is gone. After an exception this also reports the
  // entries whose cases were not reached.
  for (const auto& [name, reason] : exclusions) {
    std::printf("%-52s FAIL (listed, but there is no such case)\n", name.c_str());
    ++failed;
  }
  std::printf("signature matrix: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
