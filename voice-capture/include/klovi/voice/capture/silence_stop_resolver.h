// voice::SilenceStopResolver: the silence policy the user's settings give:
// KLOVI_QUICKNOTE_AUTO_STOP_SILENCE_SECONDS (whole seconds, 30 when unset,
// 0...600, 0 is off) and SILENCE_THRESHOLD_DB (-35 dB when unset; a value
// that is not a finite negative number turns the stop off), each read the
// way every quick-note setting is (QuickNoteDestinationResolver::envValue).
//
// Threading: any thread; the settings form reads the settings file afresh
// on every call and caches nothing.
#pragma once

#include <optional>
#include <string>

#include "klovi/library/env_file_reader.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/voice/capture/silence_stop_policy.h"
#include "klovi/voice/quick_notes/quick_note_destination.h"

namespace klovi::voice {

class SilenceStopResolver {
 public:
  SilenceStopResolver() = delete;

  // None when the seconds come to 0 or less or the threshold is unusable.
  static std::optional<SilenceStopPolicy> resolve(const std::optional<std::string>& secondsRaw,
                                                  const std::optional<std::string>& thresholdRaw);

  // Both keys from `processEnv` when not empty, else from the settings file
  // at `configEnvPath` (home from `system`); refused keys go to `refusals`.
  static std::optional<SilenceStopPolicy> resolve(
      const std::string& configEnvPath, const QuickNoteDestinationResolver::Env& processEnv,
      platform::FileSystem& fs, platform::Environment& system, library::RefusalLog& refusals);
};

}  // namespace klovi::voice
