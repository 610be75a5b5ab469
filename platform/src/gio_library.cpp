/*
 * Opens GIO at run time and collects pointers to the listed functions in one table. load() passes
 * resolveAll to the shared first-use table, and lib() reads that table back, so lib() depends on
 * an earlier successful load().
 */
#include "gio_library.h"

#include "first_use_library.h"

namespace klovi::platform::gio {

// The soname of every GIO of GLib 2: its interface has only grown.
const char* const kLibraryName = "libgio-2.0.so.0";

namespace {

internal::FirstUseTable<Library> table;

[[nodiscard]] std::expected<Library, std::string> resolveAll() {
  auto handle = internal::openLibrary(kLibraryName);
  if (!handle) {
    return std::unexpected(std::string("the D-Bus library ") + kLibraryName +
                           " could not be loaded (" + handle.error() +
                           "); is GLib's GIO installed?");
  }
  Library library;
// Expands once per listed function: for g_object_unref it looks up the string "g_object_unref" and
// fills the member of that name. A missing symbol returns at once, so a half-filled table never
// leaves this function.
#define KLOVI_GIO_LIBRARY_RESOLVE(name)                                       \
  if (!internal::resolveInto(*handle, #name, library.name)) {                 \
    return std::unexpected(std::string("the D-Bus library ") + kLibraryName + \
                           " lacks the function " #name);                     \
  }
  KLOVI_GIO_LIBRARY_FUNCTIONS(KLOVI_GIO_LIBRARY_RESOLVE)
#undef KLOVI_GIO_LIBRARY_RESOLVE
  return library;
}

}  // namespace

std::expected<const Library*, std::string> load() { return table.load(resolveAll); }

const Library& lib() { return table.get(); }

}  // namespace klovi::platform::gio
