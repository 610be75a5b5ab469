// The drain driver's Apple Notes road: deliveries handed off by the real
// `klovi deliver` land through the driver, the router, the journal and
// the Apple Notes connector over the real klovi-notes-helper on a Notes
// store in a temporary file; the test plays the user in Notes.
#include <gtest/gtest.h>

#include <filesystem>

#include "klovi/app/notes/apple_events_notes_automation.h"
#include "klovi/app/notes_drain/router_notes_drain_driver.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/delivery/notes/notes_html_renderer.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "notes_fixture.h"

namespace klovi::app {
namespace {

using delivery::ConnectorType;
using delivery::DeliveryReceipt;
using delivery::DeliveryStatus;
using klovi::testing::writeFile;
using Outcome = NotesDrainAttemptOutcome;
using R = delivery::NotesHTMLRenderer;
using testing::offMain;

// The command line tool, the driver and the test's own receipt reader share one state directory,
// so each sees what the others wrote. The test checks the journal and the Notes store directly as
// well as the driver's answers.
class RouterNotesDrainDriverRoadTest : public testing::NotesFixture {
 public:
  // Also called from inside a test to put the original destinations file back after it has been
  // changed.
  void SetUp() override {
    grantAccess();
    // The profile id is the name handOff passes to --to, and the config ties it to one account and
    // one folder by id.
    writeFile(destinations(),
              R"({"v":1,"profiles":[{"profile_id":"notes","connector":"apple_notes",)"
              R"("config":{"account_id":")" +
                  account().id + R"(","folder_id":")" + notesFolder().id + R"("}}]})");
  }

  std::string destinations() const { return dir_ / "destinations.json"; }
  std::string state() const { return dir_ / "state"; }
  klovi::testing::ProcessResult cli(const std::vector<std::string>& arguments,
                                    std::string_view input = "") const {
    std::vector<std::string> argv = {KLOVI_CLI_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // HOME, TMPDIR and the two KLOVI variables keep the child process on the temporary directory
    // and on the same state and destinations the driver gets.
    return klovi::testing::runProcess(
        argv, input,
        {"HOME=" + dir_.path(), "TMPDIR=" + dir_.path(), "KLOVI_STATE_DIR=" + state(),
         "KLOVI_DESTINATIONS_FILE=" + destinations()});
  }
  // A meeting the engine's side stored and handed off to the application.
  void handOff(const std::string& id) {
    // The single dash makes the tool take the Markdown from standard input, which is the second
    // argument of cli. The id is fixed so that tests can look the artifact up by name.
    auto created = cli({"artifact", "create", "--id=" + id, "--kind=meeting", "--markdown", "-",
                        "--title=Weekly sync", "--id-only"},
                       "# Weekly sync\n\n## Summary\n\nShip on Friday.\n");
    ASSERT_EQ(created.status, 0) << created.err;
    (void)cli({"deliver", id, "--operation=create", "--target-note=", "--to=notes", "--porcelain"});
    // The exit status of deliver is ignored because the journal is the evidence: its last receipt
    // must be failed with the klovi_app fallback, which is the state the driver picks up as a
    // candidate.
    const auto all = receipts();
    ASSERT_FALSE(all.empty());
    ASSERT_EQ(all.back().status, DeliveryStatus::failed);
    ASSERT_EQ(all.back().fallback, std::optional<std::string>("klovi_app"));
  }
  std::unique_ptr<RouterNotesDrainDriver> driver() {
    // folders_ is passed by address, so a test can set a folder mark before the driver runs and
    // read it back afterwards.
    return std::make_unique<RouterNotesDrainDriver>(
        state(), automation_,
        std::map<std::string, std::string>{{"HOME", dir_.path()},
                                           {"KLOVI_DESTINATIONS_FILE", destinations()}},
        sys_, &folders_);
  }
  // Loads the file anew on each call, so lines added by the tool or the driver, or cut by
  // dropLastLine, show up at once.
  std::vector<DeliveryReceipt> receipts() const {
    return delivery::ReceiptStore(paths_.receiptsPath(), platform::FileSystem::posix()).load();
  }
  std::size_t notesCarrying(std::string_view artifactId) {
    std::size_t count = 0;
    (void)user().forEachNote(notesFolder().id, [&](platform::NotesStore::Note&& note) {
      // Counts by the marker link derived from the artifact id and not by title, so a second copy
      // of the same delivery would raise the count to 2.
      if (R::carriesMarker(note.body, R::markerHref(artifactId))) ++count;
      return true;
    });
    return count;
  }
  // The ledger's last line cut off: the process died after writing the
  // note and before journalling that it had.
  void dropLastLine() {
    std::string text = klovi::testing::readFile(paths_.receiptsPath());
    // The final newline goes first so that rfind finds the one before the last line. For "a\nb\n"
    // this leaves "a\nb", then "a\n". With a single line rfind returns npos, npos + 1 wraps to 0,
    // and the text becomes empty.
    text.pop_back();
    text.erase(text.rfind('\n') + 1);
    writeFile(paths_.receiptsPath(), text);
  }

  delivery::DeliveryEnvironment paths_{state()};
  platform::OfflineHttpClient http_;
  platform::SeededRandom random_{20261219};
  // Built from http_ and random_, which therefore have to be declared above it.
  platform::Services sys_{platform::FileSystem::posix(), env_, platform::Clock::real(), http_,
                          random_};
  std::shared_ptr<AppleEventsNotesAutomation> automation_ =
      std::make_shared<AppleEventsNotesAutomation>(executor());
  NotesFolderCheck folders_;
};

