// Compiled by the include seam tests with the include folders of one target:
// the target's own headers and the platform's interfaces are found, and the
// backend header named next is not (the compiler stops there).
#if !__has_include(UPD_PROBE_OWN_HEADER) || !__has_include("platform/Http.h")
#error the probe cannot find what its target may include
#else
#include UPD_PROBE_BACKEND_HEADER
#endif
