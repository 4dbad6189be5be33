#pragma once
// The Authenticode check of an open file, for the backend's own use: the
// installer that is started is checked from the descriptor it is started from.
#include "platform/Authenticode.h"

namespace platform {

// As VerifyAuthenticodeFile, on the regular file open at `fd` (which stays
// the caller's); anything else is refused as unreadable.
AuthenticodeVerdict VerifyAuthenticodeDescriptor(int fd, const AuthenticodePolicy& policy);

}  // namespace platform