TEST_F(RouterNotesDrainDriverRoadTest, AHandedOffNoteLandsAsOneNoteWithADeliveredReceipt) {
  handOff("M1");
  auto d = driver();
  auto candidates = d->candidates();
  ASSERT_TRUE(candidates) << candidates.error().description;
  ASSERT_EQ(candidates->size(), 1u);
  const NotesDrainCandidate candidate = candidates->front();
  // The candidate carries the id of the failed receipt that handed the note off, and it is not
  // parked.
  EXPECT_EQ(candidate, (NotesDrainCandidate{"M1", "notes", receipts().back().receiptId, false,
                                            ConnectorType::appleNotes}));
  EXPECT_EQ(d->connectorReadiness(candidate), NotesDrainReadiness::ready());

  // Attempts and recoveries run through offMain, whereas journal queries such as candidates are
  // also called directly.
  const NotesDrainAttempt attempt = offMain([&] { return d->attempt(candidate); });
  ASSERT_EQ(attempt.outcome, Outcome::delivered()) << attempt.outcome.message;
  ASSERT_TRUE(attempt.landing);
  EXPECT_TRUE(attempt.landing->noteId());
  EXPECT_TRUE(attempt.noteTitle);
  EXPECT_FALSE(attempt.sharedTarget);
  // Receipts are loaded again here, so this is the receipt the attempt itself added, not the
  // hand-off's.
  EXPECT_EQ(attempt.receiptId, receipts().back().receiptId);
  EXPECT_EQ(receipts().back().status, DeliveryStatus::delivered);
  EXPECT_EQ(notesCarrying("M1"), 1u);
  EXPECT_FALSE(folders_.knownMissing("notes"));

  EXPECT_EQ(d->candidates()->size(), 0u);
  // The outer result succeeds and holds an empty optional: a delivered chain is no error, there is
  // just nothing left to do.
  EXPECT_EQ(d->chain("M1", "notes").value(), std::optional<NotesDrainCandidate>());
  EXPECT_EQ(d->interruptedAwaitingRecovery()->size(), 0u);
}

TEST_F(RouterNotesDrainDriverRoadTest, AnAttemptKilledAfterWritingIsReconciledNotWrittenAgain) {
  handOff("M1");
  auto d = driver();
  const NotesDrainCandidate candidate = d->candidates()->front();
  ASSERT_EQ(offMain([&] { return d->attempt(candidate); }).outcome, Outcome::delivered());
  // The attempt journals an intent before it writes and a receipt after. Cutting the receipt
  // leaves the intent as the last word although the note is in Notes.
  dropLastLine();

  auto open = d->interruptedAwaitingRecovery();
  ASSERT_TRUE(open) << open.error().description;
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ(d->openIntent("M1", "notes").value(),
            std::optional(NotesDrainOpenIntent{open->front(), ConnectorType::appleNotes}));
  // The router will not try the chain again while its intent is open.
  const NotesDrainAttempt refused = offMain([&] { return d->attempt(candidate); });
  // The candidate was taken before the cut, so it is still at hand to try. Refusing it is what
  // keeps the note count at 1.
  EXPECT_NE(refused.outcome.kind, Outcome::Kind::delivered);
  EXPECT_EQ(notesCarrying("M1"), 1u);

  auto recovery = offMain([&] { return d->recoverInterrupted(); });
  ASSERT_TRUE(recovery) << recovery.error().description;
  ASSERT_EQ(recovery->closed.size(), 1u);
  EXPECT_EQ(recovery->closed.front().artifactId, "M1");
  EXPECT_TRUE(recovery->closed.front().delivered);
  // Recovery looks for the marker in Notes, finds the note and closes the intent as delivered
  // without writing, so the count below stays at 1.
  EXPECT_EQ(recovery->closed.front().resolution, delivery::RecoveryResolution::probedDelivered);
  EXPECT_EQ(recovery->leftOpen, 0);
  EXPECT_TRUE(recovery->unresolved.empty());

  EXPECT_EQ(d->interruptedAwaitingRecovery()->size(), 0u);
  EXPECT_EQ(d->openIntent("M1", "notes").value(), std::optional<NotesDrainOpenIntent>());
  EXPECT_EQ(d->candidates()->size(), 0u);
  EXPECT_EQ(notesCarrying("M1"), 1u);
}

