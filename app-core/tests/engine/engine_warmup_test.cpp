// Model warm-up: the real klovi-engine preparing a generated speech model,
// its progress lines read as updates; the scripted engine for unreadable
// lines, failures, floods and cancellation.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "engine_fixture.h"
#include "klovi/app/engine/engine_client.h"
#include "klovi/app/engine/progress_update.h"
#include "klovi/testing/file_contents.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using Kind = EngineProtocolError::Kind;

// Leaves the other fields at their defaults, so comparing whole updates also proves that `decode`
// set nothing beyond what the line held.
ProgressUpdate stage(std::string name) {
  ProgressUpdate u;
  u.stage = std::move(name);
  return u;
}

TEST(ProgressUpdateTest, ReadsEventLines) {
  ProgressUpdate download = stage("download");
  download.model = "whisper";
  download.pct = 40;
  // The unknown key `x` is passed over, so an engine that sends extra fields can still be read.
  EXPECT_EQ(ProgressUpdate::decode(R"({"model":"whisper","pct":40,"stage":"download","x":[1]})"),
            download);
  ProgressUpdate timings = stage("timings");
  timings.prewarmMs = 1;
  timings.decoderMs = 3;
  // A null number reads like an absent one: `encoder_ms` is in the line, yet the expected update
  // never sets it.
  EXPECT_EQ(ProgressUpdate::decode(
                R"({"decoder_ms":3,"encoder_ms":null,"prewarm_ms":1,"stage":"timings"})"),
            timings);
  ProgressUpdate error = stage("error");
  error.errorClass = "disk";
  error.displayMessage = "Disk full";
  error.retryable = false;
  EXPECT_EQ(
      ProgressUpdate::decode(
          R"({"display_message":"Disk full","error_class":"disk","retryable":false,"stage":"error"})"),
      error);
  // Stage names aren't checked against a list. A new one comes through as it is and doesn't count
  // as unreadable.
  EXPECT_EQ(ProgressUpdate::decode(R"({"stage":"something new"})"), stage("something new"));
}

TEST(ProgressUpdateTest, LinesOfTheWrongShapeAreUnreadable) {
  // Valid JSON isn't enough. The line must be an object with a string `stage`, and a known field
  // of the wrong type spoils it all: `"5"` and 1.5 are both refused as `pct`.
  for (std::string line :
       {"", "not json", "[]", R"({"pct":3})", R"({"stage":3})", R"({"pct":"5","stage":"download"})",
        R"({"pct":1.5,"stage":"download"})", R"({"retryable":"yes","stage":"error"})",
        R"({"model":7,"stage":"download"})"}) {
    EXPECT_EQ(ProgressUpdate::decode(line), std::nullopt) << line;
  }
}

class EngineWarmupTest : public testing::EngineFixture {
 protected:
  // Makes a client for the scripted engine. The tests call `script` before they run the warm-up,
  // since the script decides what that engine prints and how it exits.
  EngineClient fake() { return EngineClient(KLOVI_FAKE_ENGINE, seams()); }
  // Runs the warm-up, collecting its updates.
  [[nodiscard]] std::expected<void, EngineCallError> warmup(EngineClient& client,
                                                            std::stop_token stop = {}) {
    // Only the stage names are kept, and they are appended: a second warm-up in the same test adds
    // to the list of the first.
    return client.runWarmup(
        {}, [this](const ProgressUpdate& u) { events_.push_back(u.stage); }, stop);
  }
  std::vector<std::string> events_;
};

TEST_F(EngineWarmupTest, TheRealEngineReportsProgressAndEndsReady) {
  installModel();
  // The default summary model's GGUF build, complete on disk.
  const std::string commit = "0123456789abcdef0123456789abcdef01234567";
  // Follows the layout of the Hugging Face cache: `refs/main` names a commit, and the folder of
  // that name under `snapshots` holds the model's files. The commit must be the same in both
  // places for the weights to be found.
  const fs::path repo =
      dir_ / ".cache/huggingface/hub/models--bartowski--Llama-3.2-3B-Instruct-GGUF";
  fs::create_directories(repo / "snapshots" / commit);
  fs::create_directories(repo / "refs");
  klovi::testing::writeFile((repo / "refs/main").string(), commit + "\n");
  const fs::path weights = repo / "snapshots" / commit / "Llama-3.2-3B-Instruct-Q4_K_M.gguf";
  klovi::testing::writeFile(weights.string(), "GGUF");
  // Stretches the four-byte file to 1.9 GB in length without writing that much data; where the
  // file system supports sparse files it takes up almost no disk space.
  fs::resize_file(weights, 1'900'000'000);

  EngineClient client(KLOVI_ENGINE_BINARY, seams());
  auto result = warmup(client);
  ASSERT_TRUE(result) << (client.diagnosticStderr() ? *client.diagnosticStderr() : "");
  // Has to stop the test here, because `front` and `back` on an empty vector are undefined.
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.front(), "download");
  EXPECT_EQ(events_.back(), "ready");
  EXPECT_EQ(client.undecodableLines(), 0);
  EXPECT_TRUE(client.diagnosticStderr());
}

