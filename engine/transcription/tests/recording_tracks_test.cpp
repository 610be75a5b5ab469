/*
 * Makes real recordings with sox and ffmpeg and checks what comes back from them: which tracks a
 * file has, when they start, how long they last, and their samples as 16 kHz mono. Opening a file
 * yields a source; samples are then taken from it whole, by track index, or in pieces through a
 * reader, and the two ways must agree. Lossy coding shifts lengths and levels a little, so most
 * checks allow a tolerance. Failures are told apart by their error kind: no audio tracks, a bad
 * index, or data that ends too soon.
 */
#include "klovi/transcription/recording_tracks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "audio_fixtures.h"
#include "klovi/platform/file_system.h"

namespace klovi::engine {
namespace {

// AAC codes audio in frames of 1024 samples, and the encoder pads the start
// and the end of a track by up to two frames; lengths and start times are
// exact only to that.
constexpr double kAacSlackSeconds = 2048.0 / 22050.0;

// The largest absolute sample, 0 for an empty track.
float peak(const Samples& samples) {
  float p = 0;
  for (float s : samples) p = std::max(p, std::fabs(s));
  return p;
}

// The peak over the middle half: AAC overshoots where a tone starts after
// inserted silence, by an amount that varies between encoder runs.
float middlePeak(const Samples& samples) {
  // A quarter is dropped at each end: of 8 samples, those at 2 to 5 are looked at.
  const size_t from = samples.size() / 4;
  float p = 0;
  for (size_t i = from; i < samples.size() - from; ++i) p = std::max(p, std::fabs(samples[i]));
  return p;
}

// Root mean square over the middle half, away from the coder's edges.
double rms(const Samples& samples) {
  const size_t from = samples.size() / 4;
  const size_t to = samples.size() - from;
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  // The two bounds meet only when there are no samples, and the guard then avoids dividing by
  // zero.
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0;
}

double seconds(const Samples& samples) {
  return static_cast<double>(samples.size()) / kSpeechSampleRate;
}

class RecordingTracksTest : public testing::AudioFixture {
 protected:
  // The recordings are real files, made by the audio programs.
  platform::FileSystem& fs_ = platform::FileSystem::posix();
};

// A missing file, a text file and a video without sound all give the same error kind, both from
// opening the source and from asking for the start offsets.
TEST_F(RecordingTracksTest, FilesWithoutAudioHaveNoAudioTracks) {
  writeFile("notes.txt", "this is not audio at all\n");
  ASSERT_EQ(testing::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                 "color=c=black:s=32x32:d=1", "-c:v", "mpeg4", path("video.mp4")}),
            0);
  for (const std::string& p : {path("missing.m4a"), path("notes.txt"), path("video.mp4")}) {
    auto source = TrackSource::open(fs_, p);
    ASSERT_FALSE(source.has_value()) << p;
    EXPECT_EQ(source.error().kind, EngineError::Kind::kNoAudioTracks);
    EXPECT_EQ(source.error().description(), "no audio tracks in " + p);
    auto offsets = trackStartOffsets(fs_, p);
    ASSERT_FALSE(offsets.has_value());
    EXPECT_EQ(offsets.error().kind, EngineError::Kind::kNoAudioTracks);
  }
}

TEST_F(RecordingTracksTest, TwoTracksWithALateMicrophone) {
  std::string others = speech("others.wav", "We should ship it on Friday.");
  std::string mic = tone("mic.wav", 3, 48000, 1);
  // Each input is paired with its start in seconds. Order decides the roles: the first track is
  // loaded as the system's sound and the second as the microphone's.
  std::string file = m4a("meeting.m4a", {{others, 0}, {mic, 2.5}});

  auto source = TrackSource::open(fs_, file);
  ASSERT_TRUE(source.has_value()) << source.error().description();
  EXPECT_TRUE(source->isMultiTrack());
  ASSERT_EQ(source->audioTracks().size(), 2u);

  // The late start is reported only here, as the second offset; the samples and the duration
  // checked below don't include the 2.5 s.
  auto offsets = trackStartOffsets(fs_, file);
  ASSERT_TRUE(offsets.has_value());
  EXPECT_NEAR(offsets->first, 0.0, kAacSlackSeconds);
  EXPECT_NEAR(offsets->second, 2.5, kAacSlackSeconds);

  auto tracks = AudioTracks::load(fs_, file);
  ASSERT_TRUE(tracks.has_value()) << tracks.error().description();
  EXPECT_TRUE(tracks->isMultiTrack);
  ASSERT_TRUE(tracks->mic.has_value());
  // The microphone's samples count from its own first sample: 3 s of tone,
  // not 5.5 s.
  EXPECT_NEAR(seconds(*tracks->mic), 3.0, kAacSlackSeconds);
  EXPECT_NEAR(middlePeak(*tracks->mic), 0.5f, 0.05f);
  EXPECT_GT(peak(tracks->system), 0.05f);  // speech is there

  // Indexes count from 0, so 2 is the first one past the end of a file with two tracks.
  auto beyond = source->samples(2);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().kind, EngineError::Kind::kInvalidTrackIndex);
  EXPECT_EQ(beyond.error().description(), "track index 2 out of range (file has 2 audio track(s))");

  const std::vector<double> durations = source->trackDurations();
  ASSERT_EQ(durations.size(), 2u);
  EXPECT_NEAR(durations[1], 3.0, kAacSlackSeconds);
}

