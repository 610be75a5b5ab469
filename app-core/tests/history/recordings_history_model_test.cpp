// RecordingsHistoryModel over the application's real history store, in a
// temporary home: ledger lines, receipts from the real delivery program,
// kept capture folders, and the bundle's summary scripts run as children
// against a loopback model server. Two models over one store stand for the
// Recordings tab and the history sheet.
#include "klovi/app/history/recordings_history_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "file_wait.h"
#include "history_model_fixture.h"
#include "klovi/app/history/history_in_flight.h"
#include "klovi/app/history/history_row_menu.h"
#include "klovi/app/history/kept_recording_actions.h"
#include "klovi/app/recording/recordings_activity_model.h"
#include "klovi/library/pipeline_inflight_reader.h"
#include "klovi/testing/run_process.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using bundle::testing::LlmServer;
using testing::kGuardMs;
using Fault = platform::FaultInjectingFileSystem::Op;

// The same UUID ends up in the capture folder, in the row id "kept-klovi-quicknote-" + kUuid and
// in the hidden ".klovi-quicknote-deleting-" name, so the kept-recording tests can build each of
// them from this one value.
constexpr const char* kUuid = "6F1C2A9E-3B7D-4E21-9C0A-5D8E7F6A1B2C";
// One string serves as artifact id, ledger marker and row id. That is what lets a delivery be
// looked up under the id of its ledger row, so the ledger line and the artifact must carry the
// same marker.
constexpr const char* kMarker = "TRANSCRIPT_PENDING_1765965600_4242";

class RecordingsHistoryModelTest : public testing::HistoryModelTest {
 protected:
  // Runs the real delivery program as the pipeline does.
  klovi::testing::ProcessResult cli(const std::vector<std::string>& arguments,
                                    std::string_view input = "") const {
    std::vector<std::string> argv = {KLOVI_CLI_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return klovi::testing::runProcess(argv, input, environment());
  }
  // A saved meeting note delivered to Apple Notes outside the application:
  // the program leaves it failed, queued for the application's drain.
  void handedOffToAppleNotes(const std::string& artifactId) {
    // The profile has to be written before the program runs, because the `--to=apple` below names
    // it by its profile_id.
    writeDestinations({R"({"profile_id":"apple","connector":"apple_notes","display_name":"Notes",)"
                       R"("config":{"account_name":"iCloud","folder_name":"Meetings"}})"});
    // A fatal assertion inside a helper returns from the helper alone. The calling test goes on,
    // and its next wait is what then fails.
    ASSERT_EQ(cli({"artifact", "create", "--id=" + artifactId, "--kind=meeting", "--markdown", "-",
                   "--title=Standup", "--id-only"},
                  "# Standup\n")
                  .status,
              0);
    // Status 1 is part of the setup: if the program ever completed this delivery itself, nothing
    // would be left for a retry to hand over.
    EXPECT_EQ(cli({"deliver", artifactId, "--to=apple", "--porcelain"}).status, 1);
  }
  // A failed delivery into a Markdown folder: an append to a note that does
  // not exist.
  void failedFolderDelivery(const std::string& artifactId) {
    // Unlike handedOffToAppleNotes, this writes no destinations, so the caller must have called
    // writeDestinations() before it.
    ASSERT_EQ(cli({"artifact", "create", "--id=" + artifactId, "--kind=meeting", "--markdown", "-",
                   "--title=Standup", "--id-only"},
                  "# Standup\n")
                  .status,
              0);
    // The target note's path matters beyond this call: creating Missing.md in the vault later is
    // what makes a retry of the same delivery succeed.
    EXPECT_NE(cli({"deliver", artifactId, "--to=vault", "--operation=append",
                   "--target-note=" + vault() + "/Missing.md", "--porcelain"})
                  .status,
              0);
  }
  // The pointer leads into the model's own list, which is rebuilt as events are handled. Look the
  // row up again after each wait, or copy the entry, rather than keeping the pointer. Absence
  // gives nullptr, so wait for the row before dereferencing.
  const klovi::app::HistoryEntry* row(RecordingsHistoryModel& model, const std::string& id) {
    for (const auto& r : model.rows()) {
      if (r.id() == id) return &r;
    }
    return nullptr;
  }
  // This is also true before any action has begun. Waiting on it proves completion only because
  // the model marks the row as running before the retry call returns.
  bool idle(RecordingsHistoryModel& model, const std::string& id) {
    return !model.activities().isRunning(id);
  }
};

TEST_F(RecordingsHistoryModelTest, LedgerRowsAndKeptRecordingsLoadTogether) {
  appendUsage(usageLine(1'700'000'100, "TRANSCRIPT_PENDING_1700000100_1", "ok",
                        recordings() + "/a.m4a", vault() + "/a.md"));
  keptFolder(kUuid);
  RecordingsHistoryModel& model = makeModel();
  // No event has been handled since construction, so the model must not claim to be loaded yet.
  EXPECT_FALSE(model.hasLoaded());

  model.screenAppeared();
  // Waiting for the count as well as the flag keeps the test independent of which source, ledger
  // or kept folders, is read first.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return model.hasLoaded() && model.rows().size() == 2; }, kGuardMs));
  // Of the two rows only the ledger line counts as an entry; the kept folder appears in rows()
  // alone.
  EXPECT_EQ(model.entries().size(), 1u);
  const std::string keptId = std::string("kept-klovi-quicknote-") + kUuid;
  ASSERT_NE(row(model, keptId), nullptr);
  EXPECT_TRUE(row(model, keptId)->kept.has_value());

  // A second screen over the same store starts with both at once.
  RecordingsHistoryModel& other = makeModel();
  // There is no wait between building this model and checking it, so its state can only come from
  // what the shared store already holds.
  EXPECT_TRUE(other.hasLoaded());
  EXPECT_EQ(other.rows(), model.rows());
}

TEST(RecordingsHistorySettleTest, TheDelayWaitsOneSecondPastTheExpiryAndAtMostSixtyOne) {
  using std::chrono::milliseconds;
  // The gap is held between 0 and 60 seconds and one second is added. So -5 becomes 0 + 1 = 1000
  // ms, 59.5 gives 60500 ms, and 300 is cut to 60 + 1 = 61000 ms.
  const std::vector<std::pair<double, milliseconds>> cases = {
      {-5, milliseconds(1000)},  {0, milliseconds(1000)},     {0.2, milliseconds(1200)},
      {10, milliseconds(11000)}, {59.5, milliseconds(60500)}, {60, milliseconds(61000)},
      {300, milliseconds(61000)}};
  for (const auto& [gap, delay] : cases) {
    EXPECT_EQ(RecordingsHistoryModel::settleDelay(gap), delay) << gap;
  }
}

TEST_F(RecordingsHistoryModelTest, AWaitingDeliveryArmsTheSettleRecheckOnlyWhileShown) {
  handedOffToAppleNotes(kMarker);
  appendUsage(usageLine(1'765'965'600, kMarker, "ok", recordings() + "/m.m4a", ""));
  RecordingsHistoryModel& model = makeModel();
  // The delivery must be joined first; otherwise the empty delay below would hold merely because
  // nothing had been read.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.deliveries().contains(kMarker); }, kGuardMs));
  EXPECT_EQ(model.settleRecheckDelay(), std::nullopt);  // never shown

  model.screenAppeared();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.settleRecheckDelay().has_value(); }, kGuardMs));
  // The exact delay depends on the clock at the moment of arming, so only the two extremes that
  // settleDelay can return are checked.
  EXPECT_GE(*model.settleRecheckDelay(), std::chrono::milliseconds(1000));
  EXPECT_LE(*model.settleRecheckDelay(), std::chrono::milliseconds(61000));

