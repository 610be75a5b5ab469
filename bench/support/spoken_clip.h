// The clip the engine benchmarks time a warm job against a cold one on:
// espeak-ng saying "Remind me to send the budget to Anna.", resampled to
// 16 kHz mono, padded with silence to 5 s and encoded as AAC into `clip`.
// Its working files go beside it. False when espeak-ng, sox or ffmpeg is
// missing or fails. Needs the transcription tests' audio support.
#pragma once

#include <filesystem>
#include <string>

#include "audio_fixtures.h"

namespace klovi::bench {

inline bool makeSpokenClip(const std::string& clip) {
  using klovi::engine::testing::runProgram;
  const std::filesystem::path folder = std::filesystem::path(clip).parent_path();
  const std::string speech = (folder / "speech.wav").string();
  const std::string padded = (folder / "clip.wav").string();
  return runProgram({"espeak-ng", "-w", speech, "Remind me to send the budget to Anna."}) == 0 &&
         runProgram({"sox", speech, "-r", "16000", "-c", "1", padded, "pad", "0", "5", "trim", "0",
                     "5"}) == 0 &&
         runProgram(
             {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", padded, "-c:a", "aac", clip}) == 0;
}

}  // namespace klovi::bench
