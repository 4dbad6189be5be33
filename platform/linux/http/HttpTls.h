#pragma once
// Every TLS connection meets the floor of TlsFloor.h (OpenSSL's security
// level 2, TLS 1.2 or later, and the chain judged by the common rule once
// per handshake). Certificate checks are relaxed one by one: libcurl can
// drop the host name check itself, but not only the date check or only the
// authority check, so those two are relaxed in OpenSSL's verify callback.
#include "Imports.h"

namespace platform::http_detail {

inline constexpr unsigned kRelaxDate = 1;       // accept expired and not yet valid certificates
inline constexpr unsigned kRelaxAuthority = 2;  // accept a whole chain whose root nobody trusts

// Sets up `easy` for the floor and for what `relax` names.
void SetUpTls(CURL* easy, unsigned relax);

}  // namespace platform::http_detail
