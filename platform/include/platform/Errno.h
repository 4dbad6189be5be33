#pragma once
// The errno names that the platform layer's calls set as their last error.
// The C library of every system has most of them; the Windows one lacks the
// two below, which get values of their own there (beyond its list).
#include <cerrno>

#ifndef EKEYREJECTED
#define EKEYREJECTED 1129
#endif
#ifndef ELIBACC
#define ELIBACC 1079
#endif
