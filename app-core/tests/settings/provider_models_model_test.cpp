// The provider models model with a scripted fetcher the test answers by
// hand (each fetch runs on its own thread and waits for its answer), and on
// the main road with the real klovi-engine against a loopback server that
// plays a local OpenAI-compatible model server.
#include "klovi/app/settings/provider_models_model.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "engine_fixture.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/testing/temp_dir.h"
#include "signal_waiter.h"
#include "test_services.h"

namespace klovi::app {
namespace {

using Env = ProviderModelsModel::Env;
using Options = std::vector<ProviderModelOption>;
using klovi::testing::LoopbackServer;

// A fetcher whose calls wait until the test answers them. A call answered
// with none plays an engine that could not run. `ignoreStop` plays an
// engine whose answer comes even after the fetch was cancelled.
class ScriptedFetcher {
 public:
  // Releases the calls still waiting. With `ignoreStop_` set, a stop request alone would not wake
  // them.
  ~ScriptedFetcher() { answerAll(); }

  // Each call adds its own entry to `calls_` and then sleeps until that entry is answered or,
  // unless stops are ignored, until its stop token fires. The model's fetch threads run this while
  // the test thread reads and answers the entries, so both sides go through `mu_`.
  ProviderModelsModel::Fetcher fetcher() {
    return [this](const std::string& provider, const Env& env,
                  std::stop_token stop) -> std::optional<ProviderModelsResult> {
      std::unique_lock lock(mu_);
      // The call keeps its index, not a reference: a later call's push_back may move the entries
      // while this one waits.
      const std::size_t index = calls_.size();
      calls_.push_back({provider, env, std::nullopt, false});
      // Wakes awaitCalls(); the waiting fetches wake too, find their entry unanswered and sleep
      // again.
      changed_.notify_all();
      auto answered = [&] { return calls_[index].answered; };
      if (ignoreStop_) {
        changed_.wait(lock, answered);
      } else if (!changed_.wait(lock, stop, answered)) {
        return std::nullopt;
      }
      return calls_[index].answer;
    };
  }

  // Call this before the first refresh, since the flag is set without the lock that the fetch
  // threads hold when they read it.
  void ignoreStop() { ignoreStop_ = true; }
  // Blocks until `count` calls have started.
  void awaitCalls(std::size_t count) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return calls_.size() >= count; });
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return calls_.size();
  }
  Env envOf(std::size_t index) {
    std::lock_guard lock(mu_);
    return calls_.at(index).env;
  }
  // The call has to have started, so use awaitCalls() first: at() throws for an index not yet
  // recorded.
  void answer(std::size_t index, std::optional<ProviderModelsResult> result) {
    std::lock_guard lock(mu_);
    calls_.at(index).answer = std::move(result);
    calls_.at(index).answered = true;
    changed_.notify_all();
  }
  void answerAll() {
    std::lock_guard lock(mu_);
    // Only the flag is set, so a call that was given no result returns none, like an engine that
    // could not run.
    for (auto& call : calls_) call.answered = true;
    changed_.notify_all();
  }

 private:
  struct Call {
    std::string provider;
    Env env;
    std::optional<ProviderModelsResult> answer;
    // Kept apart from `answer`, because none is itself an answer a test can give.
    bool answered;
  };
  std::mutex mu_;
  // The `_any` form is needed for the wait that takes a stop token.
  std::condition_variable_any changed_;
  std::vector<Call> calls_;
  bool ignoreStop_ = false;
};

ProviderModelsResult listed(Options models) { return {true, std::move(models), {}, {}}; }

KloviSettings withOpenAIKey(std::string key) {
  KloviSettings s;
  s.openaiAPIKey = std::move(key);
  return s;
}

class ProviderModelsModelTest : public ::testing::Test {
 protected:
  // A clock on a date of ours: a cache file needs a fetch time after 1970.
  ProviderModelsModelTest() { services_.clock.advance(std::chrono::seconds(1790000000)); }

