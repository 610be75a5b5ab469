// Quick notes into Apple Notes through the application's router: the real
// klovi-notes-helper on a Notes store in a temporary file, the delivery
// router journalling into a real state folder, the deliverer's store under
// the same temporary HOME.
#include <gtest/gtest.h>

#include <filesystem>

#include "klovi/app/destinations/quick_note_sinks_router.h"
#include "klovi/platform/calendar.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/file_contents.h"
#include "klovi/voice/quick_notes/quick_note_deliverer.h"
#include "notes_fixture.h"
#include "quick_note_delivery_fixture.h"

namespace klovi::voice {
namespace {

using app::testing::offMain;
using Issue = QuickNoteDeliveryIssue;
using Outcome = QuickNoteOutcome;

// 2027-01-03 08:05:00 UTC.
const auto kCaptured = platform::fromUnixSeconds(1798963500);

// Joins one store, one router and one Services object under the fixture's temporary folder, so
// what a delivery did can be read from three sides: the outcome, the store's index and the notes
// the helper holds. A test calls routeToNotes first, then delivers.
class QuickNoteDelivererNotesTest : public app::testing::NotesFixture {
 protected:
  // The tests below expect notes to land or to be refused for their profile, so automation access
  // is granted up front.
  void SetUp() override { grantAccess(); }

  // Routes quick notes to an Apple Notes profile with `config` beside the
  // account and folder.
  void routeToNotes(const std::string& config) {
    // `config` is pasted straight after the closing quote of folder_id, so it must be empty or
    // begin with a comma: `,"append_mode":"note"` yields `"folder_id":"…","append_mode":"note"}`.
    // The defaults entry sends the quick-note kind to this profile.
    klovi::testing::writeFile(
        destinations_, R"({"v":1,"profiles":[{"profile_id":"notes","connector":"apple_notes",)"
                       R"("config":{"account_id":")" +
                           account().id + R"(","folder_id":")" + notesFolder().id + "\"" + config +
                           R"(}}],"defaults":{"quick-note":"notes"}})");
  }
  // Every call builds a new deliverer over the same store, router and counters, so a second one
  // carries on where the first stopped.
  QuickNoteDeliverer deliverer() {
    QuickNoteDeliverer::Deps d = testing::deliveryDeps(store_, env_, refusals_, events_);
    d.inserter = &noFiles_;
    d.routing = &router_;
    d.configEnvPath = dir_ / "klovi.env";
    // Promotions are dated by this clock. Holding it at the capture time puts a promotion in the
    // same day's note as the delivery.
    d.now = [] { return kCaptured; };
    // Deliverers log what they could not do, so a line here fails the test even when the outcome
    // looks right.
    d.log = [](std::string_view line) { ADD_FAILURE() << line; };
    return QuickNoteDeliverer(std::move(d));
  }
  app::QuickNoteSinksRouter router() {
    app::QuickNoteSinksRouter::Factories f;
    const std::map<std::string, std::string> env = {{"HOME", dir_.path()},
                                                    {"KLOVI_DESTINATIONS_FILE", destinations_}};
    // The map is copied into the lambda because the local one is gone once router() has returned.
    f.loaderEnv = [env] { return env; };
    f.sink = [this] {
      // Chain ids count up from QN1 over the whole test, whichever sink asks for one.
      return app::NotesQuickNoteSink(
          dir_ / "state", std::make_shared<app::AppleEventsNotesAutomation>(executor()), gate(),
          sys_, platform::TimeZone::utc(), [this] { return "QN" + std::to_string(++chains_); });
    };
    f.notionSink = [] { return std::nullopt; };
    f.notionEnabled = [] { return false; };
    return app::QuickNoteSinksRouter(f, sys_, nullptr);
  }
  std::string monthFile() const { return store_.rootDir() + "/2027-01.md"; }

  std::string destinations_ = dir_ / "destinations.json";
  platform::OfflineHttpClient http_;
  platform::SeededRandom random_{20261228};
  platform::Services sys_{platform::FileSystem::posix(), env_, platform::Clock::real(), http_,
                          random_};
  library::RefusalLog refusals_{[](std::string_view) {}};
  QuickNoteStore store_{QuickNoteStore::defaultRootDir(dir_.path()), platform::TimeZone::utc(),
                        platform::FileSystem::posix(), random_};
  // The routing must keep quick notes away from the file family.
  testing::NoFileFamily noFiles_{"Apple Notes"};
  // Built by a member function that reads destinations_ and sys_, so it must stay declared below
  // them. The destinations file does not exist yet at this point; routeToNotes writes it later.
  app::QuickNoteSinksRouter router_ = router();
  int events_ = 0;
  int chains_ = 0;
};

TEST_F(QuickNoteDelivererNotesTest, ANoteLandsInTheDaysNoteAndAPromotionFollowsIt) {
  routeToNotes(R"(,"append_mode":"periodic")");
  const QuickNoteDeliverer d = deliverer();
  // Delivery runs off the main thread through offMain. The blanks around the text are dropped,
  // which is why the length below is 8 and not 10.
  const auto landed = offMain([&] { return d.deliver(" buy milk ", kCaptured); });
  ASSERT_TRUE(landed);
  EXPECT_EQ(*landed, Outcome::savedToAppleNotes("Quick notes — 2027-01-03"));
  EXPECT_EQ(*user().noteCount(), 1);
  auto events = store_.readIndex();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].mode, "apple-notes");
  EXPECT_EQ(events[0].target, "Quick notes — 2027-01-03");
  EXPECT_EQ(events[0].text_length, 8);
  // A capture that landed has nothing left to retire, so its chain id is not recorded.
  EXPECT_EQ(events[0].delivery_artifact_id, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(monthFile()));

  QuickNoteDeliverer promoter = deliverer();
  // Mode app is no vault mode, yet the promotion goes through, because a connector destination
  // decides the place. QN1 went to the delivery, so this chain is QN2.
  const auto promoted =
      offMain([&] { return promoter.promote("CAP", "from the inbox", QuickNoteMode::app); });
  EXPECT_EQ(promoted, (QuickNotePromotion{"Quick notes — 2027-01-03", true, false, "QN2"}));
  // Still one note: the promotion was appended to the day's note instead of making another.
  EXPECT_EQ(*user().noteCount(), 1);
  events = store_.readIndex();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].event, "promote");
  EXPECT_EQ(events[1].capture_id, "CAP");
  EXPECT_EQ(events[1].delivery_artifact_id, "QN2");
}

TEST_F(QuickNoteDelivererNotesTest, AProfileThatNamesNoNoteKeepsTheNoteInTheStore) {
  // Append mode "note" needs a note to append to, and this profile gives none.
  routeToNotes(R"(,"append_mode":"note")");
  const QuickNoteDeliverer d = deliverer();
  const auto kept = offMain([&] { return d.deliver("keep me", kCaptured); });
  // A refused destination is still a success for the caller: the text is kept and the reason
  // travels as the outcome's issue.
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, Outcome::savedToApp(
                       monthFile(), Issue::appleNotesFallback(
                                        "this Apple Notes destination appends quick notes to a "
                                        "note it does not name — re-run the destination picker")));
  EXPECT_NE(klovi::testing::readFile(monthFile()).find("- 08:05 keep me\n"), std::string::npos);
  const auto events = store_.readIndex();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].mode, "app");
  EXPECT_EQ(events[0].target, monthFile());
  // The refusal came before anything was created in Notes.
  EXPECT_EQ(*user().noteCount(), 0);
}

}  // namespace
}  // namespace klovi::voice
