// The platform's probe program over a library it opens at first use: as
// installed, replaced by a file that is no shared library (then removed,
// so the next load finds the installed one), and replaced by a stand-in
// without the library's functions. Each case lists the lines the probe
// writes, up to its end; a line expected to end in "(" is a loader's
// reason, which the probe follows with `hint`.
//
// Threading: the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "klovi/testing/child_process.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::platform::testing {

struct LibraryProbeCase {
  const char* what;
  enum { asInstalled, emptyFile, standIn } library;
  std::vector<std::string> lines;
};

// Runs the probe `mode` once per case, with the library of file name
// `name` as the case has it, and `env` added to the child's environment.
inline void expectProbeLines(const std::string& mode, const std::string& name,
                             const std::string& hint, const std::vector<LibraryProbeCase>& cases,
                             const std::vector<std::string>& env = {}) {
  namespace fs = std::filesystem;
  for (const LibraryProbeCase& c : cases) {
    SCOPED_TRACE(c.what);
    klovi::testing::TempDir folder;
    std::vector<std::string> childEnv = env;
    std::vector<std::string> argv = {KLOVI_LIBRARY_PROBE, mode};
    if (c.library == LibraryProbeCase::emptyFile) {
      std::ofstream(folder / name).flush();
      argv.push_back(folder / name);
    } else if (c.library == LibraryProbeCase::standIn) {
      fs::copy_file(KLOVI_STAND_IN_LIBRARY, folder / name);
    }
    if (c.library != LibraryProbeCase::asInstalled) {
      childEnv.push_back("LD_LIBRARY_PATH=" + folder.path());
    }
    klovi::testing::ChildProcess child(
        argv,
        {.env = childEnv, .inherited = {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}});
    for (const std::string& expected : c.lines) {
      const std::string line = child.readLine();
      EXPECT_EQ(line.substr(0, expected.size()), expected) << line;
      if (expected.ends_with("(")) {
        EXPECT_TRUE(line.ends_with(hint)) << line;
      }
    }
    EXPECT_EQ(child.readToEnd(), "");
    EXPECT_EQ(child.wait(), 0);
  }
}

}  // namespace klovi::platform::testing
