#pragma once
// libcurl and OpenSSL are opened on their first use instead of at start-up:
// with what they pull in they are some thirty libraries, whose loading added
// half of what a bare window takes to show to every start. Code of the layer
// calls their functions by their usual names and includes this header
// instead of theirs; each name is turned into a call through a table filled
// on first use. The program does not link these libraries, so a function
// missing from the lists and names below fails the link.
#define CURL_DISABLE_TYPECHECK  // curl_easy_setopt is called through a pointer
#define CURL_STRICTER           // a type of its own for each kind of handle
#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ssl.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

// The functions used, by the library that has them.
// clang-format off
#define UPD_CURL_IMPORTS(X) \
  X(curl_easy_cleanup) X(curl_easy_getinfo) X(curl_easy_init) X(curl_easy_pause) X(curl_easy_reset) \
  X(curl_easy_setopt) X(curl_free) X(curl_global_init) X(curl_multi_add_handle) X(curl_multi_cleanup) \
  X(curl_multi_fdset) X(curl_multi_info_read) X(curl_multi_init) X(curl_multi_perform) X(curl_multi_poll) \
  X(curl_multi_remove_handle) X(curl_multi_wakeup) X(curl_share_cleanup) X(curl_share_init) \
  X(curl_share_setopt) X(curl_slist_append) X(curl_slist_free_all) X(curl_url) X(curl_url_cleanup) \
  X(curl_url_get) X(curl_url_set)
#define UPD_SSL_IMPORTS(X) \
  X(SSL_CTX_get_ex_data) X(SSL_CTX_set_ex_data) X(SSL_CTX_set_verify) X(SSL_get_SSL_CTX) \
  X(SSL_get_ex_data_X509_STORE_CTX_idx)
#define UPD_CRYPTO_IMPORTS(X) \
  X(ASN1_OBJECT_free) X(ASN1_STRING_to_UTF8) X(ASN1_TIME_to_tm) X(BIO_free_all) X(BIO_new_mem_buf) \
  X(CRYPTO_free) X(CRYPTO_get_ex_new_index) X(ERR_clear_error) X(ERR_get_error) X(EVP_DigestFinal_ex) \
  X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_MD_CTX_free) X(EVP_MD_CTX_new) X(EVP_get_digestbyname) \
  X(OBJ_cmp) X(OBJ_get0_data) X(OBJ_length) X(OBJ_nid2obj) X(OBJ_nid2sn) X(OBJ_obj2nid) X(OBJ_obj2txt) \
  X(OBJ_txt2obj) X(OPENSSL_sk_free) X(OPENSSL_sk_num) X(OPENSSL_sk_pop_free) X(OPENSSL_sk_value) \
  X(PKCS7_free) X(PKCS7_get0_signers) X(PKCS7_to_TS_TST_INFO) X(PKCS7_verify) X(TS_MSG_IMPRINT_get_algo) \
  X(TS_RESP_verify_token) X(TS_TST_INFO_free) X(TS_TST_INFO_get_msg_imprint) X(TS_TST_INFO_get_time) \
  X(TS_VERIFY_CTX_free) X(TS_VERIFY_CTX_new) X(TS_VERIFY_CTX_set_data) X(TS_VERIFY_CTX_set_flags) \
  X(TS_VERIFY_CTX_set_store) X(X509_ATTRIBUTE_count) X(X509_ATTRIBUTE_get0_object) \
  X(X509_ATTRIBUTE_get0_type) X(X509_NAME_ENTRY_get_data) X(X509_NAME_get_entry) \
  X(X509_NAME_get_index_by_NID) X(X509_STORE_CTX_free) X(X509_STORE_CTX_get1_chain) \
  X(X509_STORE_CTX_get_error) X(X509_STORE_CTX_get_ex_data) X(X509_STORE_CTX_init) X(X509_STORE_CTX_new) \
  X(X509_STORE_CTX_set_error) X(X509_STORE_free) X(X509_STORE_get0_param) X(X509_STORE_load_file) \
  X(X509_STORE_new) X(X509_STORE_set_default_paths) X(X509_STORE_set_purpose) \
  X(X509_VERIFY_PARAM_set_auth_level) X(X509_VERIFY_PARAM_set_time) X(X509_free) \
  X(X509_get_extended_key_usage) X(X509_get_extension_flags) X(X509_get_key_usage) X(X509_get_subject_name) \
  X(X509_verify_cert) X(X509_verify_cert_error_string) X(d2i_ASN1_OBJECT) X(d2i_PKCS7)
// clang-format on

