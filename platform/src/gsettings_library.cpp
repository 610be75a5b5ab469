/*
 * Fills a table of GSettings function pointers from the same shared library that gio_library.cpp
 * opens, taking its file name from there so the two cannot drift apart.
 */
#include "gsettings_library.h"

#include "first_use_library.h"
#include "gio_library.h"

namespace klovi::platform::gsettings {
namespace {

// Separate from the table in gio_library.cpp: a successful load() here does not make gio::lib()
// usable, nor the other way round.
internal::FirstUseTable<Library> table;

[[nodiscard]] std::expected<Library, std::string> resolveAll() {
  auto handle = internal::openLibrary(gio::kLibraryName);
  if (!handle) {
    return std::unexpected(std::string("the settings library ") + gio::kLibraryName +
                           " could not be loaded (" + handle.error() + ")");
  }
  Library library;
// The first absent function ends the resolving with its name in the error.
#define KLOVI_GSETTINGS_LIBRARY_RESOLVE(name)                                         \
  if (!internal::resolveInto(*handle, #name, library.name)) {                         \
    return std::unexpected(std::string("the settings library ") + gio::kLibraryName + \
                           " lacks the function " #name);                             \
  }
  KLOVI_GSETTINGS_LIBRARY_FUNCTIONS(KLOVI_GSETTINGS_LIBRARY_RESOLVE)
#undef KLOVI_GSETTINGS_LIBRARY_RESOLVE
  return library;
}

}  // namespace

std::expected<const Library*, std::string> load() { return table.load(resolveAll); }

}  // namespace klovi::platform::gsettings
