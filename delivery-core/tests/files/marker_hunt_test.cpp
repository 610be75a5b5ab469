/*
 * Runs huntMarker on real folders: each test fills a scratch vault, hunts through the POSIX file
 * system and compares the whole result, which is one resolved path, an ambiguous pair or not
 * found. Most tests go through hunt(), whose default id matches the marker text they write.
 */
#include "files/marker_hunt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/scratch_folder.h"

namespace klovi::delivery {
namespace {

using testing::ScratchFolder;

class MarkerHuntTest : public ::testing::Test {
 protected:
  MarkerHuntResult hunt(std::string_view id = "rec-1") {
    return huntMarker(platform::FileSystem::posix(), id, vault_.path());
  }

  ScratchFolder vault_;
  ScratchFolder outside_;
};

TEST_F(MarkerHuntTest, ResolvesTheOneNoteOutsideExcludedFolders) {
  vault_.write("notes/x.md", "before\n<!-- rec-1 -->\nafter");
  vault_.write(".obsidian/y.md", "<!-- rec-1 -->");
  vault_.write("deep/.trash/z.md", "<!-- rec-1 -->");
  vault_.write(".recordings/w.md", "<!-- rec-1 -->");
  vault_.write(".hidden/not-excluded.md", "nothing here");
  EXPECT_EQ(hunt(), MarkerHuntResult::resolved(vault_ / "notes/x.md"));
}

TEST_F(MarkerHuntTest, TwoNotesAreAmbiguous) {
  vault_.write("a.md", "<!-- rec-1 -->");
  vault_.write("b/c.md", "x <!-- rec-1 --> y");
  vault_.write("d.md", "<!-- rec-1 -->");
  // The walk goes in name order and stops at the second match.
  EXPECT_EQ(hunt(), MarkerHuntResult::ambiguous(vault_ / "a.md", vault_ / "b/c.md"));
}

TEST_F(MarkerHuntTest, OnlyExactMarkersInRegularMarkdownFilesCount) {
  vault_.write("x.txt", "<!-- rec-1 -->");
  vault_.write("y.MD", "<!-- rec-1 -->");
  // None of the three equals "<!-- rec-1 -->": the first lacks the inner spaces, the second has a
  // 0 after the id, and the third has two spaces before it.
  vault_.write("z.md", "<!--rec-1--> <!-- rec-10 --> <!--  rec-1 -->");
  EXPECT_EQ(hunt(), MarkerHuntResult::notFound());
}

TEST_F(MarkerHuntTest, SymbolicLinksAreNeverFollowed) {
  outside_.write("target.md", "<!-- rec-1 -->");
  outside_.write("dir/inner.md", "<!-- rec-1 -->");
  ASSERT_EQ(symlink((outside_ / "target.md").c_str(), (vault_ / "link.md").c_str()), 0);
  ASSERT_EQ(symlink((outside_ / "dir").c_str(), (vault_ / "linked-dir").c_str()), 0);
  // This link leads back to the vault itself, so a walk that followed it would enter the same tree
  // again.
  ASSERT_EQ(symlink(vault_.path().c_str(), (vault_ / "loop").c_str()), 0);
  EXPECT_EQ(hunt(), MarkerHuntResult::notFound());
}

TEST_F(MarkerHuntTest, FifoNamedLikeANoteIsSkippedWithoutBlocking) {
  // Opening a FIFO for reading normally waits for a writer, and none comes here.
  ASSERT_EQ(mkfifo((vault_ / "pipe.md").c_str(), 0600), 0);
  vault_.write("real.md", "<!-- rec-1 -->");
  EXPECT_EQ(hunt(), MarkerHuntResult::resolved(vault_ / "real.md"));
}

TEST_F(MarkerHuntTest, MarkerAcrossReadChunksIsFound) {
  // Larger than one read chunk, with the marker straddling the 1 MiB border.
  std::string big(1 << 20, 'x');
  // The 14-byte marker is split 5 and 9: its first five bytes end the first 1,048,576, the rest
  // follow.
  big.replace(big.size() - 5, 5, "<!-- ");
  big += "rec-1 -->";
  vault_.write("big.md", big);
  EXPECT_EQ(hunt(), MarkerHuntResult::resolved(vault_ / "big.md"));
}

TEST_F(MarkerHuntTest, MissingVaultIsNotFound) {
  EXPECT_EQ(huntMarker(platform::FileSystem::posix(), "rec-1", vault_ / "missing"),
            MarkerHuntResult::notFound());
}

}  // namespace
}  // namespace klovi::delivery