TEST_F(RecordingTracksTest, OneTrackFile) {
  std::string file = m4a("import.m4a", {{tone("t.wav", 2, 44100, 1), 0}});
  auto source = TrackSource::open(fs_, file);
  ASSERT_TRUE(source.has_value());
  EXPECT_FALSE(source->isMultiTrack());
  auto tracks = AudioTracks::load(fs_, file);
  ASSERT_TRUE(tracks.has_value());
  EXPECT_FALSE(tracks->isMultiTrack);
  EXPECT_FALSE(tracks->mic.has_value());
  auto offsets = trackStartOffsets(fs_, file);
  ASSERT_TRUE(offsets.has_value());
  // With no second track its offset is exactly 0, not an error.
  EXPECT_EQ(offsets->second, 0.0);
  auto beyond = source->samples(1);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().description(), "track index 1 out of range (file has 1 audio track(s))");
}

TEST_F(RecordingTracksTest, StereoAt48kComesBackMono16kWithEqualWeights) {
  std::string both = tone("both.wav", 10, 48000, 2);
  std::string file = m4a("stereo.m4a", {{both, 0}});
  auto source = TrackSource::open(fs_, file);
  ASSERT_TRUE(source.has_value());
  auto samples = source->samples(0);
  ASSERT_TRUE(samples.has_value()) << samples.error().description();
  // 10 s at 16,000 samples a second is 160,000; the slack of about 0.093 s allows some 1,486
  // samples either way.
  EXPECT_NEAR(static_cast<double>(samples->size()), 160000.0, kAacSlackSeconds * 16000);
  // A sine of amplitude 0.5 has a root mean square of 0.5 / √2, about 0.354. Both channels carry
  // the same tone, so averaging them keeps that level, while summing them would double it.
  EXPECT_NEAR(rms(*samples), 0.5 / std::sqrt(2.0), 0.02);

  // A tone in the left channel only is halved by an equal-weight mix.
  std::string left = path("left.wav");
  // remix 1 0 keeps the first channel and makes the second one silent.
  ASSERT_EQ(testing::runProgram({"sox", "-D", both, left, "remix", "1", "0"}), 0);
  auto leftOnly = TrackSource::open(fs_, m4a("left.m4a", {{left, 0}}))->samples(0);
  ASSERT_TRUE(leftOnly.has_value());
  // (0.5 + 0) / 2 leaves an amplitude of 0.25, hence about 0.177. Taking the left channel alone
  // would give 0.354 and fail here.
  EXPECT_NEAR(rms(*leftOnly), 0.25 / std::sqrt(2.0), 0.02);
}

// More than two tracks still load: the file counts as multi-track and has a microphone track.
TEST_F(RecordingTracksTest, ThreeTracksCountAsMultiTrack) {
  std::string a = tone("a.wav", 1, 16000, 1, 300);
  std::string file = m4a("three.m4a", {{a, 0}, {a, 0}, {a, 0}});
  auto source = TrackSource::open(fs_, file);
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->audioTracks().size(), 3u);
  auto tracks = AudioTracks::load(fs_, file);
  ASSERT_TRUE(tracks.has_value());
  EXPECT_TRUE(tracks->isMultiTrack);
  EXPECT_TRUE(tracks->mic.has_value());
}

