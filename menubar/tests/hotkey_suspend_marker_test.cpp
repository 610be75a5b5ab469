// The hotkey-suspension marker read by the helper and by the application's
// own reader (voice-capture) from the same real files: a table of markers
// naming a live stand-in, a process that has ended, and bad values; both
// must give the same answer, and the expected one.
#include "klovi/menubar/hotkey_suspend_marker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "klovi/platform/file_system.h"
#include "klovi/platform/process_table.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/dictation/hotkey_suspension_marker.h"
#include "support/standin.h"

namespace klovi::menubar {
namespace {

// Gives both readers the same folder, file system and instant, so a differing answer can only come
// from how each one judges the marker.
class HotkeySuspendMarkerTest : public ::testing::Test {
 protected:
  std::string marker() const { return tmp_ / "hotkeys-suspended"; }

  bool helperReads() { return HotkeySuspendMarker::isSuspended(fs_, tmp_.path(), now_, facts_); }
  bool applicationReads() {
    using Marker = voice::HotkeySuspensionMarker;
    const auto read = Marker::read(fs_, tmp_.path());
    // A marker that cannot be read gives false here before honoured is called, so unreadable and
    // refused markers look alike to the tests.
    return read &&
           read->honoured(std::chrono::floor<std::chrono::microseconds>(now_), [](pid_t pid) {
             // Looks the pid up in the real process table, the same one facts_ wraps for the
             // helper.
             return Marker::liveProcessStartedAt(platform::ProcessTable::system(), pid);
           });
  }

  klovi::testing::TempDir tmp_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  ProcessFacts facts_{platform::ProcessTable::system()};
  // Taken once per test, so the ages in the table do not grow while the cases run.
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
};

TEST_F(HotkeySuspendMarkerTest, BothReadersAgreeOnEveryMarker) {
  testing::Standin owner(tmp_ / "bin/klovi-app");
  const std::string pid = std::to_string(owner.pid());
  // The dereference needs the owner to be running still; whole seconds are the form the marker's
  // times take.
  const long long start =
      static_cast<long long>(*platform::ProcessTable::system().startedAt(owner.pid()));
  // Rounded down, so now_ lies less than a second after this value: now + 1 is still in the
  // future, and a marker begun at now - 10 is between 10 and 11 s old.
  const long long now = std::chrono::floor<std::chrono::seconds>(now_).time_since_epoch().count();
  pid_t dead = 0;
  {
    testing::Standin gone(tmp_ / "bin/gone");
    gone.process().kill(SIGKILL);
    // Reaps the child; until then it would remain in the process table as a zombie holding its
    // pid.
    gone.process().wait();
    dead = gone.pid();
  }
  const auto at = [&](long long seconds) { return std::to_string(seconds); };
  // Has no owner_started_at, so it counts as unproven. It ends in a newline, so rows can append
  // further lines to it.
  const std::string fresh = "pid=" + pid + "\nstarted_at=" + at(now - 10) + "\n";
  // An owner_started_at equal to the live process's start proves the marker and extends its life:
  // honoured at 100 s but not at 601, where an unproven one is already refused at 31. The value
  // "soon" is ignored, leaving an unproven marker 10 s old, while a start 2 s off refuses it
  // outright. The padding in the size rows has no equals sign, so only the length differs between
  // 4096 and 4097 bytes.
  const struct {
    const char* name;
    std::string text;
    // The answer expected from both readers.
    bool suspended;
  } cases[] = {
      {"unproven and 10 s old", fresh, true},
      {"unproven and 31 s old", "pid=" + pid + "\nstarted_at=" + at(now - 31) + "\n", false},
      {"proven and 100 s old",
       "pid=" + pid + "\nstarted_at=" + at(now - 100) + "\nowner_started_at=" + at(start) + "\n",
       true},
      {"proven past the 600 s ceiling",
       "pid=" + pid + "\nstarted_at=" + at(now - 601) + "\nowner_started_at=" + at(start) + "\n",
       false},
      {"a reused pid: the owner started 2 s before",
       "pid=" + pid + "\nstarted_at=" + at(now - 5) + "\nowner_started_at=" + at(start - 2) + "\n",
       false},
      {"an owner time past the clock's years", fresh + "owner_started_at=9999999999\n", false},
      {"an invalid owner time counts as none", fresh + "owner_started_at=soon\n", true},
      {"begun in the future", "pid=" + pid + "\nstarted_at=" + at(now + 1) + "\n", false},
      {"begun at 0", "pid=" + pid + "\nstarted_at=0\n", false},
      {"a signed time", "pid=" + pid + "\nstarted_at=+" + at(now - 10) + "\n", false},
      {"a time in exponent form", "pid=" + pid + "\nstarted_at=1.7e9\n", false},
      {"an eleven-digit time", "pid=" + pid + "\nstarted_at=0" + at(now - 10) + "\n", false},
      {"begun past the clock's years", "pid=" + pid + "\nstarted_at=9999999999\n", false},
      {"pid 0", "pid=0\nstarted_at=" + at(now - 10) + "\n", false},
      {"a negative pid", "pid=-" + pid + "\nstarted_at=" + at(now - 10) + "\n", false},
      {"a pid of letters", "pid=abc\nstarted_at=" + at(now - 10) + "\n", false},
      {"a pid with a plus sign", "pid=+" + pid + "\nstarted_at=" + at(now - 10) + "\n", true},
      {"a dead pid", "pid=" + std::to_string(dead) + "\nstarted_at=" + at(now - 10) + "\n", false},
      {"the first pid counts", fresh + "pid=" + std::to_string(dead) + "\n", true},
      {"the first pid counts, dead", "pid=" + std::to_string(dead) + "\n" + fresh, false},
      {"blanks around keys and values", " pid = " + pid + " \n\tstarted_at =" + at(now - 10) + "\n",
       true},
      {"CRLF lines", "pid=" + pid + "\r\nstarted_at=" + at(now - 10) + "\r\n", true},
      {"no started_at", "pid=" + pid + "\n", false},
      {"exactly 4096 bytes", fresh + std::string(4096 - fresh.size(), '#'), true},
      {"4097 bytes", fresh + std::string(4097 - fresh.size(), '#'), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    // Each case replaces the marker at the same path, so both readers must run before the next one
    // is written.
    klovi::testing::writeFile(marker(), c.text);
    EXPECT_EQ(helperReads(), c.suspended) << c.name;
    EXPECT_EQ(applicationReads(), c.suspended) << c.name << " (the application's reader)";
  }

  // This text is honoured as a regular file in the first row, so a refusal through the link is due
  // to the link itself.
  klovi::testing::writeFile(tmp_ / "kept", fresh);
  std::filesystem::remove(marker());
  std::filesystem::create_symlink(tmp_ / "kept", marker());
  EXPECT_FALSE(helperReads()) << "a link";
  EXPECT_FALSE(applicationReads()) << "a link (the application's reader)";
  // Removes the link and not its target; mkfifo fails if the path still exists.
  std::filesystem::remove(marker());
  ASSERT_EQ(::mkfifo(marker().c_str(), 0600), 0);
  // Nothing ever opens the FIFO for writing, so a reader that used a plain blocking open would
  // hang here instead of returning false.
  EXPECT_FALSE(helperReads()) << "a FIFO";
  EXPECT_FALSE(applicationReads()) << "a FIFO (the application's reader)";
  std::filesystem::remove(marker());
  EXPECT_FALSE(helperReads()) << "no marker";
}

}  // namespace
}  // namespace klovi::menubar
