/*
 * Fills one table of function pointers per X extension library, opening the library when its table
 * is first asked for. Each load function hands its resolver to a FirstUseTable; the resolver opens
 * the library and looks up the functions the header lists. A failure comes back as text, which the
 * OrReport functions turn into a null pointer and a line on standard error.
 */
#include "x_extension_libraries.h"

#include <atomic>
#include <cstdio>

#include "first_use_library.h"

namespace klovi::platform::x11 {

// The sonames of every libXtst and libXfixes of X11R7.
const char* const kXTestLibraryName = "libXtst.so.6";
const char* const kXFixesLibraryName = "libXfixes.so.3";

namespace {

internal::FirstUseTable<XTestLibrary> xtest;
internal::FirstUseTable<XFixesLibrary> xfixes;
std::atomic<bool> xtestReported{false};
std::atomic<bool> xfixesReported{false};

std::string notLoaded(const char* name, const std::string& reason) {
  return std::string("the X library ") + name + " could not be loaded (" + reason +
         "); is it installed?";
}

// Expands inside a resolver and uses its locals handle, table and libraryName, so those names must
// stay. The first function not found returns from the resolver, so a partly filled table never
// gets out.
#define KLOVI_X_LIBRARY_RESOLVE(name)                                    \
  if (!internal::resolveInto(*handle, #name, table.name)) {              \
    return std::unexpected(std::string("the X library ") + libraryName + \
                           " lacks the function " #name);                \
  }

std::expected<XTestLibrary, std::string> resolveXTest() {
  const char* libraryName = kXTestLibraryName;
  auto handle = internal::openLibrary(libraryName);
  if (!handle) return std::unexpected(notLoaded(libraryName, handle.error()));
  XTestLibrary table;
  KLOVI_XTEST_LIBRARY_FUNCTIONS(KLOVI_X_LIBRARY_RESOLVE)
  return table;
}

std::expected<XFixesLibrary, std::string> resolveXFixes() {
  const char* libraryName = kXFixesLibraryName;
  auto handle = internal::openLibrary(libraryName);
  if (!handle) return std::unexpected(notLoaded(libraryName, handle.error()));
  XFixesLibrary table;
  KLOVI_XFIXES_LIBRARY_FUNCTIONS(KLOVI_X_LIBRARY_RESOLVE)
  return table;
}

#undef KLOVI_X_LIBRARY_RESOLVE

template <typename Table>
const Table* orReport(std::atomic<bool>& reported, std::expected<const Table*, std::string> table) {
  if (table) return *table;
  // exchange() gives back the old value, so of two threads failing together only one prints; a
  // later failure with another reason stays silent.
  if (!reported.exchange(true)) std::fprintf(stderr, "klovi: %s\n", table.error().c_str());
  return nullptr;
}

}  // namespace

std::expected<const XTestLibrary*, std::string> loadXTest() { return xtest.load(resolveXTest); }
std::expected<const XFixesLibrary*, std::string> loadXFixes() { return xfixes.load(resolveXFixes); }

const XTestLibrary* xtestOrReport() { return orReport(xtestReported, loadXTest()); }
const XFixesLibrary* xfixesOrReport() { return orReport(xfixesReported, loadXFixes()); }

}  // namespace klovi::platform::x11
