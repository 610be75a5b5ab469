// Text cleanup through the engine: the real klovi-engine against a loopback
// server playing an Azure deployment; the scripted engine for sizes,
// failures, floods and hangs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include "engine_fixture.h"
#include "klovi/app/engine/engine_client.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/loopback_server.h"

namespace klovi::app {
namespace {

using klovi::testing::LoopbackServer;

class EngineCleanupTest : public testing::EngineFixture {
 protected:
  EngineClient fake() { return EngineClient(KLOVI_FAKE_ENGINE, seams()); }
  // Every call passes an empty environment overlay, so only the text, the time limit and the stop
  // token differ between tests.
  std::optional<std::string> clean(const std::string& text, double timeout = 60,
                                   std::stop_token stop = {}) {
    return fake().cleanupText(text, timeout, {}, stop);
  }
};

TEST_F(EngineCleanupTest, TheEngineCleansTheTextThroughTheProvider) {
  LoopbackServer azure;
  azure.server().Post(
      "/openai/deployments/notes/chat/completions",
      LoopbackServer::reply(200, R"({"choices":[{"message":{"role":"assistant","content":)"
                                 R"("Hello, I think we ship Friday."},"finish_reason":"stop"}]})"));
  azure.start();
  EngineClient client(KLOVI_ENGINE_BINARY, seams());
  // The overlay selects the loopback deployment, while the Ollama endpoint points at another port,
  // so an answer from there could not match the reply prepared above.
  auto cleaned = client.cleanupText("hello i think we we ship friday", 60,
                                    {{"AZURE_OPENAI_ENDPOINT", azure.url("")},
                                     {"AZURE_OPENAI_API_KEY", "key"},
                                     {"AZURE_OPENAI_DEPLOYMENT", "notes"},
                                     {"OLLAMA_ENDPOINT", "http://127.0.0.1:1"}},
                                    {});
  EXPECT_EQ(cleaned, "Hello, I think we ship Friday.");
  // This must be an ASSERT, because front() on an empty list would be undefined behaviour.
  ASSERT_EQ(azure.requestCount(), 1u);
  EXPECT_NE(azure.requests().front().body.find("hello i think we we ship friday"),
            std::string::npos);
}

TEST_F(EngineCleanupTest, TextOverTheLimitOrABadTimeOutStartsNothing) {
  const std::string copy = path("stdin");
  const std::string started = path("started");
  system_.set("FAKE_ENGINE_STDIN_COPY", copy);
  // The mark is the script's first step, so a missing mark file proves that no engine process ran
  // for the refused calls below.
  script("mark:" + started + "\nstdin\nout:done");
  EXPECT_EQ(clean(std::string(65537, 'a')), std::nullopt);
  // The limit counts bytes, not characters: 32,769 letters of two bytes each are over 65,536
  // bytes, although the letter count is far below it.
  std::string twoByte;
  for (int i = 0; i < 32769; ++i) twoByte += "é";  // 65,538 bytes
  EXPECT_EQ(clean(twoByte), std::nullopt);
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_EQ(clean("text", bad), std::nullopt) << bad;
  }
  EXPECT_EQ(EngineClient("", seams()).cleanupText("text", 60, {}, {}), std::nullopt);
  // This check has to come before the accepted call below, which runs the same script and creates
  // the mark.
  EXPECT_FALSE(std::filesystem::exists(started));

  // Exactly the limit is sent whole.
  const std::string limit(65536, 'b');
  EXPECT_EQ(clean(limit), "done");
  EXPECT_EQ(klovi::testing::readFile(copy), limit);
}

TEST_F(EngineCleanupTest, OnlyAWholeSuccessfulAnswerCounts) {
  struct Case {
    std::string script;
    std::optional<std::string> expected;
  };
  // Blank lines around the answer and its outer spaces go, and an invalid byte becomes U+FFFD.
  // Output of only blank lines, or a non-zero exit even after good text, gives nothing. The flood
  // is one byte more than 262,144 and is refused despite its exit status of 0.
  const std::vector<Case> cases = {
      {"readline\nout:\nout:  Tidy text.  \nout:\nexit:0", "Tidy text."},
      {"out:bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"out:\nout:\r\nout:\nexit:0", std::nullopt},
      {"out:Tidy text.\nexit:1", std::nullopt},
      {"err:provider refused\nexit:2", std::nullopt},
      {"flood:262145\nexit:0", std::nullopt},
  };
  for (const Case& c : cases) {
    script(c.script);
    EXPECT_EQ(clean("some text"), c.expected) << c.script;
  }
}

TEST_F(EngineCleanupTest, AnEngineThatOverstaysIsKilled) {
  // It closed its output but keeps running.
  script("outraw:partial\nignoreterm\nsleep");
  // The partial text must not come back as an answer: the run was still going when its 0.3 seconds
  // ended.
  EXPECT_EQ(clean("text", 0.3), std::nullopt);

  const std::string started = path("started");
  // The terminate signal is ignored before the mark is written, so the stop that follows the mark
  // always meets an engine that won't leave by itself.
  script("ignoreterm\nmark:" + started + "\nsleep");
  std::stop_source stop;
  // The thread is declared after the path and the stop source it refers to, so it is joined before
  // they are destroyed.
  std::jthread canceller([&] {
    while (!std::filesystem::exists(started)) std::this_thread::yield();
    stop.request_stop();
  });
  // A limit of a whole day leaves the stop request as the only thing that can end this call in
  // reasonable time.
  EXPECT_EQ(clean("text", 86400, stop.get_token()), std::nullopt);
  EXPECT_TRUE(diagnostics_.lines().empty());
}

}  // namespace
}  // namespace klovi::app
