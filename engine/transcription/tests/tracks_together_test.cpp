// Both tracks of a recording heard at once: the run hands each track to a
// lane of its own only when both hold samples, and what comes out is the
// same document, byte for byte, as when the tracks are heard one after the
// other on one transcriber.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_fixtures.h"
#include "ggml_model.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/transcription/recording_tracks.h"
#include "klovi/transcription/sondrel_transcriber.h"
#include "klovi/transcription/transcript.h"
#include "klovi/transcription/transcription_run.h"
#include "segment_fixtures.h"

namespace klovi::engine {
namespace {

using testing::seg;

std::string readBytes(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Forwards every call to one transcriber and offers no lanes, so the run
// hears the tracks one after the other.
class OneAtATime final : public TrackTranscriber {
 public:
  explicit OneAtATime(TrackTranscriber& inner) : inner_(inner) {}
  [[nodiscard]] std::expected<TrackResult, EngineError> transcribe(
      std::span<const float> samples, const Progress& progress) override {
    return inner_.transcribe(samples, progress);
  }
  [[nodiscard]] std::expected<TrackResult, EngineError> transcribeContinuing(
      std::span<const float> samples, const Progress& progress,
      const std::optional<std::string>& language) override {
    return inner_.transcribeContinuing(samples, progress, language);
  }

 private:
  TrackTranscriber& inner_;
};

// A transcriber with two lanes that records who was asked ("owner",
// "lane 0", "lane 1") and whether the samples held anything. Lane 0 answers
// only once lane 1 has been called too, so a run that used the lanes one
// after the other would show "lane 1 was not called while lane 0 waited".
// Track 0 says "Hello.", track 1 "Hi."; no samples give nothing.
class LanedTranscriber final : public TrackTranscriber {
 public:
  [[nodiscard]] std::expected<TrackResult, EngineError> transcribe(std::span<const float> samples,
                                                                   const Progress&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool track0 = ownerCalls_++ == 0;
    return answer("owner", samples, track0 ? 0 : 1);
  }

  std::unique_ptr<TrackTranscriber> lane(unsigned index, unsigned lanes) override {
    EXPECT_EQ(lanes, 2u);
    return std::make_unique<Lane>(*this, index);
  }

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  bool lanesOverlapped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return overlapped_;
  }
  // The threads the lanes were called on.
  std::vector<std::thread::id> laneThreads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return laneThreads_;
  }
  // Lane 1's answer, when set, is this failure.
  std::optional<EngineError> laneOneFails;

 private:
  class Lane final : public TrackTranscriber {
   public:
    Lane(LanedTranscriber& owner, unsigned index) : owner_(owner), index_(index) {}
    [[nodiscard]] std::expected<TrackResult, EngineError> transcribe(std::span<const float> samples,
                                                                     const Progress&) override {
      return owner_.onLane(index_, samples);
    }

   private:
    LanedTranscriber& owner_;
    unsigned index_;
  };

  [[nodiscard]] std::expected<TrackResult, EngineError> onLane(unsigned index,
                                                               std::span<const float> samples) {
    std::unique_lock<std::mutex> lock(mutex_);
    laneThreads_.push_back(std::this_thread::get_id());
    if (index == 1) {
      laneOneCalled_ = true;
      arrived_.notify_all();
      if (laneOneFails) {
        calls_.push_back("lane 1 failed");
        return std::unexpected(*laneOneFails);
      }
    } else {
      // Only a run that never calls lane 1 at the same time reaches the
      // limit; a passing run waits for nothing.
      overlapped_ =
          arrived_.wait_for(lock, std::chrono::minutes(2), [this] { return laneOneCalled_; });
    }
    return answer("lane " + std::to_string(index), samples, index);
  }

  // Requires: mutex_ held.
  TrackResult answer(const std::string& who, std::span<const float> samples, unsigned track) {
    calls_.push_back(who + (samples.empty() ? " (nothing)" : " (samples)"));
    if (samples.empty()) return {};
    if (track == 0) return {{seg(R"({"start":0.5,"end":1.0,"text":" Hello."})")}, "en"};
    return {{seg(R"({"start":2.0,"end":2.5,"text":" Hi."})")}, "de"};
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  int ownerCalls_ = 0;
  bool laneOneCalled_ = false;
  bool overlapped_ = false;
  std::vector<std::string> calls_;
  std::vector<std::thread::id> laneThreads_;
};

class TracksTogetherTest : public testing::AudioFixture {
 protected:
  TranscriptionContext context(std::size_t window = kTranscriptionWindowSamples) {
    return {.fs = fs_, .env = env_, .clock = clock_, .windowSamples = window};
  }

