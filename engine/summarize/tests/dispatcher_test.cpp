// The dispatcher with the real five providers over real loopback HTTP (the
// OpenAI and local-server endpoints are loopback servers) and a scripted
// on-device runner that says which models are on disk: provider choice from
// LLM_PROVIDER / LLM_AUTO_ORDER, the on-device fallback after a failure with
// its log lines, and no fallback without a complete on-device model.
#include "klovi/summarize/dispatcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "klovi/summarize/local_mlx_model.h"
#include "klovi/summarize/url_session_transport.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/testing/raw_http_server.h"
#include "support/host_redirect_transport.h"
#include "support/scripted_runner.h"

namespace klovi::summarize {
namespace {

using klovi::testing::LoopbackServer;
using klovi::testing::RawHttpServer;
using testing::HostRedirectTransport;
using testing::ScriptedRunner;

// A provider that only records when it is asked whether it is available.
class AskedProvider final : public SummarizeProvider {
 public:
  // The vector behind asked is borrowed and may be shared by several providers, so it must outlive
  // them. Sharing it makes the recorded names show the order of questions across the whole list.
  AskedProvider(std::string name, bool available, std::vector<std::string>* asked)
      : name_(std::move(name)), available_(available), asked_(asked) {}
  std::string name() const override { return name_; }
  bool isAvailable(const EnvMap&) const override {
    asked_->push_back(name_);
    return available_;
  }
  SummarizeOutcome summarize(std::string_view, std::string_view, std::int64_t, const EnvMap&,
                             const std::optional<SummarizeOptions>&) const override {
    // A fixed failure satisfies the interface; the tests that use this class resolve a choice and
    // do not run it.
    return SummarizeOutcome::failure("", ErrorClass::other, FailureDetail::preflight());
  }

 private:
  std::string name_;
  bool available_;
  std::vector<std::string>* asked_;
};

// The templated summary as a caller runs it: one provider call, its
// outcome as the result.
TemplatedSummarize::Result summarizeWith(const SummarizeProvider& provider, const EnvMap& env) {
  SummarizeOutcome outcome = provider.summarize("the transcript", "system", 256, env, std::nullopt);
  // The error class and the detail are carried over along with the text, because the dispatcher
  // sees only this result: the class goes into its log line, and the detail helps decide which
  // on-device model may follow.
  TemplatedSummarize::Result result;
  result.body = outcome.summary;
  result.model = outcome.model;
  result.errorClass = outcome.errorClass;
  result.failureDetail = outcome.failureDetail;
  return result;
}

// Makes a failed result without any provider call. The unset body is what marks the failure, so
// the error class may be missing too. The model is filled in so that a test can tell whose result
// came back.
TemplatedSummarize::Result failed(std::optional<ErrorClass> errorClass,
                                  std::optional<FailureDetail> detail) {
  TemplatedSummarize::Result result;
  result.model = "some-model";
  result.errorClass = errorClass;
  result.failureDetail = detail;
  return result;
}

// 64 bits wide, since 64 * kGiB is 2^36 bytes and would wrap to 0 in 32 bits.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// Fixture with the providers the dispatcher builds itself, an OpenAI host that refuses each chat
// request and an on-device runner whose models a test marks by id. Tests change runner_ after the
// dispatcher has been built; the runner is shared, so the change counts from the next question on.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reply does not depend on the request, so a run of the openai provider with a key set
    // ends as rate_limit.
    openai_.server().Post(
        "/v1/chat/completions",
        LoopbackServer::reply(429, R"({"error":{"message":"slow down"}})", "application/json"));
    openai_.start();
    // Only the OpenAI host is redirected. The anthropic and azure providers are resolved by name
    // or given a made-up result in these tests; their summarize is not run.
    transport_ = std::make_shared<HostRedirectTransport>("https://api.openai.com", openai_.url(""));
    runner_ = std::make_shared<ScriptedRunner>();
    dispatcher_ = std::make_unique<Dispatcher>(transport_, runner_);
  }