TEST_F(RecordingTracksTest, SilentTrackReadsAsSilence) {
  std::string file = m4a("quiet.m4a", {{tone("s.wav", 2, 48000, 1, 440, 0), 0}});
  auto samples = TrackSource::open(fs_, file)->samples(0);
  ASSERT_TRUE(samples.has_value());
  EXPECT_NEAR(seconds(*samples), 2.0, kAacSlackSeconds);
  EXPECT_LT(peak(*samples), 0.001f);
}

TEST_F(RecordingTracksTest, TruncatedFilesFail) {
  std::string wav = tone("t.wav", 6, 48000, 1);
  // The index ahead of the data: the cut shows when the data runs out.
  std::string front = path("front.m4a");
  // The faststart flag moves the index to the front, so the halved file still opens and the
  // failure comes only when samples are read.
  ASSERT_EQ(testing::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav, "-c:a",
                                 "aac", "-movflags", "+faststart", front}),
            0);
  std::filesystem::resize_file(front, std::filesystem::file_size(front) / 2);
  auto source = TrackSource::open(fs_, front);
  ASSERT_TRUE(source.has_value());
  auto samples = source->samples(0);
  ASSERT_FALSE(samples.has_value());
  EXPECT_EQ(samples.error().kind, EngineError::Kind::kTrackReadFailed);
  // The message names the track by the id stored in the file, not by its index, so the expected
  // text is built from the source.
  EXPECT_EQ(samples.error().description(),
            "failed reading track " + std::to_string(source->audioTracks()[0].trackId));

  // The index behind the data: a cut file has no index, hence no tracks.
  std::string back = m4a("back.m4a", {{wav, 0}});
  std::filesystem::resize_file(back, std::filesystem::file_size(back) / 2);
  auto cut = TrackSource::open(fs_, back);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind, EngineError::Kind::kNoAudioTracks);
}

TEST_F(RecordingTracksTest, ImportedFormatsReadWhole) {
  std::string wav = tone("two-seconds.wav", 2, 44100, 2);
  // ffmpeg picks the container and the coder from the file's extension.
  for (const char* extension : {"flac", "ogg", "mp3"}) {
    std::string file = path(std::string("import.") + extension);
    ASSERT_EQ(testing::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav, file}), 0)
        << extension;
    auto source = TrackSource::open(fs_, file);
    ASSERT_TRUE(source.has_value()) << extension;
    auto samples = source->samples(0);
    ASSERT_TRUE(samples.has_value()) << extension << ": " << samples.error().description();
    EXPECT_NEAR(seconds(*samples), 2.0, kAacSlackSeconds) << extension;
  }
  auto plain = TrackSource::open(fs_, wav)->samples(0);
  ASSERT_TRUE(plain.has_value());
  // 2 s at 16,000 samples a second; the change of rate from 44,100 must neither drop nor add a
  // sample at the ends.
  EXPECT_EQ(plain->size(), 32000u);  // uncompressed: exact
}

TEST_F(RecordingTracksTest, TrackReaderGivesTheWholeTrackInPieces) {
  std::string file = m4a(
      "stereo.m4a", {{tone("both.wav", 3, 48000, 2), 0}, {speech("s.wav", "One two three."), 0.5}});
  auto source = TrackSource::open(fs_, file);
  ASSERT_TRUE(source.has_value());
  for (std::size_t track : {0u, 1u}) {
    auto whole = source->samples(track);
    ASSERT_TRUE(whole.has_value());
    // The sizes run from one sample at a time to 960,000, which is more than the 3 s tone holds
    // and so takes it in a single short read.
    for (std::size_t count :
         {std::size_t{1}, std::size_t{1000}, std::size_t{4093}, std::size_t{16000 * 60}}) {
      auto reader = TrackReader::open(*source, track);
      ASSERT_TRUE(reader.has_value());
      Samples pieces;
      while (true) {
        const std::size_t before = pieces.size();
        auto read = reader->read(count, pieces);
        ASSERT_TRUE(read.has_value()) << read.error().description();
        // A read appends to what the caller already has and returns how many samples it added.
        ASSERT_EQ(pieces.size(), before + *read);
        ASSERT_LE(*read, count);
        // Only a read shorter than asked marks the end. A track whose length is a multiple of
        // count therefore needs one more read, which gives 0; with a count of 1 that happens each
        // time.
        if (*read < count) {
          EXPECT_TRUE(reader->atEnd());
          break;
        }
      }
      EXPECT_EQ(pieces, *whole) << "track " << track << ", pieces of " << count;
      // Reading on after the end is no error: it succeeds and adds nothing.
      auto after = reader->read(count, pieces);
      ASSERT_TRUE(after.has_value());
      EXPECT_EQ(*after, 0u);
    }
  }
  auto beyond = TrackReader::open(*source, 2);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().kind, EngineError::Kind::kInvalidTrackIndex);
}

