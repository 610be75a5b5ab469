#include "klovi/transcription/media_library.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
}

namespace klovi::engine::internal {
namespace {

std::string soname(const char* library, int major) {
  return "lib" + std::string(library) + ".so." + std::to_string(major);
}

// One loaded library and the name it was loaded by.
struct Loaded {
  void* handle = nullptr;
  std::string name;
};

struct Handles {
  Loaded avutil, swresample, avcodec, avformat;
};

// dlerror()'s text for the last failure; never empty.
std::string loaderReason() {
  const char* reason = ::dlerror();
  return reason != nullptr ? reason : "unknown reason";
}

[[nodiscard]] std::expected<void*, EngineError> openLibrary(const std::string& name) {
  // RTLD_LOCAL: the functions are reached through the table only, and a
  // program that also links FFmpeg directly gets the same library back.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return std::unexpected(EngineError::readerFailed("the audio library " + name +
                                                     " could not be loaded (" + loaderReason() +
                                                     "); is FFmpeg installed?"));
  }
  return handle;
}

template <typename Function>
[[nodiscard]] std::expected<void, EngineError> resolve(const Loaded& library, const char* name,
                                                       Function& slot) {
  void* address = ::dlsym(library.handle, name);
  if (address == nullptr) {
    return std::unexpected(EngineError::readerFailed("the audio library " + library.name +
                                                     " lacks the function " + name));
  }
  slot = reinterpret_cast<Function>(address);
  return {};
}

[[nodiscard]] std::expected<MediaLibrary, EngineError> load() {
  const std::vector<std::string> names = mediaLibraryNames();
  Handles handles;
  Loaded* slots[] = {&handles.avutil, &handles.swresample, &handles.avcodec, &handles.avformat};
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto handle = openLibrary(names[i]);
    if (!handle) return std::unexpected(handle.error());
    *slots[i] = {*handle, names[i]};
  }
  // What loaded stays loaded when a function is missing: the next try finds
  // the same libraries again.
  MediaLibrary library;
#define KLOVI_MEDIA_LIBRARY_RESOLVE(lib, name)                                \
  if (auto resolved = resolve(handles.lib, #name, library.name); !resolved) { \
    return std::unexpected(resolved.error());                                 \
  }
  KLOVI_MEDIA_LIBRARY_FUNCTIONS(KLOVI_MEDIA_LIBRARY_RESOLVE)
#undef KLOVI_MEDIA_LIBRARY_RESOLVE
  return library;
}

}  // namespace

std::vector<std::string> mediaLibraryNames() {
  return {
      soname("avutil", LIBAVUTIL_VERSION_MAJOR), soname("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
      soname("avcodec", LIBAVCODEC_VERSION_MAJOR), soname("avformat", LIBAVFORMAT_VERSION_MAJOR)};
}

std::expected<const MediaLibrary*, EngineError> mediaLibrary() {
  static std::mutex mutex;
  static std::optional<MediaLibrary> loaded;
  std::lock_guard lock(mutex);
  if (!loaded) {
    auto library = load();
    if (!library) return std::unexpected(library.error());
    // Errors travel as values; FFmpeg's own log lines would only add noise
    // to the engine's standard error, which callers read line by line.
    library->av_log_set_level(AV_LOG_QUIET);
    loaded = *library;
  }
  return &*loaded;
}

}  // namespace klovi::engine::internal
