// The outbox model over the real delivery program, journal and cadence
// file in a temporary state folder: each row action changes the journal
// and the row (the note landing once), a paused chain offers its actions,
// and what an action does with a row that is no longer listed or offered.
#include "klovi/app/delivery/outbox_model.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "history_actions_fixture.h"
#include "klovi/app/delivery/delivery_holds.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/testing/file_contents.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

using delivery::ConnectorType;
using delivery::DeliveryStatus;
using klovi::testing::readFile;
using klovi::testing::writeFile;
using testing::SignalWaiter;

class OutboxModelTest : public ::testing::Test, protected testing::HistoryActionsFixture {
 protected:
  OutboxModelTest() {
    useRealDeliveryProgram();
    writeFile(destinations(),
              R"({"v":1,"profiles":[{"profile_id":"notes","connector":"markdown_folder",)"
              R"("display_name":"Meeting notes","config":{"folder_path":")" +
                  notesDir() +
                  R"("}},{"profile_id":"apple","connector":"apple_notes","display_name":"Notes",)"
                  R"("config":{"account_name":"iCloud","folder_name":"Meetings"}}],)"
                  R"("defaults":{"meeting":"notes"}})");
  }

  // A note handed to the application for Apple Notes, whose chain the drain
  // has paused after `attempts` automatic attempts.
  void handedOff(const std::string& id, const std::string& kind = "meeting") {
    ASSERT_EQ(cli({"artifact", "create", "--id=" + id, "--kind=" + kind, "--markdown", "-",
                   "--title=Standup", "--id-only"},
                  "# Standup\n\nShip on Friday.\n")
                  .status,
              0);
    ASSERT_EQ(cli({"deliver", id, "--to=apple", "--porcelain"}).status, 1);
  }
  void pauseChains(const std::vector<std::string>& ids, int attempts = 8) {
    std::string records;
    for (const std::string& id : ids) {
      if (!records.empty()) records += ",";
      records += R"({"artifact_id":")" + id + R"(","profile_id":"apple","automatic_attempts":)" +
                 std::to_string(attempts) +
                 R"(,"next_eligible_at":0,"awaiting_setup":false,"manual_retries":0})";
    }
    writeFile(cadencePath(), "[" + records + "]");
  }
  std::string cadencePath() const { return state() + "/notes-drain-cadence.json"; }

  std::vector<delivery::DeliveryReceipt> receipts() const {
    return delivery::ReceiptStore(delivery::DeliveryEnvironment(state()).receiptsPath(),
                                  platform::FileSystem::posix())
        .load();
  }
  std::size_t notesWritten() const {
    std::size_t count = 0;
    for (const auto& file : std::filesystem::directory_iterator(notesDir())) {
      if (file.path().extension() == ".md") ++count;
    }
    return count;
  }

  // The application's store over the real program, active, with its first
  // snapshot read; and the model over it.
  void open(OutboxModel::Collaborators extra = {}) {
    auto client = std::make_shared<DeliveryClient>(env().cliBin(), sys_.fs, sys_.env, sys_.clock);
    store_ = OutboxStore::live(env(), sys_.fs, sys_.env, sys_.clock, refusals_, defaults_, client);
    SignalWaiter first(store_.get(), &OutboxStore::changed);
    store_->activate();
    ASSERT_TRUE(first.waitForTotal(1));
    extra.actions = std::make_shared<HistoryActions>(env(), sys_, refusals_, client);
    if (!extra.reroute) {
      NotionDrainAccess noNotion;
      noNotion.isEnabled = [] { return false; };
      auto reroute = std::make_shared<DeliveryReroute>(
          env(),
          std::map<std::string, std::string>{{"HOME", root_.home()},
                                             {"KLOVI_DESTINATIONS_FILE", destinations()}},
          sys_, refusals_, noNotion);
      extra.reroute = [reroute](const std::string& a, const std::string& r, const std::string& f,
                                const std::string& t) { return reroute->reroute(a, r, f, t); };
    }
    model_ = std::make_unique<OutboxModel>(env(), *store_, sys_.fs, std::move(extra));
  }

  // Runs `action` on the row `id` and waits for it to end.
  template <typename Action>
  void act(const std::string& id, Action action) {
    const OutboxRow* row = find(id);
    ASSERT_NE(row, nullptr) << id;
    bool done = false;
    (model_.get()->*action)(*row, [&] { done = true; });
    ASSERT_TRUE(testing::runUntil([&] { return done; }));
  }
  const OutboxRow* find(const std::string& id) const {
    for (const OutboxRow& row : model_->rows()) {
      if (row.id() == id) return &row;
    }
    return nullptr;
  }

  UserDefaults defaults_{platform::FileSystem::posix(), root_.path("defaults.json")};
  std::unique_ptr<OutboxStore> store_;
  std::unique_ptr<OutboxModel> model_;
};

