// Resolving a row's note at click time over real vaults, folders and
// destinations files, the real delivery program answering `delivery open`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "history_actions_fixture.h"
#include "klovi/app/history/history_actions.h"
#include "klovi/testing/file_contents.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using klovi::testing::writeFile;
using library::DeliveryJoin;
using library::DeliveryJoinStatus;
using library::RecordingRow;
using Miss = MovedNote::Miss;

// Each test gets a vault folder, a recording with its transcript file and a destinations file with
// two profiles: "vault" is an Obsidian vault, "notes" a plain Markdown folder that is also the
// default for meetings. Note files are left to the tests.
class HistoryNoteAtClickTest : public ::testing::Test, protected testing::HistoryActionsFixture {
 protected:
  HistoryNoteAtClickTest() {
    // The marker folder is what makes a note below the vault open by an Obsidian link; the
    // moved-note test deletes it to get a file link instead.
    fs::create_directories(vault() + "/.obsidian");
    fs::create_directories(root_.path("rec"));
    writeFile(audio_, "audio");
    writeFile(audio_ + ".transcript.json", "{}");
    // The paths are pasted into the JSON text unescaped, so the temporary root must hold no quotes
    // or backslashes.
    writeFile(destinations(), R"({"v":1,"profiles":[{"profile_id":"vault","connector":"obsidian",)"
                              R"("config":{"vault_path":")" +
                                  vault() +
                                  R"("}},{"profile_id":"notes","connector":"markdown_folder",)"
                                  R"("config":{"folder_path":")" +
                                  notesDir() + R"("}}],"defaults":{"meeting":"notes"}})");
  }
  std::string vault() const { return root_.path("vault"); }
  // The place the row remembers. The constructor doesn't write this file, so a test that needs the
  // note present has to create it; otherwise the recorded place is empty.
  std::string recordedNote() const { return vault() + "/Meetings/Standup.md"; }
  HistoryEntry entry(std::optional<std::string> audio = std::nullopt,
                     library::HistorySummaryStatus summary = library::HistorySummaryStatus::ok) {
    RecordingRow row;
    row.id = "TRANSCRIPT_PENDING_1700_9";
    row.target = recordedNote();
    row.audio = audio ? *audio : audio_;
    row.summaryStatus = summary;
    row.words = 10;
    row.segments = 3;
    return HistoryEntry(std::move(row));
  }
  // A note that names the recording's audio, as the pipeline writes one:
  // the audio line with the file's name alone.
  void noteNamingTheAudio(const std::string& path, const std::string& audio) {
    fs::create_directories(fs::path(path).parent_path());
    writeFile(path, "# Standup\n\n## Transcript\n_Audio: [[" + fs::path(audio).filename().string() +
                        "]]_\n");
  }
  // The join sets no note path and no status, so a lookup through it has the profile id to go by:
  // "vault" leads to the vault folder through the destinations file, "gone" to nothing.
  static DeliveryJoin vaultJoin(std::optional<std::string> profile = "vault") {
    DeliveryJoin join;
    join.artifactId = "A1";
    join.receiptId = "R1";
    join.connector = "obsidian";
    join.profileId = std::move(profile);
    return join;
  }

  // The file link of a path whose names hold only letters, digits, "-",
  // "." and spaces.
  static std::string fileLink(std::string path) {
    // The next search starts at the replaced spot, which now holds "%20" and so no space: "a b c"
    // becomes "a%20b c", then "a%20b%20c".
    for (std::size_t at = path.find(' '); at != std::string::npos; at = path.find(' ', at)) {
      path.replace(at, 1, "%20");
    }
    return "file://" + path;
  }

  std::string audio_ = root_.path("rec/meeting.m4a");
};

TEST_F(HistoryNoteAtClickTest, AReplyNamingAnotherNoteFallsBackToTheJoinsOwnFile) {
  useRealDeliveryProgram();
  saveArtifact("A-MINE", "# Mine\n");
  saveArtifact("A-OTHER", "# Other\n");
  ASSERT_EQ(cli({"deliver", "A-MINE", "--porcelain"}).status, 0);
  ASSERT_EQ(cli({"deliver", "A-OTHER", "--porcelain"}).status, 0);
  DeliveryJoin mine = *join("A-MINE");
  const DeliveryJoin other = *join("A-OTHER");
  // With equal paths the last checks could not tell whose file was opened.
  ASSERT_NE(mine.path, other.path);

  // Its own receipt: the program's answer stands.
  auto own = actions().openNoteURL(&mine, std::nullopt, std::nullopt);
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->starts_with("file://" + notesDir() + "/")) << *own;

  // The program asked with another recording's receipt names that note:
  // refused, and the join's own file is opened.
  mine.receiptId = other.receiptId;
  auto fallback = actions().openNoteURL(&mine, std::nullopt, std::nullopt);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, fileLink(*mine.path));
  EXPECT_NE(*fallback, fileLink(*other.path));
}

