// The engine client's one-line verbs and the download sweep: the real
// klovi-engine against loopback servers on the main roads, the scripted
// engine for hangs, floods, a grandchild holding the pipes and cancellation.
#include "klovi/app/engine/engine_client.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "engine_fixture.h"
#include "klovi/testing/loopback_server.h"

namespace klovi::app {
namespace {

using klovi::testing::LoopbackServer;
using E = ProviderCheckError;

class EngineClientTest : public testing::EngineFixture {
 protected:
  // Tests use the real binary where the provider exchange itself matters, and the scripted one
  // where output, exit status or timing must be controlled exactly.
  EngineClient real() { return EngineClient(KLOVI_ENGINE_BINARY, seams()); }
  EngineClient fake() { return EngineClient(KLOVI_FAKE_ENGINE, seams()); }
  // Waits (by polling the file system, not the clock) for a mark file.
  static void awaitFile(const std::string& path) {
    while (!std::filesystem::exists(path)) std::this_thread::yield();
  }
};

TEST_F(EngineClientTest, CheckProviderTakesAnUnsavedKeyToTheServerThroughTheEngine) {
  LoopbackServer azure;
  azure.server().Post(
      "/openai/deployments/notes/chat/completions",
      LoopbackServer::reply(401, R"({"error":{"code":"401"}})", "application/json"));
  azure.start();
  // The edited settings, never saved: only the engine's environment has them.
  EngineEnv edited = {{"AZURE_OPENAI_ENDPOINT", azure.url("")},
                      {"AZURE_OPENAI_API_KEY", "unsaved-key"},
                      {"AZURE_OPENAI_DEPLOYMENT", "notes"}};

  // The result has two layers: the outer one says whether the engine call itself worked, the inner
  // one what the provider answered. A rejected key is therefore a present result whose ok is
  // false.
  auto result = real().checkProvider("azure", edited, {});
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->ok);
  EXPECT_EQ(result->errorClass, E::auth);
  // At least one request is required rather than exactly one, and the ASSERT keeps front() off an
  // empty list.
  ASSERT_GE(azure.requestCount(), 1u);
  EXPECT_EQ(azure.requests().front().header("api-key"), "unsaved-key");
}

TEST_F(EngineClientTest, ListModelsReadsTheServersModelsThroughTheEngine) {
  LoopbackServer ollama;
  ollama.server().Get("/api/tags", LoopbackServer::reply(
                                       200, R"({"models":[{"name":"qwen3:8b"},{"name":"m:1"}]})"));
  ollama.start();

  auto result = real().listModels("ollama", {{"OLLAMA_ENDPOINT", ollama.url("")}}, {});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->ok);
  // The size is asserted first because the two index accesses below need both entries. Their order
  // is the server's order.
  ASSERT_EQ(result->models.size(), 2u);
  EXPECT_EQ(result->models[0].id, "qwen3:8b");
  EXPECT_EQ(result->models[1].id, "m:1");
}

TEST_F(EngineClientTest, TheAnswerIsTheFirstNonEmptyLineWhateverTheStatus) {
  // The empty line and the one holding just a carriage return are skipped, so the third line is
  // the answer. The later ok:true line and exit status 7 change nothing.
  script(
      "out:\nout:\r\nout:{\"ok\":false,\"error_class\":\"model\",\"message\":\"m\"}\n"
      "out:{\"ok\":true}\nexit:7");
  auto result = fake().checkProvider("openai", {}, {});
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (ProviderCheckResult{false, E::model, "m"}));

  // An engine that prints nothing and exits with 0 still gives a present result, with the failure
  // inside it, and not a call error.
  script("exit:0");
  auto silent = fake().listModels("openai", {}, {});
  ASSERT_TRUE(silent);
  EXPECT_EQ(*silent, ProviderModelsResult::failure(
                         E::other, "Unparseable model list: empty output from engine"));
}

TEST_F(EngineClientTest, EnvEntriesReplaceTheApplicationsOnesAndTheRestStay) {
  // ANSWER is set only in the application's environment. If the overlay replaced that environment
  // instead of being merged into it, the engine would find no ANSWER to print.
  system_.set("ANSWER", R"({"ok":false,"error_class":"network","message":"kept"})");
  // This script would answer ok:true, so the failure record expected below appears only when the
  // overlay's entry wins.
  script("out:{\"ok\":true}");
  // The overlay replaces the application's script; ANSWER comes from the
  // application's environment.
  auto result = fake().checkProvider("openai", {{"FAKE_ENGINE_SCRIPT", "env:ANSWER"}}, {});
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (ProviderCheckResult{false, E::network, "kept"}));
}

TEST_F(EngineClientTest, AHangingEngineIsKilledAtTheWatchdogWithTheTimeOutRecord) {
  script("ignoreterm\nsleep");
  // A limit of 0 is neither refused nor read as no limit: the caller gets an ordinary result that
  // words the time-out.
  auto check = fake().checkProvider("openai", {}, 0, {});
  ASSERT_TRUE(check);
  EXPECT_EQ(*check,
            (ProviderCheckResult{false, E::other, "Provider check timed out after 0 seconds"}));

  // The seconds are cut toward zero for the message, so -3.5 reads as -3 and not -4. Ollama has
  // its own wording.
  auto ollama = fake().checkProvider("ollama", {}, -3.5, {});
  ASSERT_TRUE(ollama);
  EXPECT_EQ(ollama->message,
            "Klovi stopped waiting for Ollama after -3 seconds. If the model was still loading, "
            "try Test again.");

  auto models = fake().listModels("openai", {}, 0, {});
  ASSERT_TRUE(models);
  EXPECT_EQ(*models,
            ProviderModelsResult::failure(E::other, "Listing models timed out after 0 seconds"));
}

