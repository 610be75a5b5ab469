/*
 * Pins down what the user is told about a drain and where a click leads. A notice goes into the
 * message builder together with the Notion switch and facts about the artifact, and comes out as a
 * title, a body and an optional click target, or as no message. The other tests cover the record
 * types behind the notices, the defaults a driver inherits, and the shared-folder warning, which
 * keeps its memory in the user defaults so that it is given once per change.
 */
#include "klovi/app/notes_drain/notes_drain_notification.h"

#include <gtest/gtest.h>

#include "klovi/app/notes/note_opener.h"
#include "klovi/app/notes_drain/notes_drain_driver.h"
#include "klovi/app/notes_drain/notes_shared_target_notice.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using delivery::ConnectorType;
using Message = NotesDrainNotification::Message;
using Facts = NotesDrainNotification::DeliveredFacts;
using N = NotesDrainNotice;

const std::string kStore = "0A1B2C3D-0000-4000-8000-00000000ABCD";
const std::string kNoteId = "x-coredata://" + kStore + "/ICNote/p42";
const std::string kPage = "0123456789abcdef0123456789abcdef";
const std::string kBlock = "fedcba9876543210fedcba9876543210";
// The store id occurs twice, inside the note id and as a parameter of its own, and the note id
// stands in the query unescaped.
const std::string kShow =
    "klovi-applenotes://show?note_id=x-coredata://" + kStore + "/ICNote/p42&store_uuid=" + kStore;
// The second character is the variation selector that asks for the emoji form of the warning sign;
// leaving it out would make the titles differ.
const std::string kWarn = "\u26a0\ufe0f ";

NotesLandingRef notesLanding() { return NotesLandingRef(kNoteId, kStore); }

TEST(NotesDrainRecords, LandingsAndNoticeConnectors) {
  // A Notion landing holds no Apple Notes ids, so both getters are empty, and the block takes part
  // in comparison: the same page with and without one is two different landings.
  const auto page = NotesLandingRef::notion(kPage, std::nullopt);
  EXPECT_NE(page, NotesLandingRef::notion(kPage, kBlock));
  EXPECT_EQ(page.noteId(), std::nullopt);
  EXPECT_EQ(page.storeUUID(), std::nullopt);
  EXPECT_EQ(notesLanding().noteId(), kNoteId);
  EXPECT_EQ(notesLanding().storeUUID(), kStore);
  // These two notices carry no connector of their own and always answer Apple Notes, whereas a
  // pause reports the one it was given.
  EXPECT_EQ(N{N::AwaitingSetup{3}}.connector(), ConnectorType::appleNotes);
  EXPECT_EQ(N{N::SharedTarget{"m"}}.connector(), ConnectorType::appleNotes);
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ((N{N::Paused{"a", "r", ConnectorType::notion}}.connector()), ConnectorType::notion);
  // The same message with a different kind of failure must not compare equal, nor may two waits
  // with different end times below.
  EXPECT_NE(NotesDrainAttemptOutcome::terminalFailure("x"),
            NotesDrainAttemptOutcome::retryableFailure("x"));
  EXPECT_NE(NotesDrainReadiness::waitUntil(std::chrono::system_clock::time_point{}),
            NotesDrainReadiness::waitUntil(std::chrono::system_clock::time_point{} +
                                           std::chrono::seconds(1)));
}

// A driver with only the operations that have no default.
class MinimalDriver : public NotesDrainDriver {
 public:
  [[nodiscard]] Result<std::vector<NotesDrainCandidate>> candidates() override { return {}; }
  [[nodiscard]] Result<std::optional<NotesDrainCandidate>> chain(const std::string&,
                                                                 const std::string&) override {
    return std::nullopt;
  }
  // The two attempts return empty records, as the test below calls neither; it only asks for what
  // the base class supplies.
  NotesDrainAttempt attempt(const NotesDrainCandidate&) override { return {}; }
  NotesDrainAttempt attemptAsCreate(const NotesDrainCandidate&) override { return {}; }
};

