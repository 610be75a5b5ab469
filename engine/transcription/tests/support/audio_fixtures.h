// Real audio files for the transcription tests, made at test time with the
// sox, espeak-ng and ffmpeg programs in a temporary folder that the fixture
// owns and removes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "klovi/testing/child_process.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::engine::testing {

// Runs a program (looked up on PATH) with its output discarded; returns its
// exit status, or -1 when it could not be started.
inline int runProgram(const std::vector<std::string>& argv) {
  using klovi::testing::Stdio;
  return klovi::testing::ChildProcess(
             argv, {.in = Stdio::discard(), .out = Stdio::discard(), .err = Stdio::discard()})
      .wait();
}

// One input of a recording: an audio file and the offset at which its track
// starts in the recording.
struct TrackInput {
  std::string file;
  double offset = 0;
};

class AudioFixture : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // A sine tone (or silence with volume 0) as a WAV file. sox's dither is
  // off ("-D"): it adds random noise of its own to every file, so silence
  // would not be silent and the quietest spot of a stretch would change
  // from run to run.
  std::string tone(const std::string& name, double seconds, int rate, int channels,
                   double frequency = 440, double volume = 0.5) {
    std::string out = path(name);
    EXPECT_EQ(
        runProgram({"sox", "-D", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels),
                    "-b", "16", out, "synth", std::to_string(seconds), "sine",
                    std::to_string(frequency), "vol", std::to_string(volume)}),
        0);
    return out;
  }

  // Speech from espeak-ng as a WAV file (22,050 Hz mono).
  std::string speech(const std::string& name, const std::string& words) {
    std::string out = path(name);
    EXPECT_EQ(runProgram({"espeak-ng", "-w", out, words}), 0);
    return out;
  }

  // An AAC .m4a with one audio track per input, in input order.
  std::string m4a(const std::string& name, const std::vector<TrackInput>& inputs) {
    std::string out = path(name);
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    for (const TrackInput& in : inputs) {
      if (in.offset != 0) {
        argv.push_back("-itsoffset");
        argv.push_back(std::to_string(in.offset));
      }
      argv.push_back("-i");
      argv.push_back(in.file);
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
      argv.push_back("-map");
      argv.push_back(std::to_string(i) + ":a");
    }
    argv.insert(argv.end(), {"-c:a", "aac", out});
    EXPECT_EQ(runProgram(argv), 0);
    return out;
  }

  // A two-track recording whose tracks are the given WAV files, where an
  // empty file gives a track with no samples at all. The muxer leaves out a
  // track without samples from an ordinary MPEG-4 index; a fragmented file
  // declares every track up front, as a recorder that never received audio
  // from one source leaves it.
  std::string fragmented(const std::string& name, const std::string& system,
                         const std::string& mic) {
    std::string file = path(name);
    EXPECT_EQ(runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", system, "-i", mic,
                          "-map", "0:a", "-map", "1:a", "-c:a", "aac", "-movflags",
                          "+empty_moov+frag_keyframe", file}),
              0);
    return file;
  }

  std::string emptyWav() {
    std::string out = path("empty.wav");
    EXPECT_EQ(runProgram(
                  {"sox", "-D", "-n", "-r", "16000", "-c", "1", "-b", "16", out, "trim", "0", "0"}),
              0);
    return out;
  }

  void writeFile(const std::string& name, const std::string& bytes) {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }

  klovi::testing::TempDir temp_;
  std::filesystem::path dir_ = temp_.path();
};

}  // namespace klovi::engine::testing
