// The hold of one outbox row, and the fold that gives each held artifact
// its one hold, over rows written out here.
#include "klovi/app/delivery/delivery_holds.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "klovi/app/history/history_progress.h"

namespace klovi::app {
namespace {

using Kind = DeliveryHold::Kind;
using Readiness = NotesDrainReadiness;

// The pause flag is derived from the count, so seven attempts is the last unpaused value:
// cadence(7) is still moving and cadence(8) is paused. Tests that need either side of that limit
// pass 7 or 8.
OutboxCadence cadence(std::int64_t attempts, bool awaitingSetup = false) {
  return OutboxCadence{
      .awaitingSetup = awaitingSetup, .automaticAttempts = attempts, .paused = attempts > 7};
}

// Leaving out the drain gives a row with no cadence at all, which differs from a cadence of zero
// attempts. The Notion fields keep their defaults, so a hold on such a row can come only from its
// cadence or an access issue.
OutboxRow row(const std::string& artifact, const std::string& profile,
              std::optional<OutboxCadence> drain = std::nullopt) {
  OutboxRow out;
  out.artifactId = artifact;
  out.profileId = profile;
  out.reason = "failed";
  out.receiptConnector = "apple_notes";
  out.cadence = drain;
  return out;
}

// A failed Notion row of `profile` with Notion switched on.
OutboxRow notionRow(const std::string& artifact, std::optional<std::string> profile,
                    bool parked = false) {
  // The cadence stays unset, so no pause can hide or stand in for the connection hold under test.
  // The profile is optional because the readiness question is grouped by profile, and a row
  // without one has to be covered too.
  OutboxRow out;
  out.artifactId = artifact;
  out.profileId = std::move(profile);
  out.reason = "failed";
  out.receiptConnector = "notion";
  out.notionEnabled = true;
  out.notionConnectionParked = parked;
  return out;
}

// The count in a hold shows up only in the paused line; the other two kinds carry 0 and print
// fixed text. The constant is checked apart from rowLine so that the two wordings cannot drift
// from each other.
TEST(DeliveryHoldsTest, RowLinesNameTheHold) {
  EXPECT_EQ(DeliveryHolds::rowLine({Kind::paused, 9}), "Paused after 9 attempts");
  EXPECT_EQ(DeliveryHolds::rowLine({Kind::appleNotesAccess, 0}), "Waiting for Apple Notes access");
  EXPECT_EQ(DeliveryHolds::rowLine({Kind::notionConnectionLost, 0}), "Notion connection lost");
  EXPECT_EQ(DeliveryHolds::kNotionConnectionLostLine, "Notion connection lost");
}

TEST(DeliveryHoldsTest, OneRowsHoldFollowsItsCadenceThenItsNotionConnection) {
  // Each of these four rows would be held if it were not for the one field changed after it is
  // built. Nine attempts alone means paused, so a missing hold in the table must come from the
  // changed flag.
  OutboxRow indeterminate = row("a", "apple", cadence(9));
  indeterminate.indeterminate = true;
  OutboxRow running = row("a", "apple", cadence(9));
  running.attemptRunning = true;
  OutboxRow interruptedNotion = notionRow("a", "n");
  interruptedNotion.reason = "interrupted";
  OutboxRow switchedOff = notionRow("a", "n", /*parked=*/true);
  switchedOff.notionEnabled = false;
  struct Case {
    const char* name;
    OutboxRow row;
    std::optional<Readiness> readiness;
    std::optional<DeliveryHold> hold;
  };
  // With no readiness given, the row's own parked flag decides. A given readiness overrides that
  // flag: notConnected holds even an unparked row, while ready, unavailable and waitUntil release
  // a parked one. The last two cases show that notConnected holds neither an interrupted row nor
  // one with Notion switched off.
  const Case cases[] = {
      {"paused", row("a", "apple", cadence(8)), std::nullopt, DeliveryHold{Kind::paused, 8}},
      {"not yet paused", row("a", "apple", cadence(7)), std::nullopt, std::nullopt},
      {"no cadence", row("a", "apple"), std::nullopt, std::nullopt},
      {"indeterminate", indeterminate, std::nullopt, std::nullopt},
      {"attempt running", running, std::nullopt, std::nullopt},
      {"awaiting setup", row("a", "apple", cadence(0, true)), std::nullopt, std::nullopt},
      {"parked, no readiness", notionRow("a", "n", true), std::nullopt,
       DeliveryHold{Kind::notionConnectionLost, 0}},
      {"not parked, no readiness", notionRow("a", "n"), std::nullopt, std::nullopt},
      {"not connected", notionRow("a", "n"), Readiness::notConnected(),
       DeliveryHold{Kind::notionConnectionLost, 0}},
      {"ready again", notionRow("a", "n", true), Readiness::ready(), std::nullopt},
      {"unavailable", notionRow("a", "n", true), Readiness::unavailable(), std::nullopt},
      {"pausing", notionRow("a", "n", true), Readiness::waitUntil({}), std::nullopt},
      {"interrupted", interruptedNotion, Readiness::notConnected(), std::nullopt},
      {"switched off", switchedOff, Readiness::notConnected(), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeliveryHolds::stalledHold(c.row, c.readiness), c.hold) << c.name;
  }
}

TEST(DeliveryHoldsTest, AnArtifactIsHeldOnlyWhenEveryDeliveryOfItIs) {
  // Rows sharing an artifact id are folded into one answer. In "one-moving" the second row has no
  // cadence and so no hold, which frees the whole artifact although its first row is paused at 9.
  // For "both-paused" the expected count is 9, the first row's, and not 12 or a sum of the two.
  const std::vector<OutboxRow> rows = {
      row("both-paused", "one", cadence(9)),      row("both-paused", "two", cadence(12)),
      row("one-moving", "one", cadence(9)),       row("one-moving", "two"),
      row("access", "one", cadence(0, true)),     row("access", "two", cadence(10)),
      row("setup-only", "one", cadence(0, true)),
  };
  // Without an access issue a chain waiting for setup is no hold, so its
  // artifact is not held even beside a paused chain.
  EXPECT_EQ(DeliveryHolds::holds(rows, std::nullopt, {}),
            (std::map<std::string, DeliveryHold>{{"both-paused", {Kind::paused, 9}}}));
  // The access hold comes first and is never replaced by a pause.
  EXPECT_EQ(DeliveryHolds::holds(rows, NotesAccessIssue::turnedOff, {}),
            (std::map<std::string, DeliveryHold>{{"both-paused", {Kind::paused, 9}},
                                                 {"access", {Kind::appleNotesAccess, 0}},
                                                 {"setup-only", {Kind::appleNotesAccess, 0}}}));
  // An access issue alone creates no hold; without rows the result is empty whatever the issue.
  EXPECT_TRUE(DeliveryHolds::holds({}, NotesAccessIssue::neverAsked, {}).empty());
}

TEST(DeliveryHoldsTest, TheNotionReadinessIsAskedOncePerProfileAndOnlyForNotionRows) {
  // This row is parked but Notion is off for it, so the readiness callback must not be called for
  // it. Its own profile n2 makes a wrong call visible as an extra "off" key in the counts.
  OutboxRow switchedOff = notionRow("off", "n2", /*parked=*/true);
  switchedOff.notionEnabled = false;
  const std::vector<OutboxRow> rows = {notionRow("a", "n1"),          notionRow("b", "n1"),
                                       notionRow("c", std::nullopt),  notionRow("d", std::nullopt),
                                       row("e", "apple", cadence(8)), switchedOff};
  // Calls are counted by artifact id, not by profile, so the map also shows which row stood for
  // its profile: "a" is asked for n1 and "b" reuses the answer.
  std::map<std::string, int> asked;
  const auto holds = DeliveryHolds::holds(rows, std::nullopt, [&](const OutboxRow& r) {
    ++asked[r.artifactId];
    // A row without a profile has no connection to ask about.
    return r.profileId ? std::optional(Readiness::notConnected()) : std::nullopt;
  });
  // One ask for profile n1, one for each profile-less row (keyed by its id).
  EXPECT_EQ(asked, (std::map<std::string, int>{{"a", 1}, {"c", 1}, {"d", 1}}));
  // "b" is held through the answer given for "a". "c" and "d" got no readiness and are not parked,
  // so they drop out. "off" was never asked about, so its parked flag alone holds it, and "e" is
  // paused by its 8 attempts without any Notion question.
  EXPECT_EQ(holds, (std::map<std::string, DeliveryHold>{{"a", {Kind::notionConnectionLost, 0}},
                                                        {"b", {Kind::notionConnectionLost, 0}},
                                                        {"e", {Kind::paused, 8}},
                                                        {"off", {Kind::notionConnectionLost, 0}}}));
}

// A Notion meeting whose connection was lost, from its listing entry to
// what the outbox and the recordings row show: the hold's line and
// Reconnect, never a spinner.
TEST(DeliveryHoldsTest, ALostNotionConnectionShowsReconnectNotASpinner) {
  OutboxWireEntry entry{"M1", "failed", "wiki", "r1"};
  // The receipt has to agree with the entry on the receipt id, artifact and profile. Its "auth"
  // error on the "notion" connector is what the row is later read as a lost connection from.
  entry.lastReceipt = OutboxWireEntry::WireReceipt{
      .receiptId = "r1",
      .artifactId = "M1",
      .profileId = "wiki",
      .connector = "notion",
      .operation = "create",
      .attemptedAt = 1700000000,
      .error = OutboxWireEntry::WireError{"auth", "reconnect Notion", false}};
  const DestinationsListing destinations{
      std::nullopt, {{"wiki", "notion", "Team wiki", true, std::nullopt}}, {{"meeting", "wiki"}}};
  // The drain ownership is built from an empty record list, so no cadence can pause this row. The
  // clock is 600 seconds past the attempt, and Notion is passed as enabled.
  const auto rows =
      OutboxRow::rows({entry}, {{"M1", OutboxArtifactFacts{.kind = "meeting"}}}, destinations, {},
                      NotesDrainOwnership(std::vector<NotesDrainOwnership::CadenceRecord>{}),
                      1700000600, /*notionEnabled=*/true);
  // A fatal check, because the lines below index rows[0] and would read past the end of an empty
  // vector.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].statusLine(), "Notion connection lost");
  EXPECT_TRUE(rows[0].reconnectNotionAvailable());

  // No readiness callback is passed, so the hold rests on what the row itself derived from the
  // listing. The last check of this test uses the same rows with a ready answer, which overrides
  // that.
  const auto holds = DeliveryHolds::holds(rows, std::nullopt, {});
  ASSERT_EQ(holds, (std::map<std::string, DeliveryHold>{{"M1", {Kind::notionConnectionLost, 0}}}));
  // The hold is passed on by value of the map entry, and at() would throw if "M1" were missing,
  // which the fatal check before it rules out.
  const HistoryProgress progress = HistoryProgress::held(holds.at("M1"));
  EXPECT_FALSE(progress.showsSpinner());
  EXPECT_EQ(progress.label(), DeliveryHolds::rowLine(holds.at("M1")));
  // Signed in again: the drain reads the connection ready, and nothing holds.
  EXPECT_TRUE(DeliveryHolds::holds(rows, std::nullopt, [](const OutboxRow&) {
                return std::optional(Readiness::ready());
              }).empty());
}

}  // namespace
}  // namespace klovi::app