  // A refresh whose `done` counts into `finished`.
  void refresh(const std::string& provider, const KloviSettings& settings, int& finished) {
    model_->refresh(provider, settings, [&finished] { ++finished; });
  }
  void awaitDone(const int& finished, int total) {
    // A failed ASSERT leaves only this helper; the calling test goes on to its next line.
    ASSERT_TRUE(testing::runUntil([&] { return finished >= total; }));
  }
  // One whole fetch: started, answered, landed.
  void fetchOnce(const std::string& provider, const KloviSettings& settings,
                 std::optional<ProviderModelsResult> answer) {
    // The count before the refresh is also the index of the new call: with two calls recorded, it
    // waits for a third and answers index 2. Use this only where the refresh must start a fetch,
    // since awaitCalls() has no time limit.
    const std::size_t before = fetcher_.count();
    int finished = 0;
    refresh(provider, settings, finished);
    fetcher_.awaitCalls(before + 1);
    fetcher_.answer(before, std::move(answer));
    awaitDone(finished, 1);
  }

  klovi::testing::TempDir dir_;
  std::string state_ = dir_ / "state";
  testing::TestServices services_{dir_ / "home"};
  // The order of these members matters: the model is built from the services, the state folder and
  // the fetcher, and is destroyed before the fetcher its threads call into.
  ScriptedFetcher fetcher_;
  std::unique_ptr<ProviderModelsModel> model_ = std::make_unique<ProviderModelsModel>(
      services_.clock, 60, fetcher_.fetcher(),
      ProviderModelCache(services_.sys, services_.refusals, state_));
};

TEST_F(ProviderModelsModelTest, TwoRefreshesWithOneKeyStartOneFetchAndBothReturn) {
  int first = 0, second = 0;
  refresh("openai", withOpenAIKey("sk-1"), first);
  // The blanks around the key do not make it another key, so this refresh joins the fetch already
  // running.
  refresh("openai", withOpenAIKey(" sk-1 "), second);
  fetcher_.awaitCalls(1);
  EXPECT_EQ(first + second, 0);
  fetcher_.answer(0, listed({{"gpt-x", "X"}}));
  awaitDone(first, 1);
  awaitDone(second, 1);
  EXPECT_EQ(fetcher_.count(), 1u);
  EXPECT_EQ(model_->fetchesStarted(), 1);
  // The engine's environment is the record's whole key set.
  EXPECT_EQ(fetcher_.envOf(0).at("OPENAI_API_KEY"), "sk-1");
  EXPECT_EQ(fetcher_.envOf(0).size(), 36u);
  EXPECT_TRUE(model_->hasList("openai"));
  EXPECT_EQ(model_->options("openai", "").back(), (ProviderModelOption{"gpt-x", "X"}));

  // The list was kept for the next launch, without the key.
  const std::string cached = klovi::testing::readFile(state_ + "/provider-models/openai.json");
  EXPECT_NE(cached.find("gpt-x"), std::string::npos);
  EXPECT_EQ(cached.find("sk-1"), std::string::npos);
  // This model has an empty fetcher, so the list it shows can only come from the cache file.
  // Priming needs no key either.
  ProviderModelsModel next(services_.clock, 60, {},
                           ProviderModelCache(services_.sys, services_.refusals, state_));
  next.primeFromCache("openai", KloviSettings{});
  EXPECT_EQ(next.fetched().at("openai"), (Options{{"gpt-x", "X"}}));
}

TEST_F(ProviderModelsModelTest, AChangedKeyCancelsTheFetchAndItsLateAnswerIsDropped) {
  // Without this the cancelled call would return none at once, and there would be no late answer
  // to drop.
  fetcher_.ignoreStop();
  int first = 0, second = 0;
  refresh("openai", withOpenAIKey("old"), first);
  fetcher_.awaitCalls(1);
  refresh("openai", withOpenAIKey("new"), second);
  fetcher_.awaitCalls(2);
  fetcher_.answer(1, listed({{"from-new", "new"}}));
  awaitDone(second, 1);
  // The new key's list has landed by now. The old answer must not replace it, yet the first
  // refresh still gets its `done`.
  fetcher_.answer(0, listed({{"from-old", "old"}}));
  awaitDone(first, 1);
  EXPECT_EQ(model_->fetched().at("openai"), (Options{{"from-new", "new"}}));
}

