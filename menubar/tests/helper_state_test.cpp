// Which state wins and the texts the item shows for it, from tables.
#include "klovi/menubar/helper_state.h"

#include <gtest/gtest.h>

#include <string>

namespace klovi::menubar {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::system_clock;

// Both suppliers count their calls in one shared counter, so the test sees which sources resolve
// consults as well as which state it picks.
TEST(HelperStateTest, ARecordingHidesThePipelineAndThePipelineACapture) {
  const CaptureActivity quickNote{CaptureActivityKind::quickNote, Clock::time_point(seconds(5))};
  int asked = 0;
  const auto phase = [&](std::optional<std::string> value) {
    return [&asked, value]() -> std::optional<std::string> {
      ++asked;
      return value;
    };
  };
  const auto activity = [&](std::optional<CaptureActivity> value) {
    return [&asked, value]() -> std::optional<CaptureActivity> {
      ++asked;
      return value;
    };
  };
  // Only the index is compared, 0 being the recording alternative, so reordering the alternatives
  // of value breaks this check.
  EXPECT_EQ(HelperState::resolve(true, phase("transcribing"), activity(quickNote)).value.index(),
            0u);
  EXPECT_EQ(asked, 0) << "a recording decides alone";
  EXPECT_EQ(HelperState::resolve(false, phase("transcribing"), activity(quickNote)),
            (HelperState{HelperState::Pipeline{"transcribing"}}));
  // The counter is not reset and stood at 0 after the recording case, so 1 means that phase was
  // called and activity was not.
  EXPECT_EQ(asked, 1) << "a pipeline needs no activity";
  // An empty phase counts as no pipeline, just as an absent one does below, and the choice falls
  // through to the capture.
  EXPECT_EQ(HelperState::resolve(false, phase(""), activity(quickNote)),
            (HelperState{HelperState::Capture{quickNote}}));
  EXPECT_EQ(HelperState::resolve(false, phase(std::nullopt), activity(std::nullopt)),
            (HelperState{HelperState::Idle{}}));
}

// A given stage outranks the phase: "summarizing" at 5 with stage "transcribing" reads
// "Transcribing 5%". The download title needs both its phase and the transcribing stage. Phases
// match by exact case, so "Transcribing" falls to "Processing…".
TEST(HelperStateTest, PipelineTitlesGoByStageThenPhase) {
  const struct {
    const char* phase;
    // Appears only in transcribing titles, held to 0 through 100: -3 shows as 0% and 250 as 100%.
    std::optional<int> percent;
    std::optional<std::string_view> stage;
    const char* title;
  } cases[] = {
      {"downloading-model", std::nullopt, "transcribing", "Downloading speech model…"},
      {"downloading-model", 40, "transcribing", "Downloading speech model…"},
      {"downloading-model", std::nullopt, "summarizing", "Summarizing…"},
      {"downloading-model", std::nullopt, std::nullopt, "Summarizing…"},
      {"model-preparing", 40, std::nullopt, "Transcribing 40%"},
      {"transcribing", std::nullopt, std::nullopt, "Transcribing…"},
      {"summarizing", 5, "transcribing", "Transcribing 5%"},
      {"queued", 5, "summarizing", "Summarizing…"},
      {"summarizing", 70, std::nullopt, "Summarizing…"},
      {"delivering", std::nullopt, std::nullopt, "Processing…"},
      {"Transcribing", 10, std::nullopt, "Processing…"},
      {"transcribing", -3, std::nullopt, "Transcribing 0%"},
      {"transcribing", 250, std::nullopt, "Transcribing 100%"},
  };
  for (const auto& c : cases) {
    // In the failure message -99 and "-" mark an absent percent and stage; no row uses either as a
    // real value.
    EXPECT_EQ(pipelineTitle(c.phase, c.percent, c.stage), c.title)
        << c.phase << " " << c.percent.value_or(-99) << " " << c.stage.value_or("-");
  }
}

TEST(HelperStateTest, ElapsedTimesAndCaptureTitles) {
  // An arbitrary start, as the expected texts depend only on the difference.
  const Clock::time_point start(seconds(1'000'000));
  // Part seconds are cut, not rounded, so 59999 ms stays "00:59", and a negative time shows zero.
  // Hours appear from 3600 s on without padding: 3723 = 3600 + 2*60 + 3 gives "1:02:03".
  const std::pair<Clock::duration, const char*> cases[] = {
      {seconds(0), "00:00"},
      {seconds(59), "00:59"},
      {seconds(307), "05:07"},
      {seconds(3599), "59:59"},
      {seconds(3600), "1:00:00"},
      {seconds(3723), "1:02:03"},
      {seconds(36000), "10:00:00"},
      {seconds(-2), "00:00"},
      {std::chrono::milliseconds(59999), "00:59"},
  };
  for (const auto& [elapsed, text] : cases) {
    EXPECT_EQ(formatElapsed(start, start + elapsed), text) << text;
  }
  // A dictation's title leaves out the time even when one is given.
  EXPECT_EQ(activityTitle(CaptureActivityKind::dictation, "00:07"), "Dictating…");
  EXPECT_EQ(activityTitle(CaptureActivityKind::quickNote, "00:07"), "Quick note · 00:07");
  EXPECT_EQ(activityTitle(CaptureActivityKind::quickNote, std::nullopt), "Quick note");
}

}  // namespace
}  // namespace klovi::menubar
