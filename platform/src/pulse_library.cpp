#include "pulse_library.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

namespace klovi::platform::pulse {

// The soname of every libpulse since 0.9: its interface has only grown.
const char* const kLibraryName = "libpulse.so.0";

namespace {

std::atomic<const Library*> loaded{nullptr};

AudioError loadError(std::string message) {
  return AudioError{AudioError::Kind::connection, PA_ERR_NOTSUPPORTED, std::move(message)};
}

[[nodiscard]] std::expected<Library, AudioError> resolveAll() {
  // RTLD_LOCAL: the functions are reached through the table only, and a
  // program that also links libpulse directly (a test's own clients) gets
  // the same library back.
  void* handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return std::unexpected(loadError(std::string("the sound library ") + kLibraryName +
                                     " could not be loaded (" +
                                     (reason != nullptr ? reason : "unknown reason") +
                                     "); is PulseAudio's client library installed?"));
  }
  // What loaded stays loaded when a function is missing: the next try finds
  // the same library again.
  Library library;
#define KLOVI_PULSE_LIBRARY_RESOLVE(name)                                               \
  library.name = reinterpret_cast<decltype(library.name)>(::dlsym(handle, #name));      \
  if (library.name == nullptr) {                                                        \
    return std::unexpected(loadError(std::string("the sound library ") + kLibraryName + \
                                     " lacks the function " #name));                    \
  }
  KLOVI_PULSE_LIBRARY_FUNCTIONS(KLOVI_PULSE_LIBRARY_RESOLVE)
#undef KLOVI_PULSE_LIBRARY_RESOLVE
  return library;
}

}  // namespace

std::expected<const Library*, AudioError> load() {
  if (const Library* library = loaded.load(std::memory_order_acquire)) return library;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (const Library* library = loaded.load(std::memory_order_relaxed)) return library;
  auto library = resolveAll();
  if (!library) return std::unexpected(library.error());
  // Kept for the process: callbacks on the library's own threads may still
  // reach for it while the process ends.
  static const Library kept = *library;
  loaded.store(&kept, std::memory_order_release);
  return &kept;
}

const Library& lib() { return *loaded.load(std::memory_order_acquire); }

}  // namespace klovi::platform::pulse