  // The recheck has to be dropped within the call itself, as no event runs before the next check.
  model.screenDisappeared();
  EXPECT_EQ(model.settleRecheckDelay(), std::nullopt);
}

TEST_F(RecordingsHistoryModelTest, RetryAllFailedCountsEachCandidateThenEnds) {
  // For i = 2 the ledger time is 1'700'000'002 and the marker TRANSCRIPT_PENDING_1700000002_2. The
  // digit is appended as text, so the two agree only while i stays below 10.
  for (int i = 1; i <= 3; ++i) {
    // Failed summaries whose audio is gone: each retry is refused on the
    // row, and counts.
    appendUsage(
        usageLine(1'700'000'000 + i,
                  "TRANSCRIPT_PENDING_170000000" + std::to_string(i) + "_" + std::to_string(i),
                  "failed", recordings() + "/gone" + std::to_string(i) + ".m4a",
                  vault() + "/n" + std::to_string(i) + ".md"));
  }
  RecordingsHistoryModel& model = loadedModel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().size() == 3; }, kGuardMs));
  // stateChanged also fires for changes that leave the progress alone, so only a value that
  // differs from the last one is stored. The connection is made before the batch starts, or the
  // opening {0, 3} would be missed.
  std::vector<std::optional<klovi::app::SummaryRetryBatchProgress>> seen;
  QObject::connect(&model, &RecordingsHistoryModel::stateChanged, &model, [&] {
    if (seen.empty() || seen.back() != model.retryAllProgress()) {
      seen.push_back(model.retryAllProgress());
    }
  });

  // The progress must be set before this returns: the wait below ends as soon as there is none. A
  // second batch that was accepted would show up as a further {0, 3} in `seen`.
  model.retryAllFailed(model.rows(), vault());
  model.retryAllFailed(model.rows(), vault());  // one batch at a time
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model.retryAllProgress(); }, kGuardMs));

  using P = klovi::app::SummaryRetryBatchProgress;
  // The first number counts candidates already dealt with, out of three, and a refused retry
  // counts like any other. The full count {3, 3} is shown once before the progress disappears.
  const std::vector<std::optional<P>> expected = {P{0, 3}, P{1, 3}, P{2, 3}, P{3, 3}, std::nullopt};
  EXPECT_EQ(seen, expected);
  for (const auto& r : model.rows()) {
    // The optional is asserted before it is dereferenced on the next line. The kind is
    // `unavailable` because the gone*.m4a files were never created.
    ASSERT_TRUE(model.summaryRetryFailed()[r.id()]);
    EXPECT_EQ(model.summaryRetryFailed()[r.id()]->kind,
              klovi::app::SummaryRetryFailure::Kind::unavailable);
  }
}

