#include "gio_library.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace klovi::platform::gio {

// The soname of every GIO of GLib 2: its interface has only grown.
const char* const kLibraryName = "libgio-2.0.so.0";

namespace {

std::atomic<const Library*> loaded{nullptr};

[[nodiscard]] std::expected<Library, std::string> resolveAll() {
  // RTLD_LOCAL: the functions are reached through the table only, and a
  // program that also links GIO directly (libsecret's clients in the tests)
  // gets the same library back.
  void* handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return std::unexpected(std::string("the D-Bus library ") + kLibraryName +
                           " could not be loaded (" +
                           (reason != nullptr ? reason : "unknown reason") +
                           "); is GLib's GIO installed?");
  }
  // What loaded stays loaded when a function is missing: the next try finds
  // the same library again.
  Library library;
#define KLOVI_GIO_LIBRARY_RESOLVE(name)                                                     \
  library.name = reinterpret_cast<decltype(library.name)>(::dlsym(handle, #name));          \
  if (library.name == nullptr) {                                                            \
    return std::unexpected(std::string("the D-Bus library ") + kLibraryName +               \
                           " lacks the function " #name);                                   \
  }
  KLOVI_GIO_LIBRARY_FUNCTIONS(KLOVI_GIO_LIBRARY_RESOLVE)
#undef KLOVI_GIO_LIBRARY_RESOLVE
  return library;
}

}  // namespace

std::expected<const Library*, std::string> load() {
  if (const Library* library = loaded.load(std::memory_order_acquire)) return library;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (const Library* library = loaded.load(std::memory_order_relaxed)) return library;
  auto library = resolveAll();
  if (!library) return std::unexpected(library.error());
  // Kept for the process: GIO's own worker thread may still call back into
  // a connection while the process ends.
  static const Library kept = *library;
  loaded.store(&kept, std::memory_order_release);
  return &kept;
}

const Library& lib() { return *loaded.load(std::memory_order_acquire); }

}  // namespace klovi::platform::gio