TEST_F(OutboxModelTest, DeliverNowLandsANeverAttemptedNoteOnce) {
  saveArtifact("N1", "# Standup\n\nShip on Friday.\n");
  open();
  const OutboxRow* row = find("N1|");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->statusLine(), "saved before any delivery was attempted; Deliver lands it now");
  act("N1|", &OutboxModel::deliver);
  EXPECT_EQ(find("N1|"), nullptr);
  EXPECT_TRUE(model_->rows().empty());
  EXPECT_TRUE(model_->busyIds().empty());
  EXPECT_TRUE(model_->actionFailedIds().empty());
  ASSERT_FALSE(receipts().empty());
  EXPECT_EQ(receipts().back().status, DeliveryStatus::delivered);
  EXPECT_EQ(notesWritten(), 1u);
}

TEST_F(OutboxModelTest, APausedChainShowsItsPauseAndItsRetryGoesToTheDrain) {
  handedOff("M1");
  pauseChains({"M1"});
  std::vector<std::tuple<std::string, std::string, ConnectorType>> handed;
  open({.notesRetry = [&](const std::string& a, const std::string& p, ConnectorType c) {
    handed.emplace_back(a, p, c);
  }});
  const OutboxRow* row = find("M1|apple");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->statusLine(), "paused after 8 attempts \u2014 press Retry to try again");
  EXPECT_TRUE(row->retryAvailable());
  EXPECT_TRUE(row->rerouteAvailable());
  EXPECT_EQ(DeliveryHolds::holds(model_->rows(), std::nullopt, {}),
            (std::map<std::string, DeliveryHold>{{"M1", {DeliveryHold::Kind::paused, 8}}}));
  EXPECT_EQ(DeliveryHolds::rowLine(DeliveryHolds::holds(model_->rows(), std::nullopt, {}).at("M1")),
            "Paused after 8 attempts");

  const std::size_t journalLines = receipts().size();
  act("M1|apple", &OutboxModel::retry);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0],
            std::make_tuple(std::string("M1"), std::string("apple"), ConnectorType::appleNotes));
  // No program ran: the drain owns the attempt.
  EXPECT_EQ(receipts().size(), journalLines);
  EXPECT_TRUE(model_->actionFailedIds().empty());
  EXPECT_TRUE(model_->busyIds().empty());
}

TEST_F(OutboxModelTest, ACommandLineRetryChangesTheJournalAndTheRow) {
  // An append whose running note is a folder fails with io and stays owed.
  saveArtifact("M1", "# Standup\n\nShip on Friday.\n");
  const std::string running = notesDir() + "/Running.md";
  std::filesystem::create_directory(running);
  ASSERT_EQ(cli({"deliver", "M1", "--operation=append", "--target-note=Running.md", "--porcelain"})
                .status,
            1);
  open();
  const OutboxRow* row = find("M1|notes");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->statusLine(),
            "delivery failed (io); the transcript is saved, not yet in the note");
  EXPECT_FALSE(row->isDrainOwned());

  // Still a folder: the program's retry fails again, the row shows the new
  // attempt and is marked failed.
  const std::string first = row->receiptId.value_or("");
  act("M1|notes", &OutboxModel::retry);
  row = find("M1|notes");
  ASSERT_NE(row, nullptr);
  EXPECT_NE(row->receiptId, first);
  EXPECT_EQ(model_->actionFailedIds(), std::set<std::string>{"M1|notes"});

  // The running note is a file now: the retry lands the note once and the
  // row goes, and its failure mark with it.
  std::filesystem::remove(running);
  writeFile(running, "# Running\n");
  act("M1|notes", &OutboxModel::retry);
  EXPECT_EQ(find("M1|notes"), nullptr);
  EXPECT_TRUE(model_->actionFailedIds().empty());
  EXPECT_TRUE(model_->busyIds().empty());
  EXPECT_EQ(receipts().back().status, DeliveryStatus::delivered);
  const std::string note = readFile(running);
  EXPECT_EQ(note.find("Ship on Friday."), note.rfind("Ship on Friday."));
  EXPECT_NE(note.find("Ship on Friday."), std::string::npos);
}

