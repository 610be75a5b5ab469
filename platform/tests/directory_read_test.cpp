// File::readDirectory over both FileSystem implementations: a folder read in
// batches from its open descriptor, and the refusals of what is no folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "support/fs_envs.h"

namespace klovi::platform {
namespace {

using testing::FsEnvNames;
using testing::FsEnvs;
using testing::FsTest;

// The base class depends on Env, so its members are reached through this-> here and in the tests.
template <typename Env>
class DirectoryReadTest : public FsTest<Env> {
 protected:
  // On failure this records the error and returns null instead of ending the test, so each caller
  // asserts on the result before using it.
  std::unique_ptr<File> openFolder(const std::string& relative) {
    auto folder =
        this->fs().open(this->at(relative), {.read = true, .noFollow = true, .nonBlocking = true});
    EXPECT_TRUE(folder) << folder.error().toString();
    return folder ? std::move(*folder) : nullptr;
  }
};
TYPED_TEST_SUITE(DirectoryReadTest, FsEnvs, FsEnvNames);

TYPED_TEST(DirectoryReadTest, BatchesGoOnWhereTheLastStoppedAndEndOnce) {
  ASSERT_TRUE(this->fs().createDirectory(this->at("d")));
  for (const char* name : {"a", "b", "c", ".hidden"}) this->put(std::string("d/") + name, "x");
  auto folder = this->openFolder("d");
  ASSERT_TRUE(folder);

  std::vector<std::string> seen;
  // The limit counts "." and ".." like any other entry: two of the six come now and four are left.
  auto first = folder->readDirectory(2);
  ASSERT_TRUE(first) << first.error().toString();
  EXPECT_EQ(first->names.size(), 2u);
  EXPECT_FALSE(first->atEnd);
  seen.insert(seen.end(), first->names.begin(), first->names.end());
  // Six entries in all with "." and "..": a batch of exactly the remaining
  // four is full, so it cannot know the end came.
  auto second = folder->readDirectory(4);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->names.size(), 4u);
  EXPECT_FALSE(second->atEnd);
  seen.insert(seen.end(), second->names.begin(), second->names.end());
  // Only this further call, which finds nothing, can report the end; a caller has to go by atEnd
  // and not by the size of a batch.
  auto last = folder->readDirectory(4);
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->names.empty());
  EXPECT_TRUE(last->atEnd);

  // Folders give their entries in no fixed order, so the names are compared sorted.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{".", "..", ".hidden", "a", "b", "c"}));
}

TYPED_TEST(DirectoryReadTest, FolderReadStaysWithTheOpenedFolderAfterARename) {
  ASSERT_TRUE(this->fs().createDirectory(this->at("d")));
  this->put("d/inside", "x");
  auto folder = this->openFolder("d");
  ASSERT_TRUE(folder);
  // After this the old path leads to a new folder holding "impostor", while the open handle still
  // belongs to the folder now called "moved". A read that went back to the path would list the
  // wrong one.
  ASSERT_TRUE(this->fs().rename(this->at("d"), this->at("moved")));
  ASSERT_TRUE(this->fs().createDirectory(this->at("d")));
  this->put("d/impostor", "x");

  // Room for 16 names exceeds the three entries there, so one batch both holds them all and
  // reports the end.
  auto batch = folder->readDirectory(16);
  ASSERT_TRUE(batch);
  EXPECT_TRUE(batch->atEnd);
  EXPECT_NE(std::find(batch->names.begin(), batch->names.end(), "inside"), batch->names.end());
  EXPECT_EQ(std::find(batch->names.begin(), batch->names.end(), "impostor"), batch->names.end());
}

TYPED_TEST(DirectoryReadTest, RegularFileIsNotAFolder) {
  this->put("plain", "x");
  // Opening succeeds, as nothing in the options asks for a folder; the refusal comes from the
  // read.
  auto file = this->fs().open(this->at("plain"), {.read = true});
  ASSERT_TRUE(file);
  auto batch = (*file)->readDirectory(4);
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().kind(), ErrorKind::notDirectory);
  EXPECT_EQ(batch.error().code(), ENOTDIR);
}

}  // namespace
}  // namespace klovi::platform
