// The ground of the libraries the platform opens at their first use rather
// than at the program's start (PulseAudio's client library, GIO, XTEST's
// and XFIXES', libcrypto): each has a table of the functions it is called through,
// made from one list, and loaded here once. (libcurl's, which must also
// initialise the library once under its lock, keeps its own loading.)
//
// Threading: FirstUseTable::load() may be called from any thread.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

namespace klovi::platform::internal {

// Opens the library of the file name `name` (RTLD_NOW | RTLD_LOCAL: its
// functions are reached through a table only, and a program that also
// links it directly gets the same library back), or the loader's reason
// (never empty). What loaded stays loaded: a later try finds it again.
inline std::expected<void*, std::string> openLibrary(const char* name) {
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return std::unexpected(std::string(reason != nullptr ? reason : "unknown reason"));
  }
  return handle;
}

// Sets `slot` to the function `name` of `handle`; false when it has none.
template <typename Function>
[[nodiscard]] bool resolveInto(void* handle, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(::dlsym(handle, name));
  return slot != nullptr;
}

// One library's table: the first that loads is kept for the life of the
// process (callbacks on the library's own threads may still reach for it
// while the process ends); a failed load is tried again at the next call.
template <typename Table>
class FirstUseTable {
 public:
  // The table, loading it with `resolve` (a std::expected<Table, E>()) when
  // none loaded yet; blocks while another thread loads it.
  template <typename Resolve>
  auto load(Resolve resolve)
      -> std::expected<const Table*, typename decltype(resolve())::error_type> {
    if (const Table* table = loaded_.load(std::memory_order_acquire)) return table;
    std::lock_guard lock(mutex_);
    if (const Table* table = loaded_.load(std::memory_order_relaxed)) return table;
    auto table = resolve();
    if (!table) return std::unexpected(table.error());
    kept_.emplace(std::move(*table));
    loaded_.store(&*kept_, std::memory_order_release);
    return &*kept_;
  }

  // The table load() gave.
  // Requires: a call of load() has succeeded (in any thread).
  const Table& get() const { return *loaded_.load(std::memory_order_acquire); }

 private:
  std::atomic<const Table*> loaded_{nullptr};
  std::mutex mutex_;
  std::optional<Table> kept_;
};

}  // namespace klovi::platform::internal
