// Deleting a recording's audio from its history row: the checks made
// before anything is touched, the note hidden first, and the five names
// removed, over real files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "history_actions_fixture.h"
#include "klovi/library/hidden_notes.h"
#include "klovi/testing/file_contents.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using klovi::testing::readFile;
using klovi::testing::writeFile;
using library::HistorySource;

// Tests judge a deletion from outside: left() shows what remains in the rec folder under root_,
// and hiddenAnything() shows whether the hidden list was written under state().
class HistoryAudioDeletionTest : public ::testing::Test, protected testing::HistoryActionsFixture {
 protected:
  HistoryAudioDeletionTest() { fs::create_directories(recordings()); }

  std::string recordings() const { return root_.path("rec"); }
  // An audio file with every companion beside it.
  std::string recording(const std::string& name) const {
    const std::string audio = recordings() + "/" + name;
    writeFile(audio, "audio");
    // The suffix goes after the whole file name, extension included, so meeting.m4a gets
    // meeting.m4a.transcript.json. With the audio itself these four make the five names a deletion
    // removes.
    for (const char* suffix :
         {".transcript.json", ".markers.json", ".silence.json", ".summary.failed"}) {
      writeFile(audio + suffix, "{}");
    }
    return audio;
  }
  // The defaults describe a row that deletion accepts once its audio exists, so a test changes
  // just the argument it is about. The optional keeps a row without audio distinct from one with
  // an empty path.
  static HistoryEntry entry(std::optional<std::string> audio,
                            HistorySource source = HistorySource::recording,
                            std::string id = "TRANSCRIPT_PENDING_1700_7") {
    library::RecordingRow row;
    row.id = std::move(id);
    row.audio = std::move(audio);
    row.source = source;
    return HistoryEntry(std::move(row));
  }
  std::vector<std::string> left() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(recordings())) {
      names.push_back(e.path().filename().string());
    }
    // Directory iteration has no specified order, so the names are sorted before tests compare
    // them as vectors.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Looks at the path alone, so a folder of that name would count as well.
  bool hiddenAnything() const { return fs::exists(state() + "/hidden-notes.jsonl"); }
};

TEST_F(HistoryAudioDeletionTest, RemovesTheAudioAndItsCompanionsAfterHidingTheNote) {
  const std::string audio = recording("meeting.m4a");
  // This name begins with the audio's full name but has none of the four suffixes, so removal by
  // prefix would fail the test.
  writeFile(recordings() + "/meeting.m4a.notes.md", "kept: not a companion");
  writeFile(recordings() + "/other.m4a", "another recording");

  EXPECT_TRUE(actions().deleteAudio(entry(audio)));
  EXPECT_EQ(left(), (std::vector<std::string>{"meeting.m4a.notes.md", "other.m4a"}));

  // A separate HiddenNotes reads the list back from disk, which shows that the hiding was stored
  // and not just held by the deleting object.
  auto snapshot = library::HiddenNotes(platform::FileSystem::posix(), state()).load();
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->hides("TRANSCRIPT_PENDING_1700_7", std::nullopt, std::nullopt));
  // The id differs here, so the match can come from the audio path alone; the line above matches
  // by id with no path given.
  EXPECT_TRUE(snapshot->hides("another-id", std::nullopt, audio));
}

TEST_F(HistoryAudioDeletionTest, CapitalExtensionAndMissingCompanionsStillDelete) {
  const std::string audio = recordings() + "/Call.M4A";
  // Only the audio is written. The four absent companions must not turn the result into a failure,
  // and the upper-case extension must pass the m4a check.
  writeFile(audio, "audio");
  EXPECT_TRUE(actions().deleteAudio(entry(audio, HistorySource::recording, "ts-1700-1")));
  EXPECT_TRUE(left().empty());
}

TEST_F(HistoryAudioDeletionTest, RefusedRowsTouchNothing) {
  const std::string audio = recording("meeting.m4a");
  const std::string wav = recordings() + "/voice.wav";
  writeFile(wav, "audio");
  const std::string link = recordings() + "/link.m4a";
  fs::create_symlink(audio, link);
  fs::create_directories(recordings() + "/folder.m4a");
  // Identical to an acceptable row except for its progress, so progress is the one reason left to
  // refuse it.
  HistoryEntry inFlight = entry(audio);
  inFlight.progress = HistoryProgress::delivering();

  // The source cases share one real m4a with its companions, so a wrongly accepted row would show
  // up as missing files in left().
  struct Case {
    const char* name;
    HistoryEntry entry;
  } cases[] = {
      {"in flight", inFlight},
      {"an imported audio file", entry(audio, HistorySource::importAudio)},
      {"an imported transcript", entry(audio, HistorySource::importText)},
      {"a split piece", entry(audio, HistorySource::split)},
      {"no audio", entry(std::nullopt)},
      {"an empty audio path", entry("")},
      {"another extension", entry(wav)},
      {"no extension but the name", entry(recordings() + "/.m4a")},
      {"a link to an m4a file", entry(link)},
      {"a folder", entry(recordings() + "/folder.m4a")},
      {"a missing file", entry(recordings() + "/gone.m4a")},
  };
  // Taken after the link, the folder and the wav exist, so the later comparison covers them too.
  const auto before = left();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(actions().deleteAudio(c.entry));
  }
  EXPECT_EQ(left(), before);
  EXPECT_TRUE(fs::is_regular_file(audio));
  // A refusal must come before the hiding step; otherwise the row would vanish from view while its
  // audio stayed.
  EXPECT_FALSE(hiddenAnything());
}

TEST_F(HistoryAudioDeletionTest, ALinkedCompanionIsRemovedAsALinkOnly) {
  const std::string audio = recordings() + "/meeting.m4a";
  writeFile(audio, "audio");
  const std::string precious = root_.path("precious.json");
  writeFile(precious, "keep me");
  // The link's target lies outside the recordings folder, so emptying that folder and keeping the
  // target can both be checked.
  fs::create_symlink(precious, audio + ".transcript.json");

  EXPECT_TRUE(actions().deleteAudio(entry(audio)));
  EXPECT_TRUE(left().empty());
  EXPECT_EQ(readFile(precious), "keep me");
}

TEST_F(HistoryAudioDeletionTest, AnUnwritableHiddenListDeletesNothing) {
  const std::string audio = recording("meeting.m4a");
  // A folder in place of the list file makes writing it fail, even for the superuser, whom
  // permission bits would not stop. Deletion must then stop with the audio and companions in
  // place.
  fs::create_directories(state() + "/hidden-notes.jsonl");
  const auto before = left();
  EXPECT_FALSE(actions().deleteAudio(entry(audio)));
  EXPECT_EQ(left(), before);
}

TEST_F(HistoryAudioDeletionTest, AReadOnlyFolderIsRefusedBeforeTheNoteIsHidden) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  const std::string audio = recording("meeting.m4a");
  // Removing a file needs write permission on its folder, not on the file. Read and execute
  // remain, so the audio can still be found and examined, and the refusal comes from the missing
  // write permission.
  fs::permissions(recordings(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(actions().deleteAudio(entry(audio)));
  // Restored before the checks so the folder's contents can be removed again afterwards.
  // EXPECT_FALSE does not leave the test on failure, so this line is still reached.
  fs::permissions(recordings(), fs::perms::owner_all);
  EXPECT_TRUE(fs::is_regular_file(audio));
  EXPECT_FALSE(hiddenAnything());
}

}  // namespace
}  // namespace klovi::app