TEST_F(RouterNotesDrainDriverRoadTest, AnIntentKilledBeforeWritingIsClosedAndTriedAgainOnce) {
  handOff("M1");
  auto d = driver();
  const NotesDrainCandidate candidate = d->candidates()->front();
  ASSERT_EQ(offMain([&] { return d->attempt(candidate); }).outcome, Outcome::delivered());
  dropLastLine();
  // The user never saw it land: the note is not in Notes.
  std::vector<std::string> landed;
  (void)user().forEachNote(notesFolder().id, [&](platform::NotesStore::Note&& note) {
    // Ids are collected first and deleted after the walk, so the store does not change while it is
    // being read.
    if (R::carriesMarker(note.body, R::markerHref("M1"))) landed.push_back(note.id);
    return true;
  });
  for (const std::string& id : landed) EXPECT_TRUE(user().deleteNote(id));
  ASSERT_EQ(notesCarrying("M1"), 0u);

  auto recovery = offMain([&] { return d->recoverInterrupted(); });
  ASSERT_TRUE(recovery) << recovery.error().description;
  ASSERT_EQ(recovery->closed.size(), 1u);
  EXPECT_FALSE(recovery->closed.front().delivered);
  // This time the probe finds no note, so the intent closes as not delivered. That makes the chain
  // a candidate again, and the second attempt writes the only copy.
  EXPECT_EQ(recovery->closed.front().resolution, delivery::RecoveryResolution::probedNotDelivered);

  auto again = d->candidates();
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ(offMain([&] { return d->attempt(again->front()); }).outcome, Outcome::delivered());
  EXPECT_EQ(notesCarrying("M1"), 1u);
}

TEST_F(RouterNotesDrainDriverRoadTest, AnIntentWhoseProfileWasDeletedStaysOpenAndSaysWhy) {
  handOff("M1");
  auto d = driver();
  ASSERT_EQ(offMain([&] { return d->attempt(d->candidates()->front()); }).outcome,
            Outcome::delivered());
  dropLastLine();
  // Taken before the profile goes away, to prove later that the unresolved entry names this very
  // intent.
  const std::string intent = d->interruptedAwaitingRecovery()->front();
  // The driver already exists at this point, so the outcome depends on it reading the destinations
  // file again during recovery.
  writeFile(destinations(), R"({"v":1,"profiles":[]})");

  auto recovery = offMain([&] { return d->recoverInterrupted(); });
  ASSERT_TRUE(recovery) << recovery.error().description;
  EXPECT_EQ(
      *recovery,
      (NotesDrainRecovery{{},
                          1,
                          {{intent, "M1", "notes",
                            "The Apple Notes destination this delivery names no longer exists"}}}));
}

TEST_F(RouterNotesDrainDriverRoadTest, ADeliveredAttemptClearsTheFolderMissingMark) {
  handOff("M1");
  // An earlier attempt found the folder gone.
  delivery::DestinationProfile notes;
  notes.profileId = "notes";
  notes.connector = delivery::ConnectorType::appleNotes;
  // A ticket is taken out for the profile before a check and handed back with the result. Settling
  // with true records the folder as missing.
  const auto earlier = folders_.ticket(notes);
  ASSERT_TRUE(earlier);
  folders_.settle("notes", true, *earlier);
  ASSERT_TRUE(folders_.knownMissing("notes"));
  auto d = driver();
  ASSERT_EQ(offMain([&] { return d->attempt(d->candidates()->front()); }).outcome,
            Outcome::delivered());
  EXPECT_FALSE(folders_.knownMissing("notes"));
}

