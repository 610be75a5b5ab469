/*
 * Checks which tour cards apply for a destination, quick notes and installed scripts, and how seen
 * cards and a dismissed offer are stored. The tour asks for the destination through a callback
 * over destination_, so a test changes the answer by assigning that field, even after the tour is
 * built, and counts the questions in reads_. The state fixture adds a real user defaults document
 * in the same temp folder, with the flag and string stores both writing through it. Tests can then
 * compare keys as well as the bytes of the file.
 */
#include "klovi/app/routes/feature_tour.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "klovi/app/env/string_key_value_store.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/env/user_defaults_flag_storage.h"
#include "klovi/app/routes/feature_tour_state.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using Ids = std::vector<std::string>;

// Keeps the order of the steps, so one comparison covers both which cards apply and where they
// stand.
Ids ids(const std::vector<FeatureTourStep>& steps) {
  Ids out;
  for (const auto& step : steps) out.push_back(step.id);
  return out;
}

class FeatureTourTest : public ::testing::Test {
 protected:
  // quickNotes is fixed when the tour is built, while the destination is asked for later through
  // the callback. The callback captures the fixture, so a tour must not outlive its test.
  FeatureTour tour(bool quickNotes = false) {
    return FeatureTour({&fs_, root_.path(), quickNotes}, [this] {
      ++reads_;
      return destination_;
    });
  }
  // Tests call this more than once, so creating bin must also succeed when the folder is already
  // there. The content is a bare shell line, since the tests look at which scripts exist and do
  // not run them.
  void addScript(const std::string& name) {
    ASSERT_TRUE(fs_.createDirectories(root_.path() + "/bin", 0700));
    klovi::testing::writeFile(root_.path() + "/bin/" + name, "#!/bin/sh\n");
  }

  platform::FileSystem& fs_ = platform::FileSystem::posix();
  klovi::testing::TempDir root_;
  MeetingDestinationKind destination_{.appleNotes = true};
  // Atomic because the callback runs on two threads at once in the pass-counting test.
  std::atomic<int> reads_{0};
};

TEST_F(FeatureTourTest, CardsApplyByDestinationQuickNotesAndScripts) {
  struct Case {
    const char* name;
    MeetingDestinationKind destination;
    bool quickNotes;
    Ids expected;
  };
  // The third case sets three flags together and still expects the Obsidian cards, with neither
  // apple-notes-destination nor markdown-folder-destination among them. Quick notes put their two
  // cards at the end, after usage-summary.
  const Case cases[] = {
      {"Apple Notes",
       {.appleNotes = true},
       false,
       {"recording-basics-app", "destinations", "apple-notes-destination", "both-sides-no-bot",
        "auto-stop-silence", "note-templates", "structured-notes", "template-quickstart",
        "troubleshooting-app", "usage-summary"}},
      {"Markdown folder with quick notes",
       {.markdownFolder = true},
       true,
       {"recording-basics-app", "destinations", "markdown-folder-destination", "both-sides-no-bot",
        "auto-stop-silence", "note-templates", "structured-notes", "template-quickstart",
        "troubleshooting-app", "usage-summary", "quick-note", "quick-note-speech-engine"}},
      {"Obsidian wins over the other flags",
       {.obsidian = true, .appleNotes = true, .markdownFolder = true},
       false,
       {"recording-basics", "recording-bar-obsidian", "destinations", "both-sides-no-bot",
        "auto-stop-silence", "keep-working", "note-templates", "structured-notes",
        "template-quickstart", "troubleshooting", "usage-summary"}},
  };
  for (const auto& c : cases) {
    destination_ = c.destination;
    EXPECT_EQ(ids(tour(c.quickNotes).orderedSteps()), c.expected) << c.name;
  }
  // steps() is not narrowed to the destination: the last case leaves destination_ on Obsidian, for
  // which orderedSteps() gave 11 cards, and steps() still counts 18.
  EXPECT_EQ(tour().steps().size(), 18u);
}

TEST_F(FeatureTourTest, TheReshapeCardHoldsTheScriptsPresentWhenBuiltAndLooksAgainEachPass) {
  addScript("klovi-join");
  destination_ = {.obsidian = true};
  // The script must be in place before this line, because the blocks of the card are settled when
  // the tour is built.
  const auto built = tour();
  auto steps = built.orderedSteps();
  ASSERT_EQ(steps.back().id, "import-reshape");
  ASSERT_EQ(steps.back().blocks.size(), 1u);
  EXPECT_EQ(steps.back().blocks[0].id, "join");
  EXPECT_EQ(steps.back().blocks[0].command, "Klovi: Join recordings\u2026");
  // Another script arriving later shows no new block; the last one leaving
  // takes the card away.
  addScript("klovi-import");
  EXPECT_EQ(built.orderedSteps().back().blocks.size(), 1u);
  ASSERT_EQ(::unlink((root_.path() + "/bin/klovi-join").c_str()), 0);
  ASSERT_EQ(::unlink((root_.path() + "/bin/klovi-import").c_str()), 0);
  EXPECT_NE(ids(built.orderedSteps()).back(), "import-reshape");
  // A script is present again below, but the destination is no longer Obsidian, so the card must
  // stay away.
  destination_ = {.appleNotes = true};
  addScript("klovi-resplit");
  EXPECT_NE(ids(built.orderedSteps()).back(), "import-reshape");
}

