// The inbox as a window makes it from the installation's paths alone: the
// store under a temporary home, quick notes routed to Apple Notes through
// the real klovi-notes-helper on a Notes store in a temporary file, and the
// router the chain builds. A kept note read through the chain's inbox is
// promoted into the day's note, and the promotion is in the same store's
// index; without a home there is no routing and a promotion asks for a
// vault, which the delivery program is never run for.
#include "klovi/voice/quick_notes/quick_notes_inbox_chain.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "klovi/app/notes/apple_events_notes_automation.h"
#include "klovi/platform/calendar.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/file_contents.h"
#include "notes_fixture.h"

namespace klovi::voice {
namespace {

using app::testing::offMain;

// 2027-01-03 08:05:00 UTC.
const auto kCaptured = platform::fromUnixSeconds(1798963500);

class QuickNotesInboxChainTest : public app::testing::NotesFixture {
 protected:
  void SetUp() override {
    grantAccess();
    klovi::testing::writeFile(
        destinations_, R"({"v":1,"profiles":[{"profile_id":"notes","connector":"apple_notes",)"
                       R"("config":{"account_id":")" +
                           account().id + R"(","folder_id":")" + notesFolder().id +
                           R"(","append_mode":"periodic"}}],"defaults":{"quick-note":"notes"}})");
  }

  QuickNotesInboxChain::Params params(std::string home) {
    QuickNotesInboxChain::Params p;
    p.configEnvPath = dir_ / "klovi.env";
    p.cliBin = dir_ / "no-such-klovi";
    p.stateDir = dir_ / "state";
    p.home = std::move(home);
    p.rootDir = QuickNoteStore::defaultRootDir(dir_.path());
    p.processEnv = {{"KLOVI_DESTINATIONS_FILE", destinations_}};
    p.router.notes = std::make_shared<app::AppleEventsNotesAutomation>(executor());
    p.router.gate = [this] { return gate(); };
    return p;
  }

  // A note the store kept, as the deliverer keeps one: its bullet and its
  // capture event.
  void keep(const QuickNoteStore& store, const std::string& id, const std::string& text) {
    const auto path = store.append(text, kCaptured);
    ASSERT_TRUE(path);
    ASSERT_TRUE(store.recordEvent({id, "2027-01-03T08:05:00Z", "capture", "app", path->monthFile,
                                   static_cast<std::int64_t>(text.size()), std::nullopt,
                                   std::nullopt, std::nullopt}));
  }
  static QuickNoteListItem onlyRow(QuickNotesInbox& inbox) {
    const auto sections = inbox.load();
    if (sections.size() != 1 || sections[0].items.size() != 1) {
      ADD_FAILURE() << "not exactly one row";
      return {};
    }
    return sections[0].items[0];
  }

  std::string destinations_ = dir_ / "destinations.json";
  platform::OfflineHttpClient http_;
  platform::SeededRandom random_{20261228};
  platform::Services sys_{platform::FileSystem::posix(), env_, platform::Clock::real(), http_,
                          random_};
  library::RefusalLog refusals_{[](std::string_view) {}};
};

TEST_F(QuickNotesInboxChainTest, AKeptNoteIsPromotedIntoTheDaysNoteThroughTheChainsRouter) {
  QuickNotesInboxChain chain(params(dir_.path()), sys_, refusals_);
  ASSERT_NE(chain.routing(), nullptr);
  EXPECT_EQ(chain.store().rootDir(), QuickNoteStore::defaultRootDir(dir_.path()));
  keep(chain.store(), "CAP-1", "call the printer people");
  const QuickNoteListItem row = onlyRow(chain.inbox());
  EXPECT_EQ(row.text, "call the printer people");
  EXPECT_FALSE(row.promoted);

  const auto promoted = offMain([&] { return chain.inbox().promote(row); });
  ASSERT_TRUE(promoted) << static_cast<int>(promoted.error().kind);
  // The day's note of today, as a promotion lands now.
  EXPECT_TRUE(promoted->target.starts_with("Quick notes — ")) << promoted->target;
  EXPECT_TRUE(promoted->appleNotes);
  EXPECT_EQ(*user().noteCount(), 1);
  EXPECT_TRUE(chain.inbox().isPromoted("CAP-1"));
  const auto events = chain.store().readIndex();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].event, "promote");
  EXPECT_EQ(events[1].capture_id, "CAP-1");
  EXPECT_EQ(events[1].mode, "apple-notes");
}

TEST_F(QuickNotesInboxChainTest, WithoutAHomeThereIsNoRoutingAndAPromotionAsksForAVault) {
  QuickNotesInboxChain chain(params(""), sys_, refusals_);
  EXPECT_EQ(chain.routing(), nullptr);
  keep(chain.store(), "CAP-1", "call the printer people");
  const auto promoted = offMain([&] { return chain.inbox().promote(onlyRow(chain.inbox())); });
  ASSERT_FALSE(promoted);
  ASSERT_EQ(promoted.error().kind, QuickNotesInboxError::Kind::promoteFailed);
  ASSERT_TRUE(promoted.error().promote.has_value());
  EXPECT_EQ(promoted.error().promote->kind, QuickNotePromoteFailure::Kind::refused);
  EXPECT_EQ(*user().noteCount(), 0);
  EXPECT_FALSE(chain.inbox().isPromoted("CAP-1"));
}

}  // namespace
}  // namespace klovi::voice
