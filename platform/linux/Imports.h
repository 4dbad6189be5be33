/*
 * Lets the layer call libcurl and OpenSSL without linking them. The X-macro lists name the
 * functions; from them come the pointer slots of Table, the symbol lookups and the checks that
 * forwarder and library types agree. A caller first asks HttpAvailable or CryptoAvailable, which
 * fills its part of the one shared table, and on true may use the lib:: forwarders, each a plain
 * call through its slot. A forwarder neither loads anything nor checks its slot, so calling one
 * too early jumps through a null pointer.
 */
#pragma once
// libcurl and OpenSSL are opened on their first use instead of at start-up:
// with what they pull in they are some thirty libraries, whose loading added
// half of what a bare window takes to show to every start. The program does
// not link them. Code of the layer calls their functions as lib::<name>
// (lib::curl_easy_setopt, lib::X509_verify_cert, ...), forwarding functions
// below that call through a table filled on first use; a call of a
// function's own name, or of a macro of the libraries' headers that stands
// for one (sk_X509_num, OPENSSL_free, ...), fails the link.
#define CURL_DISABLE_TYPECHECK  // curl_easy_setopt is called through a pointer
#define CURL_STRICTER           // a type of its own for each kind of handle
#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

// The functions used, by the library that has them.
// clang-format off
#define UPD_CURL_IMPORTS(X) \
  X(curl_easy_cleanup) X(curl_easy_init) X(curl_easy_pause) X(curl_easy_reset) X(curl_free) \
  X(curl_global_init) X(curl_multi_add_handle) X(curl_multi_cleanup) X(curl_multi_fdset) \
  X(curl_multi_info_read) X(curl_multi_init) X(curl_multi_perform) X(curl_multi_poll) \
  X(curl_multi_remove_handle) X(curl_multi_wakeup) X(curl_share_cleanup) X(curl_share_init) \
  X(curl_slist_append) X(curl_slist_free_all) X(curl_url) X(curl_url_cleanup) X(curl_url_get) \
  X(curl_url_set)
// Kept apart because their forwarders are templates, which have no single address for the type
// check in Imports.cpp; they are still looked up in libcurl with the rest.
#define UPD_CURL_VARIADIC_IMPORTS(X) X(curl_easy_getinfo) X(curl_easy_setopt) X(curl_share_setopt)
// A name added here or to the other non-variadic lists needs a lib:: forwarder of the exact same
// type, or the static_assert in Imports.cpp stops the build.
#define UPD_SSL_IMPORTS(X) \
  X(SSL_CTX_get_ex_data) X(SSL_CTX_set_ex_data) X(SSL_CTX_set_verify) X(SSL_get_SSL_CTX) \
  X(SSL_get_ex_data_X509_STORE_CTX_idx)
// Some entries serve header macros: sk_X509_num ends in OPENSSL_sk_num, OPENSSL_free in
// CRYPTO_free. Code that needs such a macro calls the function beneath it.
#define UPD_CRYPTO_IMPORTS(X) \
  X(BIO_free_all) X(BIO_new_mem_buf) X(CRYPTO_free) X(CRYPTO_get_ex_new_index) X(ERR_clear_error) \
  X(ERR_get_error) X(EVP_DigestFinal_ex) X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_MD_CTX_free) \
  X(EVP_MD_CTX_new) X(EVP_get_digestbyname) X(OPENSSL_sk_free) X(OPENSSL_sk_new_null) X(OPENSSL_sk_num) \
  X(OPENSSL_sk_push) X(OPENSSL_sk_value) X(PKCS7_free) X(PKCS7_verify) X(X509_STORE_CTX_free) \
  X(X509_STORE_CTX_get1_chain) X(X509_STORE_CTX_get_error) X(X509_STORE_CTX_get_ex_data) \
  X(X509_STORE_CTX_init) X(X509_STORE_CTX_new) X(X509_STORE_CTX_set_error) X(X509_STORE_add_cert) \
  X(X509_STORE_free) X(X509_STORE_get0_param) X(X509_STORE_new) X(X509_STORE_set_default_paths) \
  X(X509_STORE_set_purpose) X(X509_STORE_set_verify_cb) X(X509_VERIFY_PARAM_set_time) X(X509_free) \
  X(X509_verify_cert) X(X509_verify_cert_error_string) X(d2i_PKCS7) X(d2i_X509) X(i2d_X509)
// clang-format on

