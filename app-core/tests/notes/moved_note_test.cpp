// MovedNote over real folders: the one note carrying the recording's audio
// line is found; the walk's limits and skipped places end it empty-handed.
#include "klovi/app/notes/moved_note.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using Miss = MovedNote::Miss;
using Result = MovedNote::Result;

class MovedNoteTest : public ::testing::Test {
 protected:
  std::string root() const { return dir_ / "vault"; }
  void write(const std::string& relative, const std::string& text) {
    const fs::path path = fs::path(root()) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // The transcript's audio line as the pipeline writes it: the file name.
  static std::string audioLine() { return "## Transcript\n_Audio: [[meeting.m4a]]_\n"; }
  Result search(std::uint64_t maxTotalBytes = 268435456) {
    return MovedNote::search(platform::FileSystem::posix(), audio_, root(), 20000, 50000,
                             maxTotalBytes);
  }

  klovi::testing::TempDir dir_;
  std::string audio_ = dir_ / "rec/meeting.m4a";
};

TEST_F(MovedNoteTest, TheOneNoteCarryingTheAudioLineIsFoundWhereverItLies) {
  write("Plain.md", "# Plain\nmeeting.m4a is mentioned, but not as its audio line\n");
  write("Archive/2026/Standup.md", "# Standup\n" + audioLine());
  EXPECT_EQ(search(), Result::foundAt(root() + "/Archive/2026/Standup.md"));
  // The full path's line counts as well, and an upper-case extension.
  fs::remove(root() + "/Archive/2026/Standup.md");
  write("Upper.MD", "_Audio: [[" + audio_ + "]]_\n");
  EXPECT_EQ(search(), Result::foundAt(root() + "/Upper.MD"));
}

TEST_F(MovedNoteTest, TwoCarriersAreSeveralAndSkippedPlacesDoNotCount) {
  write("A.md", audioLine());
  write(".trash/Old.md", audioLine());
  write(".obsidian/x.md", audioLine());
  write(".recordings/y.md", audioLine());
  write("Other.markdown", audioLine());
  fs::create_directories(dir_ / "outside");
  std::ofstream(dir_ / "outside/Linked.md") << audioLine();
  fs::create_directory_symlink(dir_ / "outside", root() + "/linked");
  fs::create_symlink(dir_ / "outside/Linked.md", root() + "/Link.md");
  EXPECT_EQ(search(), Result::foundAt(root() + "/A.md"));
  write("B/C.md", audioLine());
  const Result several = search();
  EXPECT_EQ(several, Result::missing(Miss::several));
  EXPECT_EQ(MovedNote::message(several.miss), "More than one note matches, so nothing changed.");
  EXPECT_EQ(MovedNote::message(Miss::notFound), "Couldn't find this note.");
}

TEST_F(MovedNoteTest, TheAudioLineSplitAcrossTwoReadsIsFound) {
  // The line straddles the first 16 KiB boundary.
  const std::string line = "_Audio: [[meeting.m4a]]_";
  write("Long.md", std::string(16384 - line.size() / 2, 'x') + line + "\n");
  EXPECT_EQ(search(), Result::foundAt(root() + "/Long.md"));
}

TEST_F(MovedNoteTest, LimitsEndTheSearchWithNothingFound) {
  write("A.md", audioLine());
  // The byte budget runs out.
  EXPECT_EQ(search(8), Result::missing(Miss::notFound));
  // A folder 16 levels deep, even with the note found at a shallower level.
  std::string deep;
  for (int i = 0; i < MovedNote::kMaxDepth; ++i) deep += "d/";
  fs::create_directories(root() + "/" + deep);
  EXPECT_EQ(search(), Result::missing(Miss::notFound));
  fs::remove_all(root() + "/d");
  // A note too large to read.
  {
    std::ofstream big(root() + "/Big.md", std::ios::binary);
    big.seekp(static_cast<std::streamoff>(MovedNote::kMaxNoteBytes));
    big << audioLine();
  }
  EXPECT_EQ(search(), Result::missing(Miss::notFound));
  fs::remove(root() + "/Big.md");
  EXPECT_EQ(search(), Result::foundAt(root() + "/A.md"));
  // An audio path over the limit is not searched for.
  audio_ = "/" + std::string(MovedNote::kMaxAudioPathBytes, 'a');
  write("Long path.md", "_Audio: [[" + audio_ + "]]_\n");
  EXPECT_EQ(search(), Result::missing(Miss::notFound));
}

}  // namespace
}  // namespace klovi::app
