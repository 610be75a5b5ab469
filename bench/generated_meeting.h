// A two-track meeting recording for the benchmarks, made by real tools
// (espeak-ng, sox, ffmpeg): track 0 the others, track 1 me, each a spoken
// passage in every 30 s block, the two speaking at different moments.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "audio_fixtures.h"

namespace klovi::bench {

// One 16 kHz mono WAV track `name`.wav in `dir` of `seconds` (a whole
// number of 30 s blocks): `words` after `leadSilence` seconds in each. Each
// block is padded past 30 s before it is cut to 30 s: trimming alone never
// lengthens the speech to a whole block.
inline bool makeSpokenTrack(const std::filesystem::path& dir, const std::string& name,
                            const std::string& words, double leadSilence, double seconds) {
  using engine::testing::runProgram;
  const std::string speech = (dir / (name + "-speech.wav")).string();
  const std::string block = (dir / (name + "-block.wav")).string();
  const std::string track = (dir / (name + ".wav")).string();
  return runProgram({"espeak-ng", "-w", speech, words}) == 0 &&
         runProgram({"sox", speech, "-r", "16000", "-c", "1", block, "pad",
                     fmt::format("{}", leadSilence), "30", "trim", "0", "30"}) == 0 &&
         runProgram({"sox", block, track, "repeat", fmt::format("{}", seconds / 30 - 1)}) == 0;
}

// The meeting of `seconds` as an AAC .m4a at `audio`, its tracks made in
// `dir`; false when a tool failed.
inline bool makeMeeting(const std::filesystem::path& dir, const std::string& audio,
                        double seconds) {
  return makeSpokenTrack(dir, "others",
                         "We should ship the release on Friday after the review. The budget "
                         "numbers look fine, so the next sprint can start on Monday.",
                         1, seconds) &&
         makeSpokenTrack(dir, "me", "Okay, I will write the plan and send it to everyone today.",
                         15, seconds) &&
         engine::testing::runProgram(
             {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", (dir / "others.wav").string(), "-i",
              (dir / "me.wav").string(), "-map", "0:a", "-map", "1:a", "-c:a", "aac", audio}) == 0;
}

}  // namespace klovi::bench
