// crypto::Library: the libcrypto (OpenSSL) functions the platform and
// app-core call, loaded when they are first needed rather than when the
// program starts. The desktop application seals, digests and agrees keys
// only after its window shows; loading and relocating libcrypto at its
// start cost about as much as an empty window's whole dynamic linking.
// Internal to the platform and app-core.
//
// The library is the one the build found, by its soname (libcrypto.so.3),
// so the functions loaded have the signatures the headers declare; a
// program that also links it (libcurl's libssl, a test's TLS server) gets
// the same library back, one copy.
//
// Threading: load() may be called from any thread; the functions it hands
// out keep OpenSSL's own threading rules.
#pragma once

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <expected>
#include <string>

namespace klovi::platform::crypto {

// Every libcrypto function called: the one list from which the table's
// members and their loading are both made, so a function can never be
// declared and left unloaded. Each is a function of libcrypto 3 itself,
// none a macro over another.
#define KLOVI_CRYPTO_LIBRARY_FUNCTIONS(X) \
  X(EVP_CIPHER_CTX_ctrl)                  \
  X(EVP_CIPHER_CTX_free)                  \
  X(EVP_CIPHER_CTX_new)                   \
  X(EVP_DecryptFinal_ex)                  \
  X(EVP_DecryptInit_ex)                   \
  X(EVP_DecryptUpdate)                    \
  X(EVP_Digest)                           \
  X(EVP_EncryptFinal_ex)                  \
  X(EVP_EncryptInit_ex)                   \
  X(EVP_EncryptUpdate)                    \
  X(EVP_KDF_CTX_free)                     \
  X(EVP_KDF_CTX_new)                      \
  X(EVP_KDF_derive)                       \
  X(EVP_KDF_fetch)                        \
  X(EVP_KDF_free)                         \
  X(EVP_PKEY_CTX_free)                    \
  X(EVP_PKEY_CTX_new_from_name)           \
  X(EVP_PKEY_CTX_new_from_pkey)           \
  X(EVP_PKEY_Q_keygen)                    \
  X(EVP_PKEY_derive)                      \
  X(EVP_PKEY_derive_init)                 \
  X(EVP_PKEY_derive_set_peer)             \
  X(EVP_PKEY_free)                        \
  X(EVP_PKEY_fromdata)                    \
  X(EVP_PKEY_fromdata_init)               \
  X(EVP_PKEY_get_octet_string_param)      \
  X(EVP_PKEY_public_check)                \
  X(EVP_aes_256_gcm)                      \
  X(EVP_sha256)                           \
  X(OSSL_PARAM_construct_end)             \
  X(OSSL_PARAM_construct_octet_string)    \
  X(OSSL_PARAM_construct_utf8_string)     \
  X(RAND_bytes)

struct Library {
#define KLOVI_CRYPTO_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
  KLOVI_CRYPTO_LIBRARY_FUNCTIONS(KLOVI_CRYPTO_LIBRARY_MEMBER)
#undef KLOVI_CRYPTO_LIBRARY_MEMBER
};

// The file name the library is loaded by: "libcrypto.so.3".
extern const char* const kLibraryName;

// The functions, loaded on the first successful call and kept for the life
// of the process (the same table every later call). Fails with a one-line
// reason for people naming the library that could not be loaded and the
// loader's reason, or the function the library lacks; a failed load is
// tried again at the next call. Thread-safe; blocks while the library
// loads.
[[nodiscard]] std::expected<const Library*, std::string> load();

// The table, for a caller that has no way to fail and whose wrong answer
// would be worse than stopping (a digest that names files): when it cannot
// be loaded, the process ends with load()'s reason on standard error.
const Library& loadOrEnd();

}  // namespace klovi::platform::crypto