TEST_F(RecordingTracksTest, TracksWithoutSamplesReadAsEmpty) {
  // A track with no samples at all: the ordinary MPEG-4 muxer leaves such a
  // track out, a fragmented file declares every track up front.
  std::string empty = path("empty.wav");
  // Trimming to a length of 0 leaves a valid WAV file with no samples in it.
  ASSERT_EQ(testing::runProgram(
                {"sox", "-D", "-n", "-r", "16000", "-c", "1", "-b", "16", empty, "trim", "0", "0"}),
            0);
  std::string voice = tone("voice.wav", 2, 16000, 1);
  // The maps fix the track order, system first and microphone second, which the expectations below
  // rely on.
  auto make = [&](const std::string& name, const std::string& system, const std::string& mic) {
    std::string out = path(name);
    EXPECT_EQ(testing::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", system, "-i",
                                   mic, "-map", "0:a", "-map", "1:a", "-c:a", "aac", "-movflags",
                                   "+empty_moov+frag_keyframe", out}),
              0);
    return out;
  };
  struct Case {
    std::string file;
    bool systemEmpty;
    bool micEmpty;
  };
  const Case cases[] = {{make("mic.m4a", voice, empty), false, true},
                        {make("system.m4a", empty, voice), true, false},
                        {make("both.m4a", empty, empty), true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto source = TrackSource::open(fs_, c.file);
    ASSERT_TRUE(source.has_value());
    ASSERT_EQ(source->audioTracks().size(), 2u);
    auto offsets = trackStartOffsets(fs_, c.file);
    ASSERT_TRUE(offsets.has_value());
    EXPECT_GE(offsets->first, 0.0);
    EXPECT_GE(offsets->second, 0.0);
    auto tracks = AudioTracks::load(fs_, c.file);
    ASSERT_TRUE(tracks.has_value()) << tracks.error().description();
    EXPECT_EQ(tracks->system.empty(), c.systemEmpty);
    // A microphone track without samples is present but empty, unlike in a one-track file, where
    // there is none.
    ASSERT_TRUE(tracks->mic.has_value());
    EXPECT_EQ(tracks->mic->empty(), c.micEmpty);
    // Picks a track that is empty in this case: the microphone's if that is empty, otherwise the
    // system's.
    auto reader = TrackReader::open(*source, c.micEmpty ? 1 : 0);
    ASSERT_TRUE(reader.has_value());
    Samples none;
    auto read = reader->read(16000, none);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, 0u);
    EXPECT_TRUE(reader->atEnd());
  }
}

TEST_F(RecordingTracksTest, TrackReaderReportsDataCutShortAndKeepsWhatItGave) {
  std::string wav = tone("t.wav", 6, 48000, 1);
  std::string front = path("front.m4a");
  ASSERT_EQ(testing::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav, "-c:a",
                                 "aac", "-movflags", "+faststart", front}),
            0);
  std::filesystem::resize_file(front, std::filesystem::file_size(front) / 2);
  auto source = TrackSource::open(fs_, front);
  ASSERT_TRUE(source.has_value());
  auto reader = TrackReader::open(*source, 0);
  ASSERT_TRUE(reader.has_value());
  Samples samples;
  // Half of a 6 s file holds well over one second, so this read ends before the cut.
  auto first = reader->read(16000, samples);  // the first second is there
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 16000u);
  // Asks for 10 s where at most 5 s could remain, so the read has to run into the cut. It must
  // report the failure rather than return a short count, which would look like an ordinary end of
  // the track.
  auto rest = reader->read(16000 * 10, samples);
  ASSERT_FALSE(rest.has_value());
  EXPECT_EQ(rest.error().kind, EngineError::Kind::kTrackReadFailed);
  EXPECT_EQ(samples.size(), 16000u);  // what failed added nothing
}

}  // namespace
}  // namespace klovi::engine
