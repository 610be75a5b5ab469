// The outbox rows built from listings written out here, and the artifact
// facts read from real files.
#include "klovi/app/delivery/outbox_row.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using Entry = OutboxWireEntry;
using Receipt = OutboxWireEntry::WireReceipt;
using WireError = OutboxWireEntry::WireError;

// Every row in these tests is built against this fixed clock, so ages such as kNow - 29 and kNow -
// 31 are exact and the window checks cannot drift with real time.
constexpr double kNow = 1700000000;

// A cadence file without records: nothing parked or claimed.
NotesDrainOwnership readableEmpty() {
  // Readable but empty is not the same as NotesDrainOwnership::unknown(): with unknown ownership a
  // fresh handoff is not reported as awaiting the drain, so the default here has to be the
  // readable kind.
  return NotesDrainOwnership(std::vector<NotesDrainOwnership::CadenceRecord>{});
}

// A failed entry whose last receipt matches it.
Entry failed(const std::string& artifact, const std::string& profile, double attemptedAt,
             const std::string& connector = "markdown_folder") {
  // The receipt id is derived from both keys, so failed("A", "notes") carries "r-Anotes" on the
  // entry and on its receipt. Tests that need a mismatch change one of these fields afterwards.
  Entry entry{artifact, "failed", profile, "r-" + artifact + profile};
  // Fallback and error stay unset, which makes this a plain failure; a test that wants a handoff
  // to the application adds both itself.
  entry.lastReceipt = Receipt{.receiptId = entry.receiptId,
                              .artifactId = artifact,
                              .profileId = profile,
                              .connector = connector,
                              .operation = "create",
                              .attemptedAt = attemptedAt};
  return entry;
}

// Takes the arguments in order of how often tests vary them, so facts come last here although
// OutboxRow::rows takes them second. The defaults mean no destinations, no cadence records, a
// readable drain and Notion switched off.
std::vector<OutboxRow> build(const std::vector<Entry>& entries,
                             const std::optional<DestinationsListing>& destinations = std::nullopt,
                             const std::map<std::string, OutboxCadence>& cadence = {},
                             const NotesDrainOwnership& ownership = readableEmpty(),
                             bool notion = false,
                             const std::map<std::string, OutboxArtifactFacts>& facts = {}) {
  return OutboxRow::rows(entries, facts, destinations, cadence, ownership, kNow, notion);
}

// Each odd entry breaks one link between the entry and its last receipt, so a withheld row points
// at the rule that caught it. Withholding matters because an action would otherwise run on a
// receipt that may belong to something else.
TEST(OutboxRowTest, RepeatedOrMismatchedEntriesHaveTheirActionsWithheld) {
  Entry otherReceipt = failed("C", "notes", kNow - 100);
  otherReceipt.lastReceipt->receiptId = "r-elsewhere";
  Entry otherArtifact = failed("D", "notes", kNow - 100);
  otherArtifact.lastReceipt->artifactId = "X";
  Entry noProfileOnReceipt = failed("E", "notes", kNow - 100);
  // A receipt without a profile id counts as a mismatch; it does not match whatever profile the
  // entry names.
  noProfileOnReceipt.lastReceipt->profileId.reset();
  Entry first = failed("A", "notes", kNow - 100);
  // Same artifact and profile as the first entry, with its own matching receipt. The repeat alone
  // is enough to withhold the actions, even though neither copy is inconsistent by itself.
  Entry second = failed("A", "notes", kNow - 50);
  second.reason = "interrupted";
  // Nine entries make eight rows, because the two for A and notes share a key. F and G name a
  // profile but have no receipt, so they are withheld; H names neither, which is consistent for a
  // note never attempted.
  const auto rows = build({first, second, failed("A", "apple", kNow - 100), otherReceipt,
                           otherArtifact, noProfileOnReceipt, Entry{"F", "failed", "notes"},
                           Entry{"G", "interrupted", "notes"}, Entry{"H", "never_attempted"}});
  std::map<std::string, const OutboxRow*> byId;
  // The map points into rows, so rows must outlive it and stay unchanged.
  for (const OutboxRow& row : rows) byId.emplace(row.id(), &row);
  ASSERT_EQ(byId.size(), 8u);
  EXPECT_EQ(byId.at("A|notes")->reason, "failed");  // the first entry of a key wins
  const std::map<std::string, bool> withheld = {
      {"A|notes", true}, {"A|apple", false}, {"C|notes", true}, {"D|notes", true},
      {"E|notes", true}, {"F|notes", true},  {"G|notes", true}, {"H|", false}};
  for (const auto& [id, expected] : withheld) {
    EXPECT_EQ(byId.at(id)->actionsWithheld, expected) << id;
  }
}

