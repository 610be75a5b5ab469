// The `--warmup` run: prepares the speech model under the model-load lock
// and leaves its warm-up marker; with JSON progress it also prefetches the
// default on-device summary model (under the prefetch lock and the summary
// model's load lock), leaves that model's marker, and reports all along as
// JSON lines on standard output: the ticker's download, "compiling" and
// heartbeat events, then "downloading", "timings" and "ready", or one
// "error" event when the run fails.
//
// Blocks the calling thread for the whole run; the progress ticker and the
// speech attempts' reminders run on threads of their own, always stopped
// and joined before the run returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "klovi/engine/speech_warmup_kit.h"
#include "klovi/engine/warmup_emitter.h"
#include "klovi/engine/warmup_error.h"
#include "klovi/engine/warmup_pause.h"
#include "klovi/engine/warmup_summary_prefetcher.h"
#include "klovi/model_hub/model_wait.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"

namespace klovi::engine {

inline constexpr std::string_view kSpeechDownloadLabel = "whisper-large-v3-turbo";
inline constexpr std::int64_t kSpeechExpectedBytes = 1'600'000'000;
inline constexpr std::string_view kSummaryDownloadLabel = "llama-3.2-3b";
inline constexpr std::int64_t kSummaryExpectedBytes = 1'900'000'000;
inline constexpr std::string_view kSummaryMarkerKey = "llm-3b";
inline constexpr double kPrefetchLockStall = 3600;

// Where a run looks and writes, all below the user's home folder.
struct WarmupPaths {
  std::string modelRoot;     // Documents/huggingface (the speech model source's root)
  std::string speechFolder;  // .../models/velmarin/sondrel-coreml/openai_whisper-<model>
  std::string
      summaryFolder;  // .cache/huggingface/hub/models--mlx-community--Llama-3.2-3B-Instruct-4bit
  std::string modelLoadLock;  // Documents/huggingface/models/velmarin/.klovi-model-load.lock
  std::string prefetchLock;   // .cache/huggingface/.klovi-llm-prefetch.lock
  std::string markerFolder;   // Documents/huggingface/models/velmarin

  static WarmupPaths forHome(std::string_view home, std::string_view model);
};

struct WarmupRequest {
  // Requires: a plain model name (LocalModelResolver::isValidModelName).
  std::string model;
  bool jsonProgress = false;
  WarmupPaths paths;
};

// What the run reaches outside itself; each must outlive the run.
struct WarmupParts {
  platform::Clock& clock;
  platform::FileSystem& fs;  // for the locks, the model's source and the markers
  SpeechWarmupKit& speechKit;
  SummaryModelPrefetcher& prefetcher;
  WarmupEmitter& emitter;  // standard output's JSON lines
  // Writes one whole line to standard error; called from several threads.
  ModelWait::Emit errorLine;
  WarmupPause pause;  // the ticker's and the reminders' waits
};

// Runs the warm-up. Success: the speech marker (and, with JSON progress,
// the summary marker) written or its failure line given. Errors:
// kModelLock, kSpeechModel (nothing written); kSummaryLock, kSummaryModel
// (the speech marker stays). With JSON progress a failure has already been
// sent as the error event when this returns; the caller prints
// "warmup: " and the description.
[[nodiscard]] std::expected<void, WarmupError> runWarmup(const WarmupRequest& request,
                                                         const WarmupParts& parts);

}  // namespace klovi::engine