  // No cloud key and a local server that nothing listens on: nothing is
  // available, nothing reaches the network.
  EnvMap quietEnv() const {
    return {{"OLLAMA_ENDPOINT", "http://127.0.0.1:" + std::to_string(RawHttpServer::closedPort())}};
  }

  // Also checks that the resolution and its provider agree on the name. EXPECT_TRUE does not end
  // the test, so the guard returns "" before provider() is used on an unresolved result, and the
  // caller's comparison fails in turn.
  std::string resolvedName(const EnvMap& env) const {
    DispatchResolution resolution = dispatcher_->resolve(env);
    EXPECT_TRUE(resolution.isResolved()) << resolution.reason();
    if (!resolution.isResolved()) return "";
    EXPECT_EQ(resolution.provider()->name(), resolution.name());
    return resolution.name();
  }

  // Sends the first attempt and a possible on-device second one through run, and collects the log
  // lines in log_. The name is passed apart from the provider, so a test can run one provider
  // under another's name. The memory size is a parameter, which keeps the model choice independent
  // of the machine the test runs on.
  Dispatcher::FallbackRun runFallback(const SummarizeProvider& provider, std::string_view name,
                                      const EnvMap& env, std::uint64_t memory,
                                      const Dispatcher::RunOperation& run,
                                      std::string_view transcript = "the transcript") {
    return dispatcher_->runWithFallback(
        provider, name, transcript, env, memory,
        [this](std::string_view line) { log_.emplace_back(line); }, run);
  }

  LoopbackServer openai_;
  std::shared_ptr<HostRedirectTransport> transport_;
  std::shared_ptr<ScriptedRunner> runner_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::vector<std::string> log_;
};

TEST_F(DispatcherTest, BuildsTheFiveProvidersInOrder) {
  std::vector<std::string> names;
  for (const auto& provider : dispatcher_->providers()) names.push_back(provider->name());
  // This is also the default order of the automatic choice, and later tests index into it:
  // providers()[0] is openai and providers()[1] is anthropic.
  EXPECT_EQ(names,
            (std::vector<std::string>{"openai", "anthropic", "azure", "ollama", "local-mlx"}));
  ASSERT_NE(dispatcher_->localProvider(), nullptr);
  EXPECT_EQ(dispatcher_->localProvider()->name(), "local-mlx");
}

TEST_F(DispatcherTest, NamedProviderIsTakenWithoutAnAvailabilityTest) {
  EnvMap env = quietEnv();
  // Outer white space is dropped and case is ignored before the match, so this value finds
  // "openai".
  env["LLM_PROVIDER"] = "  OpenAI\n";
  EXPECT_EQ(resolvedName(env), "openai");  // no key set, still chosen
  env["LLM_PROVIDER"] = "Local-MLX";
  EXPECT_EQ(resolvedName(env), "local-mlx");
}

TEST_F(DispatcherTest, UnknownProviderNamesGiveTheReason) {
  // A set but blank value is an unknown name, not the automatic choice; that takes an absent
  // variable or "auto". The reason quotes the name after trimming and lowering, so "  Gemini "
  // appears as 'gemini'. Commas mean nothing here: a list is looked up as one name.
  struct Case {
    std::string value;
    std::string reason;
  } cases[] = {
      {"", "unknown LLM_PROVIDER: ''"},
      {" \t\n", "unknown LLM_PROVIDER: ''"},
      {"  Gemini ", "unknown LLM_PROVIDER: 'gemini'"},
      {"OPENAI,ANTHROPIC", "unknown LLM_PROVIDER: 'openai,anthropic'"},
  };
  for (const Case& c : cases) {
    EnvMap env = quietEnv();
    env["LLM_PROVIDER"] = c.value;
    DispatchResolution resolution = dispatcher_->resolve(env);
    EXPECT_FALSE(resolution.isResolved()) << c.value;
    EXPECT_EQ(resolution.reason(), c.reason);
  }
}

