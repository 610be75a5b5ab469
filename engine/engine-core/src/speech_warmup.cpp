#include "speech_warmup.h"

#include <fmt/format.h>

#include <thread>
#include <utility>

namespace klovi::engine {

void warmupWatchdog(std::chrono::steady_clock::time_point startedAt, platform::Clock& clock,
                    const std::function<bool(std::chrono::nanoseconds)>& sleep,
                    const ModelWait::Emit& errorLine) {
  while (sleep(kSpeechWarmupReminder)) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(clock.monotonicNow() - startedAt).count();
    errorLine(
        fmt::format("still preparing transcription model for the Neural Engine… ({}s)", seconds));
  }
}

std::expected<WarmupTimings, WarmupError> warmupSpeechModel(std::string_view model,
                                                            const SpeechWarmupParts& parts) {
  WarmupError last;
  for (int attempt = 1; attempt <= kSpeechWarmupAttempts; ++attempt) {
    const WhisperModelSource source = LocalModelResolver::resolve(parts.fs, model, parts.modelRoot);
    auto instance = parts.kit.create(source);
    if (!instance) {
      last = std::move(instance).error();
      // A download that broke off goes on where it stopped on the next
      // attempt, so it is tried again; but its sentence (the model's folder
      // in full) is said once, by the caller, after the last attempt.
      if (last.kind == WarmupError::Kind::kSpeechFetch) {
        if (attempt < kSpeechWarmupAttempts) {
          parts.errorLine(fmt::format(
              "warmup attempt {} could not fetch the speech model; trying again", attempt));
        }
        continue;
      }
      parts.errorLine(fmt::format("warmup attempt {} failed: {}", attempt, last.description));
      continue;
    }
    parts.errorLine(fmt::format("preparing transcription model… (attempt {})", attempt));
    const auto startedAt = parts.clock.monotonicNow();
    std::expected<WarmupTimings, WarmupError> prepared;
    {
      std::jthread watchdog([&parts, startedAt](std::stop_token stop) {
        warmupWatchdog(
            startedAt, parts.clock,
            [&parts, &stop](std::chrono::nanoseconds d) { return parts.pause(stop, d); },
            parts.errorLine);
      });
      prepared = (*instance)->prewarmAndLoad();
      // The reminder must be over before the attempt's own line, so that no
      // "still preparing" follows "ready" or "failed".
      watchdog.request_stop();
    }
    if (prepared) {
      parts.errorLine(
          fmt::format("transcription model ready (prewarm {:.1f}s, encoder-compile {:.1f}s, "
                      "decoder-compile {:.1f}s)",
                      prepared->prewarmS, prepared->encoderS, prepared->decoderS));
      return *prepared;
    }
    last = std::move(prepared).error();
    parts.errorLine(fmt::format("warmup attempt {} failed: {}", attempt, last.description));
  }
  return std::unexpected(std::move(last));
}

}  // namespace klovi::engine