TEST(OutboxRowTest, DestinationsNameRowsAndTellWhichAreLeftBehind) {
  DestinationsListing listing;
  // The second profile has no display name on purpose: its row then shows the profile id as
  // destinationName while resolvedDestinationName stays empty.
  listing.profiles = {{"notes", "markdown_folder", "Meeting notes", true, std::nullopt},
                      {"vault", "obsidian", std::nullopt, true, std::nullopt},
                      {"nt", "notion", "Team", true, std::nullopt}};
  // Only nt and notes are the target of a route, which leaves vault as the listed profile that no
  // capture goes to.
  listing.defaults = {{"meeting", "nt"}, {"quick-note", "notes"}};
  const std::map<std::string, OutboxArtifactFacts> facts = {
      {"A", {"import-audio", "Lecture", 1700000000, std::nullopt}}, {"C", {"quick-note"}}};
  // The attempt times fall by a second each, so the rows come out as A, B, C, E. D has no time at
  // all and moves from fourth place to last, which is why rows[3] is E and rows[4] is D.
  const auto rows = build(
      {failed("A", "notes", kNow), failed("B", "vault", kNow - 1), failed("C", "gone", kNow - 2),
       Entry{"D", "never_attempted"}, failed("E", "nt", kNow - 3, "notion")},
      listing, {}, readableEmpty(), false, facts);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].destinationName, "Meeting notes");
  EXPECT_EQ(rows[0].resolvedDestinationName, "Meeting notes");
  EXPECT_EQ(rows[0].connector, "markdown_folder");
  EXPECT_EQ(rows[0].title, "Lecture");
  // Notes is still the quick-note default, so A is not left behind although its own kind has no
  // route. B, whose vault is in no route, is left behind even without facts to tell its kind.
  EXPECT_FALSE(rows[0].leftBehind);
  // No import route: an import has nowhere to go today.
  EXPECT_EQ(rows[0].currentRoute, std::nullopt);
  EXPECT_EQ(rows[1].destinationName, "vault");
  EXPECT_EQ(rows[1].resolvedDestinationName, std::nullopt);
  EXPECT_TRUE(rows[1].leftBehind);
  EXPECT_EQ(rows[2].destinationName, "gone");
  // The receipt for C does name a connector, but the row's connector comes from the destinations
  // listing, where "gone" does not appear.
  EXPECT_EQ(rows[2].connector, std::nullopt);
  // The route follows the artifact's kind: quick-note leads to the profile notes, shown by its
  // display name.
  EXPECT_EQ(rows[2].currentRoute, (OutboxRow::CaptureRoute{"notes", "Meeting notes"}));
  EXPECT_TRUE(rows[3].isConfiguredNotionDestination);
  const OutboxRow& unowned = rows[4];
  EXPECT_EQ(unowned.id(), "D|");
  EXPECT_EQ(unowned.destinationName, std::nullopt);
  EXPECT_FALSE(unowned.leftBehind);
  EXPECT_FALSE(unowned.isConfiguredNotionDestination);

  // No default routes: nothing is left behind. A Notion default that is not
  // valid is no configured Notion destination.
  listing.defaults.clear();
  EXPECT_FALSE(build({failed("B", "vault", kNow)}, listing)[0].leftBehind);
  listing.defaults = {{"meeting", "nt"}};
  listing.profiles[2].valid = false;
  EXPECT_FALSE(build({failed("E", "nt", kNow)}, listing)[0].isConfiguredNotionDestination);
  // An absent validity counts like false here; only an explicit true makes the default a
  // configured Notion destination.
  listing.profiles[2].valid.reset();
  EXPECT_FALSE(build({failed("E", "nt", kNow)}, listing)[0].isConfiguredNotionDestination);
}

// A row's time is its last attempt, else the capture time, else the creation time. Rows without
// any time go last, ordered by artifact id, so b precedes z although z was listed first.
TEST(OutboxRowTest, RowsAreDatedByTheirLastAttemptAndSortedNewestFirst) {
  const std::map<std::string, OutboxArtifactFacts> facts = {
      {"a", {"meeting", "A", 1600000000, 1500000000}},
      {"c", {"meeting", "C", 1600000000, 1500000000}},
      {"d", {"meeting", "D", std::nullopt, 1500000000}}};
  Entry noTime = failed("c", "p", 0);
  // With the attempt time gone, c falls back to its capture time, 1600000000, and not to the older
  // creation time beside it.
  noTime.lastReceipt->attemptedAt.reset();
  const auto rows = build(
      {Entry{"z", "never_attempted"}, failed("a", "p", kNow - 3600), Entry{"b", "never_attempted"},
       failed("e", "p", kNow), noTime, Entry{"d", "never_attempted"}},
      std::nullopt, {}, readableEmpty(), false, facts);
  std::vector<std::string> order;
  for (const OutboxRow& row : rows) order.push_back(row.artifactId);
  EXPECT_EQ(order, (std::vector<std::string>{"e", "a", "c", "d", "b", "z"}));
  EXPECT_EQ(rows[1].when, kNow - 3600);  // the attempt, not the capture
  EXPECT_EQ(rows[2].when, 1600000000);
  EXPECT_EQ(rows[3].when, 1500000000);
}