TEST_F(RouterNotesDrainDriverRoadTest, WithoutThePermissionTheChainParksUntilTheUserGrantsIt) {
  handOff("M1");
  ASSERT_TRUE(user().setConsent(platform::NotesStore::Consent::denied));
  auto d = driver();
  const NotesDrainAttempt refused = offMain([&] { return d->attempt(d->candidates()->front()); });
  // A refusal by the system has its own outcome kind and its own receipt, which the parked
  // candidate below points to in place of the hand-off's.
  EXPECT_EQ(refused.outcome.kind, Outcome::Kind::permissionFailure) << refused.outcome.message;
  ASSERT_TRUE(refused.receiptId);
  EXPECT_EQ(notesCarrying("M1"), 0u);

  auto parked = d->candidates();
  ASSERT_EQ(parked->size(), 1u);
  // Parked chains are still listed, so callers have to look at this flag to tell them from chains
  // ready to run.
  EXPECT_TRUE(parked->front().parked);
  EXPECT_EQ(parked->front().receiptId, *refused.receiptId);
  EXPECT_EQ(d->chain("M1", "notes").value(), parked->front());

  ASSERT_TRUE(user().setConsent(platform::NotesStore::Consent::granted));
  // Granting access is enough: the parked candidate is attempted as it stands, with no step to
  // unpark it.
  EXPECT_EQ(offMain([&] { return d->attempt(parked->front()); }).outcome, Outcome::delivered());
  EXPECT_EQ(notesCarrying("M1"), 1u);
}

TEST_F(RouterNotesDrainDriverRoadTest, AttemptingAsANewNoteChecksTheDestinationAndTheNoteFirst) {
  handOff("M1");
  auto d = driver();
  const NotesDrainCandidate candidate = d->candidates()->front();
  // The baseline for the refusals below. Each must stop before anything is journalled, so the
  // receipt count has to stay the same.
  const std::size_t lines = receipts().size();

  // Re-pointed to another folder since the hand-off: nothing is written.
  auto other = user().addFolder(account().id, account().id, "Elsewhere");
  ASSERT_TRUE(other);
  // The profile keeps its id and changes only its folder. The driver still answers that the
  // destination no longer exists, so the id alone does not identify it.
  writeFile(destinations(), R"({"v":1,"profiles":[{"profile_id":"notes","connector":"apple_notes",)"
                            R"("config":{"account_id":")" +
                                account().id + R"(","folder_id":")" + other->id + R"("}}]})");
  // Compares the whole attempt, so a receipt id or a landing on this refusal would fail too.
  EXPECT_EQ(offMain([&] { return d->attemptAsCreate(candidate); }),
            NotesDrainAttempt{Outcome::terminalFailure(
                "The Apple Notes destination this delivery names no longer exists")});
  EXPECT_EQ(receipts().size(), lines);
  SetUp();

  const std::string artifact = paths_.artifactsDir() + "/M1.json";
  const std::string saved = klovi::testing::readFile(artifact);
  // An artifact that is present but not valid JSON and one that is gone give different messages,
  // so both states are set up in turn.
  writeFile(artifact, "{");
  EXPECT_EQ(
      offMain([&] { return d->attemptAsCreate(candidate); }).outcome,
      Outcome::terminalFailure("The note this delivery carried couldn't be read from the outbox"));
  std::filesystem::remove(artifact);
  EXPECT_EQ(offMain([&] { return d->attemptAsCreate(candidate); }).outcome,
            Outcome::terminalFailure("The note this delivery carried is no longer in the outbox"));
  EXPECT_EQ(receipts().size(), lines);
  // With the original bytes and destination back, the same candidate goes through, which shows
  // that the refusals left the chain usable.
  writeFile(artifact, saved);

  const NotesDrainAttempt created = offMain([&] { return d->attemptAsCreate(candidate); });
  EXPECT_EQ(created.outcome, Outcome::delivered()) << created.outcome.message;
  EXPECT_EQ(notesCarrying("M1"), 1u);
  // Writing it as a new note also settles the handed-off chain, so the driver will not offer it
  // again.
  EXPECT_EQ(d->candidates()->size(), 0u);
}

}  // namespace
}  // namespace klovi::app