TEST_F(ProviderModelsModelTest, AnAnswerIsNotAskedForAgainWhileFresh) {
  fetchOnce(
      "anthropic",
      [] {
        KloviSettings s;
        s.anthropicAPIKey = "k";
        return s;
      }(),
      ProviderModelsResult::failure(ProviderCheckError::auth, "bad key"));
  KloviSettings same;
  same.anthropicAPIKey = "k";
  int finished = 0;
  refresh("anthropic", same, finished);
  // No event loop runs between the refresh and this line: with a fresh answer at hand, `done` is
  // called inside refresh() itself. A failure counts as an answer here.
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(fetcher_.count(), 1u);

  // The model was built with 60 seconds. At 59 the answer is still fresh; one second more reaches
  // 60 exactly, and that already asks again.
  services_.clock.advance(std::chrono::seconds(59));
  refresh("anthropic", same, finished);
  EXPECT_EQ(fetcher_.count(), 1u);
  services_.clock.advance(std::chrono::seconds(1));
  fetchOnce("anthropic", same, listed({}));
  EXPECT_EQ(fetcher_.count(), 2u);

  KloviSettings other = same;
  other.anthropicAPIKey = "k2";
  // The clock has not moved since the last answer, so it is the changed key alone that starts this
  // fetch.
  fetchOnce("anthropic", other, listed({}));
  EXPECT_EQ(fetcher_.count(), 3u);
}

TEST_F(ProviderModelsModelTest, AFetchWithNoAnswerIsAskedAgainAtOnce) {
  // The clock stands still between the two fetches: a result of none is not remembered as an
  // answer, unlike the refused key in the test above.
  fetchOnce("openai", withOpenAIKey("k"), std::nullopt);
  fetchOnce("openai", withOpenAIKey("k"), listed({{"m", "m"}}));
  EXPECT_EQ(fetcher_.count(), 2u);
  EXPECT_TRUE(model_->hasList("openai"));
}

TEST_F(ProviderModelsModelTest, AFailedAnswerKeepsTheListShown) {
  fetchOnce("openai", withOpenAIKey("k"), listed({{"m", "m"}}));
  // 61 seconds is past the 60 of freshness, so the second refresh really fetches and its failure
  // reaches the model.
  services_.clock.advance(std::chrono::seconds(61));
  fetchOnce("openai", withOpenAIKey("k"),
            ProviderModelsResult::failure(ProviderCheckError::network, "down"));
  EXPECT_EQ(model_->fetched().at("openai"), (Options{{"m", "m"}}));
}

TEST_F(ProviderModelsModelTest, WithoutAKeyOrAMenuNothingIsFetched) {
  int finished = 0;
  refresh("openai", withOpenAIKey("k"), finished);
  fetcher_.awaitCalls(1);
  // A key cleared while its fetch runs: the fetch is cancelled and ends.
  refresh("openai", withOpenAIKey("  "), finished);
  // The refresh with the blank key finishes at once and makes 1; the cancelled fetch makes 2 when
  // it ends. The three providers below finish without a fetch, which gives 5. `Ollama` is among
  // them because provider names are matched with their case.
  EXPECT_EQ(finished, 1);
  awaitDone(finished, 2);
  EXPECT_FALSE(model_->hasList("openai"));
  for (const char* provider : {"azure", "local-mlx", "Ollama"}) {
    refresh(provider, withOpenAIKey("k"), finished);
  }
  EXPECT_EQ(finished, 5);
  EXPECT_EQ(fetcher_.count(), 1u);

  // The local server needs no key: an empty one still fetches, from the
  // default address when the endpoint is blank.
  KloviSettings local;
  local.ollamaEndpoint = "  ";
  fetchOnce("ollama", local, listed({{"qwen3", "qwen3"}}));
  EXPECT_EQ(fetcher_.count(), 2u);
  EXPECT_TRUE(klovi::testing::readFile(state_ + "/provider-models/ollama.json")
                  .find("\"endpoint\":\"http:\\/\\/localhost:11434\"") != std::string::npos);
  KloviSettings defaults;
  int again = 0;
  // The blank endpoint above was fetched as the default address, so these settings ask for the
  // same thing and the answer is still fresh.
  refresh("ollama", defaults, again);
  EXPECT_EQ(again, 1);
  EXPECT_EQ(fetcher_.count(), 2u);
}

