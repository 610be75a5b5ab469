// How a record start's output and exit status are read.
#include "record_start.h"

#include <gtest/gtest.h>

namespace klovi::recorder {
namespace {

using K = RecordStartClickOutcome::Kind;

// Each row gives an exit status, the output and two flags, with the outcome they must lead to.
// Status 0 means started even if the text holds a ❌ line. With status 1, a headline that opens
// with the sign decides first, then a live recording, then the bare status. A sign in mid-line is
// no headline.
TEST(RecordStartClassifyTest, HeadlinesStatusAndLiveRecordingDecide) {
  struct Case {
    std::string output;
    int status;
    // False in one row only, where status 1 with no output reads as stillRunning instead of
    // refused.
    bool captured;
    bool live;
    RecordStartClickOutcome outcome;
  };
  // The last row also covers cleaning: the escape byte goes but its "[31m" stays, runs of spaces,
  // the no-break space included, become one, and direction marks and zero-width characters vanish.
  // Its headline wins although live is true.
  const Case cases[] = {
      {"> 🔴 **Recording started** — 2026-09-04 11:02\n[[/a.m4a|audio]]\n",
       0,
       true,
       false,
       {K::started, ""}},
      {"", 0, true, false, {K::started, ""}},
      {"> ⚠️ A recording is already in progress. This attempt was not started.",
       1,
       true,
       false,
       {K::alreadyRecording, "A recording is already in progress. This attempt was not started."}},
      {"> ❌ **Lid closed with the built-in speakers as output.** The recording would miss the "
       "other side of the call.\n> more",
       1,
       true,
       false,
       {K::refused,
        "Lid closed with the built-in speakers as output. The recording would miss the other "
        "side of the call."}},
      {"> ❌ A recording may be stuck.\n> ⚠️ If a later attempt says so, quit Klovi.",
       1,
       true,
       false,
       {K::refused, "A recording may be stuck."}},
      {"", 2, true, false, {K::refused, "record-start exited with status 2."}},
      {"bash: line 9: oops", 1, true, false, {K::refused, "record-start exited with status 1."}},
      {"> Recording failed ❌ somewhere.",
       1,
       true,
       false,
       {K::refused, "record-start exited with status 1."}},
      {"> ❌ Bad ❌ device.", 1, true, false, {K::refused, "Bad ❌ device."}},
      {"> ❌", 0, true, false, {K::started, ""}},
      {"> 🔴 started\n> ❌ Recording failed to start.", 0, true, false, {K::started, ""}},
      {"", 1, false, false, {K::stillRunning, ""}},
      {"", 1, true, true, {K::started, ""}},
      {"> ❌ Bad\x1b[31m device   name.\u00a0\u2009x\u202e\u202c\u200b\ufeff",
       1,
       true,
       true,
       {K::refused, "Bad[31m device name. x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classifyRecordStartClick(c.status, c.output, c.captured, c.live), c.outcome)
        << c.output;
  }
  const auto longReason = classifyRecordStartClick(1, "> ❌ " + std::string(200, 'x'), true, false);
  // 200 letters are cut to 159 plus the ellipsis, 160 characters in all.
  EXPECT_EQ(longReason.text, std::string(159, 'x') + "…");
}

TEST(RecordStartClassifyTest, LivePidComesFromThePidLine) {
  EXPECT_EQ(recordStartLivePID("pid=4211\naudio_file=/x/a.m4a\n"), 4211);
  EXPECT_EQ(recordStartLivePID("started_at=x\npid=7\n"), 7);
  // A value that is not a number, is missing, or is not above zero counts as no pid.
  for (const char* none : {"", "audio_file=/x/a.m4a", "pid=abc", "pid=0", "pid=-5", "pid="}) {
    EXPECT_FALSE(recordStartLivePID(none).has_value()) << none;
  }
}

}  // namespace
}  // namespace klovi::recorder
