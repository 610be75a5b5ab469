// The MPEG-4 AAC writer: two tracks on one timeline read back by
// klovi-engine's track reader, the fragment cadence and what a writer that
// dies leaves, a full disk, and the encoder's accepted settings.
#include "asset_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>
#include <sstream>

#include "aac_input_choice.h"
#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/transcription/recording_tracks.h"
#include "support/recording_check.h"

namespace klovi::recorder {
namespace {

using testing::seconds;
using testing::toneLevel;

// `count` consecutive 20 ms buffers of a sine of `hz` in 32-bit float,
// the first at `startNs`.
std::vector<SampleBuffer> sine(double rate, std::uint32_t channels, double hz, double startSeconds,
                               int count) {
  std::vector<SampleBuffer> buffers;
  const auto frames = static_cast<std::int64_t>(rate / 50);
  std::int64_t frame = 0;
  for (int b = 0; b < count; ++b) {
    SampleBuffer buffer;
    buffer.format = FormatDescription{floatFormat(rate, channels), 0, 0};
    buffer.frames = frames;
    buffer.ptsNs = static_cast<std::int64_t>(
        std::llround((startSeconds + static_cast<double>(frame) / rate) * 1e9));
    buffer.data.resize(static_cast<std::size_t>(frames) * channels * 4);
    for (std::int64_t i = 0; i < frames; ++i, ++frame) {
      const auto value = static_cast<float>(
          0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(frame) / rate));
      for (std::uint32_t ch = 0; ch < channels; ++ch) {
        std::memcpy(buffer.data.data() + (i * channels + ch) * 4, &value, 4);
      }
    }
    buffers.push_back(std::move(buffer));
  }
  return buffers;
}

class AssetWriterTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.path() + "/meeting.m4a"; }

  klovi::testing::TempDir dir_;
};

TEST_F(AssetWriterTest, TwoTracksShareOneTimelineFromZero) {
  AssetWriter writer(platform::FileSystem::posix(), path());
  WriterInput* system = writer.add(writer.makeInput({fourCC("aac "), 44100, 2, 128000}));
  WriterInput* mic = writer.add(writer.makeInput({fourCC("aac "), 48000, 1, 64000}));
  ASSERT_TRUE(writer.startWriting()) << writer.error()->full();
  EXPECT_EQ(writer.status(), WriterStatus::writing);
  for (const auto& buffer : sine(44100, 2, 440, 0, 150)) ASSERT_TRUE(system->append(buffer));
  // The microphone starts half a second in: the track is silent until then.
  for (const auto& buffer : sine(48000, 1, 880, 0.5, 125)) ASSERT_TRUE(mic->append(buffer));
  system->markAsFinished();
  mic->markAsFinished();
  EXPECT_FALSE(mic->isReadyForMoreMediaData());
  writer.finishWriting();
  ASSERT_EQ(writer.status(), WriterStatus::completed);

  auto tracks = engine::AudioTracks::load(platform::FileSystem::posix(), path());
  ASSERT_TRUE(tracks) << tracks.error().description();
  ASSERT_TRUE(tracks->isMultiTrack);
  const auto& sys = tracks->system;
  const auto& me = *tracks->mic;
  EXPECT_NEAR(seconds(sys), 3.0, 0.1);
  EXPECT_NEAR(seconds(me), 3.0, 0.1);
  EXPECT_GT(toneLevel(sys, 440, 0.5, 2.5), 0.3);
  EXPECT_LT(toneLevel(sys, 880, 0.5, 2.5), 0.02);
  EXPECT_GT(toneLevel(me, 880, 1.0, 2.5), 0.3);
  EXPECT_LT(testing::rms(me, 0.05, 0.4), 0.01);
}

TEST_F(AssetWriterTest, FragmentsAreCutAfterOneSecondThenEveryFiveAndSurviveAWriterThatDies) {
  AssetWriter writer(platform::FileSystem::posix(), path());
  WriterInput* system = writer.add(writer.makeInput({fourCC("aac "), 48000, 2, 128000}));
  ASSERT_TRUE(writer.startWriting());
  EXPECT_EQ(testing::wholeBoxes(klovi::testing::readFile(path())),
            (std::vector<std::string>{"ftyp", "moov"}));
  const auto buffers = sine(48000, 2, 440, 0, 400);  // 8 s
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(system->append(buffers[i]));
  EXPECT_EQ(testing::wholeFragments(klovi::testing::readFile(path())), 1);
  for (int i = 60; i < 400; ++i) ASSERT_TRUE(system->append(buffers[i]));
  EXPECT_EQ(testing::wholeFragments(klovi::testing::readFile(path())), 2);

  // Dying here leaves what the cuts wrote: the first six seconds or more.
  writer.cancelWriting();
  EXPECT_EQ(writer.status(), WriterStatus::cancelled);
  EXPECT_FALSE(system->append(buffers[0]));
  auto tracks = engine::AudioTracks::load(platform::FileSystem::posix(), path());
  ASSERT_TRUE(tracks) << tracks.error().description();
  EXPECT_GE(seconds(tracks->system), 5.9);
  EXPECT_LE(seconds(tracks->system), 8.0);
  EXPECT_GT(toneLevel(tracks->system, 440, 1, 5), 0.3);
}

