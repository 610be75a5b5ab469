// The folder check: tickets and missing marks kept newest-first, access
// observations ordered by one clock and published on the main thread, and
// look-ups through the real helper on a Notes store the test edits as the
// user would.
#include "klovi/app/notes/notes_folder_check.h"

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "klovi/app/notes/apple_events_notes_automation.h"
#include "notes_fixture.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

using delivery::ConnectorType;
using delivery::DestinationProfile;
using Permission = NotesAutomationPermission;

DestinationProfile profile(const std::string& id,
                           ConnectorType connector = ConnectorType::appleNotes,
                           json::JSONValue::Object config = {}) {
  DestinationProfile out;
  out.profileId = id;
  out.connector = connector;
  out.config = std::move(config);
  return out;
}

TEST(NotesFolderCheckTest, OnlyTheNewestTicketOfAnAppleNotesProfileSettles) {
  NotesFolderCheck check;
  const auto notion = profile("n", ConnectorType::notion);
  EXPECT_EQ(check.ticket(notion), std::nullopt);
  const auto notes = profile("p");

  // An older attempt that finds the folder gone after a newer one found it
  // changes nothing.
  const auto older = check.ticket(notes);
  const auto newer = check.ticket(notes);
  ASSERT_TRUE(older && newer);
  EXPECT_LT(*older, *newer);
  check.settle("p", false, *newer);
  check.settle("p", true, *older);
  EXPECT_FALSE(check.knownMissing(notes));

  const auto gone = check.ticket(notes);
  check.settle("p", true, *gone);
  EXPECT_TRUE(check.knownMissing(notes));
  // A Notion profile of the same id is never missing.
  EXPECT_FALSE(check.knownMissing(profile("p", ConnectorType::notion)));

  // Rewriting the destination forgets the mark and retires its tickets.
  const auto beforeForget = check.ticket(notes);
  check.forget("p");
  EXPECT_FALSE(check.knownMissing("p"));
  check.settle("p", true, *beforeForget);
  EXPECT_FALSE(check.knownMissing("p"));
}

TEST(NotesFolderCheckTest, OldestMarksAndTicketsMakeRoom) {
  NotesFolderCheck check;
  for (int i = 0; i < 17; ++i) {
    const std::string id = "m" + std::to_string(i);
    check.settle(id, true, *check.ticket(profile(id)));
  }
  EXPECT_FALSE(check.knownMissing("m0"));
  for (int i = 1; i < 17; ++i) EXPECT_TRUE(check.knownMissing("m" + std::to_string(i))) << i;

  // The 65th profile given a ticket evicts the smallest ticket's profile:
  // its settle no longer counts.
  NotesFolderCheck tickets;
  const auto first = tickets.ticket(profile("t0"));
  for (int i = 1; i < 65; ++i) (void)tickets.ticket(profile("t" + std::to_string(i)));
  tickets.settle("t0", true, *first);
  EXPECT_FALSE(tickets.knownMissing("t0"));
}

TEST(NotesFolderCheckTest, ObservationsKeepTheNewestAndPublishOnTheMainThread) {
  NotesFolderCheck check;
  std::vector<std::optional<NotesAccessIssue>> seen;
  QObject context;
  check.subscribeAccess(&context, [&](std::optional<NotesAccessIssue> issue) {
    EXPECT_EQ(QThread::currentThread(), context.thread());
    seen.push_back(issue);
  });
  EXPECT_EQ(seen, (std::vector<std::optional<NotesAccessIssue>>{std::nullopt}));

  auto& clock = check.accessClock();
  const uint64_t t4 = clock.tick(), t5 = clock.tick(), t6 = clock.tick(), t7 = clock.tick();
  check.observeAccess(Permission::denied(), t5);
  check.observeAccess(Permission::granted(), t4);  // observed earlier, arrived later
  EXPECT_EQ(check.accessIssue(), NotesAccessIssue::turnedOff);
  // Notes unreachable: the issue stands, yet the ordinal moves on.
  check.observeAccess(Permission::unknown(-600), t7);
  EXPECT_EQ(check.accessIssue(), NotesAccessIssue::turnedOff);
  check.observeAccess(Permission::granted(), t6);
  EXPECT_EQ(check.accessIssue(), NotesAccessIssue::turnedOff);
  check.observeAccess(Permission::notYetRequested(), t7);  // equal ordinals are accepted
  EXPECT_EQ(check.accessIssue(), NotesAccessIssue::neverAsked);

  // From another thread: published later, on the main thread, no repeats.
  std::thread([&] {
    check.observeAccess(Permission::granted());
    check.observeAccess(Permission::granted());
  }).join();
  ASSERT_TRUE(testing::runUntil([&] { return seen.size() == 4; }));
  testing::drainEvents();
  EXPECT_EQ(seen, (std::vector<std::optional<NotesAccessIssue>>{
                      std::nullopt, NotesAccessIssue::turnedOff, NotesAccessIssue::neverAsked,
                      std::nullopt}));
}

