/*
 * Looks up each listed libpulse function by name and gathers the pointers in one Library; load()
 * passes that resolver to the shared table, which lib() then reads, so a load() must succeed
 * first.
 */
#include "pulse_library.h"

#include <string>

#include "first_use_library.h"

namespace klovi::platform::pulse {

// The soname of every libpulse since 0.9: its interface has only grown.
const char* const kLibraryName = "libpulse.so.0";

namespace {

internal::FirstUseTable<Library> table;

// Both failures carry the same code, a header constant usable without the library; only the
// message tells them apart.
AudioError loadError(std::string message) {
  return AudioError{AudioError::Kind::connection, PA_ERR_NOTSUPPORTED, std::move(message)};
}

[[nodiscard]] std::expected<Library, AudioError> resolveAll() {
  auto handle = internal::openLibrary(kLibraryName);
  if (!handle) {
    return std::unexpected(loadError(std::string("the sound library ") + kLibraryName +
                                     " could not be loaded (" + handle.error() +
                                     "); is PulseAudio's client library installed?"));
  }
  Library library;
// For pa_strerror, this looks up "pa_strerror" and fills library.pa_strerror. The first missing
// name returns from resolveAll, so a partly filled Library is never handed out.
#define KLOVI_PULSE_LIBRARY_RESOLVE(name)                                               \
  if (!internal::resolveInto(*handle, #name, library.name)) {                           \
    return std::unexpected(loadError(std::string("the sound library ") + kLibraryName + \
                                     " lacks the function " #name));                    \
  }
  KLOVI_PULSE_LIBRARY_FUNCTIONS(KLOVI_PULSE_LIBRARY_RESOLVE)
#undef KLOVI_PULSE_LIBRARY_RESOLVE
  return library;
}

}  // namespace

std::expected<const Library*, AudioError> load() { return table.load(resolveAll); }

const Library& lib() { return table.get(); }

}  // namespace klovi::platform::pulse