  platform::FileSystem& fs_ = platform::FileSystem::posix();
  platform::FixedEnvironment env_;
  platform::ManualClock clock_;
};

TEST_F(TracksTogetherTest, LanesAreUsedOnlyWhenBothTracksHoldSamples) {
  const std::string voice = tone("voice.wav", 3, 16000, 1);
  const std::string empty = emptyWav();
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> calls;  // in any order for lanes
    std::string text;
  };
  const Case cases[] = {
      {"both hold samples",
       fragmented("both.m4a", voice, voice),
       {"lane 0 (samples)", "lane 1 (samples)"},
       "Hello. Hi."},
      {"the microphone is empty: the others' track has every core",
       fragmented("mic-empty.m4a", voice, empty),
       {"owner (samples)", "owner (nothing)"},
       "Hello."},
      {"the others' track is empty: the microphone has every core",
       fragmented("system-empty.m4a", empty, voice),
       {"owner (nothing)", "owner (samples)"},
       "Hi."},
      {"both empty",
       fragmented("none.m4a", empty, empty),
       {"owner (nothing)", "owner (nothing)"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LanedTranscriber transcriber;
    const std::string out = path("out.json");
    auto done = transcribeRecording(c.file, out, transcriber, nullptr, context());
    ASSERT_TRUE(done.has_value()) << done.error().description();
    std::vector<std::string> calls = transcriber.calls();
    std::sort(calls.begin(), calls.end());
    std::vector<std::string> expected = c.calls;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(calls, expected);
    if (c.calls.front().starts_with("lane")) {
      EXPECT_TRUE(transcriber.lanesOverlapped());
      // Each lane on a thread that ends with it, never the caller's, which
      // lives on with whatever workers the lane's model steps started.
      const std::vector<std::thread::id> threads = transcriber.laneThreads();
      ASSERT_EQ(threads.size(), 2u);
      EXPECT_NE(threads[0], threads[1]);
      for (std::thread::id id : threads) EXPECT_NE(id, std::this_thread::get_id());
    }
    auto t = Transcript::decode(readBytes(out));
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->text.value_or("?"), c.text);
  }
}

TEST_F(TracksTogetherTest, AFailingLaneFailsTheRunAndLeavesTheOutputAlone) {
  const std::string voice = tone("voice.wav", 3, 16000, 1);
  const std::string file = fragmented("both.m4a", voice, voice);
  const std::string out = path("out.json");
  writeFile("out.json", "previous");
  LanedTranscriber transcriber;
  transcriber.laneOneFails = EngineError::modelFailed("the speech model failed (-6)");
  auto done = transcribeRecording(file, out, transcriber, nullptr, context());
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind, EngineError::Kind::kModelFailed);
  EXPECT_EQ(readBytes(out), "previous");
}

// The on-device model with weights that write one word per 30 s window, so
// each track gives segments whose fields all come from the model.
class TracksTogetherModelTest : public TracksTogetherTest {
 protected:
  std::unique_ptr<SondrelTranscriber> model(std::optional<std::string> language) {
    std::filesystem::create_directories(dir_ / "model");
    testing::writeGgmlModel((dir_ / "model" / "ggml-model.bin").string(), testing::narrowShape(),
                            true, testing::GgmlSteering::oneWord);
    auto made = SondrelTranscriber::create(
        platform::FileSystem::posix(), WhisperModelSource::localFolder((dir_ / "model").string()),
        std::move(language), env_);
    EXPECT_TRUE(made.has_value()) << made.error().description();
    return made ? std::move(*made) : nullptr;
  }
};

TEST_F(TracksTogetherModelTest, TheDocumentIsTheSameBytesTogetherAsApart) {
  // Tracks of different lengths and sounds. The weights write their word
  // only in a window decoded without earlier text, so every piece stays
  // within one 30 s window (past it the decoder would run to its limit).
  const std::string system = path("system.wav");
  ASSERT_EQ(
      testing::runProgram({"sox", "-D", speech("s.wav", "We should ship the release on Friday."),
                           tone("s-tone.wav", 20, 22050, 1, 300, 0.2), system}),
      0);
  const std::string mic = tone("mic.wav", 26, 16000, 1, 520, 0.3);
  const std::string file = fragmented("meeting.m4a", system, mic);
  auto transcriber = model("en");
  ASSERT_NE(transcriber, nullptr);

  struct Case {
    const char* name;
    std::size_t window;
  };
  const Case cases[] = {
      {"each track whole", kTranscriptionWindowSamples},
      {"each track in windows of 10 s", std::size_t{10} * kSpeechSampleRate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(
        transcribeRecording(file, path("together.json"), *transcriber, nullptr, context(c.window))
            .has_value());
    // Apart, on the same transcriber, after it has heard other audio: a
    // call's result owes nothing to the calls before it.
    OneAtATime apart(*transcriber);
    ASSERT_TRUE(transcribeRecording(file, path("apart.json"), apart, nullptr, context(c.window))
                    .has_value());
    const std::string together = readBytes(path("together.json"));
    auto t = Transcript::decode(together);
    ASSERT_TRUE(t.has_value());
    std::size_t me = 0;
    for (const Segment& s : t->segments) me += s.speaker() == "me" ? 1 : 0;
    EXPECT_GT(me, 0u);
    EXPECT_GT(t->segments.size(), me);
    EXPECT_EQ(together, readBytes(path("apart.json")));
  }
}

}  // namespace
}  // namespace klovi::engine