namespace platform::imports {

// One missing symbol leaves its slot null and the group's flag false, though other slots of the
// group may be filled; so the flag decides, not a single slot.
struct Table {
// X(curl_free) becomes `decltype(&::curl_free) curl_free = nullptr;`. The leading :: reaches the
// header's function rather than the member of the same name.
#define UPD_IMPORT_SLOT(name) decltype(&::name) name = nullptr;
  UPD_CURL_IMPORTS(UPD_IMPORT_SLOT)
  UPD_CURL_VARIADIC_IMPORTS(UPD_IMPORT_SLOT)
  UPD_SSL_IMPORTS(UPD_IMPORT_SLOT)
  UPD_CRYPTO_IMPORTS(UPD_IMPORT_SLOT)
#undef UPD_IMPORT_SLOT
  bool crypto = false;  // every function of libcrypto was found
  bool http = false;    // every function of libcurl and libssl was found
};

// Any thread: open what they need on their first call. Every way into the
// code that uses the libraries asks first and fails cleanly on false: the
// HTTP client needs all three, the signature check only libcrypto.
bool HttpAvailable() noexcept;
// The load is tried once per process: after a failure later calls give false again without another
// dlopen. Passing through call_once also makes the filled table visible to the calling thread.
bool CryptoAvailable() noexcept;

// The table behind the lib:: functions; valid for what one of the two has opened.
const Table& Functions() noexcept;

}  // namespace platform::imports

// curl.h gives these three as macros of themselves.
#undef curl_easy_getinfo
#undef curl_easy_setopt
#undef curl_share_setopt

// The libraries' functions by their own names and types; the variadic ones
// take their one value as a template argument.
namespace platform::lib {

// libcurl
inline void curl_easy_cleanup(CURL* curl) {
  imports::Functions().curl_easy_cleanup(curl);
}
// The type of `value` is not checked, and libcurl writes through it, so it must point to exactly
// what `info` yields, such as a long for CURLINFO_RESPONSE_CODE.
template <class T>
inline CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, T value) {
  return imports::Functions().curl_easy_getinfo(curl, info, value);
}
inline CURL* curl_easy_init() {
  return imports::Functions().curl_easy_init();
}
// `bitmask` is the whole new state, not a change to it: 0 resumes both directions. Resuming may
// run the write callback inside this call.
inline CURLcode curl_easy_pause(CURL* handle, int bitmask) {
  return imports::Functions().curl_easy_pause(handle, bitmask);
}
inline void curl_easy_reset(CURL* curl) {
  imports::Functions().curl_easy_reset(curl);
}
// The value goes on through a variadic call with no conversion to the option's type. An option
// that takes a long needs 1L, not 1, and a lambda must first be turned into a function pointer.
template <class T>
inline CURLcode curl_easy_setopt(CURL* curl, CURLoption option, T value) {
  return imports::Functions().curl_easy_setopt(curl, option, value);
}
// For strings libcurl hands out, such as a part from curl_url_get.
inline void curl_free(void* p) {
  imports::Functions().curl_free(p);
}
// No curl_global_cleanup is in the lists, which fits libraries that stay open until the process
// ends.
inline CURLcode curl_global_init(long flags) {
  return imports::Functions().curl_global_init(flags);
}
// The easy handle still belongs to the caller, who removes it from the multi handle before
// cleaning it up.
inline CURLMcode curl_multi_add_handle(CURLM* multi_handle, CURL* curl_handle) {
  return imports::Functions().curl_multi_add_handle(multi_handle, curl_handle);
}
inline CURLMcode curl_multi_cleanup(CURLM* multi_handle) {
  return imports::Functions().curl_multi_cleanup(multi_handle);
}
inline CURLMcode curl_multi_fdset(CURLM* multi_handle, fd_set* read_fd_set, fd_set* write_fd_set,
                                  fd_set* exc_fd_set, int* max_fd) {
  return imports::Functions().curl_multi_fdset(multi_handle, read_fd_set, write_fd_set, exc_fd_set, max_fd);
}
// The message belongs to libcurl and is gone after curl_multi_remove_handle, so its result is
// copied out first. Null means that no message is left.
inline CURLMsg* curl_multi_info_read(CURLM* multi_handle, int* msgs_in_queue) {
  return imports::Functions().curl_multi_info_read(multi_handle, msgs_in_queue);
}
inline CURLM* curl_multi_init() {
  return imports::Functions().curl_multi_init();
}
// The return code speaks for the multi handle alone; how a single transfer ended comes from
// curl_multi_info_read.
inline CURLMcode curl_multi_perform(CURLM* multi_handle, int* running_handles) {
  return imports::Functions().curl_multi_perform(multi_handle, running_handles);
}
inline CURLMcode curl_multi_poll(CURLM* multi_handle, curl_waitfd extra_fds[], unsigned int extra_nfds,
                                 int timeout_ms, int* ret) {
  return imports::Functions().curl_multi_poll(multi_handle, extra_fds, extra_nfds, timeout_ms, ret);
}
inline CURLMcode curl_multi_remove_handle(CURLM* multi_handle, CURL* curl_handle) {
  return imports::Functions().curl_multi_remove_handle(multi_handle, curl_handle);
}
// May be called from another thread, to end a curl_multi_poll early.
inline CURLMcode curl_multi_wakeup(CURLM* multi_handle) {
  return imports::Functions().curl_multi_wakeup(multi_handle);
}
// Fails while an easy handle still uses the share, so those go first.
inline CURLSHcode curl_share_cleanup(CURLSH* share) {
  return imports::Functions().curl_share_cleanup(share);
}
inline CURLSH* curl_share_init() {
  return imports::Functions().curl_share_init();
}
template <class T>
inline CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, T value) {
  return imports::Functions().curl_share_setopt(share, option, value);
}
// Copies `data`. Null means failure with the old list intact, so the result is checked before it
// replaces the caller's pointer.
inline curl_slist* curl_slist_append(curl_slist* list, const char* data) {
  return imports::Functions().curl_slist_append(list, data);
}
// A header list given to a transfer is not copied, so it is freed after the transfer ends.
inline void curl_slist_free_all(curl_slist* list) {
  imports::Functions().curl_slist_free_all(list);
}
inline CURLU* curl_url() {
  return imports::Functions().curl_url();
}
inline void curl_url_cleanup(CURLU* handle) {
  imports::Functions().curl_url_cleanup(handle);
}
inline CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  return imports::Functions().curl_url_get(handle, what, part, flags);
}
inline CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  return imports::Functions().curl_url_set(handle, what, part, flags);
}

