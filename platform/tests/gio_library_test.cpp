// GIO is loaded by the first keyring store opened: a child of the platform
// alone that finds no GIO, or something else in its place, still starts,
// and the store's opening names the library.
#include "gio_library.h"

#include <gtest/gtest.h>

#include <string>

#include "klovi/testing/temp_dir.h"
#include "support/library_probe_cases.h"

namespace klovi::platform {
namespace {

using testing::LibraryProbeCase;

TEST(GioLibrary, AMissingOrBrokenGioFailsEachOpeningNamingTheLibraryAndIsTriedAgain) {
  const std::string name = gio::kLibraryName;
  ASSERT_EQ(name, "libgio-2.0.so.0");
  const std::string unreachable = "error the session bus cannot be reached\n";
  // A bus that is not there: the store gets as far as GIO takes it.
  klovi::testing::TempDir busFolder;
  testing::expectProbeLines(
      "keyring", name, "); is GLib's GIO installed?\n",
      {
          {"as installed", LibraryProbeCase::asInstalled, {unreachable}},
          {"a library that is no shared library, then removed",
           LibraryProbeCase::emptyFile,
           {"error the D-Bus library " + name + " could not be loaded (", unreachable}},
          {"a library without GIO's functions",
           LibraryProbeCase::standIn,
           {"error the D-Bus library " + name +
            " lacks the function g_dbus_connection_call_sync\n"}},
      },
      {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + busFolder / "no-bus"});
}

}  // namespace
}  // namespace klovi::platform
