// Recordings longer than one transcription window: the run reads and
// transcribes a track in pieces, and what comes out must be what the whole
// track gives (segment times from the track's start, one language, silence
// measured across the joins, rising progress) while only one piece is ever
// in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/transcription/recording_tracks.h"
#include "klovi/transcription/transcript.h"
#include "klovi/transcription/transcription_run.h"
#include "scripted_transcriber.h"
#include "segment_fixtures.h"

namespace klovi::engine {
namespace {

using testing::said;
using testing::ScriptedTranscriber;
using testing::seg;

constexpr std::size_t kSecond = kSpeechSampleRate;

// The address sanitizer keeps up to 256 MB of freed memory resident in its
// quarantine, and shadow memory besides; without it an eight-hour run peaks
// under 300 MB.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kPeakBound = std::size_t{1024} << 20;
#else
constexpr std::size_t kPeakBound = std::size_t{600} << 20;
#endif

// The process's peak resident size in bytes (VmHWM), 0 when unreadable.
std::size_t peakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

class LongRecordingTest : public testing::AudioFixture {
 protected:
  Transcript readTranscript(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto t = Transcript::decode(bytes.str());
    EXPECT_TRUE(t.has_value()) << p;
    return t.value_or(Transcript{});
  }

  // A 16 kHz WAV of tone and silence stretches, seconds each; a positive
  // length is tone, a negative one silence.
  std::string pattern(const std::string& name, const std::vector<double>& stretches) {
    std::vector<std::string> argv = {"sox", "-D"};
    int i = 0;
    for (double s : stretches) {
      argv.push_back(tone(name + "-" + std::to_string(i++) + ".wav", std::abs(s), 16000, 1, 440,
                          s > 0 ? 0.5 : 0));
    }
    argv.push_back(path(name + ".wav"));
    EXPECT_EQ(testing::runProgram(argv), 0);
    return path(name + ".wav");
  }

