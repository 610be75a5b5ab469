/*
 * Exercises the edits made to a user's Markdown note on real files in a temporary directory:
 * putting a body at a marker, and placing a summary above the transcript of a given recording or
 * saved import. The fixture supplies the note, the artifact store and an environment pointing at
 * that store, so an artifact must be saved before its id is used. Results come in three levels: an
 * error when the note cannot be read, a normal answer saying nothing could be patched, and a
 * completed edit. Where an edit is refused, the tests compare the note's bytes with what was there
 * before.
 */
#include "klovi/engine/note_patch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::engine {
namespace {

using klovi::testing::readFile;
using klovi::testing::TempDir;
using klovi::testing::writeFile;

// The audio line is what ties a note to a recording, so tests choose between a match and a
// mismatch by the path they pass.
const std::string kTranscript =
    "## \xF0\x9F\x8E\x99\xEF\xB8\x8F Transcript\n_Audio: [[/rec/2024/a.m4a]]_\n\n"
    "**me** _[00:00]_\nhello there\n\n";

// GoogleTest builds a new fixture for every test, so notes and artifacts never carry over from one
// to the next.
class NotePatchTest : public ::testing::Test {
 protected:
  // The file name is fixed, so a second call within one test overwrites the first note.
  std::string note(std::string_view text) {
    writeFile(dir_ / "note.md", text);
    return dir_ / "note.md";
  }
  // Saves an artifact the way the delivery library stores it.
  void saveArtifact(const std::string& id, delivery::ArtifactKind kind, std::string transcript) {
    delivery::NoteArtifact a;
    a.artifactId = id;
    a.kind = kind;
    a.createdAt = 1700000000;
    a.title = "t";
    // This copy must come before the move on the next line, which leaves the parameter without a
    // dependable value.
    a.content.markdown = transcript;
    a.content.sections.transcriptMarkdown = std::move(transcript);
    // The path has to agree with env(): the store lies under the directory that KLOVI_STATE_DIR
    // names, and lookups by id depend on that.
    delivery::ArtifactStore store(dir_ / "state/delivery/artifacts", fs_);
    auto saved = store.save(a);
    // A failure here returns from this helper only; the calling test runs on.
    ASSERT_TRUE(saved) << delivery::describe(saved.error());
  }
  std::map<std::string, std::string> env() { return {{"KLOVI_STATE_DIR", dir_ / "state"}}; }

  platform::FileSystem& fs_ = platform::FileSystem::posix();
  // With no variables and a home that does not exist, the settings of the machine running the
  // tests play no part.
  platform::FixedEnvironment system_{{}, "/nonexistent-home"};
  TempDir dir_;
};

TEST_F(NotePatchTest, ReplacesOnlyTheFirstMarker) {
  // The caller passes the bare name m1, and the whole HTML comment around it is replaced. The body
  // goes in inline, without added line breaks.
  std::string path = note("a <!-- m1 --> b\n<!-- m1 -->\n");
  auto outcome = insertAtMarker(fs_, path, "m1", "BODY");
  ASSERT_TRUE(outcome) << outcome.error().description();
  EXPECT_EQ(*outcome, NoteInsertOutcome::replaced);
  EXPECT_EQ(readFile(path), "a BODY b\n<!-- m1 -->\n");
}

TEST_F(NotePatchTest, AppendsWhenTheMarkerIsGoneAndKeepsTheMode) {
  std::string path = note("user text");
  // The mode differs from the usual 0644 of a new file, so a rewrite that forgot to carry it over
  // would show.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  auto outcome = insertAtMarker(fs_, path, "m1", "BODY");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, NoteInsertOutcome::appended);
  // Appending sets the body off with a blank line and ends the file with a newline, although the
  // original had none.
  EXPECT_EQ(readFile(path), "user text\n\nBODY\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(NotePatchTest, EditsTheNoteBehindASymbolicLink) {
  std::string real = note("<!-- m1 -->\n");
  std::string link = dir_ / "link.md";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  auto outcome = insertAtMarker(fs_, link, "m1", "BODY");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(readFile(real), "BODY\n");
  struct stat st {};
  // lstat looks at the link itself. stat would follow it and miss a save that had replaced the
  // link with a regular file.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(NotePatchTest, RefusesNotesItCannotReadAndLeavesThemAlone) {
  // A lone E9 byte is not valid UTF-8. The marker is present, so the encoding is the only reason
  // left to refuse.
  std::string latin1 = note("caf\xE9 <!-- m1 -->");
  auto outcome = insertAtMarker(fs_, latin1, "m1", "BODY");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, TextVerbError::Kind::kRead);
  EXPECT_EQ(readFile(latin1), "caf\xE9 <!-- m1 -->");

  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // careless read would hang the test.
  ASSERT_EQ(mkfifo((dir_ / "fifo.md").c_str(), 0600), 0);
  for (const std::string& path : {dir_ / "missing.md", dir_ / "fifo.md", dir_.path()}) {
    auto result = patchSummary(fs_, path, "/rec/a.m4a", "## Summary\n\nx");
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().kind, TextVerbError::Kind::kRead) << path;
  }
}

