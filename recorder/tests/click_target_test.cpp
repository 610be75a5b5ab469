// Click tokens, payloads and the journal's list rules, from tables.
#include "click_target.h"

#include <gtest/gtest.h>

#include "click_journal.h"

namespace klovi::recorder {
namespace {

using R = NotifyClickRejection;

// Each token must match a form exactly to resolve: a fixed app word, an app word with a pending
// id, a page link, or an absolute path. A path is percent-encoded into one query parameter, so
// "/tmp/a?b&c#d.md" becomes "%2Ftmp%2Fa%3Fb%26c%23d.md" and its "?", "&" and "#" cannot split the
// URL. The "ü" goes through unescaped.
TEST(ClickTokenTest, AcceptedTokensResolveToTheirTargets) {
  const std::pair<std::string, NotifyClickTarget> cases[] = {
      {"klovi-app:recordings", click::Recordings{}},
      {"klovi-app:record-start", click::StartRecording{}},
      {"klovi-app:ignore-silence:TRANSCRIPT_PENDING_1760000000_4242",
       click::IgnoreSilence{"TRANSCRIPT_PENDING_1760000000_4242"}},
      {"klovi-app:open-note:TRANSCRIPT_PENDING_JOINED_1792530208_4242",
       click::OpenNote{"TRANSCRIPT_PENDING_JOINED_1792530208_4242"}},
      {"/Users/x/Vault/My Note.md",
       click::Url{"obsidian://open?path=%2FUsers%2Fx%2FVault%2FMy%20Note.md"}},
      {"/tmp/a?b&c#d.md", click::Url{"obsidian://open?path=%2Ftmp%2Fa%3Fb%26c%23d.md"}},
      {"/tmp/Müll.md", click::Url{"obsidian://open?path=%2Ftmp%2FMüll.md"}},
      {"https://www.notion.so/aaaaaaaabbbbccccddddeeeeeeeeeeee",
       click::Url{"https://www.notion.so/aaaaaaaabbbbccccddddeeeeeeeeeeee"}},
      {"https://www.notion.so/aaaaaaaabbbbccccddddeeeeeeeeeeee#b0000000000040008000000000000001",
       click::Url{"https://www.notion.so/aaaaaaaabbbbccccddddeeeeeeeeeeee#"
                  "b0000000000040008000000000000001"}},
      {"klovi-applenotes://show?note_id=x-coredata://6C6DA3A0-1C0B-4C4E-9C1E-1F7E5B2A9D31/ICNote/"
       "p42&store_uuid=6C6DA3A0-1C0B-4C4E-9C1E-1F7E5B2A9D31",
       click::Url{"klovi-applenotes://show?note_id=x-coredata://"
                  "6C6DA3A0-1C0B-4C4E-9C1E-1F7E5B2A9D31/ICNote/"
                  "p42&store_uuid=6C6DA3A0-1C0B-4C4E-9C1E-1F7E5B2A9D31"}},
  };
  // The ASSERT has to come before the dereference, as reading the value of a failed result is
  // undefined. It also ends the test at the first refused token, while a wrong target lets the
  // loop go on.
  for (const auto& [token, target] : cases) {
    auto resolved = resolveNotifyClickTarget(token);
    ASSERT_TRUE(resolved.has_value()) << token;
    EXPECT_EQ(*resolved, target) << token;
  }
}

// The rejection tells how far a token got. A wrong scheme, host, letter case or app word matches
// no known prefix and ends as notAbsolutePath; a known prefix with a bad remainder gets that
// prefix's own malformed kind. "/bad\xff.md" does count as an absolute path, but its bytes are not
// valid UTF-8, so no URL comes of it.
TEST(ClickTokenTest, RefusedTokensNameTheirRejection) {
  const std::pair<std::string, R> cases[] = {
      {"", R::noTarget},
      {"klovi-app:recordings ", R::notAbsolutePath},
      {"KLOVI-APP:recordings", R::notAbsolutePath},
      {"klovi-app:settings", R::notAbsolutePath},
      {"klovi-app:ignore-silence", R::notAbsolutePath},
      {"Vault/My Note.md", R::notAbsolutePath},
      {"file:///etc/passwd", R::notAbsolutePath},
      {"javascript:alert(1)", R::notAbsolutePath},
      {"https://www.notion.so.evil.com/aaaaaaaabbbbccccddddeeeeeeeeeeee", R::notAbsolutePath},
      {"https://notion.so/aaaaaaaabbbbccccddddeeeeeeeeeeee", R::notAbsolutePath},
      {"http://www.notion.so/aaaaaaaabbbbccccddddeeeeeeeeeeee", R::notAbsolutePath},
      {"https://www.notion.so/AAAAAAAABBBBCCCCDDDDEEEEEEEEEEEE", R::malformedNotion},
      {"https://www.notion.so/aaaaaaaabbbbccccddddeeeeeeeeeeee/", R::malformedNotion},
      {"https://www.notion.so/aaaaaaaabbbbccccddddeeeeeeeeeeee#", R::malformedNotion},
      {"https://www.notion.so/aaaaaaaabbbbccccddddeeeeeeeeeeee?x=1", R::malformedNotion},
      {"klovi-app:ignore-silence:TRANSCRIPT_PENDING_1_2_3", R::malformedSilenceTarget},
      {"klovi-app:ignore-silence:TRANSCRIPT_PENDING_1_2\n", R::malformedSilenceTarget},
      {"klovi-app:open-note:IMPORT_1792530208_4242", R::malformedOpenNoteTarget},
      {"klovi-app:open-note:TRANSCRIPT_PENDING_1234567890123_4242", R::malformedOpenNoteTarget},
      {"klovi-applenotes://open?note_id=x-coredata://6C6DA3A0-1C0B-4C4E-9C1E-1F7E5B2A9D31/ICNote/"
       "p42&store_uuid=6C6DA3A0-1C0B-4C4E-9C1E-1F7E5B2A9D31",
       R::malformedAppleNotes},
      {"klovi-applenotes://show?note_id=hello&store_uuid=6C6DA3A0-1C0B-4C4E-9C1E-1F7E5B2A9D31",
       R::malformedAppleNotes},
      {"/bad\xff.md", R::unbuildableURL},
  };
  for (const auto& [token, rejection] : cases) {
    auto resolved = resolveNotifyClickTarget(token);
    ASSERT_FALSE(resolved.has_value()) << token;
    EXPECT_EQ(resolved.error(), rejection) << token;
  }
}

// The second argument is the current time. The checks run in order, so each payload here is broken
// at one stage and must be refused with that stage's reason.
TEST(ClickPayloadTest, PayloadIsCheckedBeforeItsToken) {
  using json::JSONValue;
  auto info = payload::decode(payload::encode(payload::make("klovi-app:recordings", 100.0)));
  ASSERT_TRUE(info.has_value());
  // The expiry is exclusive: a payload stamped 100.0 still resolves at 99.0 and is expired at
  // exactly 100.0.
  EXPECT_TRUE(resolveNotifyClickTarget(*info, 99.0).has_value());
  EXPECT_EQ(resolveNotifyClickTarget(*info, 100.0).error(), R::expired);

  JSONValue::Object unrelated{{"other", JSONValue::integer(1)}};
  EXPECT_EQ(resolveNotifyClickTarget(unrelated, 0).error(), R::noPayload);
  // The version must be an integer, so the string "1" does not pass. This payload lacks a target
  // as well, yet the version is what gets reported, being judged first.
  JSONValue::Object stringVersion{{"klovi_click_v", JSONValue::string("1")}};
  EXPECT_EQ(resolveNotifyClickTarget(stringVersion, 0).error(), R::unsupportedVersion);
  JSONValue::Object numberTarget{{"klovi_click_v", JSONValue::integer(1)},
                                 {"klovi_click_target", JSONValue::integer(5)}};
  EXPECT_EQ(resolveNotifyClickTarget(numberTarget, 0).error(), R::malformedPayload);
  // With no expiry and a sound payload, the token itself is reached and is refused as it would be
  // on its own.
  auto hostile = payload::make("javascript:alert(1)", std::nullopt);
  EXPECT_EQ(resolveNotifyClickTarget(hostile, 0).error(), R::notAbsolutePath);
  // A stamp that is present but not a number counts as expired, so a damaged expiry is not
  // mistaken for an absent one.
  const auto garbage = JSONValue::string("soon");
  EXPECT_EQ(notifyClickFreshness(&garbage, 0), NotifyClickFreshness::expired);
  EXPECT_EQ(notifyClickFreshness(nullptr, 0), NotifyClickFreshness::noStamp);
}

// The default time of 0 makes an entry old against the `now` of 1000 used below, so it gets none
// of the protection given to fresh banners.
NotifyClickJournalEntry entry(std::string id, std::optional<std::string> token, double at = 0) {
  return {std::move(id), std::move(token), at, std::nullopt};
}

// The second argument holds the ids still on display; an entry missing from it may be the one
// clicked. Exactly one gone entry is routed, none gone gives nothing, and several gone fall back
// to the recordings.
TEST(ClickJournalRulesTest, ColdVerdictsNeverGuessAmongSeveralGoneBanners) {
  using K = NotifyColdClickResolution::Kind;
  const JournalEntries two = {entry("A", "/a.md"), entry("B", "/b.md")};
  EXPECT_EQ(journal::resolve(two, std::set<std::string>{"B"}).kind, K::route);
  EXPECT_EQ(journal::resolve(two, std::set<std::string>{"B"}).entry.id, "A");
  EXPECT_EQ(journal::resolve(two, std::set<std::string>{"A", "B"}).kind, K::nothing);
  EXPECT_EQ(journal::resolve(two, std::set<std::string>{}).kind, K::recordings);
  // A nullopt set means the displayed banners are unknown, unlike an empty set, which says all are
  // gone. With an empty journal the answer is nothing even then.
  EXPECT_EQ(journal::resolve(two, std::nullopt).kind, K::recordings);
  EXPECT_EQ(journal::resolve({}, std::nullopt).kind, K::nothing);
  EXPECT_EQ(journal::resolve({entry("T", std::nullopt)}, std::set<std::string>{}).kind, K::nothing);
  EXPECT_EQ(journal::kind(journal::resolve(two, std::set<std::string>{"B"})), "route");
}

TEST(ClickJournalRulesTest, CapEvictsOldGoneBannersBeforeVisibleOnes) {
  JournalEntries entries;
  std::set<std::string> visible;
  for (int i = 0; i < 230; ++i) {
    const std::string id = "id" + std::to_string(i);
    entries.push_back(entry(id, "/n.md", 0));
    // Ids 0, 23, 46 and so on to 207 are left out, which makes 220 visible and 10 gone.
    if (i % 23 != 0 || i >= 23 * 10) visible.insert(id);  // 10 gone
  }
  const double now = 1000;
  auto capped = journal::capped(entries, visible, now);
  // Thirty of 230 must go: the 10 gone ones and then 20 visible ones. Dropping simply the first 30
  // would leave gone ids such as id46 behind.
  EXPECT_EQ(capped.size(), 200u);
  for (const auto& e : capped) EXPECT_TRUE(visible.contains(e.id)) << e.id;
  auto pruned = journal::prune(entries, visible, now);
  // 220 entries are visible, so a result of 200 shows that pruning applies the cap too.
  EXPECT_EQ(pruned.size(), 200u);
  // A banner posted a moment ago and not yet listed survives a prune.
  auto young = journal::prune({entry("new", "/n.md", now - 1)}, std::set<std::string>{}, now);
  EXPECT_EQ(young.size(), 1u);
}

// An entry is removed only if it is in the snapshot and no longer displayed. A meets both
// conditions; B is still displayed; C is not displayed either, but it is missing from the
// snapshot, so it stays.
TEST(ClickJournalRulesTest, SettleRemovesOnlyWhatTheClickAccountedFor) {
  const JournalEntries snapshot = {entry("A", "/a.md"), entry("B", "/b.md")};
  JournalEntries current = snapshot;
  current.push_back(entry("C", "/c.md"));  // recorded while the query ran
  auto settled = journal::settle(current, snapshot, std::set<std::string>{"B"});
  ASSERT_EQ(settled.size(), 2u);
  EXPECT_EQ(settled[0].id, "B");
  EXPECT_EQ(settled[1].id, "C");
  // Without a list of displayed banners nothing can be accounted for, so all three stay.
  EXPECT_EQ(journal::settle(current, snapshot, std::nullopt).size(), 3u);
}

TEST(ClickJournalCodecTest, RoundTripsAndReadsDamageLeniently) {
  JournalEntries entries = {entry("A", "/a b.md", 1.5), entry("B", std::nullopt, 2)};
  // One entry with an expiry and one without take both forms through the round trip. The fractions
  // 1.5 and 9.25 are exact in binary, so plain equality holds.
  entries[0].expiresAt = 9.25;
  EXPECT_EQ(journal::decode(journal::encode(entries)), entries);
  EXPECT_TRUE(journal::decode("garbage").empty());
  EXPECT_TRUE(journal::decode(R"({"v":2,"entries":[{"id":"A","at":1}]})").empty());
  // Damage costs only the entry it is in: the two without a usable id are dropped and the third is
  // kept. Its empty token reads as absent, and its unreadable expiry as 0.0, a time long past,
  // rather than as no expiry.
  auto lenient = journal::decode(
      R"({"v":1,"entries":[{},{"id":"","at":1},{"id":"A","at":1,"token":"","expires_at":"x"}]})");
  ASSERT_EQ(lenient.size(), 1u);
  EXPECT_FALSE(lenient[0].token.has_value());
  EXPECT_EQ(lenient[0].expiresAt, 0.0);
}

}  // namespace
}  // namespace klovi::recorder
