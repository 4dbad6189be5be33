#include "Imports.h"

#include <dlfcn.h>

#include <mutex>
#include <type_traits>

namespace platform::imports {

// Each forwarding function has the type of the library's own function (the
// variadic ones are templates over their value).
#define UPD_SAME_TYPE(name) static_assert(std::is_same_v<decltype(&lib::name), decltype(&::name)>, #name);
UPD_CURL_IMPORTS(UPD_SAME_TYPE)
UPD_SSL_IMPORTS(UPD_SAME_TYPE)
UPD_CRYPTO_IMPORTS(UPD_SAME_TYPE)
#undef UPD_SAME_TYPE

namespace {

// Opened once and never closed: handles and callbacks of these libraries
// live until the process ends.
void* Open(const char* soname) {
  return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

template <class Fn>
bool Find(void* library, const char* name, Fn& slot) {
  if (library == nullptr) return false;
  void* address = ::dlsym(library, name);
  slot = reinterpret_cast<Fn>(address);
  return address != nullptr;
}

// Filled in two steps, each once: libcrypto for the signature check, then
// libcurl and libssl for the HTTP client.
Table g_table;
std::once_flag g_cryptoOnce, g_httpOnce;

void LoadCrypto() {
  void* crypto = Open("libcrypto.so.3");
  bool found = true;
#define UPD_IMPORT_FIND(name) found = Find(crypto, #name, g_table.name) && found;
  UPD_CRYPTO_IMPORTS(UPD_IMPORT_FIND)
#undef UPD_IMPORT_FIND
  g_table.crypto = found;
}

void LoadHttp() {
  void* curl = Open("libcurl.so.4");
  void* ssl = Open("libssl.so.3");
  bool found = true;
#define UPD_IMPORT_FIND(name) found = Find(curl, #name, g_table.name) && found;
  UPD_CURL_IMPORTS(UPD_IMPORT_FIND)
  UPD_CURL_VARIADIC_IMPORTS(UPD_IMPORT_FIND)
#undef UPD_IMPORT_FIND
#define UPD_IMPORT_FIND(name) found = Find(ssl, #name, g_table.name) && found;
  UPD_SSL_IMPORTS(UPD_IMPORT_FIND)
#undef UPD_IMPORT_FIND
  g_table.http = found;
}

}  // namespace

bool CryptoAvailable() noexcept {
  std::call_once(g_cryptoOnce, LoadCrypto);
  return g_table.crypto;
}

bool HttpAvailable() noexcept {
  if (!CryptoAvailable()) return false;
  std::call_once(g_httpOnce, LoadHttp);
  return g_table.http;
}

const Table& Functions() noexcept {
  return g_table;
}

}  // namespace platform::imports
