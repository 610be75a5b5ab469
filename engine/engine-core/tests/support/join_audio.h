// Recordings for the join tests, made at test time with sox, espeak-ng and
// ffmpeg: two-track (or one-track) AAC .m4a files, plain or fragmented
// MPEG-4, with a tone burst at a known moment in each track, and a reader
// that finds those bursts again in a joined file.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "klovi/testing/file_contents.h"

namespace klovi::engine::testing {

struct Recording {
  double seconds = 4;
  double toneAt = 1;  // track 0's burst; track 1's comes 0.5 s later
  int tracks = 2;     // 0 makes a file with a video track only
  bool fragmented = false;
  int rate = 48000;
  std::string words = {};  // when set, track 1 is this speech instead of a tone
};

inline constexpr double kBurstSeconds = 0.3;
inline constexpr double kTrackOneDelay = 0.5;

// `name` in `dir`, made from the recipe; its path. Work files go to `dir`.
inline std::string makeRecording(const std::filesystem::path& dir, const std::string& name,
                                 const Recording& r) {
  const std::string out = (dir / name).string();
  const std::string work = (dir / ("." + name)).string();
  auto track = [&](int index, double at, int frequency) {
    const std::string burst = work + ".burst" + std::to_string(index) + ".wav";
    const std::string wav = work + ".track" + std::to_string(index) + ".wav";
    EXPECT_EQ(runProgram({"sox", "-D", "-n", "-r", std::to_string(r.rate), "-c", "1", "-b", "16",
                          burst, "synth", std::to_string(kBurstSeconds), "sine",
                          std::to_string(frequency), "vol", "0.5"}),
              0);
    EXPECT_EQ(runProgram({"sox", "-D", burst, wav, "pad", std::to_string(at),
                          std::to_string(r.seconds - at - kBurstSeconds)}),
              0);
    return wav;
  };
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  if (r.tracks == 0) {
    argv.insert(argv.end(), {"-f", "lavfi", "-i", "color=c=black:s=16x16:d=1", "-c:v", "mpeg4"});
  } else {
    argv.insert(argv.end(), {"-i", track(0, r.toneAt, 1000)});
    if (r.tracks > 1) {
      std::string second;
      if (r.words.empty()) {
        second = track(1, r.toneAt + kTrackOneDelay, 2000);
      } else {
        const std::string speech = work + ".speech.wav";
        second = work + ".track1.wav";
        EXPECT_EQ(runProgram({"espeak-ng", "-w", speech, r.words}), 0);
        EXPECT_EQ(runProgram({"sox", "-D", speech, "-r", std::to_string(r.rate), second, "pad", "0",
                              std::to_string(r.seconds), "trim", "0", std::to_string(r.seconds)}),
                  0);
      }
      argv.insert(argv.end(), {"-i", second, "-map", "0:a", "-map", "1:a"});
    }
    argv.insert(argv.end(), {"-c:a", "aac"});
  }
  if (r.fragmented) {
    argv.insert(argv.end(),
                {"-movflags", "empty_moov+default_base_moof", "-frag_duration", "1000000"});
  }
  argv.insert(argv.end(), {"-f", "mp4", out});
  EXPECT_EQ(runProgram(argv), 0);
  return out;
}

// The samples of audio track `index` of `file`, decoded by ffmpeg to 8 kHz
// mono.
inline std::vector<std::int16_t> decodedTrack(const std::string& file, int index) {
  const std::string raw = file + ".track.raw";
  EXPECT_EQ(
      runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file, "-map",
                  "0:a:" + std::to_string(index), "-ac", "1", "-ar", "8000", "-f", "s16le", raw}),
      0);
  const std::string bytes = klovi::testing::readFile(raw);
  std::filesystem::remove(raw);
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// The seconds at which a loud stretch begins in a decoded track (10 ms
// windows; loud above a tenth of full scale).
inline std::vector<double> burstOnsets(const std::vector<std::int16_t>& samples) {
  constexpr std::size_t kWindow = 80;
  std::vector<double> onsets;
  bool loud = false;
  for (std::size_t start = 0; start + kWindow <= samples.size(); start += kWindow) {
    double sum = 0;
    for (std::size_t i = start; i < start + kWindow; ++i) sum += double(samples[i]) * samples[i];
    const bool now = std::sqrt(sum / kWindow) > 3276.8;
    if (now && !loud) onsets.push_back(static_cast<double>(start) / 8000);
    loud = now;
  }
  return onsets;
}

inline double decodedSeconds(const std::vector<std::int16_t>& samples) {
  return static_cast<double>(samples.size()) / 8000;
}

}  // namespace klovi::engine::testing