TEST_F(RecordingsHistoryModelTest, AnAppConnectorsDeliveryRetryGoesToTheDrainHook) {
  handedOffToAppleNotes(kMarker);
  appendUsage(usageLine(1'765'965'600, kMarker, "ok", recordings() + "/m.m4a", ""));
  std::vector<std::tuple<std::string, std::string, delivery::ConnectorType>> handed;
  // The hook takes the place of the application's drain and only records what it is given, so
  // nothing is really sent to Apple Notes.
  RecordingsHistoryModel& model =
      loadedModel([&](const std::string& artifact, const std::string& profile,
                      delivery::ConnectorType connector) {
        handed.emplace_back(artifact, profile, connector);
      });
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.deliveries().contains(kMarker); }, kGuardMs));
  // A copy, not a pointer, because the rows may be rebuilt while the later wait handles events.
  const klovi::app::HistoryEntry entry = *row(model, kMarker);

  model.retryDelivery(entry);
  // Checked with no wait: the row is marked inside the call, which is what makes the idle wait
  // below meaningful.
  EXPECT_EQ(model.activities()[kMarker], klovi::app::HistoryRowActivity::retryingDelivery);
  ASSERT_TRUE(QTest::qWaitFor([&] { return idle(model, kMarker); }, kGuardMs));
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(std::get<0>(handed[0]), kMarker);
  EXPECT_EQ(std::get<1>(handed[0]), "apple");
  EXPECT_EQ(std::get<2>(handed[0]), delivery::ConnectorType::appleNotes);
  // Handing the delivery over is not a failure, even though the note is still undelivered, so the
  // row gets no failed mark.
  EXPECT_TRUE(model.retryFailedIds().empty());
}

TEST_F(RecordingsHistoryModelTest, AFailedCommandLineRetryMarksTheRowUntilItIsDelivered) {
  // This must come before failedFolderDelivery, whose `--to=vault` needs the profile to exist.
  writeDestinations();
  failedFolderDelivery(kMarker);
  appendUsage(usageLine(1'765'965'600, kMarker, "ok", recordings() + "/m.m4a", ""));
  RecordingsHistoryModel& model = loadedModel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.deliveries().contains(kMarker); }, kGuardMs));

  // Nothing has changed since the first attempt and the target note is still missing, so this
  // retry fails the same way.
  model.retryDelivery(*row(model, kMarker));
  ASSERT_TRUE(QTest::qWaitFor([&] { return idle(model, kMarker); }, kGuardMs));
  EXPECT_TRUE(model.retryFailedIds().contains(kMarker));

  // With the note in place the next retry lands, and the ledger's next
  // read (a delivered join) clears the mark.
  klovi::testing::writeFile(vault() + "/Missing.md", "# Daily\n");
  model.retryDelivery(*row(model, kMarker));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Idle alone is not enough: the mark is cleared by the read that sees the delivery as
        // delivered, and that read may come after the activity ends.
        return idle(model, kMarker) &&
               model.deliveries().at(kMarker).status == library::DeliveryJoinStatus::delivered;
      },
      kGuardMs));
  EXPECT_FALSE(model.retryFailedIds().contains(kMarker));
}

TEST_F(RecordingsHistoryModelTest, DeletingAKeptRecordingDropsTheRowAtOnceAndRemovesTheFolder) {
  const std::string folder = keptFolder(kUuid);
  RecordingsHistoryModel& model = loadedModel();
  const std::string id = std::string("kept-klovi-quicknote-") + kUuid;
  ASSERT_TRUE(QTest::qWaitFor([&] { return row(model, id) != nullptr; }, kGuardMs));

  // The callback tells the model whether the recording is being imported; answering false lets the
  // deletion go ahead.
  model.deleteKept(*row(model, id), [](const std::string&) { return false; });
  EXPECT_EQ(row(model, id), nullptr);  // before the folder is removed
  ASSERT_TRUE(QTest::qWaitFor([&] { return !fs::exists(folder); }, kGuardMs));
  // The folder can vanish before the job that removed it has finished and reported. Draining the
  // pool and then handling the posted events lets a late failure reach keptActionFailed before it
  // is checked.
  pool_.waitForDone();
  QCoreApplication::processEvents();
  EXPECT_TRUE(model.keptActionFailed().empty());
  // Deletion first renames the folder to a hidden sibling and then removes that, so an incomplete
  // second phase would leave an entry with this prefix.
  for (const auto& e : fs::directory_iterator(path(""))) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".klovi-quicknote-deleting-"))
        << e.path();
  }
}

