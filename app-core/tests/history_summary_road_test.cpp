// The summary retry's road: a note the real pipeline delivered with a
// failed summary, retried through the bundle's real klovi-retry-summary,
// its new summary from a loopback model server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bundle_fixture.h"
#include "klovi/app/history_actions.h"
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

constexpr const char* kMarker = "TRANSCRIPT_PENDING_1765965600_4242";

// Each test first delivers a note while the model server answers with an error, which leaves a
// sidecar beside the recording. It then hands a sidecar to retrySummary, after pointing the
// settings to a new server where the retry needs one.
class HistorySummaryRoadTest : public bundle::testing::BundleTest {
 protected:
  void SetUp() override {
    BundleTest::SetUp();
    writeDestinations();
    audio_ = meeting("meeting.m4a");
    writeTranscript(audio_);
  }

  // The settings name one particular server, so this has to be called again for each new LlmServer
  // before the retry runs.
  void useServer(const LlmServer& llm) const {
    writeSettings(llm.settings() + "KLOVI_AUDIO_DIR=" + recordings() + "\n");
  }

  // The pipeline's note for the meeting, with its summary failed.
  std::string deliverWithFailedSummary() {
    // This server lives only until the function returns. A test whose retry needs a model must
    // start its own and call useServer again.
    LlmServer llm(LlmServer::Options::failingWith(500));
    useServer(llm);
    ProcessResult result = run({script("lib/transcribe-and-append.sh"), audio_, "", kMarker});
    // A failed summary doesn't fail the pipeline: it still exits with 0 and delivers the note.
    // These are EXPECT checks because the ASSERT macros can't be used in a function that returns a
    // value.
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    std::vector<std::string> notes = vaultNotes();
    EXPECT_EQ(notes.size(), 1u);
    return notes.empty() ? "" : notes[0];
  }

  HistoryActions actions() { return HistoryActions(AppEnvironment(root(), state(), home()), sys_); }
  std::string sidecar() const { return audio_ + ".summary.failed"; }

  std::string audio_;
  // These initializers run when the fixture is constructed, before SetUp, so home() and path()
  // must already work by then. The fixed set keeps the machine's own variables out, and
  // HF_ENDPOINT points model downloads to the loopback address.
  platform::FixedEnvironment environment_{{{"HOME", home()},
                                           {"PATH", "/usr/bin:/bin"},
                                           {"LANG", "C.UTF-8"},
                                           {"TMPDIR", path("")},
                                           {"HF_ENDPOINT", "http://127.0.0.1:1"}},
                                          home()};
  platform::OfflineHttpClient http_;
  platform::SeededRandom random_{7};
  // Declared after environment_, http_ and random_ because it is built from them, and members are
  // initialized in the order of their declaration.
  platform::Services sys_{platform::FileSystem::posix(), environment_, platform::Clock::real(),
                          http_, random_};
};

TEST_F(HistorySummaryRoadTest, ARetryLandsTheSummaryInTheDeliveredNote) {
  const std::string note = deliverWithFailedSummary();
  // The sidecar is the retry's input, so without it the rest of the test would prove nothing.
  ASSERT_TRUE(exists(sidecar()));

  LlmServer llm(LlmServer::Options::grounding(kOthersLine, kMeLine));
  useServer(llm);
  EXPECT_EQ(actions().retrySummary(sidecar(), std::nullopt), SummaryRetryOutcome::landed());

  const std::string text = read(note);
  EXPECT_NE(text.find("The team agreed to ship the release on Friday."), std::string::npos)
      << text;
  // A landed summary removes the sidecar, so the recording no longer counts as failed.
  EXPECT_FALSE(exists(sidecar()));
  // The script's own report went to the log.
  EXPECT_NE(read(statePath("transcribe.log")).find("the summary is in " + note),
            std::string::npos);
}

TEST_F(HistorySummaryRoadTest, AFailingModelLeavesTheRetryStillFailing) {
  deliverWithFailedSummary();
  LlmServer llm(LlmServer::Options::failingWith(500));
  useServer(llm);
  auto outcome = actions().retrySummary(sidecar(), std::nullopt);
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.failure->kind, SummaryRetryFailure::Kind::stillFailing);
  // Only the start of the reason is fixed; what follows the colon may differ with the failure.
  EXPECT_TRUE(outcome.failure->reason.starts_with("the retry didn't complete: "))
      << outcome.failure->reason;
  // The sidecar survives a failed retry, which leaves it there for another attempt.
  EXPECT_TRUE(exists(sidecar()));
}

TEST_F(HistorySummaryRoadTest, ASidecarOutsideTheRecordingsFolderIsRefused) {
  deliverWithFailedSummary();
  const std::string moved = path("elsewhere.m4a.summary.failed");
  // The copy has the same content and ending as the real sidecar, so its folder is what sets it
  // apart. No new server is started, since the refusal needs no answer from a model.
  std::filesystem::copy_file(sidecar(), moved);
  auto outcome = actions().retrySummary(moved, std::nullopt);
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.failure->kind, SummaryRetryFailure::Kind::outsideRecordingsDir);
}

}  // namespace
}  // namespace klovi::app
