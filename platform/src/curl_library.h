// CurlLibrary: the libcurl functions the HTTP client and the URL helpers
// call, loaded from libcurl when they are first needed rather than when the
// program starts. A program that links the platform (the desktop
// application among them) then starts without libcurl and the two dozen
// libraries it stands on (TLS, Kerberos, LDAP, SSH, ...), and pays for them
// at its first send or URL parsed. Internal to the platform.
//
// The library is the one the build linked against before, by its soname
// (libcurl.so.4), so the functions loaded have the signatures the headers
// declare.
//
// Threading: curlLibrary() may be called from any thread; the functions it
// hands out are libcurl's own, with libcurl's threading rules.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

#include "klovi/platform/http_error.h"

namespace klovi::platform::internal {

// Every libcurl function the platform calls: the one list from which the
// table's members and their loading are both made, so a function can never
// be declared and left unloaded.
#define KLOVI_CURL_LIBRARY_FUNCTIONS(X) \
  X(curl_easy_cleanup)                  \
  X(curl_easy_getinfo)                  \
  X(curl_easy_init)                     \
  X(curl_easy_reset)                    \
  X(curl_easy_setopt)                   \
  X(curl_easy_strerror)                 \
  X(curl_free)                          \
  X(curl_global_init)                   \
  X(curl_multi_add_handle)              \
  X(curl_multi_cleanup)                 \
  X(curl_multi_info_read)               \
  X(curl_multi_init)                    \
  X(curl_multi_perform)                 \
  X(curl_multi_poll)                    \
  X(curl_multi_remove_handle)           \
  X(curl_multi_wakeup)                  \
  X(curl_slist_append)                  \
  X(curl_slist_free_all)                \
  X(curl_url)                           \
  X(curl_url_cleanup)                   \
  X(curl_url_get)                       \
  X(curl_url_set)

struct CurlLibrary {
#define KLOVI_CURL_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
  KLOVI_CURL_LIBRARY_FUNCTIONS(KLOVI_CURL_LIBRARY_MEMBER)
#undef KLOVI_CURL_LIBRARY_MEMBER
};

// The file name the library is loaded by: "libcurl.so.4".
std::string curlLibraryName();

// The functions, loaded (and libcurl's global state set up) on the first
// successful call and kept for the life of the process: the same table at
// every later call. Fails with HttpErrorKind::other, its message naming the
// library that could not be loaded and the loader's reason, or the function
// the library lacks; a failed load is tried again at the next call.
// Thread-safe; blocks while the library loads (milliseconds, the first
// time).
[[nodiscard]] std::expected<const CurlLibrary*, HttpError> curlLibrary();

}  // namespace klovi::platform::internal