TEST_F(RecordingsHistoryModelTest, AKeptRecordingBeingImportedOrListedStaleIsNotDeleted) {
  const std::string folder = keptFolder(kUuid);
  RecordingsHistoryModel& model = loadedModel();
  const std::string id = std::string("kept-klovi-quicknote-") + kUuid;
  ASSERT_TRUE(QTest::qWaitFor([&] { return row(model, id) != nullptr; }, kGuardMs));

  // First refusal: the callback says an import is using the recording.
  model.deleteKept(*row(model, id), [](const std::string&) { return true; });
  klovi::app::HistoryEntry stale = *row(model, id);
  // Second refusal: the copied entry names another directory than the one listed under the same
  // id. Only the copy is altered, so the model's own row stays right.
  stale.kept->directory = path("") + "/elsewhere";
  model.deleteKept(stale, [](const std::string&) { return false; });

  // Both refusals are silent: the row stays, the folder stays, and no failure caption is set.
  EXPECT_NE(row(model, id), nullptr);
  EXPECT_TRUE(fs::exists(folder));
  EXPECT_TRUE(model.keptActionFailed().empty());
}

// The tests run as root, whom an unwritable folder does not stop: a
// refused rename stands for the parent the user may not write.
TEST_F(RecordingsHistoryModelTest, AFolderThatCannotBeSetAsideKeepsItsRowWithTheCaption) {
  const std::string folder = keptFolder(kUuid);
  RecordingsHistoryModel& model = loadedModel();
  const std::string id = std::string("kept-klovi-quicknote-") + kUuid;
  ASSERT_TRUE(QTest::qWaitFor([&] { return row(model, id) != nullptr; }, kGuardMs));

  // Failing each rename stops the deletion at its first phase, before anything inside the folder
  // is touched.
  fs_.failAlways(Fault::rename, EACCES);
  model.deleteKept(*row(model, id), [](const std::string&) { return false; });
  // The caption is read straight after the call, so setting the folder aside has to be tried
  // before deleteKept returns, not in the background.
  EXPECT_EQ(model.keptActionFailed().at(id), "Klovi couldn't delete this recording.");
  // The row is waited for, not asserted at once, so it may also come back with a later read of the
  // kept list.
  ASSERT_TRUE(QTest::qWaitFor([&] { return row(model, id) != nullptr; }, kGuardMs));
  EXPECT_TRUE(fs::exists(folder));
}

TEST_F(RecordingsHistoryModelTest, AHiddenFolderLeftByAFailedRemovalIsRemovedAtTheNextKeptList) {
  const std::string folder = keptFolder(kUuid);
  // The nested folder with a file in it gives the removal something to fail on below the top
  // level.
  fs::create_directories(folder + "/.sb-inner");
  klovi::testing::writeFile(folder + "/.sb-inner/buffer", "x");
  RecordingsHistoryModel& model = loadedModel();
  const std::string id = std::string("kept-klovi-quicknote-") + kUuid;
  ASSERT_TRUE(QTest::qWaitFor([&] { return row(model, id) != nullptr; }, kGuardMs));

  // The removal fails inside the folder and so does the move back: the
  // folder stays under its hidden name, and so through the reads after.
  stuck_.stuck = true;
  model.deleteKept(*row(model, id), [](const std::string&) { return false; });
  // Here the failure is waited for, because it arises in the removal that runs after deleteKept
  // has returned.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.keptActionFailed().contains(id); }, kGuardMs));
  const std::string hidden = path("") + "/.klovi-quicknote-deleting-" + kUuid;
  EXPECT_TRUE(fs::exists(hidden));
  EXPECT_EQ(model.keptActionFailed().at(id), "Klovi couldn't delete this recording.");
  // The row does not return although the caption is set: the folder now lies under the hidden
  // name, which is not listed as a recording.
  EXPECT_EQ(row(model, id), nullptr);

  stuck_.stuck = false;
  // No second deletion is asked for. Refreshing the store reads the kept folders again, and that
  // is when the leftover is cleared.
  store_->refresh();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !fs::exists(hidden); }, kGuardMs));
  // The leftover was really removed, not moved back to its visible name.
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(RecordingsHistoryModelTest, AHiddenFolderOfAnEarlierRunIsRemovedWhenTheListLoads) {
  // What a process killed between the two phases leaves behind.
  const std::string hidden = path("") + "/.klovi-quicknote-deleting-" + kUuid;
  fs::create_directories(hidden + "/inner");
  klovi::testing::writeFile(hidden + "/quicknote-" + std::string(kUuid) + ".m4a", "audio");
  // The link leads to the temporary home, so a removal that followed links would destroy the
  // test's own home folder.
  fs::create_symlink(home(), hidden + "/inner/home-link");
  // Not a set-aside name: left alone.
  const std::string other = path("") + "/.klovi-quicknote-deleting-not-a-uuid";
  fs::create_directories(other);

  // This process counts as started after the folder was last changed.
  launchedAt_ = 4'000'000'000.0;
  // The launch time is set before the model is built. As seconds since 1970 it lies in the year
  // 2096, later than the change time of the folder just made, so that folder counts as left by an
  // earlier run.
  RecordingsHistoryModel& model = loadedModel();
  (void)model;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !fs::exists(hidden); }, kGuardMs));
  EXPECT_TRUE(fs::exists(home()));  // a link inside is removed as a link
  EXPECT_TRUE(fs::exists(other));
}

