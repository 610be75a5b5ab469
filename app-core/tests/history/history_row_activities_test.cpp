// The one running action of each history row.
#include "klovi/app/history/history_row_activities.h"

#include <gtest/gtest.h>

#include <vector>

namespace klovi::app {
namespace {

using A = HistoryRowActivity;

// The activities are keyed by entry id. While a row has one, begin returns false and leaves the
// first in place.
TEST(HistoryRowActivitiesTest, ABusyRowRefusesASecondActivityOfAnyKind) {
  HistoryRowActivities activities;
  EXPECT_TRUE(activities.begin(A::retryingSummary, "a"));
  // The list includes retryingSummary itself, so asking again for the kind already running is
  // refused too, not accepted as a repeat.
  for (const A second :
       {A::retryingSummary, A::retryingDelivery, A::resummarizing, A::findingNote}) {
    EXPECT_FALSE(activities.begin(second, "a"));
    EXPECT_EQ(activities["a"], A::retryingSummary);
  }
  // Rows are independent.
  EXPECT_TRUE(activities.begin(A::resummarizing, "b"));
  EXPECT_EQ(activities["b"], A::resummarizing);
  EXPECT_EQ(activities.entryIds(), (std::set<std::string>{"a", "b"}));
  EXPECT_TRUE(activities.isRunning("a"));
}

TEST(HistoryRowActivitiesTest, EndingMakesTheRowIdleAndEndingAnIdleRowChangesNothing) {
  HistoryRowActivities activities;
  EXPECT_TRUE(activities.entryIds().empty());
  EXPECT_EQ(activities["a"], std::nullopt);
  EXPECT_FALSE(activities.isRunning("a"));
  ASSERT_TRUE(activities.begin(A::retryingDelivery, "a"));
  // This copy is compared by value twice: ending the unknown row "z" must leave the two equal, and
  // starting findingNote on "a" later must make them differ, so equality covers the activity as
  // well as the id.
  const HistoryRowActivities before = activities;
  activities.end("z");
  EXPECT_EQ(activities, before);
  activities.end("a");
  // Equality with a fresh object means end drops the row's entry and leaves no idle one behind.
  EXPECT_EQ(activities, HistoryRowActivities());
  EXPECT_FALSE(activities.isRunning("a"));
  EXPECT_TRUE(activities.begin(A::findingNote, "a"));
  EXPECT_EQ(activities["a"], A::findingNote);
  EXPECT_NE(activities, before);
}

TEST(HistoryRowActivitiesTest, LabelsAndSpokenLabels) {
  struct Case {
    A activity;
    std::string_view label;
    std::string_view spoken;
  };
  // findingNote is the one kind whose texts differ: its visible label is empty, so only the spoken
  // text tells that work is going on.
  const std::vector<Case> cases = {
      {A::retryingSummary, "Retrying summary\u2026", "Retrying summary\u2026"},
      {A::retryingDelivery, "Retrying delivery\u2026", "Retrying delivery\u2026"},
      {A::resummarizing, "Re-summarizing\u2026", "Re-summarizing\u2026"},
      {A::findingNote, "", "Working\u2026"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(label(c.activity), c.label);
    EXPECT_EQ(spokenLabel(c.activity), c.spoken);
  }
}

}  // namespace
}  // namespace klovi::app
