// The speech-model warm-up: prepares the speech model ahead of its first
// use (up to three attempts), saying on standard error what it does:
//   "preparing transcription model… (attempt N)"
//   "still preparing transcription model for the Neural Engine… (Ns)"
//     every 30 s while an attempt prewarms and loads
//   "transcription model ready (prewarm 1.2s, encoder-compile 0.3s,
//     decoder-compile 0.1s)"
//   "warmup attempt N failed: <description>"
//   "warmup attempt N could not fetch the speech model; trying again"
//     (a failed fetch, before the last attempt: its sentence is the caller's
//     to say once)
//
// The caller holds the model-load lock around it. Blocks the calling thread;
// each attempt's reminder runs on a thread of its own that is stopped and
// joined before the attempt ends.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "klovi/engine/speech_warmup_kit.h"
#include "klovi/engine/warmup_error.h"
#include "klovi/engine/warmup_pause.h"
#include "klovi/engine/warmup_timings.h"
#include "klovi/model_hub/model_wait.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"

namespace klovi::engine {

struct SpeechWarmupParts {
  SpeechWarmupKit& kit;
  platform::FileSystem& fs;  // where the model's source is looked up
  platform::Clock& clock;
  // Writes one whole line to standard error; called from the reminder
  // thread too, so it must be safe to call from two threads at once.
  ModelWait::Emit errorLine;
  // The reminder's 30-second waits.
  WarmupPause pause;
  // The model source's root (LocalModelResolver).
  std::string modelRoot;
};

inline constexpr int kSpeechWarmupAttempts = 3;
inline constexpr std::chrono::seconds kSpeechWarmupReminder{30};

// Up to three attempts, one straight after the other, each resolving the
// model's source anew, creating a kit instance on it, and prewarming and
// loading the model. Answers the first successful attempt's timings, or
// the third attempt's error.
[[nodiscard]] std::expected<WarmupTimings, WarmupError> warmupSpeechModel(
    std::string_view model, const SpeechWarmupParts& parts);

// The reminder of one attempt: waits 30 s through `sleep` (which answers
// false when the reminder is to end) and then writes "still preparing …
// (Ns)" with the whole seconds since `startedAt` on `clock`, again and
// again until a wait answers false.
void warmupWatchdog(std::chrono::steady_clock::time_point startedAt, platform::Clock& clock,
                    const std::function<bool(std::chrono::nanoseconds)>& sleep,
                    const ModelWait::Emit& errorLine);

}  // namespace klovi::engine
