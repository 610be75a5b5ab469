// The roads of the summary actions over the bundle's real scripts, the
// real klovi-engine and a loopback model server: a failed summary retried
// through klovi-retry-summary; a note file re-summarized by
// klovi-resummarize; an Apple Notes note re-summarized in place from the
// script's hand-back, with the engine's amendment in the usage ledger.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bundle_fixture.h"
#include "klovi/app/history/history_actions.h"
#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/notes/notes_html_renderer.h"
#include "klovi/delivery/notes/scripted_notes_automation.h"
#include "klovi/json/parser.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/platform/services.h"
#include "klovi/testing/file_contents.h"
#include "llm_server.h"

namespace klovi::app {
namespace {

using bundle::testing::LlmServer;
using klovi::testing::ProcessResult;

// One string serves as the marker handed to the scripts, the id of the saved artifact and the
// marker expected in the usage ledger, which is how the tests tie the three together.
constexpr const char* kMarker = "TRANSCRIPT_PENDING_1765965600_4242";

class HistorySummaryRoadTest : public bundle::testing::BundleTest {
 protected:
  // The base fixture goes first, and audio_ is set before writeTranscript, which takes its path.
  // Until this has run, audio_ is empty and sidecar() would name a bare suffix.
  void SetUp() override {
    BundleTest::SetUp();
    writeDestinations();
    audio_ = meeting("meeting.m4a");
    writeTranscript(audio_);
  }

  // The settings name the recordings folder as KLOVI_AUDIO_DIR, which makes a sidecar anywhere
  // else count as outside. A test calls this again with its second server so that the action meets
  // that model and not the one used for the delivery.
  void useServer(const LlmServer& llm) const {
    writeSettings(llm.settings() + "KLOVI_AUDIO_DIR=" + recordings() + "\n");
  }

  // The pipeline's note for the meeting, with its summary failed.
  std::string deliverWithFailedSummary() {
    return deliverNote(LlmServer::Options::failingWith(500));
  }
  // The server lives only as long as this call, so a test that needs a model afterwards starts its
  // own and calls useServer again. The checks are EXPECT because an ASSERT can't be used in a
  // function that returns a value.
  std::string deliverNote(LlmServer::Options options) {
    LlmServer llm(std::move(options));
    useServer(llm);
    ProcessResult result = run({script("lib/transcribe-and-append.sh"), audio_, "", kMarker});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    std::vector<std::string> notes = vaultNotes();
    EXPECT_EQ(notes.size(), 1u);
    // A failed EXPECT above doesn't stop the function, so an empty list is caught here before it
    // is indexed.
    return notes.empty() ? "" : notes[0];
  }