// These tests follow one road: a real script run against a server answering 500 leaves a note
// whose summary failed, then the settings are pointed at another server and the model retries. The
// settings name one server at a time, so useServer must be called again for each new one.
class SummaryRetryRoadTest : public RecordingsHistoryModelTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, since the destinations and the meeting file are written into
    // the temporary home.
    RecordingsHistoryModelTest::SetUp();
    writeDestinations();
    audio_ = meeting("meeting.m4a");
    // With a transcript already beside the audio, the pipeline can go straight to the summary. The
    // tests that need it to wait for a speech model delete this file.
    writeTranscript(audio_);
  }
  void useServer(const LlmServer& llm) const {
    writeSettings(llm.settings() + "KLOVI_AUDIO_DIR=" + recordings() + "\n");
  }
  // The pipeline's note for the meeting, its summary failed.
  std::string deliverWithFailedSummary() {
    // This server ends with the function, so a test that retries must start its own and call
    // useServer before it does.
    LlmServer llm(LlmServer::Options::failingWith(500));
    useServer(llm);
    auto result = run({script("lib/transcribe-and-append.sh"), audio_, "", kMarker});
    // A failed summary is not a failed run: the script still writes the note and exits 0, and only
    // the summary is left to retry.
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    const auto notes = vaultNotes();
    EXPECT_EQ(notes.size(), 1u);
    // The expectation above is not fatal, so an empty list must not be indexed here.
    return notes.empty() ? "" : notes[0];
  }
  // A transcript imported through the bundle's klovi-import under
  // `marker` while the model fails: its note, its summary failed.
  std::string importWithFailedSummary(const std::string& marker) {
    LlmServer llm(LlmServer::Options::failingWith(500));
    useServer(llm);
    const std::string input = path(marker + ".vtt");
    // The marker is put into the spoken text so that each import's note can be told apart from the
    // others by its content.
    klovi::testing::writeFile(input, std::string("WEBVTT\n\n00:00:01.000 --> 00:00:04.000\n") +
                                         "<v Ana>" + kOthersLine + " (" + marker + ")\n");
    const std::string manifest = path(marker + ".json");
    // The JSON is joined from plain strings without escaping, so the path and marker must contain
    // no quotes or backslashes.
    klovi::testing::writeFile(manifest, R"({"input_path":")" + input + R"(","title":")" + marker +
                                            R"(","destination":{"type":"inbox"},"run_marker":")" +
                                            marker + R"("})");
    auto result = run({script("bin/klovi-import"), "apply", manifest});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    for (const std::string& note : vaultNotes()) {
      // This is a substring match, so no marker may be the beginning of another:
      // "IMPORT_1765965700_1" would also match a note for "IMPORT_1765965700_10".
      if (read(note).find(marker) != std::string::npos) return note;
    }
    // ASSERT macros can't be used in a function that returns a value, so the failure is recorded
    // and an empty path returned.
    ADD_FAILURE() << "no note for " << marker;
    return "";
  }
  std::string audio_;
};