TEST_F(HistoryNoteAtClickTest, AFailedJoinOpensTheTargetInObsidianWithoutTheProgram) {
  // This substitute program leaves a file behind when it runs, so the absence of that file at the
  // end proves that a failed join was resolved without it.
  root_.script("klovi", "echo ran > '" + root_.path("ran") + "'; exit 1");
  noteNamingTheAudio(recordedNote(), audio_);
  DeliveryJoin failed = vaultJoin();
  failed.status = DeliveryJoinStatus::failed;
  EXPECT_EQ(actions().openNoteURL(&failed, recordedNote(), vault()),
            "obsidian://open?path=" + vault() + "/Meetings/Standup.md");
  EXPECT_FALSE(fs::exists(root_.path("ran")));
  EXPECT_EQ(actions().openNoteURL(&failed, recordedNote(), std::nullopt), std::nullopt);
}

TEST_F(HistoryNoteAtClickTest, AMovedNoteIsFoundOnceAndOpenedByItsFolderKind) {
  // Nothing exists at the recorded place, so finding the note takes the search. The space and the
  // brackets in its name check the link encoding: they become %20, %28 and %29 in links and stay
  // as they are in plain paths.
  noteNamingTheAudio(vault() + "/Archive/Standup (moved).md", audio_);
  writeFile(vault() + "/Archive/Unrelated.md", "# Nothing here\n");
  const HistoryEntry row = entry();
  EXPECT_EQ(actions().noteToOpen(row, nullptr, vault(), recordedNote()),
            NoteAtClick<std::string>::ready("obsidian://open?path=" + vault() +
                                            "/Archive/Standup%20%28moved%29.md"));
  EXPECT_EQ(actions().fileToShare(row, nullptr, vault(), recordedNote()),
            NoteAtClick<std::string>::ready(vault() + "/Archive/Standup (moved).md"));
  EXPECT_EQ(
      actions().noteAtClick(row, nullptr, vault(), recordedNote()),
      NoteAtClick<std::optional<std::string>>::ready(vault() + "/Archive/Standup (moved).md"));
  // Without the vault's marker folder the note opens as a file.
  fs::remove_all(vault() + "/.obsidian");
  EXPECT_EQ(
      actions().noteToOpen(row, nullptr, vault(), recordedNote()),
      NoteAtClick<std::string>::ready("file://" + vault() + "/Archive/Standup%20%28moved%29.md"));
  // Nothing moved: the recorded place stands.
  EXPECT_EQ(actions().noteAtClick(row, nullptr, vault(), std::nullopt),
            NoteAtClick<std::optional<std::string>>::ready(std::nullopt));
}

// One search, three counts: two matches give several, one gives the path and none gives notFound.
// The vault folder argument is not given, so the folder comes from the join's profile.
TEST_F(HistoryNoteAtClickTest, TwoNotesNamingTheAudioAreSeveral) {
  noteNamingTheAudio(vault() + "/A.md", audio_);
  noteNamingTheAudio(vault() + "/B/C.md", audio_);
  // The skipped folders do not count.
  noteNamingTheAudio(vault() + "/.trash/Old.md", audio_);
  const DeliveryJoin join = vaultJoin();
  EXPECT_EQ(actions().fileToShare(entry(), &join, std::nullopt, recordedNote()),
            NoteAtClick<std::string>::missing(Miss::several));
  fs::remove(vault() + "/B/C.md");
  EXPECT_EQ(actions().fileToShare(entry(), &join, std::nullopt, recordedNote()),
            NoteAtClick<std::string>::ready(vault() + "/A.md"));
  fs::remove(vault() + "/A.md");
  EXPECT_EQ(actions().fileToShare(entry(), &join, std::nullopt, recordedNote()),
            NoteAtClick<std::string>::missing(Miss::notFound));
}

TEST_F(HistoryNoteAtClickTest, APathOutsideTheDestinationIsNeverSearched) {
  noteNamingTheAudio(vault() + "/A.md", audio_);
  const DeliveryJoin join = vaultJoin();
  // A matching note does exist in the vault, so a search, had one run, would have answered ready
  // instead of unavailable.
  EXPECT_EQ(actions().noteToOpen(entry(), &join, vault(), root_.path("elsewhere/Standup.md")),
            NoteAtClick<std::string>::unavailable());
  // This path begins with the vault's text and still leads out of it, so comparing prefixes
  // without resolving ".." would let it through.
  EXPECT_EQ(actions().noteToOpen(entry(), &join, vault(), vault() + "/../elsewhere/Standup.md"),
            NoteAtClick<std::string>::unavailable());
  // A profile that is gone, or of another kind, has no folder to search.
  const DeliveryJoin gone = vaultJoin("gone");
  EXPECT_EQ(actions().noteToOpen(entry(), &gone, vault(), recordedNote()),
            NoteAtClick<std::string>::unavailable());
}