TEST(NotesFolderCheckTest, ConcurrentTicketsAreDistinctAndIncreasing) {
  PermissionObservationClock clock;
  OperationGeneration generation;
  EXPECT_EQ(generation.advance(), 1);
  EXPECT_EQ(generation.current(), 1);
  EXPECT_EQ(clock.tick(), 1u);
  std::vector<std::vector<uint64_t>> drawn(4);
  std::vector<std::thread> threads;
  for (auto& mine : drawn) {
    threads.emplace_back([&clock, &mine] {
      for (int i = 0; i < 500; ++i) mine.push_back(clock.tick());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<uint64_t> all;
  for (const auto& mine : drawn) {
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
    all.insert(mine.begin(), mine.end());
  }
  EXPECT_EQ(all.size(), 2000u);
  EXPECT_EQ(*all.begin(), 2u);
}

class NotesFolderLookUpTest : public testing::NotesFixture {
 public:
  NotesFolderLookup lookup() {
    auto executor = executor_;
    return {gate(), [executor]() -> std::shared_ptr<delivery::NotesAutomation> {
              return std::make_shared<AppleEventsNotesAutomation>(executor);
            }};
  }
  // The look-up as the record bar runs it: off the main thread.
  void lookUp(const DestinationProfile& saved) {
    testing::offMain([&] {
      check_.lookUp(saved.profileId, lookup(), [&] { return std::optional(saved); });
      return 0;
    });
  }
  json::JSONValue::Object place(const platform::NotesStore::Folder& folder) {
    return {{"account_id", json::JSONValue::string(account().id)},
            {"account_name", json::JSONValue::string("  " + account().name + "\t")},
            {"folder_id", json::JSONValue::string(folder.id)},
            {"folder_name", json::JSONValue::string(folder.name)}};
  }

  std::shared_ptr<NotesHelperExecutor> executor_ = executor();
  NotesFolderCheck check_;
  std::vector<std::pair<Permission, uint64_t>> observed_;
};

TEST_F(NotesFolderLookUpTest, NotesNotRunningIsLeftAloneAndObservesNothing) {
  std::atomic<int> calls = 0;
  check_.setOnAccessObserved([&](const Permission&, uint64_t) { ++calls; });
  lookUp(profile("p"));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(check_.accessIssue(), std::nullopt);
  // The look-up did not start Notes: the store was never made.
  EXPECT_FALSE(std::filesystem::exists(storePath()));
}

TEST_F(NotesFolderLookUpTest, ConsentAndTheUsersFoldersDecide) {
  std::mutex mu;
  check_.setOnAccessObserved([&](const Permission& permission, uint64_t ordinal) {
    std::lock_guard lock(mu);
    observed_.emplace_back(permission, ordinal);
  });
  auto work = user().addFolder(account().id, account().id, "Work");
  auto meetings = user().addFolder(account().id, work->id, "Meetings");
  ASSERT_TRUE(work && meetings);
  const auto saved = profile("p", ConnectorType::appleNotes, place(*meetings));

  // Never asked: the issue, and no folder question.
  lookUp(saved);
  EXPECT_EQ(check_.accessIssue(), NotesAccessIssue::neverAsked);
  EXPECT_FALSE(check_.knownMissing("p"));

  grantAccess();
  lookUp(saved);
  EXPECT_EQ(check_.accessIssue(), std::nullopt);
  EXPECT_FALSE(check_.knownMissing("p"));

  // The user deletes the folder in Notes.
  ASSERT_TRUE(user().deleteFolder(work->id));
  lookUp(saved);
  EXPECT_TRUE(check_.knownMissing("p"));

  // ... and makes one of the same name again: a place saved by name alone
  // finds it (one saved by id does not).
  auto again = user().addFolder(account().id, account().id, "Meetings");
  ASSERT_TRUE(again);
  auto byName = saved;
  byName.config.erase("folder_id");
  lookUp(byName);
  EXPECT_FALSE(check_.knownMissing("p"));

  // The user turns access off: the issue, and the mark stays as it was.
  ASSERT_TRUE(user().deleteFolder(again->id));
  lookUp(saved);
  ASSERT_TRUE(check_.knownMissing("p"));
  ASSERT_TRUE(user().setConsent(platform::NotesStore::Consent::denied));
  lookUp(saved);
  EXPECT_EQ(check_.accessIssue(), NotesAccessIssue::turnedOff);
  EXPECT_TRUE(check_.knownMissing("p"));

  std::lock_guard lock(mu);
  ASSERT_EQ(observed_.size(), 6u);
  EXPECT_EQ(observed_.front().first, Permission::notYetRequested());
  EXPECT_EQ(observed_.back().first, Permission::denied());
  for (size_t i = 1; i < observed_.size(); ++i) {
    EXPECT_LT(observed_[i - 1].second, observed_[i].second);
  }
}

TEST_F(NotesFolderLookUpTest, OnlyNotFoundAnswersMarkAProfileMissing) {
  grantAccess();
  auto meetings = user().addFolder(account().id, account().id, "Meetings");
  ASSERT_TRUE(meetings);
  const auto saved = profile("p", ConnectorType::appleNotes, place(*meetings));
  // Two folders of the saved name and no usable id: ambiguous, not gone.
  auto twin = user().addFolder(account().id, account().id, "Meetings");
  ASSERT_TRUE(twin);
  auto byName = saved;
  byName.config.erase("folder_id");
  lookUp(byName);
  EXPECT_FALSE(check_.knownMissing("p"));

  // A profile read back under another id, or no longer Apple Notes, is
  // not looked up.
  const auto other = profile("q", ConnectorType::appleNotes, saved.config);
  testing::offMain([&] {
    check_.lookUp("p", lookup(), [&] { return std::optional(other); });
    check_.lookUp("p", lookup(),
                  [&] { return std::optional(profile("p", ConnectorType::notion, saved.config)); });
    return 0;
  });
  EXPECT_FALSE(check_.knownMissing("p"));
  // The account gone by id and name marks it missing.
  auto goneAccount = saved;
  goneAccount.config["account_id"] = json::JSONValue::string("nowhere");
  goneAccount.config["account_name"] = json::JSONValue::string("Nowhere");
  lookUp(goneAccount);
  EXPECT_TRUE(check_.knownMissing("p"));
}

}  // namespace
}  // namespace klovi::app