// Imports keep their summary-failure sidecar in the state folder, beside no
// audio: their rows offer the retry, alone and in "Retry all failed", and a
// retry writes the summary into the one note the import made.
TEST_F(SummaryRetryRoadTest, FailedImportsAreRetriedFromTheirRowAndFromRetryAll) {
  const std::string first = "IMPORT_1765965700_1";
  const std::string second = "IMPORT_1765965700_2";
  const std::string firstNote = importWithFailedSummary(first);
  const std::string secondNote = importWithFailedSummary(second);
  RecordingsHistoryModel& model = loadedModel();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return row(model, first) != nullptr && row(model, second) != nullptr; }, kGuardMs));
  for (const std::string& id : {first, second}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(row(model, id)->summaryStatus(), library::HistorySummaryStatus::failed);
    const auto menu =
        klovi::app::HistoryRowMenu::make(fs_, defaults_, *row(model, id), nullptr, vault(), false,
                                         std::nullopt, std::nullopt, state());
    const auto retry = menu.item(klovi::app::HistoryRowAction::retrySummary);
    ASSERT_TRUE(retry);
    EXPECT_TRUE(retry->isEnabled);
  }

  LlmServer llm(LlmServer::Options::answering());
  useServer(llm);
  model.retry(*row(model, first), vault());
  // Both conditions are needed: the activity ends with the script, while the status changes only
  // once the rows have been read again.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return idle(model, first) &&
               row(model, first)->summaryStatus() == library::HistorySummaryStatus::ok;
      },
      kGuardMs));
  EXPECT_FALSE(model.summaryRetryFailed()[first]);
  // A retry from one row must leave the other failed import alone, which also keeps a candidate
  // for the batch below.
  EXPECT_EQ(row(model, second)->summaryStatus(), library::HistorySummaryStatus::failed);

  // The whole list is handed over, including the first import, whose summary is already ok.
  model.retryAllFailed(model.rows(), vault());
  EXPECT_TRUE(model.retryAllProgress());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return !model.retryAllProgress() && row(model, second) != nullptr &&
               row(model, second)->summaryStatus() == library::HistorySummaryStatus::ok;
      },
      kGuardMs));
  EXPECT_FALSE(model.summaryRetryFailed()[second]);

  // Still one note per import: the retries rewrote the existing notes and made no new ones.
  EXPECT_EQ(vaultNotes().size(), 2u);
  for (const std::string& note : {firstNote, secondNote}) {
    SCOPED_TRACE(note);
    const std::string text = read(note);
    EXPECT_NE(text.find("The team agreed to ship the release on Friday."), std::string::npos)
        << text;
    // The failure text has to be replaced by the summary, not left standing beside it.
    EXPECT_EQ(text.find("Summarization failed"), std::string::npos) << text;
  }
  EXPECT_FALSE(exists(statePath("import-failures/" + first + ".summary.failed")));
  EXPECT_FALSE(exists(statePath("import-failures/" + second + ".summary.failed")));
}

// Offline with no speech model, the pipeline's engine waits for hours: its
// row says what it waits for within the first attempt, and its menu stops
// the run with the recording kept.
TEST_F(SummaryRetryRoadTest, ARunWaitingForItsSpeechModelSaysWhyAndItsRowStopsIt) {
  // Without its transcript the audio must go through the speech engine, which has no model here
  // and so starts waiting.
  fs::remove(audio_ + ".transcript.json");
  LlmServer llm(LlmServer::Options::answering());
  writeSettings(llm.settings() + "KLOVI_AUDIO_DIR=" + recordings() + "\nSONDREL_MODEL=tiny\n");
  fs::create_directories(statePath("inflight"));
  // Started, not run to its end, because the child must stay alive while its status is read and
  // its row stops it.
  auto run = start({script("lib/transcribe-and-append.sh"), audio_, "", kMarker});
  // Reading earlier could catch the run before its engine has reported the wait, and the label
  // below would differ.
  bundle::testing::waitForFileHolding(statePath("inflight"), std::string(kMarker) + ".status",
                                      "model_wait=");

  // The real clock and the real process check are used because the run being read is a live child
  // process.
  const auto runs = library::PipelineInflightReader::read(
      platform::FileSystem::posix(), state(),
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(),
      library::PipelineInflightReader::processAlive);
  ASSERT_EQ(runs.size(), 1u);
  const klovi::app::HistoryEntry entry = klovi::app::HistoryInFlight::entry(runs[0]);
  ASSERT_TRUE(entry.progress);
  EXPECT_EQ(entry.progress->label(), "Waiting for the speech model\u2026");
  // The last part of the folder name follows from SONDREL_MODEL=tiny in the settings above.
  const std::string folder =
      home() + "/Documents/huggingface/models/velmarin/sondrel-coreml/openai_whisper-tiny";
  EXPECT_EQ(entry.progress->detail(),
            "The model hub can't be reached, so the speech model tiny (78 MB) can't be "
            "downloaded yet. Klovi keeps trying; putting ggml-tiny.bin in " +
                folder +
                " as ggml-model.bin ends the wait. Stop processing from this row's \u2026 menu: "
                "the recording is kept.");
  const auto menu = klovi::app::HistoryRowMenu::make(fs_, defaults_, entry, nullptr, vault(), false,
                                                     std::nullopt, std::nullopt, state());
  const auto stop = menu.item(klovi::app::HistoryRowAction::stopRun);
  ASSERT_TRUE(stop);
  EXPECT_TRUE(stop->isEnabled);
  EXPECT_EQ(stop->title, "Stop processing");

  RecordingsHistoryModel& model = loadedModel();
  ASSERT_TRUE(model.stopRun(entry));
  // 143 is 128 + 15, the usual exit status of a script ended by SIGTERM, and it agrees with the
  // reason in the run's record.
  EXPECT_EQ(run.wait(), 143);
  EXPECT_EQ(bundle::testing::member(readJson(statePath(std::string("runs/") + kMarker + ".json")),
                                    "reason"),
            "stopped by SIGTERM");
  // Stopping ends the run's in-flight status but leaves the recording, as the detail text
  // promises.
  EXPECT_TRUE(exists(audio_));
  EXPECT_FALSE(exists(statePath(std::string("inflight/") + kMarker + ".status")));
  // The run is over: nothing is signalled again.
  EXPECT_FALSE(model.stopRun(entry));
}

