// XTEST's and XFIXES' libraries are loaded by the first key events and
// pasteboard opened: a child of the platform alone that finds no library,
// or something else in its place, still starts; the facility that needs it
// is unavailable, and the child says once which library failed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "klovi/testing/child_process.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/testing/xvfb_server.h"

// Last: Xlib's macros (None, Bool, Status), which the tables' header
// brings, would clash with GoogleTest's names.
// clang-format off
#include "x11/x_extension_libraries.h"
// clang-format on

namespace klovi::platform::x11 {
namespace {

namespace fs = std::filesystem;

TEST(XExtensionLibraries, AMissingOrBrokenLibraryLeavesItsFacilityUnavailableNamingIt) {
  if (!klovi::testing::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
  klovi::testing::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.started());
  const std::string xtest = kXTestLibraryName;
  const std::string xfixes = kXFixesLibraryName;
  ASSERT_EQ(xtest, "libXtst.so.6");
  ASSERT_EQ(xfixes, "libXfixes.so.3");
  const std::vector<std::string> bothOpen = {"key events open\n", "pasteboard open\n"};

  struct Case {
    const char* what;
    std::string library;  // the one put in the child's way; empty: none
    enum { standIn, emptyFile } form;
    std::vector<std::string> lines;  // each line the child writes, up to its end
    std::string error;               // the start of its whole standard error
  };
  const std::vector<Case> cases = {
      {"as installed", "", Case::standIn, bothOpen, ""},
      {"a library without XTEST's functions",
       xtest,
       Case::standIn,
       {"key events unavailable\n", "pasteboard open\n"},
       "klovi: the X library " + xtest + " lacks the function XTestFakeKeyEvent\n"},
      {"a library without XFIXES' functions",
       xfixes,
       Case::standIn,
       {"key events open\n", "pasteboard unavailable\n"},
       "klovi: the X library " + xfixes + " lacks the function XFixesQueryExtension\n"},
      {"an XTEST library that is no shared library, then removed",
       xtest,
       Case::emptyFile,
       {"key events unavailable\n", "pasteboard open\n", bothOpen[0], bothOpen[1]},
       "klovi: the X library " + xtest + " could not be loaded ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    klovi::testing::TempDir folder;
    std::vector<std::string> env;
    std::vector<std::string> argv = {KLOVI_LIBRARY_PROBE, "x", xvfb.display()};
    if (!c.library.empty()) {
      if (c.form == Case::emptyFile) {
        std::ofstream(folder / c.library).flush();
        argv.push_back(folder / c.library);
      } else {
        fs::copy_file(KLOVI_STAND_IN_LIBRARY, folder / c.library);
      }
      env.push_back("LD_LIBRARY_PATH=" + folder.path());
    }
    klovi::testing::ChildProcess child(
        argv, {.env = env,
               .inherited = {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"},
               .err = klovi::testing::Stdio::pipe()});
    for (const std::string& expected : c.lines) EXPECT_EQ(child.readLine(), expected);
    EXPECT_EQ(child.readToEnd(), "");
    const std::string error = child.readErrToEnd();
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
    if (c.form == Case::emptyFile) {
      // Said once, though the library failed once more before it was removed.
      EXPECT_TRUE(error.ends_with("); is it installed?\n")) << error;
      EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
    } else if (c.error.empty()) {
      EXPECT_EQ(error, "");
    }
    EXPECT_EQ(child.wait(), 0);
  }
}

}  // namespace
}  // namespace klovi::platform::x11
