// When an undelivered item is the in-application drain's to finish, over
// ownership read from real cadence files.
#include "klovi/app/delivery/delivery_settledness.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "klovi/app/delivery/notes_drain_ownership.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using Settledness = DeliverySettledness;
using Chain = NotesDrainOwnership::Chain;

// A fixed clock passed in as an argument keeps the window edges exact; with the real time the 30
// second case could tip over during the run.
constexpr double kNow = 1700000000;

// One outbox item, a hand-off to Apple Notes 10 seconds ago unless changed.
struct Item {
  // The defaults together describe an item that is awaiting the drain. A case can therefore change
  // one field and put the changed answer down to that field.
  std::string reason = "failed";
  std::optional<std::string> errorClass = "permission";
  std::optional<std::string> fallback = "klovi_app";
  std::optional<std::string> connector = "apple_notes";
  std::optional<double> attemptedAt = kNow - 10;
  bool indeterminate = false;
  bool mayStillAct = true;
  bool claimed = false;
  bool drainsNotion = false;

  bool awaiting() const {
    // The arguments are matched by position, and several neighbours share a type. Swapping
    // `indeterminate`, `mayStillAct` and `claimed` would compile without complaint and test the
    // wrong condition.
    return Settledness::isAwaitingDrain(reason, errorClass, fallback, connector, attemptedAt,
                                        indeterminate, mayStillAct, claimed, kNow, drainsNotion);
  }
};

TEST(DeliverySettlednessTest, AwaitingTheDrainNeedsAHandOffOrAClaimWithinTheWindow) {
  struct Case {
    const char* what;
    Item item;
    bool awaiting;
  };
  // Takes any callable that edits an item and returns the edited copy, so each case starts from
  // untouched defaults.
  const auto with = [](auto change) {
    Item item;
    change(item);
    return item;
  };
  // The window is 30 seconds on both sides of now, with the past edge included: 30 seconds ago
  // still counts and 31 does not, while 20 seconds ahead passes and 31 ahead fails. An interrupted
  // item needs a claim even though its hand-off fields are still set, and a claim does not help
  // one that was never attempted.
  const std::vector<Case> cases = {
      {"hand-off 10 s ago", Item{}, true},
      {"31 s ago", with([](Item& i) { i.attemptedAt = kNow - 31; }), false},
      {"exactly 30 s ago", with([](Item& i) { i.attemptedAt = kNow - 30; }), true},
      {"20 s ahead", with([](Item& i) { i.attemptedAt = kNow + 20; }), true},
      {"31 s ahead", with([](Item& i) { i.attemptedAt = kNow + 31; }), false},
      {"no attempt time", with([](Item& i) { i.attemptedAt.reset(); }), false},
      {"notion, not drained", with([](Item& i) { i.connector = "notion"; }), false},
      {"notion, drained", with([](Item& i) {
         i.connector = "notion";
         i.drainsNotion = true;
       }),
       true},
      {"obsidian", with([](Item& i) {
         i.connector = "obsidian";
         i.drainsNotion = true;
       }),
       false},
      {"no connector", with([](Item& i) { i.connector.reset(); }), false},
      {"no fallback", with([](Item& i) { i.fallback.reset(); }), false},
      {"class auth", with([](Item& i) { i.errorClass = "auth"; }), false},
      {"no class", with([](Item& i) { i.errorClass.reset(); }), false},
      {"parked", with([](Item& i) { i.mayStillAct = false; }), false},
      {"indeterminate", with([](Item& i) { i.indeterminate = true; }), false},
      {"interrupted, claimed", with([](Item& i) {
         i.reason = "interrupted";
         i.attemptedAt = kNow - 5;
         i.claimed = true;
       }),
       true},
      {"interrupted, unclaimed", with([](Item& i) {
         i.reason = "interrupted";
         i.attemptedAt = kNow - 5;
       }),
       false},
      {"never attempted, claimed", with([](Item& i) {
         i.reason = "never_attempted";
         i.claimed = true;
       }),
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.item.awaiting(), c.awaiting) << c.what;
}

TEST(DeliverySettlednessTest, CaptionsDrainedConnectorsAndRecheckDelay) {
  // Notion is the one connector with its own caption. The loop below shows that everything else
  // tried, a missing connector included, falls back to the Apple Notes wording.
  EXPECT_EQ(Settledness::awaitingDrainCaption("notion"), "finishing delivery to Notion\u2026");
  for (const std::optional<std::string>& other :
       {std::optional<std::string>("apple_notes"), std::optional<std::string>(),
        std::optional<std::string>("obsidian")}) {
    EXPECT_EQ(Settledness::awaitingDrainCaption(other), "finishing delivery to Apple Notes\u2026");
  }
  EXPECT_TRUE(Settledness::isDrained("apple_notes", false));
  EXPECT_TRUE(Settledness::isDrained("notion", true));
  EXPECT_FALSE(Settledness::isDrained("notion", false));
  EXPECT_FALSE(Settledness::isDrained("markdown_folder", true));
  EXPECT_FALSE(Settledness::isDrained(std::nullopt, true));

  // The delay is the time left, held between 0 and 60 seconds, plus one second. So 5 left gives 6,
  // 200 left gives 60 + 1 = 61, and a moment already past gives 0 + 1 = 1. The extra second puts
  // the check after the deadline, and without a deadline there is no recheck.
  EXPECT_EQ(Settledness::recheckDelay(kNow + 5, kNow), 6);
  EXPECT_EQ(Settledness::recheckDelay(kNow + 200, kNow), 61);
  EXPECT_EQ(Settledness::recheckDelay(kNow - 3, kNow), 1);
  EXPECT_EQ(Settledness::recheckDelay(kNow, kNow), 1);
  EXPECT_EQ(Settledness::recheckDelay(std::nullopt, kNow), std::nullopt);
}

class DrainOwnershipQueryTest : public ::testing::Test {
 protected:
  // Writes the text and reads it back through the real reader, so parsing is tested along with the
  // queries. A second call in the same test overwrites the file, but the ownership returned
  // earlier is a separate object.
  NotesDrainOwnership read(const std::string& text) {
    klovi::testing::writeFile(dir_.path() + "/notes-drain-cadence.json", text);
    return NotesDrainOwnership::read(fs_, dir_.path());
  }
  // Builds one JSON object without escaping, so the ids must be plain text. The caller adds the
  // brackets and commas, which lets a test form an empty list or repeat a chain.
  static std::string record(const std::string& artifact, const std::string& profile, int attempts,
                            int retries, bool awaitingSetup) {
    return R"({"artifact_id":")" + artifact + R"(","profile_id":")" + profile +
           R"(","automatic_attempts":)" + std::to_string(attempts) + R"(,"manual_retries":)" +
           std::to_string(retries) + R"(,"awaiting_setup":)" + (awaitingSetup ? "true" : "false") +
           R"(,"next_eligible_at":0})";
  }

  klovi::testing::TempDir dir_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
};