// The stopped run's row, with the pipeline's activity merged in: once the
// run has ended it says "Stopped", without a spinner, for the hold that a
// run which has just ended is kept listed; then it goes (a stopped run has
// no ledger line).
TEST_F(SummaryRetryRoadTest, AStoppedRunsRowSaysStoppedWhileItIsHeld) {
  fs::remove(audio_ + ".transcript.json");
  LlmServer llm(LlmServer::Options::answering());
  writeSettings(llm.settings() + "KLOVI_AUDIO_DIR=" + recordings() + "\nSONDREL_MODEL=tiny\n");
  fs::create_directories(statePath("inflight"));
  // The activity model reads this variable through its clock callback, so the test can move time
  // forward by hand. It starts from the real time because the pipeline stamps its files with the
  // system clock.
  double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  RecordingsActivityModel activity(
      state(), platform::FileSystem::posix(), random_, defaults_,
      RecordingsActivityModel::kWatermarkKey, [&now] { return now; },
      library::PipelineInflightReader::processAlive);
  activity.startObserving();
  // Built by hand so that the activity model can be passed in; through it the running pipeline
  // becomes a row here without any ledger line.
  models_.push_back(std::make_unique<RecordingsHistoryModel>(
      env(), *store_, &activity, RecordingsHistoryModel::NotesRetry{},
      RecordingsHistoryModel::Shared{sys_, refusals_, defaults_, guard_, splits_, path(""), &pool_,
                                     launchedAt_, &platform::ProcessTable::system()}));
  RecordingsHistoryModel& model = *models_.back();
  model.screenAppeared();
  // Each state gives a text, even a missing row, so the waits can poll it before the row exists
  // and a failed wait prints what was there instead.
  const auto label = [&model]() -> std::string {
    const auto found = std::find_if(model.rows().begin(), model.rows().end(),
                                    [](const auto& row) { return row.id() == kMarker; });
    if (found == model.rows().end()) return "no row";
    return found->progress ? found->progress->label() : "no progress";
  };

  auto run = start({script("lib/transcribe-and-append.sh"), audio_, "", kMarker});
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return label() == HistoryProgress::kWaitingForModelLabel; }, kGuardMs));
  ASSERT_TRUE(model.stopRun(model.rows()[0]));
  EXPECT_EQ(run.wait(), 143);
  ASSERT_TRUE(QTest::qWaitFor([&] { return label() == "Stopped"; }, kGuardMs)) << label();
  // A held row keeps its progress object after the run ends, so the spinner and the waiting detail
  // have to be switched off separately from the label.
  EXPECT_FALSE(model.rows()[0].progress->showsSpinner());
  EXPECT_EQ(model.rows()[0].progress->detail(), std::nullopt);
  // Nothing is left to stop.
  EXPECT_FALSE(model.stopRun(model.rows()[0]));

  // Moving the clock by exactly the hold and then refreshing lets the row expire without really
  // waiting for it.
  now += activity.finishingHold;
  activity.refresh(false);
  EXPECT_TRUE(QTest::qWaitFor([&] { return label() == "no row"; }, kGuardMs)) << label();
}

TEST_F(SummaryRetryRoadTest, ARetryAskedByBothScreensRunsTheScriptOnce) {
  const std::string note = deliverWithFailedSummary();
  RecordingsHistoryModel& tab = loadedModel();
  RecordingsHistoryModel& sheet = loadedModel();
  // Each model builds its rows on its own; under load the tab's may come last.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return row(tab, kMarker) != nullptr && row(sheet, kMarker) != nullptr; }, kGuardMs));
  ASSERT_EQ(row(tab, kMarker)->summaryStatus(), library::HistorySummaryStatus::failed);

  // The server keeps the summary request open, so the tab's script is certain to be still running
  // when the sheet asks.
  LlmServer llm(LlmServer::Options::holdingTheSummary());
  useServer(llm);
  tab.retry(*row(tab, kMarker), vault());
  EXPECT_EQ(tab.activities()[kMarker], klovi::app::HistoryRowActivity::retryingSummary);
  // Once the request has arrived, the script is known to be in its summary step, and only then may
  // the sheet try.
  ASSERT_TRUE(llm.awaitSummaryRequest()) << "no summary request came";

  sheet.retry(*row(sheet, kMarker), vault());
  ASSERT_TRUE(sheet.summaryRetryFailed()[kMarker]);
  // The refusal is already there when retry returns, and the sheet's row never becomes busy. Both
  // models share one guard, which is how the sheet learns of the tab's run.
  EXPECT_EQ(*sheet.summaryRetryFailed()[kMarker], klovi::app::SummaryRetryFailure::noteBusy);
  EXPECT_TRUE(idle(sheet, kMarker));

  // The release comes only after the sheet's checks; sooner, the tab could finish and the sheet's
  // retry would be accepted.
  llm.release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return idle(tab, kMarker); }, kGuardMs));
  EXPECT_FALSE(tab.summaryRetryFailed()[kMarker]);
  EXPECT_NE(read(note).find("The team agreed to ship the release on Friday."), std::string::npos)
      << read(note);
  EXPECT_FALSE(exists(audio_ + ".summary.failed"));
  // The one run the sheet was refused left its claim with the tab, which
  // gave it back: the sheet may retry again.
  EXPECT_FALSE(guard_.isRunning(kMarker));
}

