/*
 * Loads libcrypto at run time and fills a Library with the functions the platform calls. load()
 * hands resolveAll to the shared table and reports failure as text, while loadOrEnd() prints that
 * text and aborts.
 */
#include "klovi/platform/internal/crypto_library.h"

#include <cstdio>
#include <cstdlib>

#include "first_use_library.h"

namespace klovi::platform::crypto {

// The soname of the libcrypto the platform is built against, read from it
// at configure time (platform/CMakeLists.txt).
const char* const kLibraryName = KLOVI_CRYPTO_SONAME;

namespace {

internal::FirstUseTable<Library> table;

[[nodiscard]] std::expected<Library, std::string> resolveAll() {
  auto handle = internal::openLibrary(kLibraryName);
  if (!handle) {
    return std::unexpected(std::string("the cryptography library ") + kLibraryName +
                           " could not be loaded (" + handle.error() +
                           "); is OpenSSL's libcrypto installed?");
  }
  Library library;
// Expands once per listed function, with the name serving as both symbol and Library field, so the
// two must match exactly. The first missing one returns from resolveAll, and no partly filled
// Library gets out.
#define KLOVI_CRYPTO_LIBRARY_RESOLVE(name)                                           \
  if (!internal::resolveInto(*handle, #name, library.name)) {                        \
    return std::unexpected(std::string("the cryptography library ") + kLibraryName + \
                           " lacks the function " #name);                            \
  }
  KLOVI_CRYPTO_LIBRARY_FUNCTIONS(KLOVI_CRYPTO_LIBRARY_RESOLVE)
#undef KLOVI_CRYPTO_LIBRARY_RESOLVE
  return library;
}

}  // namespace

std::expected<const Library*, std::string> load() { return table.load(resolveAll); }

// For callers that cannot pass an error on: it returns only with a usable library.
const Library& loadOrEnd() {
  auto library = load();
  if (!library) {
    std::fprintf(stderr, "klovi: %s\n", library.error().c_str());
    std::abort();
  }
  return **library;
}

}  // namespace klovi::platform::crypto