// A cut waits for every track to reach it. Each track's first audio lands
// at once, silence from zero up to its source's first delivery (a second or
// two in on a sound server), so a cut by the track written first left the
// other one empty in the first fragment, and a writer dying before the next
// cut left that track empty. A track that then gets nothing (its source
// given up) holds no cut back for longer than a fragment.
TEST_F(AssetWriterTest, EveryFragmentHoldsEveryTrackUpToItsCut) {
  AssetWriter writer(platform::FileSystem::posix(), path());
  WriterInput* system = writer.add(writer.makeInput({fourCC("aac "), 48000, 2, 128000}));
  WriterInput* mic = writer.add(writer.makeInput({fourCC("aac "), 48000, 1, 64000}));
  ASSERT_TRUE(writer.startWriting());
  for (const auto& buffer : sine(48000, 1, 880, 1.8, 10)) ASSERT_TRUE(mic->append(buffer));
  EXPECT_EQ(testing::wholeFragments(klovi::testing::readFile(path())), 0);
  for (const auto& buffer : sine(48000, 2, 440, 1.85, 10)) ASSERT_TRUE(system->append(buffer));
  const std::string firstCut = klovi::testing::readFile(path());
  EXPECT_EQ(testing::wholeFragments(firstCut), 1);
  // The microphone delivers nothing more; the system audio goes on to 13 s.
  for (const auto& buffer : sine(48000, 2, 440, 2.05, 550)) ASSERT_TRUE(system->append(buffer));
  EXPECT_EQ(testing::wholeFragments(klovi::testing::readFile(path())), 2);
  writer.cancelWriting();

  // What a writer dying after the first cut leaves: both tracks, each to
  // the cut at least.
  const std::string died = dir_.path() + "/died.m4a";
  klovi::testing::writeFile(died, firstCut);
  auto tracks = engine::AudioTracks::load(platform::FileSystem::posix(), died);
  ASSERT_TRUE(tracks) << tracks.error().description();
  ASSERT_TRUE(tracks->isMultiTrack);
  EXPECT_GE(seconds(tracks->system), 0.95);
  EXPECT_GE(seconds(*tracks->mic), 1.9);
  // And after the second: the system audio past its eleventh second.
  tracks = engine::AudioTracks::load(platform::FileSystem::posix(), path());
  ASSERT_TRUE(tracks) << tracks.error().description();
  EXPECT_GE(seconds(tracks->system), 10.9);
  EXPECT_GT(toneLevel(tracks->system, 440, 2, 10), 0.3);
  EXPECT_GE(seconds(*tracks->mic), 1.9);
}

TEST_F(AssetWriterTest, AFullDiskFailsTheWriterWithItsErrno) {
  platform::FaultInjectingFileSystem fs(platform::FileSystem::posix());
  AssetWriter writer(fs, path());
  WriterInput* system = writer.add(writer.makeInput({fourCC("aac "), 48000, 2, 128000}));
  ASSERT_TRUE(writer.startWriting());
  fs.failAlways(platform::FaultInjectingFileSystem::Op::write, ENOSPC);
  bool refused = false;
  for (const auto& buffer : sine(48000, 2, 440, 0, 100)) {
    if (!system->append(buffer)) {
      refused = true;
      break;
    }
  }
  ASSERT_TRUE(refused);
  EXPECT_EQ(writer.status(), WriterStatus::failed);
  ASSERT_TRUE(writer.error().has_value());
  EXPECT_EQ(writer.error()->domain, WriterError::Domain::posix);
  EXPECT_EQ(writer.error()->code, ENOSPC);
  EXPECT_EQ(appendFailureReason(writer.error()), "Disk full");
  // A failed writer goes on refusing appends, so they can be counted.
  EXPECT_TRUE(system->isReadyForMoreMediaData());
  EXPECT_FALSE(system->append(sine(48000, 2, 440, 2, 1).front()));
  system->markAsFinished();
  EXPECT_FALSE(system->isReadyForMoreMediaData());
  writer.finishWriting();
  EXPECT_EQ(writer.status(), WriterStatus::failed);
}

