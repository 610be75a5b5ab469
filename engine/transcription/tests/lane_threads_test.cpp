// LaneThreads on 16 cores: what each lane's next step computes on as the
// lanes move between encoder passes and decoder steps, and the encoder pass
// that waits for another lane's to end.
#include "klovi/transcription/lane_threads.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace klovi::engine {
namespace {

using Step = LaneThreads::Step;
constexpr Step kEncode = Step::kEncode;
constexpr Step kDecode = Step::kDecode;
// Apart from the defaults, so that each shows where it is used.
// 16 cores: 14 decode, 7 a lane beside an encoder, 8 an even share.
constexpr LaneThreads::Split kSplit{.decoderSlack = 2, .longDecode = 4};

struct Move {
  unsigned lane;
  enum { kStep, kDone } what;
  Step kind;
  int threads;  // for a step
};
Move step(unsigned lane, Step kind, int threads) { return {lane, Move::kStep, kind, threads}; }
Move done(unsigned lane) { return {lane, Move::kDone, kEncode, 0}; }

void play(LaneThreads& share, std::initializer_list<Move> moves) {
  int at = 0;
  for (const Move& m : moves) {
    SCOPED_TRACE(::testing::Message() << "move " << at++ << ", lane " << m.lane);
    if (m.what == Move::kDone) {
      share.done(m.lane);
    } else {
      EXPECT_EQ(share.step(m.lane, m.kind), m.threads);
    }
  }
}

TEST(LaneThreadsTest, ALaneAloneEncodesOnEveryCoreAndDecodesOnAllButTheSlack) {
  LaneThreads share(1, 16, kSplit);
  play(share, {step(0, kEncode, 16), step(0, kDecode, 14), step(0, kDecode, 14), done(0),
               step(0, kEncode, 16)});
  // With another lane that has not started, an encoder pass leaves it its
  // share; two cores leave none out of decoding.
  LaneThreads small(2, 2);
  play(small, {step(0, kEncode, 1), step(0, kDecode, 2), step(1, kEncode, 1), step(0, kDecode, 1)});
  EXPECT_EQ(LaneThreads::measured(16).decoderSlack, 2);
  EXPECT_EQ(LaneThreads::measured(4).decoderSlack, 0);
}

TEST(LaneThreadsTest, AnEncoderBesideALongDecoderLeavesItADecodersShare) {
  LaneThreads share(2, 16, kSplit);
  play(share, {
                  step(0, kEncode, 8),   // lane 1 is about to start
                  step(0, kDecode, 14),  // lane 1 has not started
                  // Lane 0 has decoded one step: not yet at length, so it
                  // holds its half.
                  step(1, kEncode, 8),
                  step(0, kDecode, 8),
                  step(0, kDecode, 8),
                  step(0, kDecode, 8),  // lane 0's fourth step: at length
                  step(1, kDecode, 7),  // both decode: the decoding cores, halved
                  step(0, kDecode, 7),
                  step(1, kEncode, 9),
                  step(0, kDecode, 7),
                  // The seven cores left are a decoder's share: no wait.
                  step(0, kEncode, 7),
                  step(1, kDecode, 9),
                  done(1),
                  step(0, kDecode, 14),
                  // Lane 0 has decoded one step of this window, but its
                  // last window ran at length.
                  step(1, kEncode, 9),
              });
}

TEST(LaneThreadsTest, LanesWhoseWindowsEndAtOnceEncodeSideBySideOnHalfTheCores) {
  LaneThreads share(2, 16, kSplit);
  play(share, {step(0, kEncode, 8), step(0, kDecode, 14), step(1, kEncode, 8), step(0, kDecode, 8),
               step(0, kEncode, 8), step(1, kDecode, 8), step(1, kEncode, 8), step(0, kDecode, 8),
               step(1, kDecode, 7), step(0, kEncode, 8)});
}

TEST(LaneThreadsTest, AnEncoderWaitsForAPassThatLeavesLessThanADecodersShare) {
  // Had lane 1 not waited for lane 0's pass on every core, it would have
  // been given the one core left.
  struct Case {
    const char* name;
    void (*release)(LaneThreads&);
    int threads;
  } cases[] = {
      {"lane 0 moves on to decoding", [](LaneThreads& s) { (void)s.step(0, kDecode); }, 8},
      {"lane 0's call ends", [](LaneThreads& s) { s.done(0); }, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaneThreads share(2, 16, kSplit);
    ASSERT_EQ(share.step(1, kEncode), 8);
    share.done(1);
    ASSERT_EQ(share.step(0, kEncode), 16);
    std::promise<void> asking;
    auto second = std::async(std::launch::async, [&] {
      asking.set_value();
      return share.step(1, kEncode);
    });
    asking.get_future().wait();
    while (share.waiting() == 0) std::this_thread::yield();
    c.release(share);
    EXPECT_EQ(second.get(), c.threads);
    EXPECT_EQ(share.waiting(), 0u);
  }
}

}  // namespace
}  // namespace klovi::engine