TEST_F(EngineClientTest, TimeOutMessagesNameTheRequestedSeconds) {
  EXPECT_EQ(EngineClient::checkTimeoutMessage("ollama", 135),
            "Klovi stopped waiting for Ollama after 135 seconds. If the model was still "
            "loading, try Test again.");
  // The provider name is compared with its case, so "Ollama" gets the general wording. The
  // fraction is dropped, not rounded: 30.9 reads as 30.
  EXPECT_EQ(EngineClient::checkTimeoutMessage("Ollama", 30.9),
            "Provider check timed out after 30 seconds");
  // The message repeats the requested 200000 seconds, although the conversion checked below caps
  // such a wait at one day.
  EXPECT_EQ(EngineClient::checkTimeoutMessage("openai", 200000),
            "Provider check timed out after 200000 seconds");
  EXPECT_EQ(EngineClient::nanoseconds(1.5), 1'500'000'000u);
  // 200,000 seconds are capped at 86,400, which is 86,400,000,000,000 nanoseconds.
  EXPECT_EQ(EngineClient::nanoseconds(200000), 86'400'000'000'000u);
  // Infinity becomes 0 and not the one-day cap. Values like these need handling before the
  // conversion, since casting a non-finite double to an integer is undefined in C++.
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_EQ(EngineClient::nanoseconds(bad), 0u) << bad;
  }
}

TEST_F(EngineClientTest, FloodsAndAGrandchildHoldingTheOutputNeverHoldTheCall) {
  script("flood:0");
  auto flooded = fake().listModels("openai", {}, 0, {});
  ASSERT_TRUE(flooded);
  EXPECT_EQ(flooded->message, "Listing models timed out after 0 seconds");

  const std::string pidFile = path("grandchild.pid");
  system_.set("FAKE_ENGINE_GRANDCHILD_PID", pidFile);
  // The engine exits, but its child keeps the inherited pipe ends open, so end of file doesn't
  // arrive. A client that read until end of file would wait here for as long as the grandchild
  // lives.
  script("out:{\"ok\":true}\ngrandchild\nexit:0");
  auto held = fake().checkProvider("openai", {}, {});
  // The grandchild still holds both pipes; the answer came anyway.
  pid_t grandchild = 0;
  std::ifstream(pidFile) >> grandchild;
  // The test must stop here without a real process id: kill with 0 would send SIGKILL to the
  // test's own process group.
  ASSERT_GT(grandchild, 0);
  // Signal 0 delivers nothing and only asks whether the process exists, which shows the grandchild
  // was still alive when the call returned.
  EXPECT_EQ(::kill(grandchild, 0), 0);
  ::kill(grandchild, SIGKILL);
  // The result is asserted only after the kill, because a failed ASSERT leaves the test at once
  // and would let the grandchild go on running.
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->ok);
}

TEST_F(EngineClientTest, CancellationKillsTheEngineOrStartsNothing) {
  std::stop_source cancelled;
  cancelled.request_stop();
  // The path can't be started, so an attempt would end in spawnFailed. Getting cancelled instead
  // shows that the stop token is looked at before anything is spawned.
  EngineClient missing("/nonexistent/klovi-engine", seams());
  auto before = missing.checkProvider("openai", {}, cancelled.get_token());
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().kind, EngineCallError::Kind::cancelled);

  const std::string started = path("started");
  script("mark:" + started + "\nignoreterm\nsleep");
  std::stop_source stop;
  // Waiting for the mark makes sure the stop arrives while the engine is running; without it this
  // could repeat the case above, where nothing starts.
  std::jthread canceller([&] {
    awaitFile(started);
    stop.request_stop();
  });
  auto during = fake().checkProvider("openai", {}, 86400, stop.get_token());
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error().kind, EngineCallError::Kind::cancelled);
}

TEST_F(EngineClientTest, ASpawnFailureIsTheSpawnersError) {
  EngineClient missing("/nonexistent/klovi-engine", seams());
  auto result = missing.listModels("openai", {}, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, EngineCallError::Kind::spawnFailed);
  // The spawn error is optional, so its presence is asserted before it is dereferenced.
  ASSERT_TRUE(result.error().spawnError);
  EXPECT_TRUE(result.error().spawnError->isNotFound());
}

TEST_F(EngineClientTest, SweepAnswersTrueOnlyForAnEngineThatSucceededInTime) {
  EXPECT_TRUE(real().sweepModelDownloadStaging(60, {}));

  const std::string started = path("started");
  script("mark:" + started);
  // A bad limit is refused before the engine starts, unlike checkProvider and listModels, which
  // answer a limit of 0 with a time-out record. The missing mark below proves it.
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_FALSE(fake().sweepModelDownloadStaging(bad, {})) << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(started));
  EXPECT_FALSE(EngineClient("", seams()).sweepModelDownloadStaging(60, {}));

  // The script prints nothing, so the exit status alone decides between true and false.
  script("exit:0");
  EXPECT_TRUE(fake().sweepModelDownloadStaging(60, {}));
  script("exit:1");
  EXPECT_FALSE(fake().sweepModelDownloadStaging(60, {}));
  script("ignoreterm\nsleep");
  EXPECT_FALSE(fake().sweepModelDownloadStaging(0.05, {}));
}

}  // namespace
}  // namespace klovi::app