TEST_F(DispatcherTest, AutomaticChoiceTakesTheFirstAvailableProvider) {
  EnvMap env = quietEnv();
  // Nothing available, not even on-device files: the on-device provider.
  EXPECT_EQ(resolvedName(env), "local-mlx");
  env["LLM_PROVIDER"] = " AUTO ";
  // From here the map only gains variables, so each step shows a provider earlier in the order
  // winning over the ones already available: azure, then anthropic, then openai.
  env["AZURE_OPENAI_ENDPOINT"] = "https://example.invalid";
  env["AZURE_OPENAI_API_KEY"] = "k";
  env["AZURE_OPENAI_DEPLOYMENT"] = "d";
  EXPECT_EQ(resolvedName(env), "azure");
  env["ANTHROPIC_API_KEY"] = "k";
  EXPECT_EQ(resolvedName(env), "anthropic");
  env["OPENAI_API_KEY"] = "k";
  EXPECT_EQ(resolvedName(env), "openai");
  // All three cloud providers are available now, so it is the order alone that brings azure back
  // to the front.
  env["LLM_AUTO_ORDER"] = "azure, anthropic";
  EXPECT_EQ(resolvedName(env), "azure");
}

TEST_F(DispatcherTest, AutomaticChoiceFindsARunningLocalServer) {
  LoopbackServer ollama;
  // The local server counts as available because it answers this request with a model; no key or
  // model name is set in the environment, only the endpoint.
  ollama.server().Get(
      "/api/tags",
      LoopbackServer::reply(200, R"({"models":[{"name":"llama3.2:3b"}]})", "application/json"));
  ollama.start();
  EnvMap env = {{"OLLAMA_ENDPOINT", ollama.url("")}};
  EXPECT_EQ(resolvedName(env), "ollama");
}

TEST(DispatcherAutoOrder, OrdersAndRestrictsTheChoice) {
  struct Case {
    std::optional<std::string> setting;
    // Names are split at commas, trimmed and lowered; empty, unknown and repeated ones are
    // dropped, so " Ollama,,openai,OLLAMA,gemini" leaves ollama and openai. local-mlx is added at
    // the end unless the list names it, in which case it keeps its place. When no known name is
    // left, the default order applies in full.
    std::vector<std::string> order;
  } cases[] = {
      {std::nullopt, {"openai", "anthropic", "azure", "ollama", "local-mlx"}},
      {" \n", {"openai", "anthropic", "azure", "ollama", "local-mlx"}},
      {" Ollama,,openai,OLLAMA,gemini", {"ollama", "openai", "local-mlx"}},
      {"gemini, mistral", {"openai", "anthropic", "azure", "ollama", "local-mlx"}},
      {"local-mlx,anthropic", {"local-mlx", "anthropic"}},
  };
  for (const Case& c : cases) {
    // Made anew for each setting, so that names asked under an earlier one cannot slip into the
    // comparison. It is declared before the list whose providers point to it and so outlives them.
    std::vector<std::string> asked;
    Dispatcher::ProviderList list;
    for (std::string name : {"openai", "anthropic", "azure", "ollama", "local-mlx"}) {
      list.push_back(std::make_shared<AskedProvider>(name, false, &asked));
    }
    Dispatcher dispatcher(list);
    EnvMap env;
    if (c.setting) env["LLM_AUTO_ORDER"] = *c.setting;
    // Working out the order must not ask any provider: names recorded here would show up as extra
    // entries in the comparison of asked below.
    EXPECT_EQ(dispatcher.autoOrder(env), c.order);
    DispatchResolution resolution = dispatcher.resolve(env);
    // Every provider of the order asked once, in order; none answered, so
    // the on-device one is chosen without being asked again.
    EXPECT_EQ(asked, c.order);
    ASSERT_TRUE(resolution.isResolved());
    EXPECT_EQ(resolution.name(), "local-mlx");
  }
}

