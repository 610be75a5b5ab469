#include "x_extension_libraries.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace klovi::platform::x11 {

// The sonames of every libXtst and libXfixes of X11R7.
const char* const kXTestLibraryName = "libXtst.so.6";
const char* const kXFixesLibraryName = "libXfixes.so.3";

namespace {

// One library's table, loaded once it loads.
template <typename Table>
struct Loaded {
  std::atomic<const Table*> table{nullptr};
  std::mutex mutex;
  std::atomic<bool> reported{false};
};

void* openLibrary(const char* name, std::string& reason) {
  // RTLD_LOCAL: the functions are reached through the table only, and a
  // program that also links the library (a test's own X clients) gets the
  // same library back.
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    reason = std::string("the X library ") + name + " could not be loaded (" +
             (why != nullptr ? why : "unknown reason") + "); is it installed?";
  }
  return handle;
}

#define KLOVI_X_LIBRARY_RESOLVE(name)                                                       \
  table.name = reinterpret_cast<decltype(table.name)>(::dlsym(handle, #name));              \
  if (table.name == nullptr) {                                                              \
    return std::unexpected(std::string("the X library ") + libraryName +                    \
                           " lacks the function " #name);                                   \
  }

std::expected<XTestLibrary, std::string> resolveXTest() {
  const char* libraryName = kXTestLibraryName;
  std::string reason;
  void* handle = openLibrary(libraryName, reason);
  if (handle == nullptr) return std::unexpected(reason);
  XTestLibrary table;
  KLOVI_XTEST_LIBRARY_FUNCTIONS(KLOVI_X_LIBRARY_RESOLVE)
  return table;
}

std::expected<XFixesLibrary, std::string> resolveXFixes() {
  const char* libraryName = kXFixesLibraryName;
  std::string reason;
  void* handle = openLibrary(libraryName, reason);
  if (handle == nullptr) return std::unexpected(reason);
  XFixesLibrary table;
  KLOVI_XFIXES_LIBRARY_FUNCTIONS(KLOVI_X_LIBRARY_RESOLVE)
  return table;
}

#undef KLOVI_X_LIBRARY_RESOLVE

template <typename Table, typename Resolve>
std::expected<const Table*, std::string> load(Loaded<Table>& loaded, Resolve resolve) {
  if (const Table* table = loaded.table.load(std::memory_order_acquire)) return table;
  std::lock_guard lock(loaded.mutex);
  if (const Table* table = loaded.table.load(std::memory_order_relaxed)) return table;
  auto table = resolve();
  if (!table) return std::unexpected(table.error());
  // Kept for the process, as the library stays loaded.
  static const Table kept = *table;
  loaded.table.store(&kept, std::memory_order_release);
  return &kept;
}

template <typename Table>
const Table* orReport(Loaded<Table>& loaded, std::expected<const Table*, std::string> table) {
  if (table) return *table;
  if (!loaded.reported.exchange(true)) {
    std::fprintf(stderr, "klovi: %s\n", table.error().c_str());
  }
  return nullptr;
}

Loaded<XTestLibrary>& xtest() {
  static Loaded<XTestLibrary> loaded;
  return loaded;
}

Loaded<XFixesLibrary>& xfixes() {
  static Loaded<XFixesLibrary> loaded;
  return loaded;
}

}  // namespace

std::expected<const XTestLibrary*, std::string> loadXTest() { return load(xtest(), resolveXTest); }
std::expected<const XFixesLibrary*, std::string> loadXFixes() {
  return load(xfixes(), resolveXFixes);
}

const XTestLibrary* xtestOrReport() { return orReport(xtest(), loadXTest()); }
const XFixesLibrary* xfixesOrReport() { return orReport(xfixes(), loadXFixes()); }

}  // namespace klovi::platform::x11