TEST_F(ProviderModelsModelTest, AnotherEndpointDropsTheListAndItsCacheIsNotUsed) {
  KloviSettings box;
  box.ollamaEndpoint = "http://box:11434";
  fetchOnce("ollama", box, listed({{"on-box", "on-box"}}));
  EXPECT_TRUE(model_->hasList("ollama"));

  KloviSettings elsewhere;
  elsewhere.ollamaEndpoint = "http://elsewhere:11434";
  // Priming compares endpoints: the list in memory and the cache file both belong to the other
  // server, so the first is dropped and the second not read in.
  model_->primeFromCache("ollama", elsewhere);
  EXPECT_FALSE(model_->hasList("ollama"));
  EXPECT_EQ(model_->options("ollama", "").size(), 5u);

  // The file written for this endpoint was left in place, so going back brings the list back
  // without a fetch.
  model_->primeFromCache("ollama", box);
  EXPECT_EQ(model_->fetched().at("ollama"), (Options{{"on-box", "on-box"}}));
}

TEST_F(ProviderModelsModelTest, ASecondAttachKeepsTheFirstCacheAndFetcher) {
  ProviderModelsModel bare(services_.clock, 60);
  platform::FixedEnvironment env({}, dir_ / "home");
  // attach() takes a client, but this test only primes from the cache and asks for no refresh.
  EngineClient client(KLOVI_FAKE_ENGINE, EngineSeams{env, services_.clock, services_.fs,
                                                     services_.random, [](const std::string&) {}});
  bare.attach(ProviderModelCache(services_.sys, services_.refusals, state_), client);
  // The cache the first attach set is the one a list lands in.
  ASSERT_TRUE(ProviderModelCache(services_.sys, services_.refusals, state_)
                  .write("openai", std::nullopt, {{"cached", "cached"}},
                         std::chrono::system_clock::time_point(std::chrono::seconds(5))));
  // Nothing was written under this folder. Had the second attach replaced the cache, the priming
  // below would find no list.
  bare.attach(ProviderModelCache(services_.sys, services_.refusals, dir_ / "other"), client);
  bare.primeFromCache("openai", KloviSettings{});
  EXPECT_EQ(bare.fetched().at("openai"), (Options{{"cached", "cached"}}));
}

TEST_F(ProviderModelsModelTest, DestroyingTheModelStopsItsFetches) {
  int finished = 0;
  refresh("openai", withOpenAIKey("k"), finished);
  fetcher_.awaitCalls(1);
  model_.reset();
  // The call was unanswered when the model went. Draining the events lets a `done` that was still
  // queued run, so it would show in the count.
  testing::drainEvents();
  EXPECT_EQ(finished, 0);
}

// The real engine against a local OpenAI-compatible server.
class ProviderModelsEngineTest : public testing::EngineFixture {
 protected:
  void SetUp() override {
    // The key chooses the reply: `slow` waits at the gate and then gets the normal list, a key
    // starting with `sk-bad` gets a 401, `garbage` gets a page that is not JSON, and any other key
    // gets two models.
    server_.server().Get(
        "/api/tags", [this](const httplib::Request& request, httplib::Response& response) {
          const std::string auth = request.get_header_value("Authorization");
          if (auth == "Bearer slow") server_.gate().wait();
          if (auth.starts_with("Bearer sk-bad")) {
            response.status = 401;
            response.set_content(R"({"error":"unauthorized"})", "application/json");
          } else if (auth == "Bearer garbage") {
            response.set_content("<html>not json</html>", "text/html");
          } else {
            response.set_content(R"({"models":[{"name":"qwen3:8b"},{"name":"phi4"}]})",
                                 "application/json");
          }
        });
    server_.start();
  }

  KloviSettings local(std::string key) {
    KloviSettings s;
    // The bare address of the server; the engine adds the `/api/tags` path itself.
    s.ollamaEndpoint = server_.url("");
    s.ollamaAPIKey = std::move(key);
    return s;
  }
  void refreshAndWait(const KloviSettings& settings) {
    int finished = 0;
    model_.refresh("ollama", settings, [&finished] { ++finished; });
    ASSERT_TRUE(testing::runUntil([&] { return finished == 1; }));
  }