TEST_F(SummaryRetryRoadTest, AModelThatStillFailsLeavesTheReasonOnTheRow) {
  deliverWithFailedSummary();
  RecordingsHistoryModel& model = loadedModel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return row(model, kMarker) != nullptr; }, kGuardMs));
  LlmServer llm(LlmServer::Options::failingWith(500));
  useServer(llm);

  model.retry(*row(model, kMarker), vault());
  ASSERT_TRUE(QTest::qWaitFor([&] { return idle(model, kMarker); }, kGuardMs));
  ASSERT_TRUE(model.summaryRetryFailed()[kMarker]);
  // `stillFailing` means that the script ran and the model failed again, unlike `unavailable`,
  // where the retry is refused because the audio is gone.
  EXPECT_EQ(model.summaryRetryFailed()[kMarker]->kind,
            klovi::app::SummaryRetryFailure::Kind::stillFailing);
  // The sidecar stays, so the recording still counts as having a failed summary.
  EXPECT_TRUE(exists(audio_ + ".summary.failed"));
}

TEST_F(SummaryRetryRoadTest, ANoteMovedInsideTheVaultIsFoundWhenOpened) {
  const std::string note = deliverWithFailedSummary();
  RecordingsHistoryModel& model = loadedModel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return row(model, kMarker) != nullptr; }, kGuardMs));
  const std::string name = fs::path(note).filename().string();
  fs::create_directories(vault() + "/Archive");
  // The note is moved after the row has loaded, so the path the row knows is out of date when it
  // is opened. The file name stays the same.
  fs::rename(note, vault() + "/Archive/" + name);

  // Two levels: the outer optional says whether the callback has run, the inner one whether a note
  // was found. A single level could not tell "not answered yet" from "nothing found".
  std::optional<std::optional<std::string>> opened;
  model.openNoteURL(*row(model, kMarker), vault(),
                    [&](std::optional<std::string> url) { opened = url; });
  EXPECT_EQ(model.activities()[kMarker], klovi::app::HistoryRowActivity::findingNote);
  // A second click while the search runs answers at once with nothing.
  std::optional<std::optional<std::string>> second;
  model.openNoteURL(*row(model, kMarker), vault(),
                    [&](std::optional<std::string> url) { second = url; });
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());

  ASSERT_TRUE(QTest::qWaitFor([&] { return opened.has_value(); }, kGuardMs));
  ASSERT_TRUE(opened->has_value());
  // The answer must be the new place in Archive, not the path recorded at delivery.
  EXPECT_NE((*opened)->find("Archive"), std::string::npos) << **opened;
  EXPECT_TRUE(idle(model, kMarker));
  EXPECT_FALSE(model.noteMissing().contains(kMarker));
}

TEST_F(SummaryRetryRoadTest, TwoMatchesOfAMovedNoteOpenNothing) {
  const std::string note = deliverWithFailedSummary();
  RecordingsHistoryModel& model = loadedModel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return row(model, kMarker) != nullptr; }, kGuardMs));
  const std::string name = fs::path(note).filename().string();
  // Two copies under the same name, with the original removed below, make the recorded path miss
  // and the search find two equal candidates.
  for (const char* folder : {"/A", "/B"}) {
    fs::create_directories(vault() + folder);
    fs::copy_file(note, vault() + folder + "/" + name);
  }
  fs::remove(note);

  std::optional<std::optional<std::string>> opened;
  model.openNoteURL(*row(model, kMarker), vault(),
                    [&](std::optional<std::string> url) { opened = url; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened.has_value(); }, kGuardMs));
  // The callback did run, but with nothing: the model does not pick one of the two, and records
  // the reason as `several`.
  EXPECT_FALSE(opened->has_value());
  EXPECT_EQ(model.noteMissing().at(kMarker), klovi::app::MovedNote::Miss::several);
}

TEST_F(SummaryRetryRoadTest, DeletingTheAudioRemovesTheFileAndItsCompanions) {
  // The failed run is what puts the .summary.failed file beside the audio; together with the
  // transcript from the set-up it gives the deletion two companions to remove.
  deliverWithFailedSummary();
  RecordingsHistoryModel& model = loadedModel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return row(model, kMarker) != nullptr; }, kGuardMs));

  model.deleteAudio(*row(model, kMarker));
  // Only the audio is waited for. The companions are checked straight afterwards, so they must be
  // gone by the time the audio is.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !exists(audio_); }, kGuardMs));
  EXPECT_FALSE(exists(audio_ + ".transcript.json"));
  EXPECT_FALSE(exists(audio_ + ".summary.failed"));
}

}  // namespace
}  // namespace klovi::app
