// Which buffers of a capture callback carry the system audio: the run rule,
// the range rule and the selection check, as tables.
#include "tap_buffers.h"

#include <gtest/gtest.h>

namespace klovi::recorder {
namespace {

using Select = TapBufferSelect;

// A given start index is taken as a probe result when the buffers from there carry the tap's
// channels: {8, 2} from 1 gives buffer 1 alone, and a tap that is not interleaved takes both mono
// buffers of {2, 1, 1}. With no index, the last buffer whose channel count matches is chosen, so
// {2, 2, 2} gives buffer 2. An index outside the list stays undetermined even where a channel
// count would match.
TEST(TapBuffersTest, RangeRule) {
  struct Case {
    std::vector<std::uint32_t> channels;
    std::optional<std::int64_t> sub;
    std::uint32_t tap;
    bool interleaved;
    TapBufferRange expected;
  } cases[] = {
      {{2}, 0, 2, true, {0, 1, Select::probe}},
      {{2, 2}, 1, 2, true, {1, 1, Select::probe}},
      {{1, 1, 2}, 2, 2, true, {2, 1, Select::probe}},
      {{8, 2}, 1, 2, true, {1, 1, Select::probe}},
      {{16, 2}, 1, 2, true, {1, 1, Select::probe}},
      {{1, 2}, 1, 2, true, {1, 1, Select::probe}},
      {{2, 2}, std::nullopt, 2, true, {1, 1, Select::channelMatch}},
      {{2}, std::nullopt, 2, true, {0, 1, Select::channelMatch}},
      {{2, 2}, 0, 2, true, {1, 1, Select::channelMatch}},
      {{2, 1, 1}, 1, 2, false, {1, 2, Select::probe}},
      {{}, 0, 2, true, {0, 0, Select::empty}},
      {{2}, 1, 2, true, {0, 0, Select::undetermined}},
      {{2, 2}, 2, 2, true, {0, 0, Select::undetermined}},
      {{2, 2}, -1, 2, true, {0, 0, Select::undetermined}},
      {{3, 3}, std::nullopt, 2, true, {0, 0, Select::undetermined}},
      {{2}, std::nullopt, 0, true, {0, 0, Select::undetermined}},
      {{2, 2, 2}, std::nullopt, 2, true, {2, 1, Select::channelMatch}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tapBufferRange(c.channels, c.sub, c.tap, c.interleaved), c.expected)
        << ::testing::PrintToString(c.channels) << " sub "
        << (c.sub ? std::to_string(*c.sub) : "absent");
  }
}

// An interleaved tap needs one buffer with all its channels, any other tap one mono buffer per
// channel. The right total is not enough: {2, 0} adds up to 2 and six ones with a 2 add up to 8,
// yet both fail.
TEST(TapBuffersTest, RunRule) {
  const std::vector<std::uint32_t> mono32(32, 1);
  struct Case {
    std::vector<std::uint32_t> run;
    std::uint32_t tap;
    bool interleaved;
    bool verifies;
  } cases[] = {
      {{2}, 2, true, true},     {{1, 1}, 2, false, true},  {mono32, 32, false, true},
      {{2, 2}, 2, true, false}, {{1, 1}, 2, true, false},  {{}, 2, true, false},
      {{2}, 0, true, false},    {{2, 0}, 2, false, false}, {{1, 1, 1, 1, 1, 1, 2}, 8, false, false},
      {{3}, 2, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tapBufferRangeVerifies(c.run, c.tap, c.interleaved), c.verifies)
        << ::testing::PrintToString(c.run) << " tap " << c.tap;
  }
  // For an interleaved tap the all-mono flag changes nothing.
  EXPECT_TRUE(tapBufferRunVerifies(2, 1, true, 2, true));
  // Differs from the call above only in the third argument, the flag.
  EXPECT_TRUE(tapBufferRunVerifies(2, 1, false, 2, true));
}

// A selection holds while as many buffers arrive as were probed and its range lies inside them.
// Index 1 with count 2 fits three buffers, index 2 with count 2 would need a fourth. A changed
// number of buffers rejects even a range that would still fit, as with 1 probed and 2 arrived.
TEST(TapBuffersTest, SelectionCheck) {
  struct Case {
    std::int64_t index, count, probed, arrived;
    bool current;
  } cases[] = {
      {0, 1, 1, 1, true},  {1, 2, 3, 3, true},  {0, 1, 1, 2, false},  {1, 2, 3, 2, false},
      {2, 2, 3, 3, false}, {0, 0, 1, 1, false}, {-1, 1, 1, 1, false}, {0, 1, -1, 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tapSelectionIsCurrent(c.index, c.count, c.probed, c.arrived), c.current)
        << c.index << "+" << c.count << " probed " << c.probed << " arrived " << c.arrived;
  }
}

TEST(TapBuffersTest, SelectTextsParseExactly) {
  // The values are listed by hand, so a new one is checked for its round trip only once it is
  // added here.
  for (Select select : {Select::probe, Select::channelMatch, Select::undetermined,
                        Select::scratchCap, Select::empty}) {
    EXPECT_EQ(parseTapBufferSelect(textOf(select)), select);
  }
  EXPECT_EQ(textOf(Select::channelMatch), "channel-match");
  EXPECT_EQ(textOf(Select::scratchCap), "scratch-cap");
  // Near misses: wrong case, the enumerator's spelling instead of the hyphenated text, nothing at
  // all, and a trailing space.
  for (const char* text : {"Probe", "channelMatch", "", "probe "}) {
    EXPECT_EQ(parseTapBufferSelect(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace klovi::recorder
