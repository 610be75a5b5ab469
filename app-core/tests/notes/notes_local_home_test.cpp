// NotesLocalHome over a real home folder and settings file.
#include "klovi/app/notes/notes_local_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary home, with the settings file at a path inside it. That file
// does not exist until configure() writes it, so resolving before then exercises the case without
// settings.
class NotesLocalHomeTest : public ::testing::Test {
 protected:
  std::string home() const { return dir_.path(); }
  std::string settings() const { return dir_ / ".config/klovi/env"; }
  void configure(const std::string& line) {
    fs::create_directories(fs::path(settings()).parent_path());
    // Opening the stream truncates the file, so each call replaces the earlier setting; the
    // temporary closes at the end of the statement, before resolve() reads.
    std::ofstream(settings()) << line << "\n";
  }
  std::string resolve() {
    return NotesLocalHome::resolve(platform::FileSystem::posix(), home(), settings(), refusals_);
  }

  klovi::testing::TempDir dir_;
  library::RefusalLog refusals_ = library::RefusalLog::writingTo(stderr);
};

TEST_F(NotesLocalHomeTest, TheConfiguredFolderIsUsedAsWrittenOnlyWhileItExists) {
  EXPECT_EQ(NotesLocalHome::defaultPath(home()), home() + "/Documents/Klovi");
  EXPECT_EQ(NotesLocalHome::defaultBrowseDirectory(home()), home() + "/Documents");
  EXPECT_EQ(resolve(), home() + "/Documents/Klovi");
  configure("KLOVI_NOTES_DIR=~/Notes here");
  // The setting names a folder that does not exist yet, so the default still wins; once it is
  // made, the same setting takes effect.
  EXPECT_EQ(resolve(), home() + "/Documents/Klovi");
  fs::create_directories(home() + "/Notes here");
  // The tilde is expanded to check for the folder but stays in the returned path.
  EXPECT_EQ(resolve(), "~/Notes here");
  configure("KLOVI_NOTES_DIR=");
  EXPECT_EQ(resolve(), home() + "/Documents/Klovi");

  EXPECT_EQ(NotesLocalHome::browseSeedDirectory(std::nullopt, home()), home() + "/Documents");
  EXPECT_EQ(NotesLocalHome::browseSeedDirectory("", home()), home() + "/Documents");
  EXPECT_EQ(NotesLocalHome::browseSeedDirectory("/x", home()), "/x");
}

TEST_F(NotesLocalHomeTest, EnsureExistsMakesTheFolderAndRefusesAFileInItsPlace) {
  auto& posix = platform::FileSystem::posix();
  // Documents is not there either, so the missing parent is created too. The repeated call below
  // shows that an existing folder counts as success.
  ASSERT_TRUE(NotesLocalHome::ensureExists(posix, "~/Documents/Klovi", home()));
  EXPECT_TRUE(fs::is_directory(home() + "/Documents/Klovi"));
  EXPECT_TRUE(NotesLocalHome::ensureExists(posix, home() + "/Documents/Klovi", home()));

  std::ofstream(home() + "/taken") << "x";
  auto refused = NotesLocalHome::ensureExists(posix, "~/taken", home());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), NotesLocalHome::notAFolderCode);
  // The message names the expanded path, although the caller passed "~/taken".
  EXPECT_EQ(refused.error().message(), home() + "/taken already exists and is not a folder");
  // A file on the way is the file system's own error.
  EXPECT_FALSE(NotesLocalHome::ensureExists(posix, "~/taken/below", home()));
}

}  // namespace
}  // namespace klovi::app
