// What the window shows while Apple Notes access is missing: the rail mark,
// the held outbox items and their holds, and the model that keeps them
// current from the outbox rows, the folder check's access issue and Notion
// connection changes.
#include "klovi/app/delivery/notes_access_attention.h"

#include <gtest/gtest.h>

#include <set>

#include "klovi/app/notes/notes_folder_check.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

// The flag has three states: true and false give a cadence that does or does not wait for setup,
// while nullopt leaves the row without any cadence.
OutboxRow row(const std::string& id, std::optional<bool> awaitingSetup) {
  OutboxRow out;
  out.artifactId = id;
  // The single value fills the first member, the setup flag; the rest of the cadence keeps its
  // defaults.
  if (awaitingSetup) out.cadence = OutboxCadence{*awaitingSetup};
  return out;
}

TEST(NotesAccessAttentionTest, OnlyWaitingRowsUnderAnIssueAreHeld) {
  // "a" appears twice so that the set of markers is seen to merge rows of one artifact. "b" and
  // "c" cover the two ways of not waiting.
  const std::vector<OutboxRow> rows = {row("a", true), row("a", true), row("b", false),
                                       row("c", std::nullopt)};
  struct Case {
    std::optional<NotesAccessIssue> issue;
    bool railMark;
    std::set<std::string> markers;
  };
  const Case cases[] = {
      {std::nullopt, false, {}},
      {NotesAccessIssue::turnedOff, true, {"a"}},
      {NotesAccessIssue::neverAsked, true, {"a"}},
  };
  for (const auto& c : cases) {
    // Waiting depends on the rows alone and is true in all three cases, including the one with no
    // issue. The mark, the markers and the holds need both a waiting row and an issue.
    EXPECT_TRUE(NotesAccessAttention::isWaiting(rows));
    EXPECT_EQ(NotesAccessAttention::railMark(rows, c.issue), c.railMark);
    EXPECT_EQ(NotesAccessAttention::accessWaitingMarkers(rows, c.issue), c.markers);
    std::map<std::string, DeliveryHold> holds;
    // The expected holds come from the expected markers, which ties the two together: an artifact
    // marked as waiting for access is also the one held for it, with a count of 0.
    for (const auto& id : c.markers) holds[id] = {DeliveryHold::Kind::appleNotesAccess, 0};
    EXPECT_EQ(DeliveryHolds::holds(rows, c.issue, {}), holds);
  }
  const std::vector<OutboxRow> settled = {row("b", false), row("c", std::nullopt)};
  EXPECT_FALSE(NotesAccessAttention::isWaiting(settled));
  // The opposite half of the rule: an issue with no waiting row gives no mark.
  EXPECT_FALSE(NotesAccessAttention::railMark(settled, NotesAccessIssue::turnedOff));
}

TEST(NotesAccessAttentionTest, PermissionsBecomeIssuesWithTheirTexts) {
  // A permission that could not be determined counts as no issue, just like a granted or a missing
  // one, so the user is not warned on a guess.
  EXPECT_EQ(notesAccessIssue(NotesAutomationPermission::unknown(-600)), std::nullopt);
  EXPECT_EQ(notesAccessIssue(NotesAutomationPermission::granted()), std::nullopt);
  EXPECT_EQ(notesAccessIssue(std::nullopt), std::nullopt);
  EXPECT_EQ(notesAccessIssue(NotesAutomationPermission::denied()), NotesAccessIssue::turnedOff);
  // A settings path exists only for access that was turned off. When permission was never asked
  // for there is none, as the last check shows.
  EXPECT_TRUE(settingsPath(NotesAccessIssue::turnedOff).has_value());
  EXPECT_EQ(notesAccessIssue(NotesAutomationPermission::notYetRequested()),
            NotesAccessIssue::neverAsked);
  EXPECT_EQ(settingsPath(NotesAccessIssue::neverAsked), std::nullopt);
}

TEST(NotesAccessAttentionTest, TheModelFollowsTheAccessIssueAndAnnouncesOnlyChanges) {
  // Declared before the model so that it is destroyed after it; the model follows this object for
  // the rest of the test.
  NotesFolderCheck check;
  NotesAccessAttentionModel model({});
  // The waiters are attached before the first change, so their counts cover every announcement the
  // model makes from here on.
  testing::SignalWaiter general(&model, &NotesAccessAttentionModel::generalNeedsAttentionChanged);
  testing::SignalWaiter markers(&model, &NotesAccessAttentionModel::accessWaitingMarkersChanged);
  testing::SignalWaiter holds(&model, &NotesAccessAttentionModel::holdsChanged);
  testing::SignalWaiter awaiting(&model, &NotesAccessAttentionModel::awaitingNotesAccessChanged);
  model.followAccess(check);

  // Waiting without an issue: only awaitingNotesAccess.
  model.setRows({row("a", true), row("b", false)});
  EXPECT_TRUE(model.awaitingNotesAccess());
  EXPECT_FALSE(model.generalNeedsAttention());
  EXPECT_TRUE(model.accessWaitingMarkers().empty());
  EXPECT_EQ(awaiting.count(), 1);
  // Equal rows are set again, and the count stays at 1: the model compares its results before it
  // announces them.
  model.setRows({row("a", true), row("b", false)});
  EXPECT_EQ(awaiting.count(), 1);

  // The user turns access off (observed off the main thread by a look-up).
  std::thread([&] { check.observeAccess(NotesAutomationPermission::denied()); }).join();
  // The change was observed on another thread, so the test has to wait for it to reach the model.
  // The values below would otherwise be read too early.
  ASSERT_TRUE(general.waitForTotal(1));
  EXPECT_TRUE(model.generalNeedsAttention());
  EXPECT_EQ(model.accessWaitingMarkers(), (std::set<std::string>{"a"}));
  EXPECT_EQ(model.holds().at("a"), (DeliveryHold{DeliveryHold::Kind::appleNotesAccess, 0}));
  EXPECT_EQ(markers.count(), 1);
  EXPECT_EQ(holds.count(), 1);

  // Nothing changed: nothing announced.
  model.notionConnectionChanged();
  // Setting the issue the model already has must be silent. The total of 4 is one announcement
  // from each of the four signals, all made before this step.
  model.setIssue(NotesAccessIssue::turnedOff);
  EXPECT_EQ(general.count() + markers.count() + holds.count() + awaiting.count(), 4);

  // Access granted again: the holds go.
  check.observeAccess(NotesAutomationPermission::granted());
  // This observation was made on the test's own thread, and its effect is expected at once,
  // without a wait.
  EXPECT_FALSE(model.generalNeedsAttention());
  EXPECT_TRUE(model.holds().empty());
  // The row still waits for setup, so this stays true after the issue is gone; only what depended
  // on the issue is cleared.
  EXPECT_TRUE(model.awaitingNotesAccess());
}

}  // namespace
}  // namespace klovi::app
