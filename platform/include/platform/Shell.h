#pragma once
// Starting a file the way the desktop would, in ShellExecuteA's place.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Windows show commands; Linux programs choose their own window state, so
// there the value is accepted and not acted on.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;

// Windows start results that callers look at.
constexpr intptr_t SE_ERR_FNF = 2;  // file not found
constexpr intptr_t SE_ERR_PNF = 3;  // path not found
constexpr intptr_t SE_ERR_ACCESSDENIED = 5;
constexpr intptr_t SE_ERR_OOM = 8;
constexpr intptr_t SE_ERR_NOASSOC = 31;  // nothing can open this kind of file
constexpr intptr_t SE_STARTED = 42;      // any value above 32 means started

// Starts `file` and does not wait for it, nor for the program that opens it.
// The texts reach the started program whole, whatever their length.
// Windows: ShellExecuteA with no owner window and no verb. Linux, where no
// shell ever parses the texts:
//  - "EXPLORER.EXE" (any case) with params "/e,<folder>" opens the folder in
//    the desktop's file manager (xdg-open on the folder);
//  - an executable file is run with `params` split into arguments the way a
//    Windows command line is (blanks separate, double quotes group);
//  - a Windows program (a PE image) runs under Wine ("wine" on the search
//    path, with the split `params`), else opens with the desktop's default
//    action;
//  - anything else (a document, a folder) opens with the desktop's default
//    action (xdg-open).
// `dir`, when not empty, is the working folder of the started program.
// On success returns a value above 32. On failure returns the Windows code
// that matches best (2 for a file that does not exist, 31 when nothing can open
// it) and sets the last error to the system's code. The opener's own verdict
// comes too late to be reported: xdg-open that finds no application for the
// file still counts as started (Windows reports that case as 31).
intptr_t ShellExecute(const std::string& file, const std::string& params, const std::string& dir,
                      int showCmd);

// When nothing on this system could open `file` (found as ShellExecute finds
// it, in `dir`) the way ShellExecute would, what is missing in plain words
// for a person to read; empty when an opener is there.
std::string MissingOpener(const std::string& file, const std::string& dir);

// Splits a Windows-style parameter text into arguments.
std::vector<std::string> SplitCommandLine(const std::string& params);

}  // namespace platform