TEST(DispatcherAutoOrder, StopsAtTheFirstAvailableAndReportsNoneWithoutOnDevice) {
  std::vector<std::string> asked;
  Dispatcher dispatcher(
      Dispatcher::ProviderList{std::make_shared<AskedProvider>("openai", false, &asked),
                               std::make_shared<AskedProvider>("anthropic", true, &asked),
                               std::make_shared<AskedProvider>("azure", true, &asked)});
  DispatchResolution resolution = dispatcher.resolve({});
  ASSERT_TRUE(resolution.isResolved());
  EXPECT_EQ(resolution.name(), "anthropic");
  // azure would have said yes too but is not asked. The search ends at the first yes, which
  // matters because a question can cost a request, as it does for the local server.
  EXPECT_EQ(asked, (std::vector<std::string>{"openai", "anthropic"}));

  // Without local-mlx in the list the last resort is gone: localProvider() and localFallback()
  // give null, and the automatic choice can end with a reason instead of a provider.
  Dispatcher none(
      Dispatcher::ProviderList{std::make_shared<AskedProvider>("openai", false, &asked)});
  EXPECT_EQ(none.localProvider(), nullptr);
  DispatchResolution unknown = none.resolve({{"LLM_PROVIDER", "auto"}});
  EXPECT_FALSE(unknown.isResolved());
  EXPECT_EQ(unknown.reason(), "no provider available (install mlx-lm or set a cloud key)");
  EXPECT_EQ(none.localFallback("openai", {}), nullptr);
}

TEST_F(DispatcherTest, CloudFailureFallsBackToACompleteOnDeviceModel) {
  // Marks one model as fully on disk, which is what makes a fallback possible at all; the author
  // check below shows that this same model wrote the summary.
  runner_->complete.insert(std::string(LocalMLXModel::kLlama3B));
  EnvMap env = quietEnv();
  env["OPENAI_API_KEY"] = "sk-test";
  env["LLM_PROVIDER"] = "openai";
  DispatchResolution resolution = dispatcher_->resolve(env);
  ASSERT_TRUE(resolution.isResolved());

  std::vector<std::string> runs;
  Dispatcher::FallbackRun run = runFallback(
      *resolution.provider(), resolution.name(), env, 16 * kGiB,
      [&](const SummarizeProvider& provider, std::string_view name, const EnvMap& runEnv) {
        runs.emplace_back(name);
        // The callback must use runEnv and not the outer env: the dispatcher may hand the fallback
        // a changed environment, as it does when it pins a model.
        return summarizeWith(provider, runEnv);
      });

  EXPECT_EQ(runs, (std::vector<std::string>{"openai", "local-mlx"}));
  // A single request: the 429 leads straight to the fallback and is not sent again.
  EXPECT_EQ(openai_.requestCount(), 1u);  // the real 429 over loopback
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "summarize: provider openai failed (rate_limit); falling back to local-mlx",
                      "summarize: provider=local-mlx (fallback from openai)"}));
  ASSERT_TRUE(run.result.body.has_value());
  EXPECT_EQ(*run.result.body, "on-device summary");
  EXPECT_EQ(run.providerName, "local-mlx");
  EXPECT_EQ(run.fallbackFrom, "openai");
  EXPECT_TRUE(run.usedFallback());
  // The author is the provider and model that wrote the text; the provider that was asked first is
  // kept apart in fallbackFrom.
  EXPECT_EQ(run.author(), (SummaryAuthor{"local-mlx", std::string(LocalMLXModel::kLlama3B)}));
  EXPECT_EQ(runner_->generated(), (std::vector<std::string>{std::string(LocalMLXModel::kLlama3B)}));
  EXPECT_EQ(SummaryFallbackBreadcrumb::line(*run.fallbackFrom), "klovi-summary-fallback: openai");
}