TEST_F(HistoryNoteAtClickTest, AnAudioPathOverTheLimitIsNeverSearched) {
  const std::string base = root_.path("rec/");
  // The folder, the run of letters and the four characters of ".m4a" add up to 1025 here and to
  // 1024 below. The subtraction is unsigned, so the folder's own path must stay within 1020 bytes
  // or the length wraps round.
  const std::string over = base + std::string(1025 - base.size() - 4, 'a') + ".m4a";
  const std::string limit = base + std::string(1024 - base.size() - 4, 'a') + ".m4a";
  ASSERT_EQ(over.size(), 1025u);
  // Neither audio file is created; the note carries the name as text, and the search finds it by
  // that.
  noteNamingTheAudio(vault() + "/A.md", limit);
  // Unavailable rather than missing with notFound shows that the path was refused before
  // searching.
  EXPECT_EQ(actions().noteToOpen(entry(over), nullptr, vault(), recordedNote()),
            NoteAtClick<std::string>::unavailable());
  EXPECT_EQ(actions().fileToShare(entry(over), nullptr, vault(), recordedNote()),
            NoteAtClick<std::string>::unavailable());
  EXPECT_EQ(actions().noteAtClick(entry(over), nullptr, vault(), recordedNote()),
            NoteAtClick<std::optional<std::string>>::unavailable());
  EXPECT_EQ(actions().fileToShare(entry(limit), nullptr, vault(), recordedNote()),
            NoteAtClick<std::string>::ready(vault() + "/A.md"));
}

TEST_F(HistoryNoteAtClickTest, AStoppedSearchFindsNothing) {
  noteNamingTheAudio(vault() + "/A.md", audio_);
  std::stop_source stop;
  // The stop is requested before the call, so a note that would match is still not reported, and
  // the answer is notFound, not unavailable.
  stop.request_stop();
  EXPECT_EQ(actions().fileToShare(entry(), nullptr, vault(), recordedNote(), stop.get_token()),
            NoteAtClick<std::string>::missing(Miss::notFound));
}

TEST_F(HistoryNoteAtClickTest, AReSummarizeNeedsASummaryAndTheRecordingsFiles) {
  noteNamingTheAudio(recordedNote(), audio_);
  const ResummarizeTarget expected{ResummarizeTarget::File{recordedNote()},
                                   ResummarizeTarget::Recording{audio_}};
  EXPECT_EQ(actions().targetToResummarize(entry(), nullptr, vault(), std::nullopt),
            NoteAtClick<ResummarizeTarget>::ready(expected));
  EXPECT_EQ(
      actions().targetToResummarize(entry(std::nullopt, library::HistorySummaryStatus::skipped),
                                    nullptr, vault(), std::nullopt),
      NoteAtClick<ResummarizeTarget>::unavailable());
  // A failed-summary file beside the audio blocks the action even though the row says ok. It has
  // to go again before the moved case, which would otherwise be unavailable for this reason.
  writeFile(audio_ + ".summary.failed", "{}");
  EXPECT_EQ(actions().targetToResummarize(entry(), nullptr, vault(), std::nullopt),
            NoteAtClick<ResummarizeTarget>::unavailable());
  fs::remove(audio_ + ".summary.failed");

  // Moved: the found file replaces the recorded one.
  fs::rename(recordedNote(), vault() + "/Moved.md");
  EXPECT_EQ(
      actions().targetToResummarize(entry(), nullptr, vault(), recordedNote()),
      NoteAtClick<ResummarizeTarget>::ready(ResummarizeTarget{
          ResummarizeTarget::File{vault() + "/Moved.md"}, ResummarizeTarget::Recording{audio_}}));
}

TEST_F(HistoryNoteAtClickTest, ASplitFollowsItsDestination) {
  // A profile destination needs no note file.
  DeliveryJoin profile = vaultJoin("notes");
  // The join, not the vault argument, decides: the answer names a profile although the recorded
  // note was never written.
  profile.connector = "markdown_folder";
  auto toProfile = actions().targetToSplit(entry(), &profile, vault(), std::nullopt, {});
  ASSERT_EQ(toProfile.kind, NoteAtClick<SplitTarget>::Kind::ready);
  EXPECT_TRUE(
      std::holds_alternative<SplitDestination::Profile>(toProfile.value->destination.value));

  // The source note gone and no moved path given: nothing to split beside.
  EXPECT_EQ(actions().targetToSplit(entry(), nullptr, vault(), std::nullopt, {}).kind,
            NoteAtClick<SplitTarget>::Kind::unavailable);
  // Given where it was, the moved note is found and split beside.
  noteNamingTheAudio(vault() + "/Moved.md", audio_);
  // The row and the vault are those of the refused call above; what differs is the recorded path,
  // now given for the search to start from, and the note that has since appeared in the vault.
  auto moved = actions().targetToSplit(entry(), nullptr, vault(), recordedNote(), {});
  ASSERT_EQ(moved.kind, NoteAtClick<SplitTarget>::Kind::ready);
  EXPECT_EQ(moved.value->vaultNote(), vault() + "/Moved.md");
}

}  // namespace
}  // namespace klovi::app