// A driver that overrides nothing more treats Apple Notes as ready and announced, Notion as
// unavailable and silent, and reports nothing to recover. A driver that serves Notion therefore
// has to override these answers itself.
TEST(NotesDrainRecords, DriverDefaultsDrainAppleNotesOnly) {
  MinimalDriver driver;
  EXPECT_EQ(driver.connectorReadiness({.connector = ConnectorType::appleNotes}),
            NotesDrainReadiness::ready());
  EXPECT_EQ(driver.connectorReadiness({.connector = ConnectorType::notion}),
            NotesDrainReadiness::unavailable());
  EXPECT_TRUE(driver.announcesNotices(ConnectorType::appleNotes));
  EXPECT_FALSE(driver.announcesNotices(ConnectorType::notion));
  // No open intent is an empty optional, while the recovery lists are empty and the recovery
  // results equal a default-built record.
  EXPECT_EQ(driver.openIntent("a", "p"), std::nullopt);
  EXPECT_EQ(driver.interruptedAwaitingRecovery(), std::vector<std::string>{});
  EXPECT_EQ(driver.notionIntentsAwaitingRecovery(), std::vector<std::string>{});
  EXPECT_EQ(driver.recoverInterrupted(), NotesDrainRecovery{});
  EXPECT_EQ(driver.recoverNotionIntents(), NotesDrainRecovery{});
}

