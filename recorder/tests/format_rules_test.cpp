// The audio format rules: usable tap formats, equivalence, AAC rate snapping,
// the channel rule, the settings ladder, the microphone's capture settings
// and the diagnostic line, and the number printing of every log line.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "stream_format.h"

namespace klovi::recorder {
namespace {

// Overwrites the frame size that floatFormat sets, so a test can build combinations that
// contradict themselves, such as no channels with 8 bytes per frame.
StreamFormat shape(double rate, std::uint32_t channels, std::uint32_t bytesPerFrame) {
  StreamFormat f = floatFormat(rate, channels);
  f.bytesPerFrame = bytesPerFrame;
  return f;
}

TEST(FormatRulesTest, TapFormatUsability) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The rows sit on both sides of each limit: 8000 passes and 7999 fails, 2147483647 passes and
  // 2147483648, which no signed 32-bit integer holds, fails. A fractional rate is fine in itself,
  // as 44100.5 shows. Zero channels or a zero frame size spoils an otherwise good format.
  struct Case {
    double rate;
    std::uint32_t channels;
    std::uint32_t bytesPerFrame;
    bool usable;
  } cases[] = {
      {48000, 2, 8, true},         {44100, 2, 8, true},   {96000, 2, 8, true},
      {8000, 2, 8, true},          {7999, 2, 8, false},   {2147483647.0, 2, 8, true},
      {2147483648.0, 2, 8, false}, {44100.5, 2, 8, true}, {1.9, 2, 8, false},
      {0.5, 2, 8, false},          {-48000, 2, 8, false}, {nan, 2, 8, false},
      {inf, 2, 8, false},          {48000, 0, 8, false},  {48000, 2, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isUsableTapFormat(shape(c.rate, c.channels, c.bytesPerFrame)), c.usable)
        << c.rate << " Hz " << c.channels << " ch " << c.bytesPerFrame << " bpf";
  }
}

TEST(FormatRulesTest, EquivalenceComparesEveryFieldButReserved) {
  const StreamFormat base = floatFormat(48000, 2);
  StreamFormat same = base;
  same.reserved = 7;
  EXPECT_TRUE(asbdEquivalent(base, same));
  StreamFormat otherRate = base;
  otherRate.sampleRate = 44100;
  StreamFormat otherChannels = base;
  otherChannels.channelsPerFrame = 1;
  StreamFormat otherFlags = base;
  otherFlags.formatFlags |= kFlagIsNonInterleaved;
  // Each copy differs from the base in a single field, so a comparison that forgot that field
  // would call the two equal and fail here.
  for (const StreamFormat& other : {otherRate, otherChannels, otherFlags}) {
    EXPECT_FALSE(asbdEquivalent(base, other));
  }
  StreamFormat nanRate = base;
  nanRate.sampleRate = std::numeric_limits<double>::quiet_NaN();
  // NaN is unequal to itself, so such a format does not even match itself. A bytewise comparison
  // or a shortcut for identical objects would break this.
  EXPECT_FALSE(asbdEquivalent(nanRate, nanRate));
}

TEST(FormatRulesTest, RateSnappingAndChannelRule) {
  // Usable rates go to the nearest supported one: 45000 is 900 from 44100 but 3000 from 48000, and
  // 7000 rises to 8000. Zero, negative and non-finite rates have no nearest neighbour and fall
  // back to 48000.
  const std::pair<double, double> rates[] = {
      {96000, 48000},
      {192000, 48000},
      {50000, 48000},
      {48000, 48000},
      {44100, 44100},
      {22050, 22050},
      {45000, 44100},
      {7000, 8000},
      {0, 48000},
      {-5, 48000},
      {std::numeric_limits<double>::quiet_NaN(), 48000},
      {std::numeric_limits<double>::infinity(), 48000},
  };
  for (auto [source, expected] : rates) {
    EXPECT_EQ(aacSampleRate(source), expected) << source;
  }
  const std::pair<std::uint32_t, std::int64_t> channels[] = {{0, 1}, {1, 1}, {2, 2}, {6, 2}};
  for (auto [source, expected] : channels) {
    EXPECT_EQ(aacChannelCount(source), expected) << source;
  }
  // Rate and channels pass through the two rules above, 96000 to 48000 and 6 to 2, while the bit
  // rate is kept as given.
  EXPECT_EQ(aacOutputSettings(96000, 6, 128000), (AacSettings{fourCC("aac "), 48000, 2, 128000}));
  // The first character lands in the highest byte: 61 61 63 are "aac" and 20 is the space, which
  // is needed to fill the four characters.
  EXPECT_EQ(fourCC("aac "), 0x61616320u);
}

TEST(FormatRulesTest, LadderDescendsAndEndsWithTheStereoBackstop) {
  const double rates[] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  std::vector<AacCandidate> stereo;
  std::vector<AacCandidate> mono;
  for (double rate : rates) {
    stereo.push_back({rate, 2});
    mono.push_back({rate, 1});
  }
  // The stereo list already opens with 48000 Hz in two channels, so the backstop is not added
  // twice. The mono list ends with it as a tenth entry.
  mono.push_back({48000, 2});
  EXPECT_EQ(aacSettingsCandidates(48000, 2), stereo);
  EXPECT_EQ(aacSettingsCandidates(96000, 2), stereo);
  EXPECT_EQ(aacSettingsCandidates(48000, 1), mono);
  // Nothing lies below 8000, so one rung and the backstop remain. The ladder starts at the snapped
  // source rate and does not climb, except for that last entry.
  EXPECT_EQ(aacSettingsCandidates(8000, 1), (std::vector<AacCandidate>{{8000, 1}, {48000, 2}}));
  EXPECT_EQ(aacSettingsCandidates(22050, 2).front(), (AacCandidate{22050, 2}));
  EXPECT_EQ(aacSettingsCandidates(22050, 2).back(), (AacCandidate{48000, 2}));
}

TEST(FormatRulesTest, MicrophoneIsCapturedAs48kMonoFloat) {
  const MicCaptureSettings settings = micCaptureSettings();
  EXPECT_EQ(settings.formatID, fourCC("lpcm"));
  EXPECT_EQ(settings.sampleRate, 48000.0);
  EXPECT_EQ(settings.channels, 1);
  EXPECT_EQ(settings.bitDepth, 32);
  EXPECT_TRUE(settings.isFloat);
  EXPECT_FALSE(settings.isBigEndian);
  EXPECT_FALSE(settings.isNonInterleaved);
  // The same capture format is stated twice, as settings and as the platform's spec, and the two
  // must stay in step.
  EXPECT_EQ(micCaptureSpec(), (platform::AudioSpec{platform::SampleFormat::float32le, 48000, 1}));
}

TEST(FormatRulesTest, DiagnosticLines) {
  EXPECT_EQ(micFormatDiagnostic(std::nullopt), "unavailable");
  // The id is "lpcm" packed by fourCC and printed in decimal. Bytes per frame are channels times
  // bits over 8, so one 32-bit channel and two 16-bit channels both give 4.
  EXPECT_EQ(micFormatDiagnostic(FormatDescription{floatFormat(48000, 1), 0, 0}),
            "sr=48000.0 ch=1 id=1819304813 flags=0x9 bpf=4 bits=32 layout=0/0");
  EXPECT_EQ(micFormatDiagnostic(FormatDescription{
                formatOf({platform::SampleFormat::s16le, 44100.5, 2}), 6619138, 12}),
            "sr=44100.5 ch=2 id=1819304813 flags=0xc bpf=4 bits=16 layout=6619138/12");
}

TEST(FormatRulesTest, NumbersPrintShortestWithAFraction) {
  // Whole numbers gain ".0", and fractions use the fewest digits that still identify the value, so
  // 0.1 does not print its binary tail. Non-finite values have fixed words without a fraction.
  const std::pair<double, const char*> cases[] = {
      {48000, "48000.0"},
      {0.25, "0.25"},
      {44100.5, "44100.5"},
      {0, "0.0"},
      {-3, "-3.0"},
      {0.1, "0.1"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(formatNumber(value), text);
}

}  // namespace
}  // namespace klovi::recorder
