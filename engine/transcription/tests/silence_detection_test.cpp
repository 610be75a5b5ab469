#include "klovi/transcription/silence_detection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "klovi/platform/fixed_environment.h"
#include "segment_fixtures.h"

namespace klovi::engine {
namespace {

using testing::texts;
using V = std::vector<std::string>;

constexpr float kLoud = 0.5f;
constexpr float kBelowFloor = 0.0177f;  // the -35 dB floor is about 0.0177828

// Builds a track from (value, sample count) pieces.
std::vector<float> track(std::initializer_list<std::pair<float, int>> pieces) {
  std::vector<float> samples;
  for (auto [value, count] : pieces) samples.insert(samples.end(), count, value);
  return samples;
}

TEST(SilenceIntervalsTest, QuietRunsLongEnoughBecomeIntervals) {
  // 0.9 s of quiet between loud samples: too short.
  EXPECT_TRUE(
      silenceIntervals(track({{kLoud, 100}, {kBelowFloor, 14400}, {kLoud, 10}}), 16000, -35, 1)
          .empty());
  // 1.0 s: one interval, ending at the first loud sample.
  EXPECT_EQ(
      silenceIntervals(track({{kLoud, 16000}, {-kBelowFloor, 16000}, {kLoud, 1}}), 16000, -35, 1),
      (std::vector<SilenceInterval>{{1.0, 2.0}}));
  // Silence at the very start counts, and so does silence that lasts to the
  // last sample: it ends at the track's end.
  EXPECT_EQ(silenceIntervals(track({{0, 16000}, {kLoud, 8}, {0, 32000}}), 16000, -35, 1),
            (std::vector<SilenceInterval>{{0.0, 1.0}, {1.0005, 3.0005}}));
  // Too short a quiet end still makes none.
  EXPECT_TRUE(silenceIntervals(track({{kLoud, 8}, {0, 15999}}), 16000, -35, 1).empty());
}

TEST(SilenceIntervalsTest, ASampleAtTheFloorIsLoud) {
  const float floor = 0.017782794f;  // 10^(-35/20) as a float
  ASSERT_EQ(floor, static_cast<float>(std::pow(10.0, -35.0 / 20.0)));
  auto withFloorInside = track({{0, 8000}, {floor, 1}, {0, 8000}, {kLoud, 1}});
  EXPECT_TRUE(silenceIntervals(withFloorInside, 16000, -35, 1).empty());
  auto justBelow = track({{0, 8000}, {std::nextafter(floor, 0.0f), 1}, {0, 8000}, {kLoud, 1}});
  EXPECT_EQ(silenceIntervals(justBelow, 16000, -35, 1).size(), 1u);
}

TEST(SilenceIntervalsTest, NoiseFloorAndDegenerateInputs) {
  auto murmur = track({{kLoud, 10}, {0.05f, 16000}, {kLoud, 10}});
  EXPECT_TRUE(silenceIntervals(murmur, 16000, -35, 1).empty());
  EXPECT_EQ(silenceIntervals(murmur, 16000, -20, 1).size(), 1u);  // floor 0.1
  EXPECT_TRUE(silenceIntervals({}, 16000, -35, 1).empty());
  EXPECT_TRUE(silenceIntervals(murmur, 0, -35, 1).empty());
  EXPECT_TRUE(silenceIntervals(murmur, -1, -35, 1).empty());
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(silenceIntervals(murmur, 16000, -20, inf).empty());
  EXPECT_TRUE(silenceIntervals(murmur, 16000, -20, std::nan("")).empty());
  EXPECT_EQ(silenceIntervals(murmur, 16000, -20, -inf).size(), 1u);
  // A minimum of 0 lets a single quiet sample form an interval.
  EXPECT_EQ(silenceIntervals(track({{kLoud, 1}, {0, 1}, {kLoud, 1}}), 16000, -35, 0),
            (std::vector<SilenceInterval>{{1.0 / 16000, 2.0 / 16000}}));
}

Segment said(const char* speaker, double start, std::optional<double> end, const char* text) {
  JSONValue::Object raw;
  raw.emplace("speaker", JSONValue::string(speaker));
  raw.emplace("start", JSONValue::number(start));
  if (end) raw.emplace("end", JSONValue::number(*end));
  raw.emplace("text", JSONValue::string(text));
  return Segment(std::move(raw));
}

TEST(MicVADTest, DropsMeSegmentsMostlyInSilence) {
  struct Case {
    const char* name;
    std::vector<SilenceInterval> silence;
    std::optional<double> threshold;
    V kept;
  };
  std::vector<Segment> input = {said("me", 10, 12, "mine"), said("others", 10, 12, "theirs"),
                                said("me", 20, std::nullopt, "no end")};
  platform::FixedEnvironment none;  // the thresholds come from the call
  std::vector<Case> cases = {
      {"share 0.75 is dropped", {{10.5, 12}}, 0.7, V{"theirs", "no end"}},
      {"share 0.5 is kept", {{11, 12}}, 0.7, V{"mine", "theirs", "no end"}},
      {"overlapping intervals add up", {{10, 11}, {10.5, 11}}, 0.7, V{"theirs", "no end"}},
      {"threshold 0 drops every me with a start", {{100, 101}}, 0, V{"theirs"}},
      {"threshold above 1 drops nothing", {{0, 100}}, 1.01, V{"mine", "theirs", "no end"}},
      {"no intervals drop nothing", {}, -1, V{"mine", "theirs", "no end"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(texts(MicVAD::dropSilentMicSegments(input, c.silence, c.threshold, none)), c.kept)
        << c.name;
  }
  JSONValue::Object noStart;
  noStart.emplace("speaker", JSONValue::string("me"));
  noStart.emplace("text", JSONValue::string("no start"));
  EXPECT_EQ(MicVAD::dropSilentMicSegments({Segment(noStart)}, {{0, 100}}, 0, none).size(), 1u);
}

TEST(MicVADTest, SilenceFraction) {
  EXPECT_DOUBLE_EQ(MicVAD::silenceFraction(10, 12, {{10.5, 12}}), 0.75);
  EXPECT_DOUBLE_EQ(MicVAD::silenceFraction(10, 12, {{0, 100}, {0, 100}}), 1.0);
  EXPECT_DOUBLE_EQ(MicVAD::silenceFraction(10, 10, {{0, 100}}), 0.0);
  EXPECT_DOUBLE_EQ(MicVAD::silenceFraction(10, 12, {{12, 13}}), 0.0);
}

TEST(MicVADTest, SettingsComeFromTheEnvironment) {
  platform::FixedEnvironment env(
      std::map<std::string, std::string>{{"KLOVI_MIC_VAD_MIN_SILENCE_SECONDS", " "}});
  EXPECT_TRUE(MicVAD::isEnabled(env));
  EXPECT_EQ(MicVAD::noiseDB(env), -35);
  EXPECT_EQ(MicVAD::minimumSilenceSeconds(env), 1);
  EXPECT_EQ(MicVAD::dropThreshold(env), 0.7);

  env.set("KLOVI_MIC_VAD_ENABLED", "No");
  env.set("KLOVI_MIC_VAD_NOISE_DB", "-20");
  env.set("KLOVI_MIC_VAD_DROP_THRESHOLD", "0.4");
  EXPECT_FALSE(MicVAD::isEnabled(env));
  EXPECT_EQ(MicVAD::noiseDB(env), -20);
  std::vector<Segment> input = {said("me", 10, 12, "mine")};
  EXPECT_TRUE(MicVAD::dropSilentMicSegments(input, {{11, 12}}, std::nullopt, env).empty());
  EXPECT_EQ(MicVAD::dropSilentMicSegments(input, {{11, 12}}, 0.6, env).size(), 1u);
}

TEST(SilenceIntervalsTest, SilenceToTheEndOfTheTrackIsAnInterval) {
  // A muted microphone gives digital zeros throughout: one interval, all of it.
  EXPECT_EQ(silenceIntervals(std::vector<float>(16000 * 90, 0.0f), 16000, -35, 1),
            (std::vector<SilenceInterval>{{0.0, 90.0}}));
  // Loud for two minutes, then silent for the last one.
  EXPECT_EQ(silenceIntervals(track({{kLoud, 16000 * 120}, {0, 16000 * 60}}), 16000, -35, 1),
            (std::vector<SilenceInterval>{{120.0, 180.0}}));
  // Its "me" segments are dropped; those before the silence stay.
  platform::FixedEnvironment none;
  const std::vector<Segment> input = {said("me", 100, 110, "before the mute"),
                                      said("others", 130, 140, "the other side"),
                                      said("me", 150, 156, "Thank you.")};
  EXPECT_EQ(
      texts(MicVAD::dropSilentMicSegments(
          input, silenceIntervals(track({{kLoud, 16000 * 120}, {0, 16000 * 60}}), 16000, -35, 1),
          std::nullopt, none)),
      (V{"before the mute", "the other side"}));
}

TEST(SilenceDetectorTest, PiecesGiveTheIntervalsOfTheWholeTrack) {
  // Quiet runs that straddle piece boundaries, one that ends the track, and
  // pieces of every size from one sample up; the seed is fixed.
  std::vector<float> samples = track({{kLoud, 100},
                                      {0, 20000},
                                      {kLoud, 7},
                                      {kBelowFloor, 15999},
                                      {kLoud, 1},
                                      {0, 16000},
                                      {kLoud, 3000},
                                      {0, 40000},
                                      {kLoud, 1},
                                      {0, 17000}});
  const std::vector<SilenceInterval> whole = silenceIntervals(samples, 16000, -35, 1);
  ASSERT_EQ(whole.size(), 4u);  // 15,999 quiet samples make none; the quiet end does
  EXPECT_EQ(whole.back(), (SilenceInterval{95108.0 / 16000, 112108.0 / 16000}));
  std::mt19937 random(20261217);
  for (std::size_t largest :
       {std::size_t{1}, std::size_t{300}, std::size_t{16000}, std::size_t{50000}}) {
    SilenceDetector detector(16000, -35, 1);
    std::size_t at = 0;
    while (at < samples.size()) {
      std::size_t n = std::uniform_int_distribution<std::size_t>(1, largest)(random);
      n = std::min(n, samples.size() - at);
      detector.feed(std::span<const float>(samples).subspan(at, n));
      at += n;
    }
    EXPECT_EQ(detector.intervals(), whole) << "pieces up to " << largest;
  }
}

TEST(MicVADTest, ParsesASilenceDetectorLog) {
  const char* log =
      "[silencedetect @ 0x1] silence_end: 3 | silence_duration: 3\n"
      "[silencedetect @ 0x1] silence_start: 1.5\n"
      "[silencedetect @ 0x1] silence_start: 2.5\n"
      "[silencedetect @ 0x1] silence_end: 4.25 | silence_duration: 1.75\n"
      "silence_start: 1.2.3\n"
      "silence_end: 9\n"
      "silence_start:x silence_start:  7\n"
      "silence_end:8\n"
      "silence_start: 20";
  // The last start has no end: the track's end closes it.
  EXPECT_EQ(MicVAD::parseSilenceLog(log, 30),
            (std::vector<SilenceInterval>{{2.5, 4.25}, {7, 8}, {20, 30}}));
  EXPECT_EQ(MicVAD::parseSilenceLog("silence_start: 0\n", 61.5),
            (std::vector<SilenceInterval>{{0, 61.5}}));
  // A track's end not after the start closes nothing.
  EXPECT_EQ(MicVAD::parseSilenceLog(log, 20), (std::vector<SilenceInterval>{{2.5, 4.25}, {7, 8}}));
  EXPECT_TRUE(MicVAD::parseSilenceLog("", 30).empty());
}

}  // namespace
}  // namespace klovi::engine