TEST_F(OutboxModelTest, MarkDeliveredClearsAFailedQuickNote) {
  handedOff("Q1", "quick-note");
  pauseChains({"Q1"});
  open();
  const OutboxRow* row = find("Q1|apple");
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->retryAvailable());
  EXPECT_TRUE(row->ackAvailable());
  act("Q1|apple", &OutboxModel::ack);
  EXPECT_EQ(find("Q1|apple"), nullptr);
  EXPECT_EQ(receipts().back().ack, true);
  EXPECT_EQ(notesWritten(), 0u);
}

TEST_F(OutboxModelTest, SendToTheCurrentDestinationLandsOnceAndForgetsTheOldCadence) {
  handedOff("M1");
  handedOff("M2");
  pauseChains({"M1", "M2"});
  open();
  act("M1|apple", &OutboxModel::reroute);
  EXPECT_EQ(find("M1|apple"), nullptr);
  // The outcome goes with the row; the old chain's cadence record too.
  EXPECT_TRUE(model_->rerouteOutcomes().empty());
  EXPECT_EQ(readFile(cadencePath()).find("\"M1\""), std::string::npos);
  EXPECT_NE(readFile(cadencePath()).find("\"M2\""), std::string::npos);
  EXPECT_EQ(notesWritten(), 1u);
  EXPECT_EQ(receipts().back().ackReason, "rerouted_to_new_destination");
  EXPECT_NE(find("M2|apple"), nullptr);
}

TEST_F(OutboxModelTest, ARefusedRerouteKeepsItsOutcomeWhileTheRowIsListed) {
  handedOff("M1");
  pauseChains({"M1"});
  open({.reroute = [](const std::string&, const std::string&, const std::string&,
                      const std::string&) {
    return DeliveryReroute::Outcome::refused("your destinations couldn't be read");
  }});
  act("M1|apple", &OutboxModel::reroute);
  ASSERT_NE(find("M1|apple"), nullptr);
  EXPECT_EQ(
      model_->rerouteOutcomes(),
      (std::map<std::string, DeliveryReroute::Outcome>{
          {"M1|apple", DeliveryReroute::Outcome::refused("your destinations couldn't be read")}}));
  EXPECT_TRUE(model_->actionFailedIds().empty());
  EXPECT_NE(readFile(cadencePath()).find("\"M1\""), std::string::npos);
}

TEST_F(OutboxModelTest, ActionsNotOfferedOrOnRowsNoLongerListedDoNothing) {
  handedOff("Q1", "quick-note");
  pauseChains({"Q1"});
  saveArtifact("N1");
  open();
  const std::size_t journalLines = receipts().size();
  // A quick note is never retried, delivered or sent elsewhere from here; a
  // never-attempted meeting has nothing to retry, mark or send elsewhere.
  act("Q1|apple", &OutboxModel::retry);
  act("Q1|apple", &OutboxModel::deliver);
  act("Q1|apple", &OutboxModel::reroute);
  act("N1|", &OutboxModel::retry);
  act("N1|", &OutboxModel::ack);
  act("N1|", &OutboxModel::reroute);
  // A stale copy of a row that is no longer listed.
  OutboxRow gone = *find("N1|");
  gone.artifactId = "N9";
  bool done = false;
  model_->deliver(gone, [&] { done = true; });
  EXPECT_TRUE(done);
  EXPECT_EQ(receipts().size(), journalLines);
  EXPECT_EQ(notesWritten(), 0u);
  EXPECT_TRUE(model_->busyIds().empty());
  EXPECT_TRUE(model_->actionFailedIds().empty());
  EXPECT_TRUE(model_->rerouteOutcomes().empty());
  EXPECT_FALSE(model_->isCalm());
}

