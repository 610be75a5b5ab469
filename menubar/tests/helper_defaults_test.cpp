// The helper's preferences as a real file in a temporary settings folder.
#include "klovi/menubar/helper_defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::menubar {
namespace {

constexpr auto kTimer = HelperDefaults::kShowRecordingTimer;

TEST(HelperDefaultsTest, AChangeIsWrittenOwnerOnlyAndReadByTheNextRun) {
  klovi::testing::TempDir tmp;
  const std::string path = HelperDefaults::path(tmp / "home");
  EXPECT_EQ(path, tmp / "home/.config/klovi/com.brenlow.klovi.menubar.json");
  auto& fs = platform::FileSystem::posix();
  {
    // The block ends this object before the file is examined, and a second object later reads the
    // value back, so the result must have come through the file and not from memory.
    HelperDefaults defaults(fs, path);
    EXPECT_FALSE(defaults.boolValue(kTimer)) << "absent reads as false";
    defaults.setBool(kTimer, true);
    EXPECT_TRUE(defaults.boolValue(kTimer));
  }
  EXPECT_EQ(klovi::testing::readFile(path), "{\"showRecordingTimer\":true}\n");
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The mask drops the file type bits and leaves the permissions, here read and write for the
  // owner alone.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  HelperDefaults again(fs, path);
  EXPECT_TRUE(again.boolValue(kTimer));
}

TEST(HelperDefaultsTest, OtherMembersAreKeptAndADamagedDocumentIsNeverOverwritten) {
  klovi::testing::TempDir tmp;
  auto& fs = platform::FileSystem::posix();
  const std::string path = tmp / "defaults.json";
  klovi::testing::writeFile(path, "{\"other\":[1,2],\"showRecordingTimer\":\"yes\"}");
  {
    HelperDefaults defaults(fs, path);
    EXPECT_FALSE(defaults.boolValue(kTimer)) << "a string is no Boolean";
    // The value already reads as false, yet the call must still write: the stored "yes" is
    // replaced by a real false, and the other member stays [1,2].
    defaults.setBool(kTimer, false);
  }
  EXPECT_EQ(klovi::testing::readFile(path), "{\"other\":[1,2],\"showRecordingTimer\":false}\n");

  // An array at the root, a text cut short and an empty file all count as damaged. An empty file
  // is thus unlike an absent one, which the first change creates.
  for (const std::string damaged : {"[true]", "{\"showRecordingTimer\":tru", ""}) {
    klovi::testing::writeFile(path, damaged);
    HelperDefaults defaults(fs, path);
    defaults.setBool(kTimer, true);
    EXPECT_TRUE(defaults.boolValue(kTimer)) << "the change holds for this run";
    EXPECT_EQ(klovi::testing::readFile(path), damaged);
  }
}

}  // namespace
}  // namespace klovi::menubar
