/*
 * Asks the user, acts on files and programs through the platform layer, and reports failures in
 * message boxes. Both start functions take the same path: an optional question, the start, and on
 * failure one shared box built from the code and a reason. System texts are trimmed before they go
 * into that box. No state is kept between calls, but the system's last error must be read straight
 * after the failing call. A false result from a delete or a start can also mean that the user
 * declined, in which case no error box appears.
 */
#include "util/Utils.h"

#include <cstdio>

#include "platform/ErrorCodes.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "platform/SystemError.h"

namespace util {

namespace {
constexpr int kMaxProbeNames = 999;
}  // namespace

void ErrorBox(const std::string& text) {
  platform::Boxes().Error(text);
}

bool ConfirmBox(const std::string& text) {
  return platform::Boxes().Confirm(text);
}

std::string SystemErrorText(uint32_t code) {
  return TrimMessageText(platform::SystemErrorText(code));
}

std::string TrimMessageText(std::string text) {
  // The cast matters where char is signed: a byte such as 0xC3 would otherwise compare as
  // negative, so below 33, and the end of a non-ASCII text would be cut off.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) < 33 || text.back() == '.'))
    text.pop_back();
  return text;
}

std::string UpperCaseAscii(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool DeleteFileConfirmed(const std::string& FileName, bool Confirm, bool ReportError) {
  // A missing file counts as deleted, before any question is asked.
  if (!platform::FileExists(FileName)) return true;
  const std::string shown = UpperCaseAscii(FileName);
  if (Confirm) {
    if (!ConfirmBox("DELETE File " + shown + " ?")) return false;
    if (!ConfirmBox("Are you sure to DELETE " + shown + " ?")) return false;
  }
  const bool deleted = platform::DeleteFile(FileName);
  if (!deleted && ReportError) ErrorBox(std::string("ERROR Delete File !") + CRLF + shown);
  return deleted;
}

namespace {

// The Error box of a failed start: the program, the shell's code and why.
void StartFailedBox(const std::string& FileName, intptr_t result, const std::string& why,
                    const std::string& NotStartedNote) {
  char code[32];
  std::snprintf(code, sizeof code, "%ld", static_cast<long>(result));
  std::string text = std::string("ERROR Execute Program !") + CRLF + "Program: " + FileName + CRLF +
                     "Error " + code + ": " + why;
  if (!NotStartedNote.empty()) text += CRLF + NotStartedNote;
  ErrorBox(text);
}

}  // namespace

bool ExecuteFile(const std::string& FileName, const std::string& Params, const std::string& Dir, int ShowCmd,
                 bool Confirm, const std::string& NotStartedNote) {
  if (Confirm && !ConfirmBox("OPEN File " + FileName + " ?")) return false;
  const intptr_t result = platform::ShellExecute(FileName, Params, Dir, ShowCmd);
  // The shell reports success as a value above 32, so 33 is a start and 32 a failure. The unsigned
  // comparison makes a value with its top bit set count as started.
  if (static_cast<uintptr_t>(result) > 32) return true;
  const uint32_t lastError = platform::GetLastError();  // before any other call
  // The system's text for "nothing opens it" would say nothing to a person.
  std::string why =
      result == platform::SE_ERR_NOASSOC ? platform::MissingOpener(FileName, Dir) : std::string();
  // Also reached when the shell found no opener but MissingOpener had nothing to say.
  if (why.empty()) why = SystemErrorText(lastError);
  StartFailedBox(FileName, result, why, NotStartedNote);
  return false;
}

bool ExecuteInstaller(platform::CheckedInstaller& Installer, const std::string& FileName, int ShowCmd,
                      bool Confirm, const std::string& NotStartedNote) {
  if (Confirm && !ConfirmBox("OPEN File " + FileName + " ?")) return false;
  const platform::InstallerStart started = Installer.Start(ShowCmd);
  if (started.Started()) return true;
  StartFailedBox(FileName, started.code, started.why.empty() ? SystemErrorText(started.error) : started.why,
                 NotStartedNote);
  return false;
}

bool CheckWriteAccess(const std::string& Dir) {
  std::string folder = Dir;
  // The empty test comes first because back() on an empty string is undefined.
  if (folder.empty() || !platform::IsPathSeparator(folder.back()))
    folder.push_back(platform::PathDelimiter());

  bool ok = false;
  for (int n = 1; n <= kMaxProbeNames; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "@TEMP%d.TMP", n);
    const std::string probe = folder + name;
    if (platform::FileExists(probe)) continue;
    platform::TextFileWriter file;
    if (!file.CreateNew(probe)) {
      // Taken between the test and the creation, or by a folder: try the next name.
      if (platform::GetLastError() == platform::kErrorFileExists) continue;
      break;
    }
    ok = file.WriteLine("This file can be deleted safely.") &&
         file.WriteLine("Created to test your access rights.");
    // Close stands on the left so that it runs even after a failed write; a failed close also
    // makes the check fail.
    ok = file.Close() && ok;
    platform::DeleteFile(probe);  // ours: remove it whether or not the writes worked
    break;
  }
  // Also reached with all 999 names taken, since ok is then still false.
  if (!ok) ErrorBox(std::string("You do not have WRITE-ACCESS to") + CRLF + "Directory: " + Dir);
  return ok;
}

}  // namespace util
