#pragma once
// Certificate checks relaxed one by one: libcurl can drop the host name check
// itself, but not only the date check or only the authority check, so those
// two are relaxed in OpenSSL's verify callback.
#include "Imports.h"

namespace platform::http_detail {

inline constexpr unsigned kRelaxDate = 1;       // accept expired and not yet valid certificates
inline constexpr unsigned kRelaxAuthority = 2;  // accept chains that end at no trusted authority

// Sets up `easy` so that its TLS handshakes relax what `relax` names.
void SetTlsRelaxations(CURL* easy, unsigned relax);

}  // namespace platform::http_detail