  // Keeps the grounding answers for the fixture's two transcript lines but replaces the summary
  // with wording that the seeded note doesn't contain, so finding it proves that a rewrite took
  // place.
  static LlmServer::Options rewriting() {
    LlmServer::Options options = LlmServer::Options::grounding(kOthersLine, kMeLine);
    options.summary = "## Summary\n\nWritten again: the release ships on Friday.";
    return options;
  }
  AppEnvironment env() const { return AppEnvironment(root(), state(), home()); }
  HistoryActions actions() { return HistoryActions(env(), sys_, refusals_); }
  // Actions whose Apple Notes updater reaches `notes`.
  HistoryActions actions(std::shared_ptr<delivery::ScriptedNotesAutomation> notes) {
    // The updater gets the fixture's variables, TMPDIR among them, so temporary files land where
    // leftoverEnvelopes() looks.
    auto updater =
        std::make_shared<AppleNotesResummarize>(env(), environment_.variables(), sys_, refusals_);
    // The permission is granted without asking the system, so the outcome depends on the target
    // and the note alone.
    updater->gate = [] { return NotesAutomationPermission::granted(); };
    // Each call hands out the same shared automation, so a change made by the updater is visible
    // to the test through notes_.
    updater->notesTransport = [notes = std::move(notes)] { return notes; };
    return HistoryActions(env(), sys_, refusals_, nullptr, updater);
  }
  // Looks in the folder that TMPDIR names, without going into subfolders. A name found here is an
  // envelope that outlived its run.
  std::vector<std::string> leftoverEnvelopes() const {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(path(""))) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("klovi-resummarize-structured.")) found.push_back(name);
    }
    return found;
  }
  // For meeting.m4a this is meeting.m4a.summary.failed. Its presence marks a summary that is still
  // owed: it must go when a retry lands and stay when the retry fails.
  std::string sidecar() const { return audio_ + ".summary.failed"; }

  std::string audio_;
  // path("") and home() may be called here because the base class is built before these members.
  // HF_ENDPOINT points at the machine itself, which keeps model downloads away from the public
  // hub.
  platform::FixedEnvironment environment_{{{"HOME", home()},
                                           {"PATH", "/usr/bin:/bin"},
                                           {"LANG", "C.UTF-8"},
                                           {"TMPDIR", path("")},
                                           {"HF_ENDPOINT", "http://127.0.0.1:1"}},
                                          home()};
  platform::OfflineHttpClient http_;
  platform::SeededRandom random_{7};
  // Members are built in the order of their declaration, so the environment, HTTP client and
  // random source used here have to stay above this one.
  platform::Services sys_{platform::FileSystem::posix(), environment_, platform::Clock::real(),
                          http_, random_};
  library::RefusalLog refusals_ = library::RefusalLog::writingTo(stderr);
};

TEST_F(HistorySummaryRoadTest, ARetryLandsTheSummaryInTheDeliveredNote) {
  const std::string note = deliverWithFailedSummary();
  ASSERT_TRUE(exists(sidecar()));

  // The failing server ended with the delivery. This one answers, and the retry finds it through
  // the rewritten settings.
  LlmServer llm(LlmServer::Options::grounding(kOthersLine, kMeLine));
  useServer(llm);
  EXPECT_EQ(actions().retrySummary(sidecar(), std::nullopt), SummaryRetryOutcome::landed());

  const std::string text = read(note);
  EXPECT_NE(text.find("The team agreed to ship the release on Friday."), std::string::npos) << text;
  EXPECT_FALSE(exists(sidecar()));
  // The script's own report went to the log.
  EXPECT_NE(read(statePath("transcribe.log")).find("the summary is in " + note), std::string::npos);
}

TEST_F(HistorySummaryRoadTest, AFailingModelLeavesTheRetryStillFailing) {
  deliverWithFailedSummary();
  LlmServer llm(LlmServer::Options::failingWith(500));
  useServer(llm);
  auto outcome = actions().retrySummary(sidecar(), std::nullopt);
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.failure->kind, SummaryRetryFailure::Kind::stillFailing);
  // Only the opening is compared, since the rest of the reason depends on how the run failed.
  EXPECT_TRUE(outcome.failure->reason.starts_with("the retry didn't complete: "))
      << outcome.failure->reason;
  EXPECT_TRUE(exists(sidecar()));
}

TEST_F(HistorySummaryRoadTest, ASidecarOutsideTheRecordingsFolderIsRefused) {
  deliverWithFailedSummary();
  const std::string moved = path("elsewhere.m4a.summary.failed");
  // The copy has the same bytes and the same kind of name as the real sidecar, which leaves its
  // location as the ground for the refusal.
  std::filesystem::copy_file(sidecar(), moved);
  auto outcome = actions().retrySummary(moved, std::nullopt);
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.failure->kind, SummaryRetryFailure::Kind::outsideRecordingsDir);
}

