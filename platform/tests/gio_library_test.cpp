// GIO is loaded by the first keyring store opened: a child of the platform
// alone that finds no GIO, or something else in its place, still starts,
// and the store's opening names the library.
#include "gio_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "klovi/testing/child_process.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::platform {
namespace {

namespace fs = std::filesystem;

TEST(GioLibrary, AMissingOrBrokenGioFailsEachOpeningNamingTheLibraryAndIsTriedAgain) {
  const std::string name = gio::kLibraryName;
  ASSERT_EQ(name, "libgio-2.0.so.0");
  const std::string unreachable = "error the session bus cannot be reached\n";
  struct Case {
    const char* what;
    enum { asInstalled, emptyFile, standIn } library;
    std::vector<std::string> lines;  // each line the child writes, up to its end
  };
  const std::vector<Case> cases = {
      {"as installed", Case::asInstalled, {unreachable}},
      {"a library that is no shared library, then removed",
       Case::emptyFile,
       {"error the D-Bus library " + name + " could not be loaded (", unreachable}},
      {"a library without GIO's functions",
       Case::standIn,
       {"error the D-Bus library " + name + " lacks the function g_dbus_connection_call_sync\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    klovi::testing::TempDir folder;
    // A bus that is not there: the store gets as far as GIO takes it.
    std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder / "no-bus"};
    std::vector<std::string> argv = {KLOVI_LIBRARY_PROBE, "keyring"};
    if (c.library == Case::emptyFile) {
      std::ofstream(folder / name).flush();
      argv.push_back(folder / name);
    } else if (c.library == Case::standIn) {
      fs::copy_file(KLOVI_STAND_IN_LIBRARY, folder / name);
    }
    if (c.library != Case::asInstalled) env.push_back("LD_LIBRARY_PATH=" + folder.path());
    klovi::testing::ChildProcess child(
        argv, {.env = env, .inherited = {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}});
    for (const std::string& expected : c.lines) {
      const std::string line = child.readLine();
      EXPECT_EQ(line.substr(0, expected.size()), expected) << line;
      if (expected.ends_with("(")) {
        EXPECT_TRUE(line.ends_with("); is GLib's GIO installed?\n")) << line;
      }
    }
    EXPECT_EQ(child.readToEnd(), "");
    EXPECT_EQ(child.wait(), 0);
  }
}

}  // namespace
}  // namespace klovi::platform
