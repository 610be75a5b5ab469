// The import job's identity and derived values, and the outcome's words.
#include "klovi/app/imports/import_job.h"

#include <gtest/gtest.h>

namespace klovi::app {
namespace {

// Each inequality below changes a single field, so a comparison that skipped the path, the kind or
// the last number would fail on its own line.
TEST(ImportJobTest, EqualityComparesAllFourFields) {
  const ImportJob job{"IMPORT_100_42000", "/a/b.vtt", ImportFileKind::transcript, 100};
  EXPECT_EQ(job, job);
  EXPECT_NE(job, (ImportJob{"IMPORT_100_42000", "/a/c.vtt", ImportFileKind::transcript, 100}));
  EXPECT_NE(job, (ImportJob{"IMPORT_100_42000", "/a/b.vtt", ImportFileKind::audio, 100}));
  EXPECT_NE(job, (ImportJob{"IMPORT_100_42000", "/a/b.vtt", ImportFileKind::transcript, 101}));
  EXPECT_EQ(job.id(), "IMPORT_100_42000");
}

// A transcript already is text, so its job starts at summarizing; audio has to be transcribed
// first. The source word is also what a failure ledger line must carry to be accepted for the job.
TEST(ImportJobTest, StageAndSourceFollowTheKind) {
  const ImportJob text{"IMPORT_1_1", "/a.vtt", ImportFileKind::transcript, 1};
  const ImportJob audio{"IMPORT_1_2", "/a.m4a", ImportFileKind::audio, 1};
  EXPECT_EQ(text.initialStage(), library::PipelineStage::summarizing);
  EXPECT_EQ(audio.initialStage(), library::PipelineStage::transcribing);
  EXPECT_EQ(text.sourceWord(), "import");
  EXPECT_EQ(audio.sourceWord(), "import-audio");
  EXPECT_EQ(ImportJob::kQueuedPhase, "queued");
}

TEST(ImportJobOutcomeTest, StatusWordsAndTargets) {
  EXPECT_EQ(ImportJobOutcome::landed().status(), "ok");
  EXPECT_EQ(ImportJobOutcome::landed().target(), std::nullopt);
  EXPECT_EQ(ImportJobOutcome::landed("/n/a.md").status(), "ok");
  EXPECT_EQ(ImportJobOutcome::landed("/n/a.md").target(), "/n/a.md");
  EXPECT_EQ(ImportJobOutcome::queued().status(), "queued");
  EXPECT_EQ(ImportJobOutcome::queued().target(), std::nullopt);
  EXPECT_EQ(ImportJobOutcome::failed().status(), "failed");
  // Both sides have the status "ok", so they can differ only through the target: equality has to
  // cover it.
  EXPECT_NE(ImportJobOutcome::landed(), ImportJobOutcome::landed("/n/a.md"));
}

}  // namespace
}  // namespace klovi::app