// A listing too long for the 64 KiB answer comes without each entry's last
// receipt, so no row can be checked against its receipt: every row shows
// the withheld guidance and offers nothing.
TEST_F(OutboxModelTest, AListingTooLongForItsLastReceiptsWithholdsEveryAction) {
  constexpr int kNotes = 120;
  handedOff("M0");
  // One entry fits with its last receipt.
  ASSERT_NE(cli({"deliveries", "list", "--failed", "--json"}).out.find("\"last_receipt\""),
            std::string::npos);
  for (int i = 1; i < kNotes; ++i) handedOff("M" + std::to_string(i));
  ASSERT_EQ(cli({"deliveries", "list", "--failed", "--json"}).out.find("\"last_receipt\""),
            std::string::npos);
  open();
  ASSERT_EQ(model_->loadError(), std::nullopt);
  ASSERT_EQ(model_->rows().size(), static_cast<std::size_t>(kNotes));
  for (const OutboxRow& row : model_->rows()) {
    EXPECT_TRUE(row.actionsWithheld) << row.id();
    EXPECT_FALSE(row.isAwaitingDrain) << row.id();
    EXPECT_EQ(row.guidance(),
              "This listing entry was inconsistent or duplicated, so no action is offered from "
              "here. `klovi deliveries list --failed` is the authoritative view; act through the "
              "`klovi` CLI once you've looked.");
    EXPECT_FALSE(row.retryAvailable() || row.ackAvailable() || row.rerouteAvailable() ||
                 row.deliverAvailable() || row.reconnectNotionAvailable());
  }
  const std::size_t journalLines = receipts().size();
  act("M0|apple", &OutboxModel::retry);
  EXPECT_EQ(receipts().size(), journalLines);
}

// Calm: everything listed is being delivered by the drain right now. Over
// a store whose listing the test hands in, read at a fixed time.
TEST_F(OutboxModelTest, OnlyAListWhollyAwaitingTheDrainIsCalm) {
  constexpr double kNow = 1700000000;
  auto handOff = [](const std::string& artifact) {
    OutboxWireEntry entry{artifact, "failed", "apple", "r-" + artifact};
    entry.lastReceipt = OutboxWireEntry::WireReceipt{
        .receiptId = entry.receiptId,
        .artifactId = artifact,
        .profileId = "apple",
        .connector = "apple_notes",
        .fallback = "klovi_app",
        .operation = "create",
        .attemptedAt = kNow - 5,
        .error = OutboxWireEntry::WireError{"permission", "only the app", true}};
    return entry;
  };
  std::vector<OutboxWireEntry> entries = {handOff("A"), handOff("B")};
  std::optional<OutboxListingFailure> failure;
  OutboxStore store(
      [&](std::stop_token) -> std::expected<OutboxListingInputs, OutboxListingFailure> {
        if (failure) return std::unexpected(*failure);
        return OutboxListingInputs{entries, {}, std::nullopt};
      },
      [] {
        return OutboxDrainInputs{
            {}, NotesDrainOwnership(std::vector<NotesDrainOwnership::CadenceRecord>{})};
      },
      [](auto, auto) { return std::vector<std::unique_ptr<QObject>>{}; }, [] { return kNow; },
      [] { return false; });
  OutboxModel model(env(), store, sys_.fs,
                    {.actions = std::make_shared<HistoryActions>(env(), sys_, refusals_),
                     .reroute = [](auto&&...) { return DeliveryReroute::Outcome::refused(""); }});
  auto read = [&] {
    bool done = false;
    model.refresh([&] { done = true; });
    ASSERT_TRUE(testing::runUntil([&] { return done; }));
  };
  store.activate();
  read();
  EXPECT_TRUE(model.isCalm());
  entries.push_back(handOff("C"));
  entries.back().lastReceipt->fallback.reset();  // a plain failure needs the user
  read();
  EXPECT_FALSE(model.isCalm());
  failure = OutboxListingFailure{"The klovi CLI didn't respond in time."};
  read();
  EXPECT_EQ(model.loadError(), "The klovi CLI didn't respond in time.");
  EXPECT_TRUE(model.rows().empty());
  EXPECT_FALSE(model.isCalm());
}

TEST_F(OutboxModelTest, TheAccessIssueIsStoredOnlyWhenItChanges) {
  open();
  SignalWaiter changes(model_.get(), &OutboxModel::notesAccessChanged);
  model_->setNotesAccess(NotesAccessIssue::turnedOff);
  model_->setNotesAccess(NotesAccessIssue::turnedOff);
  model_->setNotesAccess(std::nullopt);
  EXPECT_EQ(changes.count(), 2);
  EXPECT_FALSE(model_->isCalm());  // an empty list is not calm
}

}  // namespace
}  // namespace klovi::app
