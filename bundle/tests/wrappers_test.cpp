// The verb wrappers (klovi-import, klovi-import-audio, klovi-resplit,
// klovi-join) run as processes: each is its engine verb, arguments and
// answers unchanged, in the very process its caller started, so that a
// cancel's signal ends the engine's work.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bundle_fixture.h"
#include "klovi/testing/file_contents.h"
#include "lock_holder.h"

namespace klovi::bundle::testing {
namespace {

namespace fs = std::filesystem;
using klovi::testing::ChildProcess;
using klovi::testing::ProcessResult;
using klovi::testing::Stdio;

class WrapperTest : public BundleTest {};

TEST_F(WrapperTest, EachWrapperAnswersAsItsEngineVerb) {
  struct Case {
    const char* wrapper;
    std::vector<std::string> args;
    std::string verb;
  };
  const std::string missing = path("missing.json");
  const Case cases[] = {
      {"klovi-import", {"apply", missing}, "import"},
      {"klovi-import-audio", {"audio-apply", missing}, "import"},
      {"klovi-import", {"detect", missing}, "import"},
      {"klovi-resplit", {"candidates", missing}, "resplit"},
      {"klovi-join", {"apply", missing}, "join"},
      {"klovi-join", {"inspect", missing}, "join"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.wrapper) + " " + (c.args.empty() ? "" : c.args[0]));
    std::vector<std::string> wrapped = {script(std::string("bin/") + c.wrapper)};
    std::vector<std::string> direct = {script("bin/klovi-engine"), c.verb};
    wrapped.insert(wrapped.end(), c.args.begin(), c.args.end());
    direct.insert(direct.end(), c.args.begin(), c.args.end());
    ProcessResult viaWrapper = run(wrapped);
    ProcessResult viaEngine = run(direct);
    // `join inspect` reports a missing file in its line and never fails.
    EXPECT_NE(viaEngine.err + viaEngine.out, "");
    EXPECT_EQ(viaWrapper.status, viaEngine.status);
    EXPECT_EQ(viaWrapper.out, viaEngine.out);
    EXPECT_EQ(viaWrapper.err, viaEngine.err);
  }
}

TEST_F(WrapperTest, AManifestThatCouldBeReadAsAnOptionIsRefused) {
  const std::vector<std::vector<std::string>> refused = {
      {"bin/klovi-import", "apply", ""},
      {"bin/klovi-import", "apply", "--help"},
      {"bin/klovi-import-audio", "audio-apply", "-"},
      {"bin/klovi-resplit", "candidates", "-x.m4a"},
      {"bin/klovi-resplit", "apply"},
      {"bin/klovi-join", "apply", "--"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    std::vector<std::string> argv = args;
    argv[0] = script(args[0]);
    ProcessResult result = run(argv);
    EXPECT_EQ(result.status, 64);
    EXPECT_TRUE(result.err.starts_with("usage: ")) << result.err;
  }
}

TEST_F(WrapperTest, ACancelledAudioImportEndsTheEngineItself) {
  // Another engine holds the speech model's lock, so the import waits.
  const std::string lock = home() + "/Documents/huggingface/models/velmarin/.klovi-model-load.lock";
  fs::create_directories(fs::path(lock).parent_path());
  engine::testing::LockHolder holder(lock);
  ASSERT_EQ(holder.answer(), "held");
  const std::string audio = meeting("call.m4a");
  klovi::testing::writeFile(path("manifest.json"), R"({"input_path":")" + audio + R"("})");

  ChildProcess import({script("bin/klovi-import-audio"), "audio-apply", path("manifest.json")},
                      {.env = environment({"SONDREL_MODEL=tiny"}),
                       .in = Stdio::discard(),
                       .out = Stdio::discard(),
                       .err = Stdio::pipe()});
  std::string line;
  do {
    line = import.readErrLine();
  } while (!line.empty() && !line.starts_with("waiting: "));
  ASSERT_FALSE(line.empty()) << "the import never waited for the model lock";

  // The process the queue started is the engine, so its SIGTERM ends the
  // engine's work rather than leaving it to run on.
  const fs::path exe = fs::read_symlink("/proc/" + std::to_string(import.pid()) + "/exe");
  EXPECT_EQ(exe.filename(), "klovi-engine");
  import.kill(SIGTERM);
  EXPECT_EQ(import.wait(), 128 + SIGTERM);
}

}  // namespace
}  // namespace klovi::bundle::testing