// libssl
inline void* SSL_CTX_get_ex_data(const SSL_CTX* ssl, int idx) {
  return imports::Functions().SSL_CTX_get_ex_data(ssl, idx);
}
inline int SSL_CTX_set_ex_data(SSL_CTX* ssl, int idx, void* data) {
  return imports::Functions().SSL_CTX_set_ex_data(ssl, idx, data);
}
inline void SSL_CTX_set_verify(SSL_CTX* ctx, int mode, SSL_verify_cb callback) {
  imports::Functions().SSL_CTX_set_verify(ctx, mode, callback);
}
// Takes no reference, so the caller does not free the result.
inline SSL_CTX* SSL_get_SSL_CTX(const SSL* ssl) {
  return imports::Functions().SSL_get_SSL_CTX(ssl);
}
// The slot where a verify callback finds its connection: X509_STORE_CTX_get_ex_data with this
// index gives the SSL, SSL_get_SSL_CTX its context, and SSL_CTX_get_ex_data what was attached
// there.
inline int SSL_get_ex_data_X509_STORE_CTX_idx() {
  return imports::Functions().SSL_get_ex_data_X509_STORE_CTX_idx();
}

// libcrypto
inline void BIO_free_all(BIO* a) {
  imports::Functions().BIO_free_all(a);
}
// Reads the caller's memory in place, so `buf` must outlive the BIO.
inline BIO* BIO_new_mem_buf(const void* buf, int len) {
  return imports::Functions().BIO_new_mem_buf(buf, len);
}
inline void CRYPTO_free(void* ptr, const char* file, int line) {
  imports::Functions().CRYPTO_free(ptr, file, line);
}
inline int CRYPTO_get_ex_new_index(int class_index, long argl, void* argp, CRYPTO_EX_new* new_func,
                                   CRYPTO_EX_dup* dup_func, CRYPTO_EX_free* free_func) {
  return imports::Functions().CRYPTO_get_ex_new_index(class_index, argl, argp, new_func, dup_func, free_func);
}
inline void ERR_clear_error() {
  imports::Functions().ERR_clear_error();
}
// Removes the oldest error from the calling thread's queue; 0 means it is empty.
inline unsigned long ERR_get_error() {
  return imports::Functions().ERR_get_error();
}
inline int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* s) {
  return imports::Functions().EVP_DigestFinal_ex(ctx, md, s);
}
inline int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl) {
  return imports::Functions().EVP_DigestInit_ex(ctx, type, impl);
}
// Can be called piece by piece: "ab" then "c" gives the digest of "abc".
inline int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* d, size_t cnt) {
  return imports::Functions().EVP_DigestUpdate(ctx, d, cnt);
}
inline void EVP_MD_CTX_free(EVP_MD_CTX* ctx) {
  imports::Functions().EVP_MD_CTX_free(ctx);
}
inline EVP_MD_CTX* EVP_MD_CTX_new() {
  return imports::Functions().EVP_MD_CTX_new();
}
inline const EVP_MD* EVP_get_digestbyname(const char* name) {
  return imports::Functions().EVP_get_digestbyname(name);
}
// Frees the stack but not its entries.
inline void OPENSSL_sk_free(OPENSSL_STACK* st) {
  imports::Functions().OPENSSL_sk_free(st);
}
inline OPENSSL_STACK* OPENSSL_sk_new_null() {
  return imports::Functions().OPENSSL_sk_new_null();
}
// Gives -1 for a null stack, so a loop counting up from 0 does nothing.
inline int OPENSSL_sk_num(const OPENSSL_STACK* st) {
  return imports::Functions().OPENSSL_sk_num(st);
}
inline int OPENSSL_sk_push(OPENSSL_STACK* st, const void* data) {
  return imports::Functions().OPENSSL_sk_push(st, data);
}
inline void* OPENSSL_sk_value(const OPENSSL_STACK* st, int i) {
  return imports::Functions().OPENSSL_sk_value(st, i);
}
inline void PKCS7_free(PKCS7* a) {
  imports::Functions().PKCS7_free(a);
}
inline int PKCS7_verify(PKCS7* p7, STACK_OF(X509) * certs, X509_STORE* store, BIO* indata, BIO* out,
                        int flags) {
  return imports::Functions().PKCS7_verify(p7, certs, store, indata, out, flags);
}
inline void X509_STORE_CTX_free(X509_STORE_CTX* ctx) {
  imports::Functions().X509_STORE_CTX_free(ctx);
}
// The caller owns both the stack and a reference to each certificate in it.
inline STACK_OF(X509) * X509_STORE_CTX_get1_chain(const X509_STORE_CTX* ctx) {
  return imports::Functions().X509_STORE_CTX_get1_chain(ctx);
}
inline int X509_STORE_CTX_get_error(const X509_STORE_CTX* ctx) {
  return imports::Functions().X509_STORE_CTX_get_error(ctx);
}
inline void* X509_STORE_CTX_get_ex_data(const X509_STORE_CTX* ctx, int idx) {
  return imports::Functions().X509_STORE_CTX_get_ex_data(ctx, idx);
}
// The context borrows the store, the target and the untrusted stack, so they must outlive its use.
inline int X509_STORE_CTX_init(X509_STORE_CTX* ctx, X509_STORE* trust_store, X509* target,
                               STACK_OF(X509) * untrusted) {
  return imports::Functions().X509_STORE_CTX_init(ctx, trust_store, target, untrusted);
}
inline X509_STORE_CTX* X509_STORE_CTX_new() {
  return imports::Functions().X509_STORE_CTX_new();
}
inline void X509_STORE_CTX_set_error(X509_STORE_CTX* ctx, int s) {
  imports::Functions().X509_STORE_CTX_set_error(ctx, s);
}
// The store takes a reference of its own; the caller still frees `x`.
inline int X509_STORE_add_cert(X509_STORE* xs, X509* x) {
  return imports::Functions().X509_STORE_add_cert(xs, x);
}
inline void X509_STORE_free(X509_STORE* v) {
  imports::Functions().X509_STORE_free(v);
}
// Still owned by the store, so it is not freed.
inline X509_VERIFY_PARAM* X509_STORE_get0_param(const X509_STORE* ctx) {
  return imports::Functions().X509_STORE_get0_param(ctx);
}
inline X509_STORE* X509_STORE_new() {
  return imports::Functions().X509_STORE_new();
}
inline int X509_STORE_set_default_paths(X509_STORE* ctx) {
  return imports::Functions().X509_STORE_set_default_paths(ctx);
}
inline int X509_STORE_set_purpose(X509_STORE* ctx, int purpose) {
  return imports::Functions().X509_STORE_set_purpose(ctx, purpose);
}
inline void X509_STORE_set_verify_cb(X509_STORE* ctx, X509_STORE_CTX_verify_cb verify_cb) {
  imports::Functions().X509_STORE_set_verify_cb(ctx, verify_cb);
}
inline void X509_VERIFY_PARAM_set_time(X509_VERIFY_PARAM* param, time_t t) {
  imports::Functions().X509_VERIFY_PARAM_set_time(param, t);
}
inline void X509_free(X509* a) {
  imports::Functions().X509_free(a);
}
// Success is 1; failure may be 0 or negative, so a test for non-zero would accept errors.
inline int X509_verify_cert(X509_STORE_CTX* ctx) {
  return imports::Functions().X509_verify_cert(ctx);
}
inline const char* X509_verify_cert_error_string(long n) {
  return imports::Functions().X509_verify_cert_error_string(n);
}
// Moves `*in` past the bytes parsed, so callers who need the start pass a copy of the pointer.
// Null means failure.
inline PKCS7* d2i_PKCS7(PKCS7** a, const unsigned char** in, long len) {
  return imports::Functions().d2i_PKCS7(a, in, len);
}
inline X509* d2i_X509(X509** a, const unsigned char** in, long len) {
  return imports::Functions().d2i_X509(a, in, len);
}
// With a null `out` it returns just the length needed.
inline int i2d_X509(const X509* a, unsigned char** out) {
  return imports::Functions().i2d_X509(a, out);
}

}  // namespace platform::lib