TEST(NotesDrainNotificationTest, MessagesTable) {
  struct Case {
    std::string name;
    N notice;
    // Affects the click target only: with the switch off, a Notion delivery is still announced but
    // its page link is dropped.
    bool notionEnabled;
    // Facts are optional. Without them the body has no stats, and the summary is not reported as
    // failed.
    std::optional<Facts> facts;
    // Empty means that nothing is shown, as for a delivery to a Markdown folder or a pause on
    // Obsidian.
    std::optional<Message> expected;
  };
  // A failed summary leads here even when the notice has a landing, because the retry it asks for
  // is made in Recordings, not in the note.
  const std::string R = "klovi-app:recordings";
  // Stats are appended to whatever the body says: "Standup" becomes "Standup · 2 min · 3 words",
  // and a full sentence is followed by a space and then the stats.
  const Facts stats{.summaryFailed = false, .stats = "2 min \u00b7 3 words"};
  const Facts failed{.summaryFailed = true, .stats = "5s \u00b7 1 words"};
  const auto apple = ConnectorType::appleNotes;
  const auto notion = ConnectorType::notion;
  // Rows come in groups by notice type. An empty title counts as a missing one, so both fall back
  // to a general sentence. A landing that belongs to the other connector gives no link. A reason
  // without a full stop gets one: "No page" is shown as "No page. Klovi kept the note." The
  // waiting count picks between "A note is" and "3 notes are".
  const std::vector<Case> cases = {
      {"delivered with a title", N{N::Delivered{"a", "Standup", notesLanding(), apple}}, false,
       stats, Message{"Saved to Apple Notes", "Standup \u00b7 2 min \u00b7 3 words", kShow}},
      {"delivered without a title", N{N::Delivered{"a", "", std::nullopt, apple}}, false, stats,
       Message{"Saved to Apple Notes", "Klovi delivered the queued note. 2 min \u00b7 3 words",
               std::nullopt}},
      {"delivered to Notion with Notion on",
       N{N::Delivered{"a", "T.", NotesLandingRef::notion(kPage, kBlock), notion}}, true,
       std::nullopt,
       Message{"Saved to Notion", "T.", "https://www.notion.so/" + kPage + "#" + kBlock}},
      {"delivered to Notion with Notion off",
       N{N::Delivered{"a", "T", NotesLandingRef::notion(kPage, std::nullopt), notion}}, false,
       std::nullopt, Message{"Saved to Notion", "T", std::nullopt}},
      {"a landing of the other connector",
       N{N::Delivered{"a", "T", NotesLandingRef::notion(kPage, std::nullopt), apple}}, true,
       std::nullopt, Message{"Saved to Apple Notes", "T", std::nullopt}},
      {"delivered, summary failed", N{N::Delivered{"a", "Standup", notesLanding(), apple}}, false,
       failed,
       Message{kWarn + "Summary failed",
               "Transcript saved to \"Standup\" in Apple Notes. Retry the summary from "
               "Recordings in Klovi. 5s \u00b7 1 words",
               R}},
      {"delivered, summary failed, no title", N{N::Delivered{"a", std::nullopt, {}, notion}}, true,
       Facts{.summaryFailed = true},
       Message{kWarn + "Summary failed",
               "Transcript saved to Notion. Retry the summary from Recordings in Klovi.", R}},
      {"delivered to a Markdown folder",
       N{N::Delivered{"a", "T", std::nullopt, ConnectorType::markdownFolder}}, true, stats,
       std::nullopt},
      {"new note with a title", N{N::DeliveredAsNewNote{"a", "Sync", notesLanding(), apple}}, false,
       std::nullopt,
       Message{"Saved to a new note in Apple Notes",
               "The note Klovi appends to was busy. It saved to \"Sync\" instead.", kShow}},
      {"new note without a title", N{N::DeliveredAsNewNote{"a", "", std::nullopt, apple}}, false,
       std::nullopt,
       Message{"Saved to a new note in Apple Notes",
               "The note Klovi appends to was busy. It saved to a new note in that folder "
               "instead.",
               std::nullopt}},
      {"new page without a title", N{N::DeliveredAsNewNote{"a", std::nullopt, {}, notion}}, true,
       std::nullopt,
       Message{"Saved to a new page in Notion",
               "The page Klovi appends to was busy. It saved to a new page instead.",
               std::nullopt}},
      {"new page, summary failed", N{N::DeliveredAsNewNote{"a", "P", std::nullopt, notion}}, true,
       failed,
       Message{kWarn + "Summary failed",
               "The page Klovi appends to was busy. It saved to \"P\" instead. The summary "
               "failed. Retry it from Recordings in Klovi. 5s \u00b7 1 words",
               R}},
      {"one note awaiting setup", N{N::AwaitingSetup{1}}, false, std::nullopt,
       Message{"Finish Apple Notes setup",
               "A note is waiting. Open Klovi to allow access to Apple Notes.", std::nullopt}},
      {"three notes awaiting setup", N{N::AwaitingSetup{3}}, false, std::nullopt,
       Message{"Finish Apple Notes setup",
               "3 notes are waiting. Open Klovi to allow access to Apple Notes.", std::nullopt}},
      {"paused", N{N::Paused{"a", "Notes timed out", apple}}, false, std::nullopt,
       Message{kWarn + "Apple Notes delivery paused",
               "Notes timed out. Klovi kept the note. Open Recordings and press Retry.", R}},
      {"paused elsewhere", N{N::Paused{"a", "x", ConnectorType::obsidian}}, false, std::nullopt,
       std::nullopt},
      {"shared", N{N::SharedTarget{"text"}}, false, std::nullopt,
       Message{"Apple Notes folder is shared", "text", std::nullopt}},
      {"manual retry failed", N{N::ManualRetryFailed{"a", "No page", notion}}, false, std::nullopt,
       Message{kWarn + "Notion retry failed", "No page. Klovi kept the note.", R}},
  };
  for (const auto& c : cases) {
    // Names the row in a failure, since the rows share one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NotesDrainNotification::message(c.notice, c.notionEnabled, c.facts), c.expected);
  }
}

