#include "curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>

namespace klovi::platform::internal {
namespace {

// dlerror()'s text for the last failure; never empty.
std::string loaderReason() {
  const char* reason = ::dlerror();
  return reason != nullptr ? reason : "unknown reason";
}

template <typename Function>
[[nodiscard]] std::expected<void, HttpError> resolve(void* handle, const std::string& library,
                                                     const char* name, Function& slot) {
  void* address = ::dlsym(handle, name);
  if (address == nullptr) {
    return std::unexpected(
        HttpError(HttpErrorKind::other,
                  "the HTTP library " + library + " lacks the function " + std::string(name)));
  }
  slot = reinterpret_cast<Function>(address);
  return {};
}

[[nodiscard]] std::expected<CurlLibrary, HttpError> load() {
  const std::string name = curlLibraryName();
  // RTLD_LOCAL: the functions are reached through the table only, and a
  // program that also links libcurl directly gets the same library back.
  // What loaded stays loaded when a function is missing: the next try finds
  // the same library again.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return std::unexpected(
        HttpError(HttpErrorKind::other, "the HTTP library " + name + " could not be loaded (" +
                                            loaderReason() + "); is libcurl installed?"));
  }
  CurlLibrary library;
#define KLOVI_CURL_LIBRARY_RESOLVE(function)                                           \
  if (auto resolved = resolve(handle, name, #function, library.function); !resolved) { \
    return std::unexpected(resolved.error());                                          \
  }
  KLOVI_CURL_LIBRARY_FUNCTIONS(KLOVI_CURL_LIBRARY_RESOLVE)
#undef KLOVI_CURL_LIBRARY_RESOLVE
  return library;
}

}  // namespace

std::string curlLibraryName() { return KLOVI_CURL_SONAME; }

std::expected<const CurlLibrary*, HttpError> curlLibrary() {
  static std::mutex mutex;
  static std::optional<CurlLibrary> loaded;
  std::lock_guard lock(mutex);
  if (!loaded) {
    auto library = load();
    if (!library) return std::unexpected(library.error());
    // Once per process, before any handle, and never beside another thread
    // in libcurl (the lock above). A failure shows as handles that do not
    // start, which each send reports.
    const CURLcode initialised = library->curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)initialised;
    loaded = *library;
  }
  return &*loaded;
}

}  // namespace klovi::platform::internal
