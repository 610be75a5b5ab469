/*
 * Runs FileWatch against a real temporary folder: a test opens a watch on a path, changes the disk
 * with plain file calls, then reads the events and checks which flags are set. Reading after each
 * change keeps one step's events out of the next step's check. The cases cover a file written,
 * renamed, replaced and unlinked, a folder whose entries change, and paths that open refuses.
 */
#include "klovi/platform/file_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::platform {
namespace {

using klovi::testing::writeFile;

// The kernel queues a change's events before the changing call returns, so
// a zero-timeout poll sees them.
bool readable(const FileWatch& watch) {
  pollfd fd{watch.descriptor(), POLLIN, 0};
  // A failed poll returns -1 and so counts as not readable.
  return ::poll(&fd, 1, 0) == 1;
}

// A failed read is recorded as a test failure and yields no events, so the caller can go on.
WatchEvents take(FileWatch& watch) {
  auto events = watch.readEvents();
  EXPECT_TRUE(events) << events.error().toString();
  return events ? *events : WatchEvents{};
}

class FileWatchTest : public ::testing::Test {
 protected:
  klovi::testing::TempDir dir_;
};

TEST_F(FileWatchTest, FileWritesRenamesAndRemovalsAreToldApart) {
  const std::string path = dir_ / "ledger";
  writeFile(path, "a\n");
  auto watch = FileWatch::open(path, {});
  ASSERT_TRUE(watch);
  EXPECT_FALSE(readable(**watch));
  EXPECT_FALSE(take(**watch).any());

  writeFile(path, "b\n");
  auto events = take(**watch);
  EXPECT_TRUE(events.write);
  EXPECT_FALSE(events.removed || events.renamed);

  ASSERT_EQ(::rename(path.c_str(), (dir_ / "moved").c_str()), 0);
  events = take(**watch);
  EXPECT_TRUE(events.renamed);
  EXPECT_FALSE((*watch)->stillNames(path, true));
  // The watch belongs to the file, not the path, so it matches the new name once the file has
  // moved.
  EXPECT_TRUE((*watch)->stillNames(dir_ / "moved", true));

  writeFile(path, "c\n");
  // The first watch went along with the moved file; the file now at this path needs its own.
  watch = FileWatch::open(path, {});
  ASSERT_TRUE(watch);
  writeFile(dir_ / "new", "d\n");
  // Renaming over the path takes the watched file's last name, so this is a removal, not a rename.
  ASSERT_EQ(::rename((dir_ / "new").c_str(), path.c_str()), 0);
  EXPECT_TRUE(take(**watch).removed);
}

TEST_F(FileWatchTest, UnlinkingAFileSomeoneHoldsOpenCountsAsRemoval) {
  const std::string path = dir_ / "ledger";
  writeFile(path, "a\n");
  auto watch = FileWatch::open(path, {});
  ASSERT_TRUE(watch);
  // The open descriptor keeps the file alive after unlink, so losing the name alone must count.
  const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_TRUE(take(**watch).removed);
  ::close(holder);
}

TEST_F(FileWatchTest, FolderEntriesCountButTheirContentDoesNot) {
  const std::string folder = dir_ / "runs";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  writeFile(folder + "/one", "a\n");
  auto watch = FileWatch::open(folder, {.followLinks = false, .directory = true});
  ASSERT_TRUE(watch);
  writeFile(folder + "/one", "b\n");
  EXPECT_FALSE(take(**watch).any());
  writeFile(folder + "/two", "c\n");
  EXPECT_TRUE(take(**watch).write);
  // Only the removal is checked, since deleting the entries first may set other flags too.
  ASSERT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
  EXPECT_TRUE(take(**watch).removed);
}

TEST_F(FileWatchTest, RefusesWhatItCannotWatch) {
  ASSERT_EQ(::mkdir((dir_ / "real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((dir_ / "real").c_str(), (dir_ / "link").c_str()), 0);
  writeFile(dir_ / "file", "");

  const auto missing = FileWatch::open(dir_ / "missing", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::notFound);
  const auto link = FileWatch::open(dir_ / "link", {.followLinks = false, .directory = true});
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().kind(), ErrorKind::notDirectory);
  const auto file = FileWatch::open(dir_ / "file", {.directory = true});
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind(), ErrorKind::notDirectory);
  EXPECT_TRUE(FileWatch::open(dir_ / "link", {.directory = true}));
}

}  // namespace
}  // namespace klovi::platform
