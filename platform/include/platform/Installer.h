#pragma once
// A downloaded installer held from its signature check to its start, so that
// what starts is byte for byte what was checked, whatever happens to the file
// at its path in between (a rename over it, a write into it).
//
// Windows: the file is opened once with a share mode that lets others only
// read it (no write, no delete, no rename over it), checked from that handle
// (WinVerifyTrust given the handle, the own checks reading it), and started
// through the shell while the handle is held. A program under Wine holds the
// same only against other Windows programs: a Linux process is not bound by
// share modes.
//
// Linux, which has no such share modes: the file is opened once without
// following a link (a regular file only), copied from that descriptor into a
// new folder of this user's own (mode 0700, under $XDG_CACHE_HOME or
// ~/.cache, in "veltro-update"), made read-only there, and the copy is checked
// from its descriptor and started. Every folder from "/" down to
// "veltro-update" must be this user's or root's and writable by no one else,
// or root's with the sticky bit (as /tmp); a cache folder that fails gives
// way to ~/.cache, and when that fails too the verdict is Unreadable and
// says which folder failed. The path handed to Wine names only such folders,
// which no other user can rename or replace, and is walked again just
// before the start. Just before the start the copy's name must
// still lead to the checked file (device, inode, size, time), else the start
// is refused. The installer is handed to Wine or the desktop opener only,
// never run as a native program. A copy that was not started is removed with
// this object; one that was started stays for the installer, and copies older
// than a week are removed by a later check.
//
// Neither system can guard against a process of the same user that can
// debug this one or write the user's own files.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Authenticode.h"

namespace platform {

// What a start gave, as ShellExecute gives it.
struct InstallerStart {
  intptr_t code = 0;   // above 32 when started, else a ShellExecute error code
  uint32_t error = 0;  // the system's error code of a failed start
  std::string why;     // a reason in plain words, when there is one beyond the system's text

  bool Started() const { return code > 32; }
};

class CheckedInstaller {
 public:
  virtual ~CheckedInstaller() = default;  // lets go of the file
  virtual const AuthenticodeVerdict& Verdict() const = 0;
  // Starts the checked bytes, with no parameters and no working folder; only
  // after a verdict that passed (else SE_ERR_ACCESSDENIED).
  virtual InstallerStart Start(int showCmd) = 0;
};

// Opens the installer at `path` and checks it. Never null; a file that cannot
// be opened or held gives an Unreadable verdict that says why.
std::unique_ptr<CheckedInstaller> CheckInstaller(const std::string& path, const AuthenticodePolicy& policy);

}  // namespace platform
