// voice::VoiceCaptureFlag and voice::VoiceCaptureConfig: whether quick notes
// and dictation exist in this run at all, and the paths the capture
// controller is built from.
//
// Voice capture is decided once per launch from the settings file alone (a
// value in the process environment does not count): a change takes effect
// at the next launch.
//
// Threading: pure functions and a plain value; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "klovi/library/env_file_reader.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::voice {

class VoiceCaptureFlag {
 public:
  VoiceCaptureFlag() = delete;

  // "KLOVI_VOICE_CAPTURE".
  static std::string_view key();

  // True exactly for "1": no trimming, so "true", "01" or " 1" are off.
  static bool isEnabled(std::optional<std::string_view> rawValue);

  // The settings file's value under key(); a missing file or key is off.
  static bool isEnabled(const std::string& configEnvPath, platform::FileSystem& fs,
                        platform::Environment& system, library::RefusalLog& refusals);
};

struct VoiceCaptureConfig {
  bool enabled = false;
  // Also where the capture log, the kept-audio log and the quick-note lock
  // live.
  std::string stateDir;
  std::string recorderAppPath;
  std::string configEnvPath;
  // Transcription and clean-up.
  std::string engineBinPath;
  // The delivery program (`klovi`).
  std::string cliBinPath;
  // Empty when unknown: quick notes then get no Apple Notes or Notion
  // routing.
  std::string homeDir;

  friend bool operator==(const VoiceCaptureConfig&, const VoiceCaptureConfig&) = default;
};

}  // namespace klovi::voice
