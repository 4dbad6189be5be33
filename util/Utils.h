#pragma once
// File and launch utilities of the update program, with its message boxes.
// All of them run on the main thread: they may show modal boxes.
#include <cstdint>
#include <string>

#include "platform/Installer.h"

namespace util {

// A line break inside a message text.
inline constexpr const char* CRLF = "\r\n";

// Modal box titled "Error" with one button "OK".
void ErrorBox(const std::string& text);
// Modal box titled "Confirm"; true only when the user answered Yes.
bool ConfirmBox(const std::string& text);

// The system's text for an error code, without trailing blanks, control
// characters and full stops; empty for a code the system does not know.
std::string SystemErrorText(uint32_t code);
// A message text without its trailing characters below code 33 and full
// stops, taken off repeatedly ("Access is denied.\r\n" gives "Access is denied").
std::string TrimMessageText(std::string text);

// Every ASCII letter a-z made upper case; all other bytes stay as they are.
std::string UpperCaseAscii(const std::string& s);

// True when no file of that name exists (a folder does not count) or it was
// deleted. With Confirm the user is asked twice; any answer but two Yes keeps
// the file and gives false. A failed delete gives false and, with ReportError,
// an Error box naming the file in upper case.
bool DeleteFileConfirmed(const std::string& FileName, bool Confirm, bool ReportError);

// Starts FileName through the shell with Params in the folder Dir (each may be
// of any length; empty texts are passed as empty). With Confirm the user is
// asked first. True when the file was started; a failed start shows an Error
// box with the shell's code and the system's text for the last error, or,
// when nothing on this computer can open the file, what is missing in plain
// words. A NotStartedNote is added to that box as a last line.
bool ExecuteFile(const std::string& FileName, const std::string& Params, const std::string& Dir, int ShowCmd,
                 bool Confirm, const std::string& NotStartedNote = {});

// ExecuteFile for an installer whose signature was checked: asks "OPEN File
// <FileName> ?" with Confirm, then starts the checked bytes (what Installer
// holds, never the file now at that name) and reports a failed start alike.
bool ExecuteInstaller(platform::CheckedInstaller& Installer, const std::string& FileName, int ShowCmd,
                      bool Confirm, const std::string& NotStartedNote = {});

// True when a probe file can be created, written and closed in Dir (with or
// without a trailing "/"). The probe never touches a file that was there
// before and is removed afterwards. On failure shows the write-access Error box.
bool CheckWriteAccess(const std::string& Dir);

}  // namespace util
