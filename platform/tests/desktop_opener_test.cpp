#include "klovi/platform/desktop_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::platform {
namespace {

class DesktopOpenerTest : public ::testing::Test {
 protected:
  // A folder of the search path holding a program `name` (mode `mode`).
  std::string folderWith(const std::string& folder, const std::string& name, mode_t mode,
                         const std::string& body = "#!/bin/sh\nexit 0\n") {
    const std::string path = dir_.path() + "/" + folder;
    std::filesystem::create_directories(path);
    klovi::testing::writeFile(path + "/" + name, body);
    ::chmod((path + "/" + name).c_str(), mode);
    return path;
  }

  klovi::testing::TempDir dir_;
  FileSystem& fs_ = FileSystem::posix();
};

TEST_F(DesktopOpenerTest, TheFirstExecutableAlongTheAbsoluteFoldersIsFound) {
  const std::string plain = folderWith("plain", "xdg-open", 0644);
  const std::string first = folderWith("first", "xdg-open", 0755);
  const std::string second = folderWith("second", "xdg-open", 0755);
  std::filesystem::create_directories(dir_.path() + "/folder/xdg-open");
  const std::string folder = dir_.path() + "/folder";

  struct Case {
    std::string searchPath;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {first + ":" + second, first + "/xdg-open"},
      {plain + ":" + folder + ":" + second, second + "/xdg-open"},
      {"::" + second, second + "/xdg-open"},
      {"relative:" + plain, std::nullopt},
      {"", std::nullopt},
      {dir_.path() + "/missing", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findProgram("xdg-open", c.searchPath, fs_), c.found) << c.searchPath;
  }
  EXPECT_EQ(findProgram("first/xdg-open", dir_.path(), fs_), std::nullopt);
  EXPECT_EQ(findProgram("", first, fs_), std::nullopt);
}

TEST_F(DesktopOpenerTest, TheOpenerGetsTheTargetAsItsOnlyArgument) {
  // The stand-in writes its arguments into a FIFO, which blocks until this
  // test reads: the read waits for the detached child, with no sleep.
  const std::string seen = dir_.path() + "/seen";
  ASSERT_EQ(::mkfifo(seen.c_str(), 0600), 0);
  const std::string bin =
      folderWith("bin", "xdg-open", 0755, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + seen + "'\n");

  EXPECT_TRUE(openWithDesktop("/home/me/Notes folder", bin, fs_, ProcessTable::system()));
  EXPECT_EQ(klovi::testing::readFile(seen), "/home/me/Notes folder|");
}

TEST_F(DesktopOpenerTest, AnOptionLikeOrEmptyTargetOrNoOpenerStartsNothing) {
  const std::string bin =
      folderWith("bin", "xdg-open", 0755, "#!/bin/sh\ntouch '" + dir_.path() + "/started'\n");
  EXPECT_FALSE(openWithDesktop("--help", bin, fs_, ProcessTable::system()));
  EXPECT_FALSE(openWithDesktop("", bin, fs_, ProcessTable::system()));
  EXPECT_FALSE(openWithDesktop("https://example.com/", dir_.path() + "/missing", fs_,
                               ProcessTable::system()));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/started"));
}

}  // namespace
}  // namespace klovi::platform