// The limit is 300 characters as a reader sees them, so a cut never separates a letter from its
// combining accent.
TEST(OutboxRowTest, ErrorMessagesAreCutByWholeCharacters) {
  Entry own = failed("A", "p", kNow);
  own.error = WireError{"io", std::string(500, 'm'), true};
  Entry combined = failed("B", "p", kNow - 1);
  std::string accents;
  // Each round adds one visible character made of two code points and three bytes. 400 of them
  // take 1200 bytes, and the expected cut keeps 300 * 3 = 900; counting bytes or code points would
  // stop at 100 or 150 characters.
  for (int i = 0; i < 400; ++i) accents += "e\u0301";
  combined.lastReceipt->error = WireError{"io", accents, true};
  const auto rows = build({own, combined});
  EXPECT_EQ(rows[0].errorMessage, std::string(300, 'm'));
  EXPECT_EQ(rows[1].errorClass, "io");  // the last receipt's, without an own error
  EXPECT_EQ(rows[1].errorMessage, accents.substr(0, 300 * 3));
}

// Both states expire: an attempt 29 or 20 seconds old still counts, one 31 seconds old does not.
// Without the limit a chain that had died would look busy forever.
TEST(OutboxRowTest, ChainsAwaitTheDrainOrRunAnAttemptOnlyInsideTheWindow) {
  const auto handoff = [](double attemptedAt, const std::string& connector = "apple_notes") {
    // The permission error and the klovi_app fallback together mark a delivery handed to the
    // application, which is what the drain picks up.
    Entry entry = failed("A", "apple", attemptedAt, connector);
    entry.error = WireError{"permission", "m", true};
    entry.lastReceipt->fallback = "klovi_app";
    return entry;
  };
  const NotesDrainOwnership free = readableEmpty();
  EXPECT_TRUE(build({handoff(kNow - 29)})[0].isAwaitingDrain);
  EXPECT_FALSE(build({handoff(kNow - 31)})[0].isAwaitingDrain);
  // The same fresh handoff stops awaiting the drain once the ownership names its chain, and also
  // when the ownership is unknown.
  EXPECT_FALSE(build({handoff(kNow - 29)}, std::nullopt, {},
                     NotesDrainOwnership(true, {{"A", "apple"}}, {}))[0]
                   .isAwaitingDrain);
  EXPECT_FALSE(build({handoff(kNow - 29)}, std::nullopt, {}, NotesDrainOwnership::unknown())[0]
                   .isAwaitingDrain);
  // Both copies are fresh, but a repeated key withholds the row, and a withheld row does not claim
  // to be awaiting the drain.
  EXPECT_FALSE(build({handoff(kNow - 29), handoff(kNow - 20)})[0].isAwaitingDrain);
  // A Notion handoff counts only while Notion is enabled; the last argument of the next build
  // switches it on.
  EXPECT_FALSE(build({handoff(kNow - 1, "notion")})[0].isAwaitingDrain);
  EXPECT_TRUE(
      build({handoff(kNow - 1, "notion")}, std::nullopt, {}, free, true)[0].isAwaitingDrain);

  const auto interrupted = [](double attemptedAt) {
    Entry entry = failed("A", "apple", attemptedAt, "apple_notes");
    entry.reason = "interrupted";
    return entry;
  };
  // One record serves both maps: it is converted at 8 attempts, which is paused, then at 7, which
  // is not. The pair pins the limit from both sides.
  NotesDrainCadence::Entry record;
  record.automaticAttempts = 8;
  const std::map<std::string, OutboxCadence> paused = {{"A|apple", OutboxCadence::from(record)}};
  record.automaticAttempts = 7;
  const std::map<std::string, OutboxCadence> active = {{"A|apple", OutboxCadence::from(record)}};
  EXPECT_TRUE(paused.at("A|apple").paused);
  EXPECT_FALSE(active.at("A|apple").paused);
  EXPECT_EQ(active.at("A|apple").nextEligibleAt, std::nullopt);
  EXPECT_TRUE(build({interrupted(kNow - 20)}, std::nullopt, paused)[0].attemptRunning);
  EXPECT_FALSE(build({interrupted(kNow - 31)}, std::nullopt, paused)[0].attemptRunning);
  // A recent interruption is read as a running attempt only on a paused chain; below the limit the
  // row keeps its ordinary interrupted state.
  EXPECT_FALSE(build({interrupted(kNow - 20)}, std::nullopt, active)[0].attemptRunning);
  EXPECT_EQ(build({interrupted(kNow - 20)}, std::nullopt, active)[0].cadence, active.at("A|apple"));
}