TEST_F(DispatcherTest, NoFallbackWithoutACompleteOnDeviceModel) {
  runner_->localFiles.insert(std::string(LocalMLXModel::kLlama3B));  // present, incomplete
  EnvMap env = quietEnv();
  env["OPENAI_API_KEY"] = "sk-test";
  auto openai = dispatcher_->providers()[0];
  int calls = 0;
  // Memory is plentiful at 64 GiB and the failure is the same 429 as in the test before, so the
  // incomplete model is what rules out the fallback.
  Dispatcher::FallbackRun run =
      runFallback(*openai, "openai", env, 64 * kGiB,
                  [&](const SummarizeProvider& provider, std::string_view, const EnvMap& runEnv) {
                    ++calls;
                    return summarizeWith(provider, runEnv);
                  });
  EXPECT_EQ(calls, 1);
  // The line about falling back is written only when a fallback exists, so a failure without one
  // leaves the log empty and the caller has to report it.
  EXPECT_TRUE(log_.empty());
  EXPECT_FALSE(run.result.body.has_value());
  EXPECT_EQ(run.result.errorClass, ErrorClass::rateLimit);
  EXPECT_EQ(run.providerName, "openai");
  EXPECT_FALSE(run.usedFallback());
  // Without a body there is no author, although providerName still says who was tried.
  EXPECT_EQ(run.author(), std::nullopt);
  EXPECT_TRUE(runner_->generated().empty());

  // The override names the model the fallback would run; only its snapshot counts.
  runner_->complete.insert(std::string(LocalMLXModel::kLlama3B));
  env["LLM_MODEL_OVERRIDE"] = " org/absent-model ";
  // Null even though the 3B model is complete by now: it does not replace the model the override
  // asks for. With the override gone, the same question finds it.
  EXPECT_EQ(dispatcher_->localFallback("openai", env), nullptr);
  env.erase("LLM_MODEL_OVERRIDE");
  EXPECT_NE(dispatcher_->localFallback("openai", env), nullptr);
}

TEST_F(DispatcherTest, FailedOnDeviceRunIsNeverFollowedByAFallback) {
  runner_->complete.insert(std::string(LocalMLXModel::kLlama3B));
  // A runner without text makes the generation fail while the model stays complete. What prevents
  // a second attempt is therefore the name local-mlx and not a missing model; localFallback at the
  // end confirms this by giving null for that name.
  runner_->text.reset();
  EnvMap env = quietEnv();
  int calls = 0;
  Dispatcher::FallbackRun run =
      runFallback(*dispatcher_->localProvider(), "local-mlx", env, 16 * kGiB,
                  [&](const SummarizeProvider& provider, std::string_view, const EnvMap& runEnv) {
                    ++calls;
                    return summarizeWith(provider, runEnv);
                  });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(run.providerName, "local-mlx");
  EXPECT_FALSE(run.usedFallback());
  EXPECT_EQ(dispatcher_->localFallback("local-mlx", env), nullptr);
}

TEST_F(DispatcherTest, FailedFallbackReportsTheFirstFailure) {
  runner_->complete.insert(std::string(LocalMLXModel::kLlama3B));
  runner_->text.reset();
  Dispatcher::FallbackRun run = runFallback(
      *dispatcher_->providers()[1], "anthropic", quietEnv(), 16 * kGiB,
      [&](const SummarizeProvider& provider, std::string_view name, const EnvMap& runEnv) {
        // A first result without an error class is logged as "other".
        if (name == "anthropic") return failed(std::nullopt, std::nullopt);
        // The second failure comes from a real call: the on-device provider runs and its runner
        // has no text to give.
        return summarizeWith(provider, runEnv);
      });
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "summarize: provider anthropic failed (other); falling back to local-mlx",
                      "summarize: on-device fallback local-mlx also failed (other)"}));
  EXPECT_FALSE(run.result.body.has_value());
  // The caller gets the first provider's result unchanged, with its model and name and no
  // fallbackFrom. The failed second attempt shows only in the log, so nobody takes local-mlx for
  // the source of this result.
  EXPECT_EQ(run.result.model, "some-model");
  EXPECT_EQ(run.providerName, "anthropic");
  EXPECT_EQ(run.fallbackFrom, std::nullopt);
  EXPECT_EQ(run.author(), std::nullopt);
}