  LoopbackServer server_;
  klovi::testing::TempDir state_;
  testing::TestServices services_{dir_.string()};
  EngineClient client_{KLOVI_ENGINE_BINARY, seams()};
  // Built without a cache or an engine client, so a test that uses the model attaches both before
  // its first refresh.
  ProviderModelsModel model_{services_.clock, 60};
};

TEST_F(ProviderModelsEngineTest, TheServersModelsReachTheMenuAndTheCacheWithoutTheKey) {
  model_.attach(ProviderModelCache(services_.sys, services_.refusals, state_.path()), client_);
  refreshAndWait(local("sk-local-secret"));
  EXPECT_EQ(model_.fetched().at("ollama"), (Options{{"qwen3:8b", "qwen3:8b"}, {"phi4", "phi4"}}));
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests().front().header("Authorization"), "Bearer sk-local-secret");
  const std::string cached =
      klovi::testing::readFile(state_.path() + "/provider-models/ollama.json");
  EXPECT_EQ(cached.find("sk-local-secret"), std::string::npos);
  for (const auto& line : diagnostics_.lines()) {
    EXPECT_EQ(line.find("sk-local-secret"), std::string::npos) << line;
  }
}

TEST_F(ProviderModelsEngineTest, A401KeepsTheEarlierListAndGarbageListsNothing) {
  model_.attach(ProviderModelCache(services_.sys, services_.refusals, state_.path()), client_);
  refreshAndWait(local("good"));
  // Another key than `good`, so the refresh goes to the server although the clock has not moved.
  refreshAndWait(local("sk-bad-1"));
  EXPECT_EQ(model_.fetched().at("ollama").size(), 2u);
  // The engine reads a server that answers with something other than JSON
  // as one with no models installed: the menu falls back to its own entries.
  refreshAndWait(local("garbage"));
  // An empty list counts as a successful answer and takes the place of the earlier two models,
  // whereas the 401 before it left them alone.
  EXPECT_FALSE(model_.hasList("ollama"));
  EXPECT_EQ(model_.options("ollama", "").size(), 5u);
}

TEST_F(ProviderModelsEngineTest, ASlowAnswerForAReplacedKeyNeverLands) {
  model_.attach(ProviderModelCache(services_.sys, services_.refusals, state_.path()), client_);
  int slow = 0, fresh = 0;
  model_.refresh("ollama", local("slow"), [&slow] { ++slow; });
  // Waits until the first request has reached the server, so the key is replaced in the middle of
  // a fetch and not before it began.
  ASSERT_TRUE(testing::runUntil([&] { return server_.requestCount() == 1; }));
  // This key is refused, so a list in the model at the end could only have come from the replaced
  // fetch.
  model_.refresh("ollama", local("sk-bad-1"), [&fresh] { ++fresh; });
  ASSERT_TRUE(testing::runUntil([&] { return slow == 1 && fresh == 1; }));
  // Opened only after both refreshes are done, which shows that the slow one ended through the
  // cancel and not through its answer. The handler still needs the gate to return.
  server_.gate().open();
  EXPECT_FALSE(model_.hasList("ollama"));
}

// The providers screen's Test runs check-provider with the environment built
// from the record being edited; the key goes to the server and nowhere else.
TEST_F(ProviderModelsEngineTest, ACheckWithARefusedKeyNeverEchoesIt) {
  KloviSettings edited = local("sk-bad-secret-4242");
  edited.llmProvider = LLMProvider::ollama;
  // Goes straight to the client with the environment of the edited record; the model is not
  // attached and takes no part.
  auto result = client_.checkProvider("ollama", SettingsModel::envDict(edited), {});
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->ok);
  EXPECT_EQ(result->errorClass, ProviderCheckError::auth);
  ASSERT_GE(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests().front().header("Authorization"), "Bearer sk-bad-secret-4242");
  // Looks for the end of the key only, so a message that quotes a shortened form of it would be
  // caught as well.
  EXPECT_EQ(result->message.value_or("").find("4242"), std::string::npos);
  for (const auto& line : diagnostics_.lines()) {
    EXPECT_EQ(line.find("4242"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace klovi::app
