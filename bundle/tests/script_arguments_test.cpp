// Every bundle script answers its own command line before it touches
// anything: -h and --help print its usage (exit 0); an unknown option, a
// missing operand or an extra one is refused with the usage (exit 64). The
// scripts run as processes against a home folder laid out for real work (a
// destination, a transcript and its import manifest), and the whole
// temporary tree is compared before and after each run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bundle_fixture.h"
#include "klovi/testing/file_contents.h"
#include "tree_state.h"

namespace klovi::bundle::testing {
namespace {

using klovi::testing::ProcessResult;

const char* const kScripts[] = {
    "record-start", "record-stop",   "klovi-import",        "klovi-import-audio",
    "klovi-join",   "klovi-resplit", "klovi-retry-summary", "klovi-resummarize",
};

class ScriptArgumentsTest : public BundleTest {
 protected:
  void SetUp() override {
    BundleTest::SetUp();
    writeSettings("SUMMARIZE_ENABLED=0\n");
    writeDestinations();
    klovi::testing::writeFile(path("talk.vtt"),
                              "WEBVTT\n\n00:00:01.000 --> 00:00:04.000\n<v Ana>We will ship the "
                              "release on Friday.\n");
    klovi::testing::writeFile(path("import.json"),
                              R"({"input_path":")" + path("talk.vtt") +
                                  R"(","destination":{"type":"inbox"},"run_marker":"IMPORT_1_7"})");
  }

  // Runs the script with `args` and checks that the temporary tree (home,
  // state folder, vault, recordings, TMPDIR) is as it was.
  ProcessResult runUntouched(const std::string& name, const std::vector<std::string>& args) {
    const TreeState before = treeState(path(""));
    std::vector<std::string> argv = {script("bin/" + name)};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult result = run(argv);
    EXPECT_EQ(treeState(path("")), before) << "the run changed files on disk";
    return result;
  }
};

TEST_F(ScriptArgumentsTest, HelpPrintsTheUsageAndDoesNothingElse) {
  for (const char* name : kScripts) {
    for (const char* flag : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(name) + " " + flag);
      ProcessResult result = runUntouched(name, {flag});
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_TRUE(result.out.starts_with(std::string("usage: ") + name)) << result.out;
      EXPECT_EQ(result.err, "");
    }
  }
}

TEST_F(ScriptArgumentsTest, AnUnknownOptionIsRefusedWithTheUsage) {
  for (const char* name : kScripts) {
    SCOPED_TRACE(name);
    ProcessResult result = runUntouched(name, {"--bogus"});
    EXPECT_EQ(result.status, 64);
    EXPECT_TRUE(result.err.starts_with(std::string("usage: ") + name)) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(ScriptArgumentsTest, AWrongCommandLineIsRefusedBeforeAnythingIsTouched) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  const std::string manifest = path("import.json");
  const std::string audio = path("call.m4a");
  const Case cases[] = {
      // Extra words after a complete command line.
      {"klovi-import", {"apply", manifest, "--dry-run"}},
      {"klovi-import-audio", {"audio-apply", manifest, "--dry-run"}},
      {"klovi-join", {"apply", manifest, "--dry-run"}},
      {"klovi-resplit", {"apply", manifest, "--dry-run"}},
      {"klovi-resplit", {"candidates", audio, "--segments", "--segments"}},
      {"klovi-resplit", {"candidates", audio, "--transcript"}},
      {"klovi-join", {"files", "--note", manifest, "--force", audio, audio}},
      {"klovi-join", {"inspect", audio, "--all"}},
      {"record-start", {"now"}},
      {"record-stop", {"now"}},
      {"klovi-retry-summary", {"--run", manifest, "--dry-run"}},
      {"klovi-resummarize", {audio, "--target", manifest, "--dry-run"}},
      // Missing operands.
      {"klovi-import", {}},
      {"klovi-import", {"apply"}},
      {"klovi-import", {"audio-apply", manifest}},
      {"klovi-import-audio", {}},
      {"klovi-join", {}},
      {"klovi-join", {"inspect"}},
      {"klovi-join", {"files", "--note", manifest, audio}},
      {"klovi-join", {"files", "--note"}},
      {"klovi-resplit", {}},
      {"klovi-resplit", {"transcript"}},
      {"klovi-retry-summary", {}},
      {"klovi-resummarize", {}},
  };
  for (const Case& c : cases) {
    std::string line = c.name;
    for (const std::string& arg : c.args) line += " " + arg;
    SCOPED_TRACE(line);
    ProcessResult result = runUntouched(c.name, c.args);
    EXPECT_EQ(result.status, 64);
    EXPECT_TRUE(result.err.starts_with("usage: " + c.name)) << result.err;
  }
  EXPECT_TRUE(vaultNotes().empty());
}

}  // namespace
}  // namespace klovi::bundle::testing