TEST_F(FeatureTourTest, OnePassReadsTheDestinationOnce) {
  const auto built = tour();
  (void)built.orderedSteps();
  // A count of 1 after the first pass also shows that building the tour does not read the
  // destination.
  EXPECT_EQ(reads_, 1);
  (void)built.orderedSteps();
  EXPECT_EQ(reads_, 2);
  // Passes from two threads at once still read once each.
  std::thread other([&built] { (void)built.orderedSteps(); });
  (void)built.orderedSteps();
  // The join has to come before the count is checked: two passes so far, one here and one on the
  // other thread make 4.
  other.join();
  EXPECT_EQ(reads_, 4);
}

TEST_F(FeatureTourTest, TheTroubleshootingCardsShareTheOutboxBlock) {
  destination_ = {.obsidian = true};
  const auto withObsidian = tour().orderedSteps();
  // With no destination flag set the tour falls back to the app cards, so the id to look for below
  // is troubleshooting-app.
  destination_ = {};
  const auto without = tour().orderedSteps();
  const auto find = [](const std::vector<FeatureTourStep>& steps, std::string_view id) {
    for (const auto& step : steps) {
      if (step.id == id) return step.blocks;
    }
    return std::vector<FeatureTourBlock>{};
  };
  EXPECT_EQ(find(withObsidian, "troubleshooting").back(), FeatureTour::outboxBlock());
  EXPECT_EQ(find(without, "troubleshooting-app").back(), FeatureTour::outboxBlock());
  EXPECT_EQ(find(without, "troubleshooting-app").front().command, std::nullopt);
}

// Members are built in the order they are declared, and each needs the ones above it: the path
// comes from root_, defaults_ opens that path, both stores wrap defaults_, and state_ works on the
// tour and the stores.
class FeatureTourStateTest : public FeatureTourTest {
 protected:
  std::string path_ = UserDefaults::defaultPath(root_.path());
  UserDefaults defaults_{fs_, path_};
  UserDefaultsFlagStorage flags_{defaults_};
  UserDefaultsStringStore strings_{defaults_};
  FeatureTour tour_ = tour();
  FeatureTourState state_{tour_, flags_, strings_};
};

TEST_F(FeatureTourStateTest, SeenIdsAreLinesAndASecondMarkWritesNothing) {
  // The blank line and the trailing newline in the stored text must not turn into an empty id.
  ASSERT_TRUE(
      strings_.setString("tour.seenStepIDs", std::string("usage-summary\n\ndestinations\n")));
  EXPECT_EQ(state_.seenStepIDs(), (std::set<std::string>{"destinations", "usage-summary"}));
  // A version the state would not write itself, used as a probe. Marking a card that is already
  // seen must leave the 7 and the bytes of the file alone, while marking a new card puts the
  // version back to 1 and stores the ids sorted, without blank lines.
  ASSERT_TRUE(flags_.set("tour.version", std::int64_t{7}));
  const std::string before = klovi::testing::readFile(path_);
  ASSERT_TRUE(state_.markSeen("destinations"));
  EXPECT_EQ(klovi::testing::readFile(path_), before);
  ASSERT_TRUE(state_.markSeen("auto-stop-silence"));
  EXPECT_EQ(strings_.string("tour.seenStepIDs"), "auto-stop-silence\ndestinations\nusage-summary");
  EXPECT_EQ(flags_.intValue("tour.version"), 1);
}

TEST_F(FeatureTourStateTest, ADismissedOfferComesBackForCardsThatStartToApply) {
  EXPECT_TRUE(state_.hasUnseenSteps());
  ASSERT_TRUE(state_.markOpened());
  ASSERT_TRUE(state_.dismissOffer());
  EXPECT_FALSE(state_.hasUnseenSteps());
  EXPECT_TRUE(state_.hasEverOpened());
  destination_ = {.obsidian = true};
  // Dismissing under Apple Notes covered the ten cards that applied then. Seven of the eleven
  // Obsidian cards are among those ten, which leaves these four as unseen.
  EXPECT_EQ(ids(state_.unseenSteps()),
            (Ids{"recording-basics", "recording-bar-obsidian", "keep-working", "troubleshooting"}));
  ASSERT_TRUE(state_.markTourCompleted());
  EXPECT_FALSE(state_.hasUnseenSteps());
  ASSERT_TRUE(state_.reset());
  EXPECT_EQ(ids(state_.unseenSteps()), ids(tour_.orderedSteps()));
  EXPECT_FALSE(state_.hasEverOpened());
  // A reset takes the keys out instead of storing empty values, so the document is an empty object
  // again.
  EXPECT_EQ(klovi::testing::readFile(path_), "{}\n");
}

}  // namespace
}  // namespace klovi::app