TEST_F(DispatcherTest, LocalServerReasoningFailureOnASmallMachinePinsTheSmallestModel) {
  // Every on-device model is complete; a long transcript on 16 GiB would
  // otherwise choose the 8B model.
  for (std::string_view id : LocalMLXModel::kAllModelIds) runner_->complete.insert(std::string(id));
  // Long enough to move the free choice away from the 3B model. With a short transcript, pinned
  // and free choice could give the same model and the cases below would prove nothing.
  const std::string longTranscript(50000, 'w');
  const std::string pinLine =
      "summarize: ollama still holds the model it ran; the fallback takes the smallest on-device "
      "model";
  // The pin needs three things at once: the provider is ollama, the failure is one of the
  // reasoning kinds, and memory is small. Each case marked false breaks just one of them: 30 GiB,
  // then a status 500 or a transport failure, then openai.
  struct Case {
    std::string provider;
    std::uint64_t memory;
    FailureDetail detail;
    bool pinned;
  } cases[] = {
      {"ollama", 16 * kGiB, FailureDetail::reasoningExhausted(), true},
      {"ollama", 16 * kGiB, FailureDetail::reasoningWithoutAnswer(), true},
      {"ollama", 16 * kGiB, FailureDetail::reasoningRetryTimedOut(), true},
      {"ollama", 30 * kGiB, FailureDetail::reasoningExhausted(), false},
      {"ollama", 16 * kGiB, FailureDetail::httpStatus(500), false},
      {"ollama", 16 * kGiB, FailureDetail::transport(), false},
      {"openai", 16 * kGiB, FailureDetail::reasoningExhausted(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider + " " + std::to_string(c.memory / kGiB));
    log_.clear();
    std::string fallbackModel;
    // The provider object is openai's in all cases, but the callback does not call it; the name
    // passed beside it is what the dispatcher goes by.
    Dispatcher::FallbackRun run = runFallback(
        *dispatcher_->providers()[0], c.provider, quietEnv(), c.memory,
        [&](const SummarizeProvider&, std::string_view name, const EnvMap& runEnv) {
          if (name != "local-mlx") return failed(ErrorClass::other, c.detail);
          // Transcript and memory are the same with and without the pin, so the pin can act on
          // this choice only through runEnv.
          fallbackModel = LocalMLXModel::choose(longTranscript, runEnv, c.memory);
          TemplatedSummarize::Result ok;
          ok.body = "summary";
          // The added blanks give author() something to remove; fallbackModel itself stays bare
          // for the comparison at the end.
          ok.model = "  " + fallbackModel + "\n";
          return ok;
        },
        longTranscript);
    // Ends the test when lines are missing, since log_[0] and log_[1] are read next and an index
    // past the end is undefined.
    ASSERT_GE(log_.size(), 2u);
    EXPECT_EQ(log_[0],
              "summarize: provider " + c.provider + " failed (other); falling back to local-mlx");
    // The pin adds its line between the two usual ones, after the failure and before the line that
    // names the fallback.
    EXPECT_EQ(log_.size(), c.pinned ? 3u : 2u);
    if (c.pinned) {
      EXPECT_EQ(log_[1], pinLine);
    }
    // Checks both directions: a pinned run must take the 3B model, and a run without the pin must
    // take another one.
    EXPECT_EQ(fallbackModel == LocalMLXModel::kLlama3B, c.pinned) << fallbackModel;
    EXPECT_EQ(run.fallbackFrom, c.provider);
    ASSERT_TRUE(run.author().has_value());
    EXPECT_EQ(run.author()->model, fallbackModel);  // trimmed
  }
}

}  // namespace
}  // namespace klovi::summarize