TEST(NotesDrainNotificationTest, AnUnshapedNoteIdHasNoShowLink) {
  // Reads the link back into its two ids, so the builder and the opener are held to the same
  // format.
  EXPECT_EQ(NoteOpener::appleNotesTarget(kShow), (NoteOpener::AppleNotesTarget{kNoteId, kStore}));
  // A bare "p42" lacks the x-coredata form with the store in it, so no link is made even though
  // the store id is given.
  EXPECT_EQ(NotesDrainNotification::clickTarget(NotesLandingRef("p42", kStore),
                                                ConnectorType::appleNotes, true),
            std::nullopt);
  // Here the page id itself is malformed, which leaves nothing to open.
  EXPECT_EQ(NotesDrainNotification::clickTarget(NotesLandingRef::notion("nope", std::nullopt),
                                                ConnectorType::notion, true),
            std::nullopt);
  // A block id that is no Notion id still opens the page.
  EXPECT_EQ(NotesDrainNotification::clickTarget(NotesLandingRef::notion(kPage, "nope"),
                                                ConnectorType::notion, true),
            "https://www.notion.so/" + kPage);
}

TEST(NotesDrainNotificationTest, NotionSwitchComesFromTheUserDefaults) {
  klovi::testing::TempDir dir;
  UserDefaults defaults(platform::FileSystem::posix(), dir / "defaults.json");
  const N notice{
      N::Delivered{"a", "T", NotesLandingRef::notion(kPage, std::nullopt), ConnectorType::notion}};
  // Nothing has been stored yet, and an unset switch counts as off. The message itself exists
  // either way, so it can be dereferenced.
  EXPECT_EQ(NotesDrainNotification::message(notice, defaults)->clickTarget, std::nullopt);
  // Asserted because the expectation after it depends on the stored value. That call uses the same
  // defaults object, so the switch is looked up per message.
  ASSERT_TRUE(defaults.set("klovi.flag.notionDestination", json::JSONValue::boolean(true)));
  EXPECT_EQ(NotesDrainNotification::message(notice, defaults)->clickTarget,
            "https://www.notion.so/" + kPage);
}

TEST(NotesSharedTargetNoticeTest, WarnsOncePerChangeToShared) {
  klovi::testing::TempDir dir;
  UserDefaults defaults(platform::FileSystem::posix(), dir / "defaults.json");
  UserDefaultsStorage storage(defaults);
  NotesSharedTargetNotice notice(storage);
  const std::string named =
      "\"Team\" is now shared in Apple Notes. Notes Klovi delivers there are visible to "
      "everyone you share it with.";
  // A folder first seen unshared gives no warning; the next call, which sees it shared, does.
  EXPECT_EQ(notice.observe("p", false, "Team"), std::nullopt);
  EXPECT_EQ(notice.observe("p", true, "Team"), named);
  // The memory is one boolean per profile, with the profile id at the end of the key.
  EXPECT_EQ(defaults.object("notes.sharedTarget.p"), json::JSONValue::boolean(true));
  EXPECT_EQ(notice.observe("p", true, "Team"), std::nullopt);
  // Remembered across instances, as across restarts.
  NotesSharedTargetNotice again(storage);
  // The new instance has only the storage to go by, and stays quiet because the folder was already
  // recorded as shared.
  EXPECT_EQ(again.observe("p", true, "Team"), std::nullopt);
  // Going back to unshared says nothing but rearms the warning, so the next shared observation
  // speaks again.
  EXPECT_EQ(again.observe("p", false, "Team"), std::nullopt);
  // An empty name selects the general wording, which avoids a sentence that starts with empty
  // quotes.
  EXPECT_EQ(again.observe("p", true, ""),
            "The Apple Notes folder Klovi delivers to is now shared. Notes delivered there are "
            "visible to everyone you share it with.");
  // Another profile has its own memory, so it warns although "p" has already done so.
  EXPECT_EQ(again.observe("q", true, std::nullopt), NotesSharedTargetNotice::message(std::nullopt));
}

}  // namespace
}  // namespace klovi::app
