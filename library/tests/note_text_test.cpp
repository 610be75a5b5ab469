/*
 * Checks how the text of one note is put together and which summary it shows. The first test calls
 * resolve() directly with an artifact, its re-summaries and the hidden list, so the summary rules
 * are tried without a disk. The fixture tests go through load(), which gathers the same inputs
 * from a state folder and can also fail because a note is missing, hidden or unreadable.
 */
#include "klovi/library/note_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/sibling_summary_artifact.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::library {
namespace {

using delivery::NoteArtifact;

// The text fields are set to empty strings, not left out, so a test can see which of them
// resolve() turns into absent values. The error class is filled in for every status, yet only a
// failed summary may show it. Capture lies 1000 seconds before saving, which keeps the two times
// apart in the checks.
NoteArtifact meeting(const std::string& id, delivery::SummaryStatus status,
                     std::optional<std::string> summary = std::nullopt) {
  NoteArtifact artifact;
  artifact.artifactId = id;
  artifact.kind = delivery::ArtifactKind::importAudio;
  artifact.createdAt = 1'700'000'000;
  artifact.capturedAt = 1'699'999'000;
  artifact.title = "";
  artifact.content.markdown = "# Note\n";
  artifact.content.sections.summaryMarkdown = std::move(summary);
  artifact.content.sections.transcriptMarkdown = "";
  artifact.content.sections.prefixMarkdown = "";
  artifact.source.audioPath = "";
  artifact.summaryStatus = status;
  artifact.summaryErrorClass = "rate_limit";
  return artifact;
}

TEST(NoteTextResolve, SummaryRulesTable) {
  using S = delivery::SummaryStatus;
  // Both re-summaries have the same time, so only the id can decide which is newer: the one ending
  // in 2 beats the one ending in 1.
  const SiblingSummary early{"M-summary-0000000000000001", 36000, "early"};
  const SiblingSummary late{"M-summary-0000000000000002", 36000, "late"};
  struct Case {
    std::string name;
    NoteArtifact artifact;
    std::optional<double> amendedAt;
    std::vector<SiblingSummary> siblings;
    HiddenNotes::Snapshot hidden;
    // True when some re-summary could not be read. The unread one might be the newest, so the
    // summary becomes unknown even if others are readable.
    bool unread;
    NoteText::Summary summary;
    // Set only when the summary text was taken from a re-summary.
    std::optional<std::string> siblingId;
  };
  // An amendment at 36600 is 600 seconds after the re-summary of 36000, which still counts as its
  // result; at 36601 the summary is unknown. The rows for an amended note without siblings and for
  // a hidden sibling must not fall back to the note's own "## S", since that text is known to be
  // out of date. The row "newest sibling by id" lists the later one first, so the position in the
  // list cannot decide.
  const std::vector<Case> cases = {
      {"own summary",
       meeting("M", S::ok, "## S"),
       {},
       {},
       {},
       false,
       NoteText::SummaryText{"## S"},
       {}},
      {"own empty summary",
       meeting("M", S::ok, ""),
       {},
       {},
       {},
       false,
       NoteText::SummaryUnknown{},
       {}},
      {"failed",
       meeting("M", S::failed),
       {},
       {},
       {},
       false,
       NoteText::SummaryFailed{"rate_limit"},
       {}},
      {"skipped", meeting("M", S::skipped), {}, {}, {}, false, NoteText::SummarySkipped{}, {}},
      {"amended without siblings",
       meeting("M", S::ok, "## S"),
       5.0,
       {},
       {},
       false,
       NoteText::SummaryUnknown{},
       {}},
      {"siblings unread",
       meeting("M", S::ok, "## S"),
       {},
       {late},
       {},
       true,
       NoteText::SummaryUnknown{},
       {}},
      {"newest sibling by id",
       meeting("M", S::ok, "## S"),
       {},
       {late, early},
       {},
       false,
       NoteText::SummaryText{"late"},
       late.id},
      {"amended within the window",
       meeting("M", S::failed),
       36600.0,
       {early},
       {},
       false,
       NoteText::SummaryText{"early"},
       early.id},
      {"amended after the window",
       meeting("M", S::ok),
       36601.0,
       {early},
       {},
       false,
       NoteText::SummaryUnknown{},
       {}},
      {"hidden sibling",
       meeting("M", S::ok, "## S"),
       {},
       {early},
       {{early.id}, {}},
       false,
       NoteText::SummaryUnknown{},
       {}},
  };
  for (const auto& c : cases) {
    const auto note = NoteText::resolve(c.artifact, c.amendedAt, c.siblings, c.hidden, c.unread);
    EXPECT_EQ(note.summary, c.summary) << c.name;
    EXPECT_EQ(note.summarySiblingId, c.siblingId) << c.name;
  }
  // Empty preamble and audio path come back as absent, while an empty title stays an empty string.
  const auto note = NoteText::resolve(meeting("M", S::ok), {}, {}, {}, false);
  EXPECT_EQ(note.kind, NoteText::Kind::importAudio);
  EXPECT_EQ(note.capturedAt, 1'699'999'000);
  EXPECT_EQ(note.savedAt, 1'700'000'000);
  EXPECT_EQ(note.title, "");
  EXPECT_FALSE(note.preamble);
  EXPECT_FALSE(note.audioPath);
}

class NoteTextLoadTest : public ::testing::Test {
 protected:
  void save(const NoteArtifact& artifact) {
    ASSERT_TRUE(
        delivery::ArtifactStore(SavedCopies(fs_, state_.path()).store(), fs_).save(artifact));
  }
  // Writes a ledger of exactly one row and replaces the one before. Marker and audio path are
  // pasted in unescaped.
  void ledger(const std::string& marker, const std::string& audio) {
    klovi::testing::writeFile(
        state_.path() + "/usage.jsonl",
        "{\"ts\":1700000000,\"dur_sec\":60.0,\"words\":10,\"words_me\":5,\"words_others\":5,"
        "\"talk_sec_me\":1.0,\"talk_sec_others\":1.0,\"segments\":2,\"has_speakers\":true,"
        "\"status\":\"ok\",\"summary\":\"ok\",\"audio\":\"" +
            audio + "\",\"marker\":\"" + marker + "\"}\n");
  }
  // Hides by id, by audio path or by both; an absent value leaves that side out.
  void hide(std::optional<std::string> id, std::optional<std::string> audio) {
    ASSERT_TRUE(
        HiddenNotes(fs_, state_.path()).hide(id, audio, HiddenNotes::Reason::audioDeleted, 1));
  }
  // If the note loads after all, the EXPECT has already failed the test and the returned kind is
  // only a filler. So even a caller that expects notFound cannot pass by accident.
  NoteLoadError::Kind failure(std::string_view id) {
    const auto note = NoteText::load(fs_, id, state_.path());
    EXPECT_FALSE(note);
    if (note) return NoteLoadError::Kind::notFound;
    return std::get<NoteLoadError>(note.error()).kind;
  }

  klovi::testing::TempDir state_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
};

// The re-summary is dated 100 seconds after the note was saved and replaces the summary "own",
// while transcript and audio path still come from the note's copy.
TEST_F(NoteTextLoadTest, NoteWithItsNewestReSummary) {
  auto artifact = meeting("TRANSCRIPT_PENDING_1_2", delivery::SummaryStatus::ok, "own");
  artifact.source.audioPath = "/rec/a.m4a";
  artifact.content.sections.transcriptMarkdown = "Hello.";
  save(artifact);
  const auto sibling = delivery::SiblingSummaryArtifact::artifact(
      artifact, "better",
      std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'100)));
  save(sibling);
  ledger("TRANSCRIPT_PENDING_1_2", "/rec/a.m4a");

  const auto note = NoteText::load(fs_, "TRANSCRIPT_PENDING_1_2", state_.path());
  ASSERT_TRUE(note);
  EXPECT_EQ(note->summary, NoteText::Summary(NoteText::SummaryText{"better"}));
  EXPECT_EQ(note->summarySiblingId, sibling.artifactId);
  EXPECT_EQ(note->transcript, "Hello.");
  EXPECT_EQ(note->audioPath, "/rec/a.m4a");

  // Loading through an index item has to give the same note as loading by id, field for field.
  const auto index = RecordingIndex::load(fs_, state_.path());
  ASSERT_TRUE(index);
  ASSERT_EQ(index->items().size(), 1u);
  EXPECT_EQ(NoteText::load(fs_, index->items()[0], state_.path()), note);

  // A re-summary that cannot be read leaves the summary unknown.
  klovi::testing::writeFile(SavedCopies(fs_, state_.path()).store() +
                                "/TRANSCRIPT_PENDING_1_2-summary-ffffffffffffffff.json",
                            "garbage");
  // "better" is still readable, but the broken file could be a newer re-summary, so neither it nor
  // "own" may be shown.
  const auto unread = NoteText::load(fs_, "TRANSCRIPT_PENDING_1_2", state_.path());
  ASSERT_TRUE(unread);
  EXPECT_EQ(unread->summary, NoteText::Summary(NoteText::SummaryUnknown{}));
}

// The copy and the ledger row name different audio files, so there are three separate ways to hide
// this note: the path in the copy, the path in the row, and the id.
TEST_F(NoteTextLoadTest, HiddenFromEveryDirection) {
  auto artifact = meeting("M", delivery::SummaryStatus::ok, "own");
  artifact.source.audioPath = "/rec/copy.m4a";
  save(artifact);
  ledger("M", "/rec/row.m4a");
  // Makes sure the note loads while nothing is hidden; otherwise the failures below would prove
  // little.
  ASSERT_TRUE(NoteText::load(fs_, "M", state_.path()));
  EXPECT_EQ(failure("absent"), NoteLoadError::Kind::notFound);
  hide(std::nullopt, "/rec/copy.m4a");
  EXPECT_EQ(failure("M"), NoteLoadError::Kind::hidden);
  // Deleting the hidden list lifts the previous entry, so each following failure has one cause
  // only.
  ASSERT_EQ(::unlink(HiddenNotes(fs_, state_.path()).path().c_str()), 0);
  hide(std::nullopt, "/rec/row.m4a");
  EXPECT_EQ(failure("M"), NoteLoadError::Kind::hidden);
  ASSERT_EQ(::unlink(HiddenNotes(fs_, state_.path()).path().c_str()), 0);
  hide("M", std::nullopt);
  EXPECT_EQ(failure("M"), NoteLoadError::Kind::hidden);

  // A re-summary whose origin is hidden is hidden too.
  const auto sibling = delivery::SiblingSummaryArtifact::artifact(
      artifact, "s", std::chrono::system_clock::time_point(std::chrono::seconds(1)));
  // The list now holds only the id "M". The re-summary has another id, so it can be hidden only
  // through the note it was made from.
  save(sibling);
  EXPECT_EQ(failure(sibling.artifactId), NoteLoadError::Kind::hidden);
}

// No artifact is saved in this test, so the folders are made by hand, the delivery folder first.
// The file holds valid JSON that is no artifact, which must be reported as unreadable and not as
// not found.
TEST_F(NoteTextLoadTest, CopyErrorsBecomeNoteErrors) {
  ::mkdir((state_.path() + "/delivery").c_str(), 0700);
  ::mkdir(SavedCopies(fs_, state_.path()).store().c_str(), 0700);
  klovi::testing::writeFile(SavedCopies(fs_, state_.path()).store() + "/bad.json", "{}");
  const auto note = NoteText::load(fs_, "bad", state_.path());
  ASSERT_FALSE(note);
  const auto& error = std::get<NoteLoadError>(note.error());
  EXPECT_EQ(error.kind, NoteLoadError::Kind::unreadable);
  // Only the start is compared, because the reason in the brackets comes from the decoder.
  EXPECT_TRUE(error.description().starts_with("the saved copy could not be read ("));
}

}  // namespace
}  // namespace klovi::library