TEST_F(DrainOwnershipQueryTest, ChainsAndArtifactsAnswerFromTheCadenceFile) {
  // A's apple chain has used 8 attempts and is parked, and B sits at 7, just below. C has only a
  // manual retry and D has neither. A also has an untouched notion chain, so that a query by
  // artifact has to combine two differing answers.
  const NotesDrainOwnership drain =
      read("[" + record("A", "apple", 8, 0, false) + "," + record("B", "apple", 7, 0, false) + "," +
           record("C", "apple", 0, 1, false) + "," + record("D", "apple", 0, 0, false) + "," +
           record("A", "notion", 0, 0, false) + "]");
  ASSERT_TRUE(drain.readable);
  EXPECT_FALSE(drain.mayStillAct("A", "apple"));
  EXPECT_TRUE(drain.mayStillAct("A", "notion"));
  // Asked without a profile, A answers no although its notion chain could still act: one parked
  // chain is enough to deny the whole artifact.
  EXPECT_FALSE(drain.mayStillAct("A"));
  EXPECT_TRUE(drain.mayStillAct("B", "apple"));
  EXPECT_TRUE(drain.drainClaimed("B", "apple"));
  // One manual retry claims the chain even with zero automatic attempts. D shows the opposite: a
  // record with both counts at zero is no claim.
  EXPECT_TRUE(drain.drainClaimed("C", "apple"));
  EXPECT_TRUE(drain.drainClaimed("C"));
  EXPECT_FALSE(drain.drainClaimed("D", "apple"));
  EXPECT_FALSE(drain.drainClaimed("D"));
  // A chain without its profile is none the drain can answer for.
  EXPECT_FALSE(drain.mayStillAct("B", std::nullopt));
  // B is claimed and able to act when its profile is named, so these two answers come from the
  // missing profile alone.
  EXPECT_FALSE(drain.drainClaimed("B", std::nullopt));
  // An unparked chain the drain never saw may still be acted on.
  EXPECT_TRUE(drain.mayStillAct("Z", "apple"));

  // A hand-off on a parked chain is shown for what it is.
  EXPECT_FALSE(Settledness::isAwaitingDrain("failed", "permission", "klovi_app", "apple_notes",
                                            kNow - 10, false, drain.mayStillAct("A", "apple"),
                                            false, kNow, false));
}

TEST_F(DrainOwnershipQueryTest, UnknownOwnershipAnswersNoToEveryQuery) {
  // An empty list is readable knowledge that nothing has been drained, so a chain may still be
  // acted on. That is the contrast to unknown ownership below, which denies the same query.
  const NotesDrainOwnership empty = read("[]");
  EXPECT_TRUE(empty.readable);
  EXPECT_TRUE(empty.mayStillAct("A", "apple"));
  EXPECT_FALSE(empty.drainClaimed("A", "apple"));
  // The second text lists the same artifact and profile twice, with 1 and 2 attempts. Neither
  // record is preferred over the other; the whole file is treated as unknown.
  for (const std::string& text : {std::string(), "[" + record("A", "apple", 1, 0, false) + "," +
                                                     record("A", "apple", 2, 0, false) + "]"}) {
    const NotesDrainOwnership unknown = read(text);
    EXPECT_EQ(unknown, NotesDrainOwnership::unknown()) << text;
    // The queries with and without a profile are both asked, since each has to give no on unknown
    // ownership.
    EXPECT_FALSE(unknown.mayStillAct("A", "apple"));
    EXPECT_FALSE(unknown.mayStillAct("A"));
    EXPECT_FALSE(unknown.drainClaimed("A", "apple"));
    EXPECT_FALSE(unknown.drainClaimed("A"));
  }
}

}  // namespace
}  // namespace klovi::app