TEST_F(EngineWarmupTest, EventsArriveInOrderAndUnreadableLinesAreCounted) {
  // Mixes readable and unreadable lines. The unknown key `later` does no harm, and the `ready`
  // line, written with a carriage return at its end, must still arrive as `ready`.
  script(
      "out:{\"model\":\"m\",\"pct\":5,\"stage\":\"download\",\"later\":true}\n"
      "out:not json\nout:{\"pct\":\"5\",\"stage\":\"download\"}\nout:{\"elapsed_s\":1}\n"
      "out:{\"elapsed_s\":1,\"stage\":\"working\"}\nout:{\"phase\":\"compiling\",\"stage\":"
      "\"phase\"}\n"
      "out:{\"encoder_ms\":4,\"stage\":\"timings\"}\noutraw:{\"stage\":\"ready\"}\r\n\nexit:0");
  EngineClient client = fake();
  EXPECT_TRUE(warmup(client));
  EXPECT_EQ(events_,
            (std::vector<std::string>{"download", "working", "phase", "timings", "ready"}));
  // The three are `not json`, the `pct` given as a string, and the `elapsed_s` line without a
  // stage. None of them ends the warm-up or reaches the callback.
  EXPECT_EQ(client.undecodableLines(), 3);
}

TEST_F(EngineWarmupTest, TheExitStatusDecidesTheOutcome) {
  struct Case {
    std::string script;
    EngineProtocolError expected;
  };
  ProgressUpdate disk = stage("error");
  disk.errorClass = "disk";
  disk.displayMessage = "Disk full";
  disk.retryable = false;
  ProgressUpdate unknown = stage("error");
  unknown.errorClass = "unknown";
  // Made up by the client, not sent by the engine: exit status 9 came without an error event, so
  // the number goes into the text and the failure counts as retryable.
  unknown.displayMessage = "Engine exited with status 9 without a structured error event.";
  unknown.retryable = true;
  const std::string diskLine =
      R"(out:{"display_message":"Disk full","error_class":"disk","retryable":false,"stage":"error"})";
  // On a nonzero exit the reported error wins, even when a `ready` follows it. On exit 0 the
  // warm-up still fails unless `ready` stands: with no event at all, or with an error after
  // `ready`, the result is `noTerminalEvent` and the disk error isn't passed on.
  const std::vector<Case> cases = {
      {diskLine + "\nexit:2", {Kind::engineError, disk}},
      {diskLine + "\nout:{\"stage\":\"ready\"}\nexit:1", {Kind::engineError, disk}},
      {"out:{\"stage\":\"download\",\"pct\":1}\nexit:9", {Kind::engineError, unknown}},
      {"exit:0", {Kind::noTerminalEvent, std::nullopt}},
      {"out:{\"stage\":\"ready\"}\n" + diskLine + "\nexit:0",
       {Kind::noTerminalEvent, std::nullopt}},
  };
  for (const Case& c : cases) {
    script(c.script);
    EngineClient client = fake();
    auto result = warmup(client);
    ASSERT_FALSE(result) << c.script;
    EXPECT_EQ(result.error(), EngineCallError::protocol(c.expected)) << c.script;
  }
}

TEST_F(EngineWarmupTest, KeepsTheHeadOfAFloodOfStandardError) {
  script("flood:1000000\nout:{\"stage\":\"ready\"}\nexit:0");
  EngineClient client = fake();
  EXPECT_TRUE(warmup(client));
  ASSERT_TRUE(client.diagnosticStderr());
  // Only the first 64 KiB are kept, but `ready` comes after the flood and still arrives, so the
  // rest has to be read and dropped. Otherwise a full pipe would block the engine.
  EXPECT_EQ(client.diagnosticStderr()->size(), 65536u);
  EXPECT_EQ(client.diagnosticStderr()->substr(0, 8191), std::string(8191, 'x'));
  EXPECT_GT(client.undecodableLines(), 100);
}

TEST_F(EngineWarmupTest, AGrandchildHoldingTheOutputDoesNotHoldTheWarmUp) {
  const std::string pidFile = path("grandchild.pid");
  system_.set("FAKE_ENGINE_GRANDCHILD_PID", pidFile);
  // The grandchild outlives the engine and keeps its output open, so a client that waited for end
  // of file after the exit would hang here.
  script("out:{\"stage\":\"ready\"}\ngrandchild\nexit:0");
  EngineClient client = fake();
  EXPECT_TRUE(warmup(client));
  pid_t grandchild = 0;
  std::ifstream(pidFile) >> grandchild;
  // Also guards the kill below: the number stays 0 if the file can't be read, and `kill` with 0
  // would signal the test's own process group.
  ASSERT_GT(grandchild, 0);
  ::kill(grandchild, SIGKILL);
}

TEST_F(EngineWarmupTest, CancellationTerminatesThenKillsTheEngine) {
  std::stop_source before;
  before.request_stop();
  EngineClient missing("/nonexistent/engine", seams());
  // The program doesn't exist, yet the answer is `cancelled`: a stop requested beforehand is
  // noticed before any attempt to start the engine. The same client without the stop reports
  // `spawnFailed`.
  EXPECT_EQ(warmup(missing, before.get_token()).error(), EngineCallError::cancelled());
  EXPECT_FALSE(missing.diagnosticStderr());
  EXPECT_EQ(warmup(missing).error().kind, EngineCallError::Kind::spawnFailed);

  const std::string started = path("started");
  // Ignoring the terminate signal forces the client to go on to the kill. The marker file is
  // written after the download line, so the stop can't come before the engine is running.
  script("ignoreterm\nout:{\"model\":\"m\",\"pct\":1,\"stage\":\"download\"}\nmark:" + started +
         "\nsleep");
  std::stop_source stop;
  // Declared after `started` and `stop`, which it uses by reference, so it is joined before they
  // are destroyed.
  std::jthread canceller([&] {
    while (!fs::exists(started)) std::this_thread::yield();
    stop.request_stop();
  });
  EngineClient client = fake();
  EXPECT_EQ(warmup(client, stop.get_token()).error(), EngineCallError::cancelled());
  // Also shows that the two runs of the missing engine above added no events.
  EXPECT_EQ(events_, std::vector<std::string>{"download"});
}

}  // namespace
}  // namespace klovi::app
