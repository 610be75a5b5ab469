/*
 * Checks a directory listing capped twice, by entries read and by names kept, against a real
 * temporary folder. The tests go through list(), which keeps the names ending in ".status", and
 * look at the names together with the flag that says whether the end of the folder was reached.
 */
#include "klovi/library/bounded_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::library {
namespace {

class BoundedDirectoryTest : public ::testing::Test {
 protected:
  BoundedDirectoryTest() {
    for (const char* name : {"a.status", "b.status", "c.txt", ".d.status"}) {
      klovi::testing::writeFile(dir_.path() + "/" + name, "x");
    }
  }
  BoundedDirectory::Listing list(const std::string& folder, std::size_t limit, std::size_t keep) {
    auto out = BoundedDirectory::listing(
        fs_, folder, limit, keep, [](std::string_view name) { return name.ends_with(".status"); });
    // A directory gives its entries in no fixed order, so they are sorted before being compared
    // with a fixed list.
    std::sort(out.names.begin(), out.names.end());
    return out;
  }
  klovi::testing::TempDir dir_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
};

TEST_F(BoundedDirectoryTest, CompleteOnlyWhenTheEndCameBeforeEitherCap) {
  using L = BoundedDirectory::Listing;
  const std::vector<std::string> all = {".d.status", "a.status", "b.status"};
  // Six entries with "." and "..".
  EXPECT_EQ(list(dir_.path(), 7, 7), (L{all, true}));
  // A limit of 6 covers all six entries but leaves no room to see the end, so the listing is
  // incomplete though no name is missing. Keeping 3 of 3 matching names does the same.
  EXPECT_EQ(list(dir_.path(), 6, 7), (L{all, false}));
  EXPECT_EQ(list(dir_.path(), 7, 3), (L{all, false}));
  // Which two names are kept depends on the directory's order, so only their number can be
  // checked.
  EXPECT_EQ(list(dir_.path(), 7, 2).names.size(), 2u);
  EXPECT_EQ(list(dir_.path(), 3, 7).complete, false);
  EXPECT_EQ(list(dir_.path(), 0, 7), (L{{}, false}));
}

TEST_F(BoundedDirectoryTest, MissingFolderIsCompleteAndEmptyOtherShapesAreNot) {
  using L = BoundedDirectory::Listing;
  EXPECT_EQ(list(dir_.path() + "/absent", 8, 8), (L{{}, true}));
  // The link leads to a folder that lists well by its own path, so an empty result shows that it
  // isn't followed.
  ASSERT_EQ(::symlink(dir_.path().c_str(), (dir_.path() + "/link").c_str()), 0);
  EXPECT_EQ(list(dir_.path() + "/link", 8, 8), (L{{}, false}));
  EXPECT_EQ(list(dir_.path() + "/c.txt", 8, 8), (L{{}, false}));
  // Opening a FIFO for reading can block until a writer comes; a listing that waited for one would
  // hang here.
  ASSERT_EQ(::mkfifo((dir_.path() + "/fifo").c_str(), 0600), 0);
  EXPECT_EQ(list(dir_.path() + "/fifo", 8, 8), (L{{}, false}));
}

TEST_F(BoundedDirectoryTest, NamesThatAreNotUtf8AreRepaired) {
  // The byte FF never occurs in UTF-8; it is expected to come back as U+FFFD, the bytes EF BF BD.
  klovi::testing::writeFile(dir_.path() + "/bad\xFF.status", "x");
  const auto names = list(dir_.path(), 16, 16).names;
  EXPECT_NE(std::find(names.begin(), names.end(), "bad\xEF\xBF\xBD.status"), names.end());
}

}  // namespace
}  // namespace klovi::library
