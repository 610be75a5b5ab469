/*
 * Checks how a program is found along a search path and how a file or link is handed to the
 * desktop's opener, with or without a check of how the opener ended. Shell scripts named xdg-open
 * stand in for the real one, each in its own folder, and the search path passed in picks the
 * script that runs. What a script received comes back through a FIFO or a file. The case of an
 * opener that keeps running uses a manual clock, moved by a second thread while the checked open
 * waits.
 */
#include "klovi/platform/desktop_opener.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::platform {
namespace {

class DesktopOpenerTest : public ::testing::Test {
 protected:
  // A folder of the search path holding a program `name` (mode `mode`).
  std::string folderWith(const std::string& folder, const std::string& name, mode_t mode,
                         const std::string& body = "#!/bin/sh\nexit 0\n") {
    // The mode is set after the file is written, so the process's umask cannot take bits from it.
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
  // A folder may carry execute bits too, so a search that looked at those alone would take this
  // one for the program.
  std::filesystem::create_directories(dir_.path() + "/folder/xdg-open");
  const std::string folder = dir_.path() + "/folder";

  struct Case {
    std::string searchPath;
    std::optional<std::string> found;
  };
  // In the second case the file in plain has no execute bit and the entry in folder is a
  // directory, so the search goes on to second. Empty entries, as in "::", and relative ones are
  // passed over rather than read as the current folder.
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
  // A name with a slash is refused even though first/xdg-open exists below that folder and can be
  // run.
  EXPECT_EQ(findProgram("first/xdg-open", dir_.path(), fs_), std::nullopt);
  EXPECT_EQ(findProgram("", first, fs_), std::nullopt);
}

TEST_F(DesktopOpenerTest, TheOpenerGetsTheTargetAsItsOnlyArgument) {
  // The stand-in writes its arguments into a FIFO, which blocks until this
  // test reads: the read waits for the detached child, with no sleep.
  const std::string seen = dir_.path() + "/seen";
  ASSERT_EQ(::mkfifo(seen.c_str(), 0600), 0);
  // The script puts a bar after each argument, so a target split at its space would read
  // "/home/me/Notes|folder|".
  const std::string bin =
      folderWith("bin", "xdg-open", 0755, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + seen + "'\n");

  EXPECT_TRUE(openWithDesktop("/home/me/Notes folder", bin, fs_, ProcessTable::system()));
  EXPECT_EQ(klovi::testing::readFile(seen), "/home/me/Notes folder|");
}

TEST_F(DesktopOpenerTest, AnOptionLikeOrEmptyTargetOrNoOpenerStartsNothing) {
  const std::string bin =
      folderWith("bin", "xdg-open", 0755, "#!/bin/sh\ntouch '" + dir_.path() + "/started'\n");
  // An opener would read a target that begins with a dash as an option, so it is refused although
  // an opener is there.
  EXPECT_FALSE(openWithDesktop("--help", bin, fs_, ProcessTable::system()));
  EXPECT_FALSE(openWithDesktop("", bin, fs_, ProcessTable::system()));
  EXPECT_FALSE(openWithDesktop("https://example.com/", dir_.path() + "/missing", fs_,
                               ProcessTable::system()));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/started"));
}

// xdg-open ends at once with status 3 or 4 when nothing on this computer
// opens a link: the checked open reports it, with the status, so a window
// can say so instead of showing nothing.
TEST_F(DesktopOpenerTest, ACheckedOpenReportsAnOpenerThatEndsWithoutOpening) {
  using Kind = DesktopOpenFailure::Kind;
  // Exit status 4 must come back as the number 4 with the signal mark unset.
  const std::string failing = folderWith("failing", "xdg-open", 0755, "#!/bin/sh\nexit 4\n");
  EXPECT_EQ(openWithDesktopChecked("obsidian://open?path=%2Fv%2FNote.md", failing, fs_),
            std::unexpected(DesktopOpenFailure{Kind::openerFailed, 4, false}));
  // The shell sends the signal to itself, so it ends without an exit status; the error keeps the
  // same kind and is told apart by its signal mark.
  const std::string killed = folderWith("killed", "xdg-open", 0755, "#!/bin/sh\nkill -TERM $$\n");
  const auto signaled = openWithDesktopChecked("obsidian://x", killed, fs_);
  ASSERT_FALSE(signaled);
  EXPECT_EQ(signaled.error().kind, Kind::openerFailed);
  EXPECT_TRUE(signaled.error().signaled);

  const std::string seen = dir_.path() + "/seen";
  const std::string opening =
      folderWith("opening", "xdg-open", 0755, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + seen + "'\n");
  // Here seen is a plain file, not a FIFO: the checked open waits for a short-lived opener, so the
  // arguments are written by the time it returns.
  EXPECT_TRUE(openWithDesktopChecked("obsidian://open?path=%2Fv%2FNote.md", opening, fs_));
  EXPECT_EQ(klovi::testing::readFile(seen), "obsidian://open?path=%2Fv%2FNote.md|");

  // A refused target and a missing opener have kinds of their own, apart from an opener that ran
  // and failed.
  EXPECT_EQ(openWithDesktopChecked("--help", opening, fs_),
            std::unexpected(DesktopOpenFailure{Kind::refused}));
  EXPECT_EQ(openWithDesktopChecked("obsidian://x", dir_.path() + "/missing", fs_),
            std::unexpected(DesktopOpenFailure{Kind::noOpener}));
}

TEST_F(DesktopOpenerTest, ACheckedOpenerThatStaysWithItsApplicationCountsAsOpened) {
  // The stand-in tells its pid through a FIFO, which blocks it until this
  // test reads, then stays as xdg-open does with some applications.
  const std::string gate = dir_.path() + "/gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // exec keeps the shell's process id, so the id written to the FIFO is also that of the sleep.
  const std::string bin =
      folderWith("bin", "xdg-open", 0755, "#!/bin/sh\necho $$ > '" + gate + "'; exec sleep 600\n");
  ManualClock clock;
  // The checked open blocks this thread on the clock, so another one must move it, and only once
  // the wait has begun; moved earlier, the 2 s would not count towards its deadline.
  std::thread settle([&] {
    clock.awaitWaiters(1);
    clock.advance(std::chrono::seconds(2));
  });
  EXPECT_TRUE(openWithDesktopChecked("/home/me/Notes/Note.md", bin, fs_, clock));
  settle.join();
  // Reading opens the other end of the FIFO and lets the script go on to its sleep; stoi stops at
  // the newline after the number.
  const pid_t pid = std::stoi(klovi::testing::readFile(gate));
  // The opener is left running when it counts as opened, so the test has to end it, or it would
  // sleep for 600 s.
  EXPECT_EQ(::kill(pid, SIGKILL), 0);
}

}  // namespace
}  // namespace klovi::platform
