// The progress line of an in-flight history row.
#include "klovi/app/history/history_progress.h"

#include <gtest/gtest.h>

#include "klovi/library/pipeline_phase.h"

namespace klovi::app {
namespace {

using Kind = DeliveryHold::Kind;

// Each hold listed here keeps the row in the delivering phase and stops the spinner; the kind
// decides the label and whether the row waits for access. The attempt count goes into the paused
// label as it is, so 3 gives "Paused after 3 attempts".
TEST(HistoryProgressTest, HeldDeliveriesSayWhyAndStopTheSpinner) {
  struct Case {
    DeliveryHold hold;
    std::string label;
    bool waitingForAccess;
  };
  const Case cases[] = {
      {{Kind::paused, 3}, "Paused after 3 attempts", false},
      {{Kind::paused, 1}, "Paused after 1 attempts", false},
      {{Kind::paused, 0}, "Paused after 0 attempts", false},
      {{Kind::appleNotesAccess, 0}, "Waiting for Apple Notes access", true},
      {{Kind::notionConnectionLost, 0}, "Notion connection lost", false},
  };
  for (const Case& c : cases) {
    const HistoryProgress progress = HistoryProgress::held(c.hold);
    EXPECT_EQ(progress.label(), c.label);
    EXPECT_FALSE(progress.showsSpinner()) << c.label;
    EXPECT_EQ(progress.isWaitingForAccess(), c.waitingForAccess) << c.label;
    EXPECT_TRUE(progress.isDelivering) << c.label;
    EXPECT_EQ(progress.phase, "delivering");
  }
  // The shorthand is the same value as the hold spelled out, so rows built either way compare
  // equal.
  EXPECT_EQ(HistoryProgress::waitingForAccess(),
            HistoryProgress::held({Kind::appleNotesAccess, 0}));
}

TEST(HistoryProgressTest, AnUnheldDeliveryShowsTheDeliveringLineWithASpinner) {
  const HistoryProgress progress = HistoryProgress::delivering();
  EXPECT_EQ(progress.label(), "Delivering to Apple Notes\u2026");
  EXPECT_TRUE(progress.showsSpinner());
  EXPECT_FALSE(progress.isWaitingForAccess());
  // The optional parts stay empty: an unheld delivery reports no percent, stage or input.
  EXPECT_EQ(progress.percent, std::nullopt);
  EXPECT_EQ(progress.stage, std::nullopt);
  EXPECT_EQ(progress.input, std::nullopt);
}

// The expected label comes from the library's own function, so these cases pin that phase, percent
// and stage are passed on unchanged, including a percent of 250 and an unknown phase. The wording
// itself is pinned once, by the last check.
TEST(HistoryProgressTest, APipelineRunShowsThePipelinesOwnLabel) {
  struct Case {
    std::string phase;
    std::optional<int> percent;
    std::optional<std::string> stage;
  };
  const Case cases[] = {
      {"transcribing", 42, std::nullopt},           {"transcribing", 250, "transcribing"},
      {"transcribing", std::nullopt, std::nullopt}, {"summarizing", std::nullopt, "summarizing"},
      {"queued", std::nullopt, std::nullopt},       {"downloading-model", 10, "transcribing"},
      {"mystery", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const HistoryProgress progress(c.phase, c.percent, c.stage, std::nullopt);
    std::optional<std::string_view> stage;
    // The view borrows from the case's string, which outlives the loop body.
    if (c.stage) stage = *c.stage;
    EXPECT_EQ(progress.label(), library::PipelinePhase::label(c.phase, c.percent, stage))
        << c.phase;
    EXPECT_TRUE(progress.showsSpinner());
    EXPECT_FALSE(progress.isDelivering);
  }
  EXPECT_EQ(HistoryProgress("transcribing", 42, std::nullopt, std::nullopt).label(),
            "Transcribing 42%");
}

TEST(HistoryProgressTest, ProgressValuesDifferingOnlyInTheirInputAreUnequal) {
  // Phase and percent match, so the input path is what keeps two files at the same point of the
  // run apart.
  EXPECT_NE(HistoryProgress("transcribing", 5, std::nullopt, "/tmp/a.m4a"),
            HistoryProgress("transcribing", 5, std::nullopt, "/tmp/b.m4a"));
  EXPECT_EQ(HistoryProgress("transcribing", 5, std::nullopt, "/tmp/a.m4a"),
            HistoryProgress("transcribing", 5, std::nullopt, "/tmp/a.m4a"));
}

}  // namespace
}  // namespace klovi::app