TEST_F(HistorySummaryRoadTest, ANoteFileIsRewrittenByTheScript) {
  const std::string note = deliverNote(LlmServer::Options::answering());
  LlmServer llm(rewriting());
  useServer(llm);
  // The target pairs the place to rewrite, here the note file, with the source to summarize again,
  // here the recording.
  const ResummarizeTarget target{ResummarizeTarget::File{note},
                                 ResummarizeTarget::Recording{audio_}};
  EXPECT_EQ(actions().resummarize(target, kMarker, "Keep it short", std::nullopt),
            HistoryActions::ResummarizeOutcome::patched);
  EXPECT_NE(read(note).find("Written again: the release ships on Friday."), std::string::npos)
      << read(note);
}

// Adds a scripted Notes holding one delivered note. The profile, account, folder, note and
// artifact ids used in SetUp and target() must agree, or the action is refused before it reaches
// the note.
class HistoryInPlaceRoadTest : public HistorySummaryRoadTest {
 protected:
  void SetUp() override {
    HistorySummaryRoadTest::SetUp();
    // Replaces the destinations of the base fixture. The profile id is the default of target(),
    // and acc1 and f1 have to match the account and folder given to the automation below.
    writeDestinations({R"({"profile_id":"notes","connector":"apple_notes",)"
                       R"("config":{"account_id":"acc1","folder_id":"f1"}})"});
    notes_ = std::make_shared<delivery::ScriptedNotesAutomation>(
        std::vector<delivery::ScriptedNotesAutomation::Step>{},
        std::vector<delivery::NotesAccountRef>{{"acc1", "Work"}},
        std::vector<delivery::NotesFolderRef>{{"f1", "Meetings", "acc1", false}});
    // The meeting as the notes drain delivered it: its artifact saved and
    // its note in Notes.
    artifact_.artifactId = kMarker;
    artifact_.createdAt = 1765965600;
    artifact_.capturedAt = 1765965600;
    artifact_.title = "Weekly sync";
    artifact_.source.audioPath = audio_;
    artifact_.content.markdown = "# Weekly sync\n";
    // This sentence must be missing from the note after a rewrite, which shows that the new
    // summary replaced the old one and wasn't added beside it.
    artifact_.content.sections.summaryMarkdown = "The old summary.";
    artifact_.content.sections.transcriptMarkdown =
        std::string("## Transcript\nOthers: ") + kOthersLine + "\nMe: " + kMeLine;
    // The artifact goes under the same state folder that env() passes to the actions, with kMarker
    // as its id, so the updater can find it by the target's marker.
    const delivery::DeliveryEnvironment paths(state());
    ASSERT_TRUE(delivery::ArtifactStore(paths.artifactsDir(), platform::FileSystem::posix())
                    .save(artifact_));
    // The body comes from the real renderer, so it has the summary block that an update in place
    // looks for.
    notes_->seed("n1", "Weekly sync", delivery::NotesHTMLRenderer::createBody(artifact_), "f1",
                 "acc1");
  }
  ResummarizeTarget target(std::string profile = "notes") const {
    return {AppleNotesResummarizeTarget{kMarker, std::move(profile), "n1"},
            ResummarizeTarget::Recording{audio_}};
  }

  std::shared_ptr<delivery::ScriptedNotesAutomation> notes_;
  delivery::NoteArtifact artifact_;
};

TEST_F(HistoryInPlaceRoadTest, TheHandedBackSummaryLandsInTheNoteAndTheLedger) {
  LlmServer llm(rewriting());
  useServer(llm);
  EXPECT_EQ(actions(notes_).resummarize(target(), kMarker, "", std::nullopt),
            HistoryActions::ResummarizeOutcome::patched);

  const std::string body = notes_->body("n1").value_or("");
  EXPECT_NE(body.find("Written again"), std::string::npos) << body;
  EXPECT_EQ(body.find("The old summary."), std::string::npos) << body;
  EXPECT_NE(body.find("Anna will write the migration guide"), std::string::npos) << body;

  // One run must leave exactly one ledger line, and the event is a retry. The structured member is
  // checked for presence, not for its content.
  const std::vector<std::string> ledger = lines("usage.jsonl");
  ASSERT_EQ(ledger.size(), 1u);
  auto line = json::parseValue(ledger[0]);
  ASSERT_TRUE(line);
  EXPECT_EQ(bundle::testing::member(*line, "event"), "retry");
  EXPECT_EQ(bundle::testing::member(*line, "marker"), kMarker);
  EXPECT_EQ(bundle::testing::member(*line, "audio"), audio_);
  EXPECT_EQ(bundle::testing::member(*line, "summary_provider"), "ollama");
  ASSERT_NE(line->objectValue()->find("structured"), line->objectValue()->end()) << ledger[0];
  EXPECT_TRUE(leftoverEnvelopes().empty());
  // The other tests of this class find their refusals and failures under this prefix, so a clean
  // landing must leave no such line.
  EXPECT_EQ(read(statePath("transcribe.log")).find("klovi-resummarize:"), std::string::npos);
}