TEST_F(AssetWriterTest, ReasonsForWriterErrors) {
  EXPECT_EQ(appendFailureReason(std::nullopt), "Audio write failed");
  EXPECT_EQ(appendFailureReason(WriterError{WriterError::Domain::posix, ENOSPC, "full"}),
            "Disk full");
  EXPECT_EQ(appendFailureReason(WriterError{WriterError::Domain::posix, EIO, "I/O error"}),
            "Audio write failed (I/O error)");
  EXPECT_EQ(appendFailureReason(WriterError{WriterError::Domain::media, ENOSPC, "odd"}),
            "Audio write failed (odd)");
}

TEST_F(AssetWriterTest, EncoderAcceptsTheLadderRatesOnly) {
  AssetWriter writer(platform::FileSystem::posix(), path());
  for (double rate : kAacSupportedSampleRates) {
    EXPECT_TRUE(writer.canApplyOutputSettings({fourCC("aac "), rate, 1, 64000})) << rate;
    EXPECT_TRUE(writer.canApplyOutputSettings({fourCC("aac "), rate, 2, 128000})) << rate;
  }
  const AacSettings refused[] = {
      {fourCC("aac "), 7000, 1, 64000},  {fourCC("aac "), 44100.5, 2, 128000},
      {fourCC("aac "), 48000, 0, 64000}, {fourCC("aac "), 48000, 9, 64000},
      {fourCC("lpcm"), 48000, 2, 64000},
  };
  for (const AacSettings& settings : refused) {
    EXPECT_FALSE(writer.canApplyOutputSettings(settings)) << settings.sampleRate;
    EXPECT_EQ(writer.makeInput(settings), nullptr);
  }
}

TEST_F(AssetWriterTest, InputChoiceFollowsTheLadderAndSaysWhy) {
  platform::ManualClock clock(platform::fromUnixSeconds(0));
  std::ostringstream err;
  Log log(clock, err);
  AssetWriter writer(platform::FileSystem::posix(), path());
  struct Case {
    double rate;
    std::uint32_t channels;
    bool measured;
    double chosenRate;
    std::int64_t chosenChannels;
    bool clamped;
    const char* line;
  } cases[] = {
      {44100, 2, true, 44100, 2, false,
       "sys aac: source sr=44100.0 ch=2 → encode sr=44100.0 ch=2 (native)"},
      {48000, 2, true, 48000, 2, false,
       "sys aac: source sr=48000.0 ch=2 → encode sr=48000.0 ch=2 (native)"},
      {48000, 6, true, 48000, 2, true,
       "sys aac: source sr=48000.0 ch=6 → encode sr=48000.0 ch=2 (clamped)"},
      {48000, 0, true, 48000, 1, true,
       "sys aac: source sr=48000.0 ch=0 → encode sr=48000.0 ch=1 (clamped)"},
      {0, 2, true, 48000, 2, true,
       "sys aac: source sr=0.0 ch=2 → encode sr=48000.0 ch=2 (clamped)"},
      {45000, 2, true, 44100, 2, true,
       "sys aac: source sr=45000.0 ch=2 → encode sr=44100.0 ch=2 (clamped)"},
      {96000, 2, true, 48000, 2, true,
       "sys aac: source sr=96000.0 ch=2 → encode sr=48000.0 ch=2 (clamped)"},
      {192000, 2, true, 48000, 2, true,
       "sys aac: source sr=192000.0 ch=2 → encode sr=48000.0 ch=2 (clamped)"},
      {48000, 1, false, 48000, 1, false,
       "sys aac: requested PCM sr=48000.0 ch=1 → encode sr=48000.0 ch=1 (fixed)"},
  };
  for (const Case& c : cases) {
    err.str("");
    auto choice = makeAACWriterInput(writer, c.rate, c.channels, 128000, "sys", c.measured, log);
    ASSERT_TRUE(choice) << c.line;
    ASSERT_NE(choice->input, nullptr);
    EXPECT_EQ(choice->rate, c.chosenRate) << c.line;
    EXPECT_EQ(choice->channels, c.chosenChannels) << c.line;
    EXPECT_EQ(choice->clamped, c.clamped) << c.line;
    EXPECT_EQ(err.str(), std::string("[1970-01-01T00:00:00Z] ") + c.line + "\n");
  }
}

TEST_F(AssetWriterTest, AWriterWithoutTracksCannotStart) {
  AssetWriter writer(platform::FileSystem::posix(), path());
  EXPECT_FALSE(writer.startWriting());
  EXPECT_EQ(writer.status(), WriterStatus::failed);
  ASSERT_TRUE(writer.error().has_value());
  EXPECT_EQ(writer.error()->domain, WriterError::Domain::media);
}

}  // namespace
}  // namespace klovi::recorder
