#pragma once
// The system's headers for the backend, without the macros that would rename
// the layer's own functions of the same names (platform::DeleteFile, ...).
#include <windows.h>
// After windows.h, which they build on.
#include <shellapi.h>
#include <winsock2.h>

#undef DeleteFile
#undef GetFileAttributes
#undef SetFileAttributes
#undef ShellExecute