namespace platform::imports {

struct Table {
#define UPD_IMPORT_SLOT(name) decltype(&::name) name = nullptr;
  UPD_CURL_IMPORTS(UPD_IMPORT_SLOT)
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
bool CryptoAvailable() noexcept;

// The table behind the names; valid for what one of the two has opened.
const Table& Functions() noexcept;

}  // namespace platform::imports

#ifndef UPD_IMPORTS_DEFINE_TABLE
// curl.h gives these three as macros of themselves.
#undef curl_easy_getinfo
#undef curl_easy_setopt
#undef curl_share_setopt
#define curl_easy_cleanup (::platform::imports::Functions().curl_easy_cleanup)
#define curl_easy_getinfo (::platform::imports::Functions().curl_easy_getinfo)
#define curl_easy_init (::platform::imports::Functions().curl_easy_init)
#define curl_easy_pause (::platform::imports::Functions().curl_easy_pause)
#define curl_easy_reset (::platform::imports::Functions().curl_easy_reset)
#define curl_easy_setopt (::platform::imports::Functions().curl_easy_setopt)
#define curl_free (::platform::imports::Functions().curl_free)
#define curl_global_init (::platform::imports::Functions().curl_global_init)
#define curl_multi_add_handle (::platform::imports::Functions().curl_multi_add_handle)
#define curl_multi_cleanup (::platform::imports::Functions().curl_multi_cleanup)
#define curl_multi_fdset (::platform::imports::Functions().curl_multi_fdset)
#define curl_multi_info_read (::platform::imports::Functions().curl_multi_info_read)
#define curl_multi_init (::platform::imports::Functions().curl_multi_init)
#define curl_multi_perform (::platform::imports::Functions().curl_multi_perform)
#define curl_multi_poll (::platform::imports::Functions().curl_multi_poll)
#define curl_multi_remove_handle (::platform::imports::Functions().curl_multi_remove_handle)
#define curl_multi_wakeup (::platform::imports::Functions().curl_multi_wakeup)
#define curl_share_cleanup (::platform::imports::Functions().curl_share_cleanup)
#define curl_share_init (::platform::imports::Functions().curl_share_init)
#define curl_share_setopt (::platform::imports::Functions().curl_share_setopt)
#define curl_slist_append (::platform::imports::Functions().curl_slist_append)
#define curl_slist_free_all (::platform::imports::Functions().curl_slist_free_all)
#define curl_url (::platform::imports::Functions().curl_url)
#define curl_url_cleanup (::platform::imports::Functions().curl_url_cleanup)
#define curl_url_get (::platform::imports::Functions().curl_url_get)
#define curl_url_set (::platform::imports::Functions().curl_url_set)
#define SSL_CTX_get_ex_data (::platform::imports::Functions().SSL_CTX_get_ex_data)
#define SSL_CTX_set_ex_data (::platform::imports::Functions().SSL_CTX_set_ex_data)
#define SSL_CTX_set_verify (::platform::imports::Functions().SSL_CTX_set_verify)
#define SSL_get_SSL_CTX (::platform::imports::Functions().SSL_get_SSL_CTX)
#define SSL_get_ex_data_X509_STORE_CTX_idx \
  (::platform::imports::Functions().SSL_get_ex_data_X509_STORE_CTX_idx)
#define ASN1_OBJECT_free (::platform::imports::Functions().ASN1_OBJECT_free)
#define ASN1_STRING_to_UTF8 (::platform::imports::Functions().ASN1_STRING_to_UTF8)
#define ASN1_TIME_to_tm (::platform::imports::Functions().ASN1_TIME_to_tm)
#define BIO_free_all (::platform::imports::Functions().BIO_free_all)
#define BIO_new_mem_buf (::platform::imports::Functions().BIO_new_mem_buf)
#define CRYPTO_free (::platform::imports::Functions().CRYPTO_free)
#define CRYPTO_get_ex_new_index (::platform::imports::Functions().CRYPTO_get_ex_new_index)
#define ERR_clear_error (::platform::imports::Functions().ERR_clear_error)
#define ERR_get_error (::platform::imports::Functions().ERR_get_error)
#define EVP_DigestFinal_ex (::platform::imports::Functions().EVP_DigestFinal_ex)
#define EVP_DigestInit_ex (::platform::imports::Functions().EVP_DigestInit_ex)
#define EVP_DigestUpdate (::platform::imports::Functions().EVP_DigestUpdate)
#define EVP_MD_CTX_free (::platform::imports::Functions().EVP_MD_CTX_free)
#define EVP_MD_CTX_new (::platform::imports::Functions().EVP_MD_CTX_new)
#define EVP_get_digestbyname (::platform::imports::Functions().EVP_get_digestbyname)
#define OBJ_cmp (::platform::imports::Functions().OBJ_cmp)
#define OBJ_get0_data (::platform::imports::Functions().OBJ_get0_data)
#define OBJ_length (::platform::imports::Functions().OBJ_length)
#define OBJ_nid2obj (::platform::imports::Functions().OBJ_nid2obj)
#define OBJ_nid2sn (::platform::imports::Functions().OBJ_nid2sn)
#define OBJ_obj2nid (::platform::imports::Functions().OBJ_obj2nid)
#define OBJ_obj2txt (::platform::imports::Functions().OBJ_obj2txt)
#define OBJ_txt2obj (::platform::imports::Functions().OBJ_txt2obj)
#define OPENSSL_sk_free (::platform::imports::Functions().OPENSSL_sk_free)
#define OPENSSL_sk_num (::platform::imports::Functions().OPENSSL_sk_num)
#define OPENSSL_sk_pop_free (::platform::imports::Functions().OPENSSL_sk_pop_free)
#define OPENSSL_sk_value (::platform::imports::Functions().OPENSSL_sk_value)
#define PKCS7_free (::platform::imports::Functions().PKCS7_free)
#define PKCS7_get0_signers (::platform::imports::Functions().PKCS7_get0_signers)
#define PKCS7_to_TS_TST_INFO (::platform::imports::Functions().PKCS7_to_TS_TST_INFO)
#define PKCS7_verify (::platform::imports::Functions().PKCS7_verify)
#define TS_MSG_IMPRINT_get_algo (::platform::imports::Functions().TS_MSG_IMPRINT_get_algo)
#define TS_RESP_verify_token (::platform::imports::Functions().TS_RESP_verify_token)
#define TS_TST_INFO_free (::platform::imports::Functions().TS_TST_INFO_free)
#define TS_TST_INFO_get_msg_imprint (::platform::imports::Functions().TS_TST_INFO_get_msg_imprint)
#define TS_TST_INFO_get_time (::platform::imports::Functions().TS_TST_INFO_get_time)
#define TS_VERIFY_CTX_free (::platform::imports::Functions().TS_VERIFY_CTX_free)
#define TS_VERIFY_CTX_new (::platform::imports::Functions().TS_VERIFY_CTX_new)
#define TS_VERIFY_CTX_set_data (::platform::imports::Functions().TS_VERIFY_CTX_set_data)
#define TS_VERIFY_CTX_set_flags (::platform::imports::Functions().TS_VERIFY_CTX_set_flags)
#define TS_VERIFY_CTX_set_store (::platform::imports::Functions().TS_VERIFY_CTX_set_store)
#define X509_ATTRIBUTE_count (::platform::imports::Functions().X509_ATTRIBUTE_count)
#define X509_ATTRIBUTE_get0_object (::platform::imports::Functions().X509_ATTRIBUTE_get0_object)
#define X509_ATTRIBUTE_get0_type (::platform::imports::Functions().X509_ATTRIBUTE_get0_type)
#define X509_NAME_ENTRY_get_data (::platform::imports::Functions().X509_NAME_ENTRY_get_data)
#define X509_NAME_get_entry (::platform::imports::Functions().X509_NAME_get_entry)
#define X509_NAME_get_index_by_NID (::platform::imports::Functions().X509_NAME_get_index_by_NID)
#define X509_STORE_CTX_free (::platform::imports::Functions().X509_STORE_CTX_free)
#define X509_STORE_CTX_get1_chain (::platform::imports::Functions().X509_STORE_CTX_get1_chain)
#define X509_STORE_CTX_get_error (::platform::imports::Functions().X509_STORE_CTX_get_error)
#define X509_STORE_CTX_get_ex_data (::platform::imports::Functions().X509_STORE_CTX_get_ex_data)
#define X509_STORE_CTX_init (::platform::imports::Functions().X509_STORE_CTX_init)
#define X509_STORE_CTX_new (::platform::imports::Functions().X509_STORE_CTX_new)
#define X509_STORE_CTX_set_error (::platform::imports::Functions().X509_STORE_CTX_set_error)
#define X509_STORE_free (::platform::imports::Functions().X509_STORE_free)
#define X509_STORE_get0_param (::platform::imports::Functions().X509_STORE_get0_param)
#define X509_STORE_load_file (::platform::imports::Functions().X509_STORE_load_file)
#define X509_STORE_new (::platform::imports::Functions().X509_STORE_new)
#define X509_STORE_set_default_paths (::platform::imports::Functions().X509_STORE_set_default_paths)
#define X509_STORE_set_purpose (::platform::imports::Functions().X509_STORE_set_purpose)
#define X509_VERIFY_PARAM_set_auth_level (::platform::imports::Functions().X509_VERIFY_PARAM_set_auth_level)
#define X509_VERIFY_PARAM_set_time (::platform::imports::Functions().X509_VERIFY_PARAM_set_time)
#define X509_free (::platform::imports::Functions().X509_free)
#define X509_get_extended_key_usage (::platform::imports::Functions().X509_get_extended_key_usage)
#define X509_get_extension_flags (::platform::imports::Functions().X509_get_extension_flags)
#define X509_get_key_usage (::platform::imports::Functions().X509_get_key_usage)
#define X509_get_subject_name (::platform::imports::Functions().X509_get_subject_name)
#define X509_verify_cert (::platform::imports::Functions().X509_verify_cert)
#define X509_verify_cert_error_string (::platform::imports::Functions().X509_verify_cert_error_string)
#define d2i_ASN1_OBJECT (::platform::imports::Functions().d2i_ASN1_OBJECT)
#define d2i_PKCS7 (::platform::imports::Functions().d2i_PKCS7)
#endif