  // Nothing scripted by the test is checked against it; it isolates the run
  // from whatever the runner's environment holds.
  platform::FixedEnvironment env_;
  // The recordings are real files; the clock stands still, so progress
  // comes only as the first and the last line.
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  platform::ManualClock clock_;
};

TEST_F(LongRecordingTest, PiecesAreCutInQuietAndTimesCountFromTheTrackStart) {
  // 6 s tone, 1 s quiet, 6 s tone, 1 s quiet, 3 s tone; pieces of at most
  // 8 s. Each cut falls in a quiet second, where no word is.
  std::string file = m4a("talk.m4a", {{pattern("talk", {6, -1, 6, -1, 3}), 0}});
  auto whole = TrackSource::open(fs_, file)->samples(0);
  ASSERT_TRUE(whole.has_value());

  auto piece = [](const std::string& text, const char* language) {
    return ScriptedTranscriber::Call{
        said({seg(R"({"start":0.25,"end":1,"text":" )" + text + R"("})")}, language), {}};
  };
  ScriptedTranscriber transcriber(
      {piece("First words.", "en"), piece("Second words.", "de"), piece("Third words.", "fr")});
  const std::string out = path("out.json");
  ASSERT_TRUE(
      transcribeRecording(file, out, transcriber, nullptr,
                          {.fs = fs_, .env = env_, .clock = clock_, .windowSamples = 8 * kSecond})
          .has_value());

  const std::vector<size_t>& counts = transcriber.sampleCounts;
  ASSERT_EQ(counts.size(), 3u);
  for (size_t c : counts) EXPECT_LE(c, 8 * kSecond);
  EXPECT_EQ(counts[0] + counts[1] + counts[2], whole->size());  // every sample, once
  EXPECT_GT(counts[0], 6 * kSecond);
  EXPECT_LT(counts[0], 7 * kSecond);
  EXPECT_GT(counts[0] + counts[1], 13 * kSecond);
  EXPECT_LT(counts[0] + counts[1], 14 * kSecond);

  Transcript t = readTranscript(out);
  ASSERT_EQ(t.segments.size(), 3u);
  EXPECT_EQ(t.segments[0].start(), 0.25);
  EXPECT_DOUBLE_EQ(*t.segments[1].start(), static_cast<double>(counts[0]) / kSecond + 0.25);
  EXPECT_DOUBLE_EQ(*t.segments[2].end(),
                   static_cast<double>(counts[0] + counts[1]) / kSecond + 1.0);
  // The track keeps the language heard in its first piece, and hands it on.
  EXPECT_EQ(t.language, "en");
  EXPECT_EQ(transcriber.continuedIn, (std::vector<std::optional<std::string>>{"en", "en"}));
}

TEST_F(LongRecordingTest, MicrophoneSilenceIsMeasuredAcrossTheJoins) {
  // The microphone is quiet from 5 s to 9 s; with pieces of 8 s the quiet
  // stretch spans the first join, and a piece on its own would end in
  // silence, which never counts. Measured over the whole track it does, and
  // the "me" words said into it go.
  std::string others = pattern("others", {7});
  std::string mic = pattern("mic", {5, -4, 5});
  std::string file = m4a("meeting.m4a", {{others, 0}, {mic, 0}});
  auto script = [] {
    return ScriptedTranscriber({
        {said({seg(R"({"start":1,"end":2,"text":" Hello all."})")}, "en"), {}},
        {said({seg(R"({"start":5.5,"end":7.5,"text":" Clatter."})")}, "en"), {}},
        {said({}, "en"), {}},
    });
  };
  const TranscriptionContext context{
      .fs = fs_, .env = env_, .clock = clock_, .windowSamples = 8 * kSecond};
  ScriptedTranscriber transcriber = script();
  ASSERT_TRUE(transcribeRecording(file, path("a.json"), transcriber, nullptr, context).has_value());
  EXPECT_EQ(transcriber.sampleCounts.size(), 3u);  // one piece of others, two of mic
  Transcript t = readTranscript(path("a.json"));
  ASSERT_EQ(t.segments.size(), 1u);
  EXPECT_EQ(t.segments[0].speaker(), "others");

  env_.set("KLOVI_MIC_VAD_ENABLED", "off");
  ScriptedTranscriber unfiltered = script();
  ASSERT_TRUE(transcribeRecording(file, path("b.json"), unfiltered, nullptr, context).has_value());
  EXPECT_EQ(readTranscript(path("b.json")).segments.size(), 2u);
}

TEST_F(LongRecordingTest, EightHoursAreTranscribedOneHourAtATime) {
  // Eight hours of silence at 8 kHz: ten seconds coded once and repeated
  // into the file without coding again, which takes about a second.
  std::string chunk = path("chunk.m4a");
  ASSERT_EQ(testing::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "anullsrc=r=8000:cl=mono", "-t", "10", "-c:a", "aac", "-b:a", "8k",
                                 chunk}),
            0);
  std::string file = path("eight-hours.m4a");
  ASSERT_EQ(testing::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", "2879",
                                 "-i", chunk, "-c", "copy", file}),
            0);
  auto source = TrackSource::open(fs_, file);
  ASSERT_TRUE(source.has_value());
  const double stated = source->trackDurations()[0];
  ASSERT_GT(stated, 8 * 3600.0);

  std::vector<ScriptedTranscriber::Call> calls;
  for (int hour = 0; hour < 9; ++hour) {
    const std::string text = " Hour " + std::to_string(hour) + ".";
    calls.push_back({said({seg(R"({"start":1,"end":2,"text":")" + text + R"("})")}, "en"), {1800}});
  }
  ScriptedTranscriber transcriber(calls);
  std::vector<int> progress;
  ASSERT_TRUE(transcribeRecording(file, path("out.json"), transcriber,
                                  [&](int p) { progress.push_back(p); },
                                  {.fs = fs_, .env = env_, .clock = clock_})
                  .has_value());

  // Nine pieces of at most an hour, every sample once.
  const std::vector<size_t>& counts = transcriber.sampleCounts;
  ASSERT_EQ(counts.size(), 9u);
  size_t total = 0;
  for (size_t c : counts) {
    EXPECT_LE(c, kTranscriptionWindowSamples);
    total += c;
  }
  EXPECT_NEAR(static_cast<double>(total) / kSecond, stated, 1.0);

  // Each hour's words at their place in the eight hours.
  Transcript t = readTranscript(path("out.json"));
  ASSERT_EQ(t.segments.size(), 9u);
  size_t before = 0;
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_DOUBLE_EQ(*t.segments[i].start(), static_cast<double>(before) / kSecond + 1);
    before += counts[i];
  }
  EXPECT_NEAR(*t.segments[8].start(), 8 * 3600.0 + 1, 1.0);

  // Half-way through each hour, then done.
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.front(), 6);  // 1800 s of 29,123 s
  EXPECT_EQ(progress.back(), 100);

  // The whole track would be 1.86 GB of samples; one hour is 230 MB.
  const std::size_t peak = peakResidentBytes();
  ASSERT_GT(peak, 0u);
  EXPECT_LT(peak, kPeakBound) << "peak resident " << (peak >> 20) << " MB";
}

}  // namespace
}  // namespace klovi::engine
