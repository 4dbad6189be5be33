#pragma once
// What a wait of the layer watches beside its own work: a descriptor that
// becomes readable (Linux), an event or thread handle that becomes signalled
// (Windows).

namespace platform {

#if defined(_WIN32)
using WaitHandle = void*;  // a HANDLE
inline constexpr WaitHandle kNoWaitHandle = nullptr;
#else
using WaitHandle = int;  // a file descriptor
inline constexpr WaitHandle kNoWaitHandle = -1;
#endif

}  // namespace platform