// The profile "gone" isn't among the destinations. The zero request count shows that the model was
// never asked, and the missing ledger shows that no use was recorded.
TEST_F(HistoryInPlaceRoadTest, ARefusedPreflightRunsNothingAndSaysWhy) {
  LlmServer llm(rewriting());
  useServer(llm);
  EXPECT_EQ(actions(notes_).resummarize(target("gone"), "", "", std::nullopt),
            HistoryActions::ResummarizeOutcome::failed);
  EXPECT_EQ(llm.requestCount(), 0u);
  const std::string log = read(statePath("transcribe.log"));
  // The log takes the marker from the call's second argument, not from the target: an empty string
  // is logged as empty although the target carries kMarker.
  EXPECT_NE(log.find("] klovi-resummarize: the Apple Notes note can't be updated (the Apple "
                     "Notes destination this recording went to no longer exists); nothing was "
                     "run audio=" +
                     audio_ + " marker=\n"),
            std::string::npos)
      << log;
  EXPECT_FALSE(exists(statePath("usage.jsonl")));
}

TEST_F(HistoryInPlaceRoadTest, ANoteWhoseSummaryBlockIsGoneNeedsManualWork) {
  // The note is seeded again under the same id, so the target still resolves and the missing
  // summary block is what stops the update. The hand-written body must come through unchanged.
  notes_->remove("n1");
  notes_->seed("n1", "Weekly sync", "<div>Rewritten by hand</div>", "f1", "acc1");
  LlmServer llm(rewriting());
  useServer(llm);
  EXPECT_EQ(actions(notes_).resummarize(target(), kMarker, "", std::nullopt),
            HistoryActions::ResummarizeOutcome::needsManual);
  EXPECT_EQ(notes_->body("n1"), "<div>Rewritten by hand</div>");
  EXPECT_NE(read(statePath("transcribe.log"))
                .find("klovi-resummarize: the summary block was not found in the Apple Notes note"),
            std::string::npos)
      << read(statePath("transcribe.log"));
  EXPECT_FALSE(exists(statePath("usage.jsonl")));
}

TEST_F(HistoryInPlaceRoadTest, NotionSwitchedOffRefusesBeforeTheScript) {
  LlmServer llm(rewriting());
  useServer(llm);
  const ResummarizeTarget notion{
      NotionResummarizeTarget{kMarker, "notion", "0123abcd-0123-abcd-0123-abcd0123abcd"},
      ResummarizeTarget::ImportArtifact{"imp-1"}};
  // With no marker given, the log falls back to the import's id, so imp-1 appears twice. An empty
  // string, as in the preflight test, gets no such fallback.
  EXPECT_EQ(actions().resummarize(notion, std::nullopt, "", std::nullopt),
            HistoryActions::ResummarizeOutcome::failed);
  EXPECT_EQ(llm.requestCount(), 0u);
  EXPECT_NE(read(statePath("transcribe.log"))
                .find("the Notion page can't be updated (Notion is not available in this build); "
                      "nothing was run artifact=imp-1 marker=imp-1\n"),
            std::string::npos);
}

}  // namespace
}  // namespace klovi::app