TEST_F(NotePatchTest, PatchesTheSummaryAboveATranscriptNamedByItsFileName) {
  std::string transcript = kTranscript;
  // 15 is the length of the path being replaced, which leaves [[a.m4a]] in the audio line.
  transcript.replace(transcript.find("/rec/2024/a.m4a"), 15, "a.m4a");
  std::string path = note("# Meeting\n\nmy own words\n\n" + transcript);
  auto outcome = patchSummary(fs_, path, "/rec/2024/a.m4a", "## Summary\n\nWe agreed.");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, NotePatchOutcome::patched);
  std::string patched = readFile(path);
  // Presence is checked before order because find returns npos, the largest value, for a missing
  // text, and the last comparison would then still hold.
  EXPECT_NE(patched.find("my own words"), std::string::npos);
  EXPECT_NE(patched.find("We agreed."), std::string::npos);
  EXPECT_NE(patched.find("hello there"), std::string::npos);
  EXPECT_LT(patched.find("We agreed."), patched.find("hello there"));
}

TEST_F(NotePatchTest, NeedsManualLeavesTheNoteUntouched) {
  std::string original = "# Meeting\n\n" + kTranscript;
  std::string path = note(original);
  auto outcome = patchSummary(fs_, path, "/rec/other.m4a", "## Summary\n\nx");
  // A recording the note does not name is an answer, not an error, so the result is still a
  // success.
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, NotePatchOutcome::needsManual);
  EXPECT_EQ(readFile(path), original);
}

TEST_F(NotePatchTest, ArtifactFormChecksTheArtifactBeforeTheNote) {
  // The three artifacts each fail at a different point: the wrong kind, no source line, and only
  // blank space below the source line.
  saveArtifact("meet-1", delivery::ArtifactKind::meeting, kTranscript);
  saveArtifact("imp-nosource", delivery::ArtifactKind::importText, "just text\n");
  saveArtifact("imp-empty", delivery::ArtifactKind::importAudio, "_Source: call.vtt_\n\n  \n");
  struct Case {
    const char* id;
    std::string message;
  };
  const Case cases[] = {
      {"meet-1", "artifact meet-1 is not an import (it is a meeting)"},
      {"imp-nosource", "artifact imp-nosource is not an import (its transcript names no source)"},
      {"imp-empty", "artifact imp-empty has no transcript under its source line"},
  };
  // The note does not exist: a missing result must not even read it.
  for (const auto& c : cases) {
    auto result = patchImportSummary(fs_, dir_ / "absent.md", c.id, "x", env(), system_);
    ASSERT_TRUE(result) << c.id << ": " << result.error().description();
    EXPECT_EQ(std::get<ImportNotePatchMissing>(*result).message, c.message);
  }
  // Only the start of the message is compared, since a further detail follows the bracket.
  auto none = patchImportSummary(fs_, dir_ / "absent.md", "nope", "x", env(), system_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(
      std::get<ImportNotePatchMissing>(*none).message.starts_with("no saved artifact nope ("));
  // An id containing a slash gets the same answer as an unknown one.
  auto badId = patchImportSummary(fs_, dir_ / "absent.md", "a/b", "x", env(), system_);
  ASSERT_TRUE(badId);
  EXPECT_TRUE(
      std::get<ImportNotePatchMissing>(*badId).message.starts_with("no saved artifact a/b ("));
}

TEST_F(NotePatchTest, ArtifactFormPatchesAnImportedNote) {
  std::string transcript =
      "## \xF0\x9F\x8E\x99\xEF\xB8\x8F Transcript\n_Source: call.vtt_\n\nFirst line here.\nMore.\n";
  saveArtifact("imp-1", delivery::ArtifactKind::importText, transcript);
  // The note repeats the artifact's transcript word for word, and the call below passes only the
  // id, with no recording path.
  std::string path = note("# Call\n\n" + transcript);
  auto result = patchImportSummary(fs_, path, "imp-1", "## Summary\n\nDone.", env(), system_);
  ASSERT_TRUE(result) << result.error().description();
  EXPECT_EQ(std::get<NotePatchOutcome>(*result), NotePatchOutcome::patched);
  std::string patched = readFile(path);
  EXPECT_LT(patched.find("Done."), patched.find("First line here."));
}

}  // namespace
}  // namespace klovi::engine
