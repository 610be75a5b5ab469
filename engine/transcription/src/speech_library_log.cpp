#include "klovi/transcription/speech_library_log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "whisper.h"

namespace klovi::engine::internal {
namespace {

// The library has one log hook for the whole process, so the choice it
// reads is the process's too.
std::atomic<bool> verbose{false};

void speechLibraryLog(ggml_log_level, const char* text, void*) {
  if (verbose.load(std::memory_order_relaxed) && text != nullptr) std::fputs(text, stderr);
}

}  // namespace

void routeSpeechLibraryLog(platform::Environment& env) {
  const std::optional<std::string> debug = env.get("KLOVI_DEBUG");
  verbose.store(debug && !debug->empty(), std::memory_order_relaxed);
  static std::once_flag installed;
  std::call_once(installed, [] { whisper_log_set(speechLibraryLog, nullptr); });
}

}  // namespace klovi::engine::internal