// Parking needs all three: Notion enabled, the class auth, and retryable explicitly false. A
// missing retryable flag is not taken as false, and an unknown class is not taken as auth.
TEST(OutboxRowTest, ALostNotionConnectionIsAnAuthFailureThatIsNotRetryable) {
  const auto notion = [](std::optional<std::string> cls, std::optional<bool> retryable) {
    Entry entry = failed("A", "nt", kNow - 100, "notion");
    entry.error = WireError{std::move(cls), "m", retryable};
    return entry;
  };
  const NotesDrainOwnership free = readableEmpty();
  EXPECT_TRUE(
      build({notion("auth", false)}, std::nullopt, {}, free, true)[0].notionConnectionParked);
  EXPECT_FALSE(
      build({notion("auth", false)}, std::nullopt, {}, free, false)[0].notionConnectionParked);
  EXPECT_FALSE(
      build({notion("auth", true)}, std::nullopt, {}, free, true)[0].notionConnectionParked);
  EXPECT_FALSE(build({notion("auth", std::nullopt)}, std::nullopt, {}, free, true)[0]
                   .notionConnectionParked);
  EXPECT_FALSE(
      build({notion("made_up", false)}, std::nullopt, {}, free, true)[0].notionConnectionParked);
  EXPECT_TRUE(OutboxRow::retryableKinds().contains("import-audio"));
  EXPECT_FALSE(OutboxRow::retryableKinds().contains("quick-note"));
  EXPECT_FALSE(OutboxRow::reroutableOperations().contains("targeted_update"));
}

class OutboxArtifactFactsTest : public ::testing::Test {
 protected:
  OutboxArtifactFactsTest() { std::filesystem::create_directories(artifacts()); }
  std::string artifacts() const { return dir_.path() + "/delivery/artifacts"; }
  std::optional<OutboxArtifactFacts> read(const std::string& id) {
    return OutboxArtifactFacts::read(fs_, dir_.path(), id);
  }

  klovi::testing::TempDir dir_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
};

TEST_F(OutboxArtifactFactsTest, OnlyAPlainArtifactFileGivesFacts) {
  klovi::testing::writeFile(artifacts() + "/a.json",
                            R"({"kind":"meeting","title":"Standup","captured_at":1700000000,)"
                            R"("created_at":1700000005,"markdown":"# Standup"})");
  EXPECT_EQ(read("a"), (OutboxArtifactFacts{"meeting", "Standup", 1700000000, 1700000005}));
  // An empty object is still a readable artifact, so the result is facts with nothing set, as
  // opposed to no facts at all.
  klovi::testing::writeFile(artifacts() + "/bare.json", "{}");
  EXPECT_EQ(read("bare"), OutboxArtifactFacts{});

  // One field of the wrong type rejects the whole file, even though its title is well formed.
  klovi::testing::writeFile(artifacts() + "/typed.json", R"({"title":"T","captured_at":"now"})");
  // The link's target reads fine under its own name, so it is being a link that makes this one
  // fail.
  std::filesystem::create_symlink(artifacts() + "/a.json", artifacts() + "/link.json");
  std::filesystem::create_directories(artifacts() + "/dir.json");
  {
    // The inner block closes the stream, so everything is on disk before the size is checked.
    std::ofstream big(artifacts() + "/big.json", std::ios::binary);
    // The JSON around the title takes 12 bytes, so the file is 67108865 bytes, one more than 64
    // MiB. It is valid JSON, which leaves its size as the reason for refusal.
    big << R"({"title":")" << std::string(67108865 - 12, 'x') << R"("})";
  }
  ASSERT_EQ(std::filesystem::file_size(artifacts() + "/big.json"), 67108865u);
  for (const std::string id : {"typed", "link", "dir", "big", "missing", "../a", ""}) {
    EXPECT_EQ(read(id), std::nullopt) << id;
  }
}

}  // namespace
}  // namespace klovi::app
