// The cloud summary check: candidates and merges from tables, the runs'
// generations with a check that waits on the test, and the road: the real
// klovi-engine's check-provider against loopback servers playing Azure
// OpenAI (refusing the key) and a local Ollama server (answering), the
// passing provider committed into a real settings file.
#include "klovi/app/onboarding/cloud_summary_verification.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "engine_fixture.h"
#include "klovi/app/onboarding/cloud_summary_setup.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/testing/temp_dir.h"
#include "test_services.h"

namespace klovi::app {
namespace {

using klovi::testing::LoopbackServer;
using Order = std::vector<std::string>;

// Only the mode and the order are set. A test adds the keys itself, since a provider's place in
// the order does not make it a candidate without them.
KloviSettings automatic(Order order) {
  KloviSettings s;
  s.llmProvider = LLMProvider::automatic;
  s.llmAutoOrder = std::move(order);
  return s;
}

// In a fixed mode the candidates hold at most the chosen provider; in automatic mode they are the
// usable cloud providers of the order, with those the user just touched moved to the front.
TEST(CloudSummarySetupTest, CandidatesFollowTheModeTheKeysAndTheUsersEdits) {
  KloviSettings mlx;
  mlx.llmProvider = LLMProvider::localMLX;
  KloviSettings azure;
  azure.llmProvider = LLMProvider::azure;
  azure.azureEndpoint = "https://x.example";
  azure.azureAPIKey = "k";
  // A deployment of only whitespace counts as not filled in, so Azure gives no candidate despite
  // its endpoint and key.
  azure.azureDeployment = " \n";
  KloviSettings ollama;
  ollama.llmProvider = LLMProvider::ollama;
  // An empty endpoint does not rule Ollama out, unlike Azure's blank deployment.
  ollama.ollamaEndpoint = "";
  KloviSettings before = automatic({"anthropic", "local-mlx", "openai"});
  before.openaiAPIKey = "sk-old";
  before.anthropicAPIKey = "ant";
  KloviSettings edited = before;
  // Only the OpenAI key changes, which puts openai ahead of anthropic although the order lists it
  // last. Compared with itself, the same order gives anthropic first.
  edited.openaiAPIKey = "sk-new";
  KloviSettings added = edited;
  // Compared with edited, the OpenAI key is no longer a change, so openai falls back behind
  // anthropic. Only ollama is new, and it leads the candidates although it stands last in the
  // order.
  added.llmAutoOrder = {"anthropic", "local-mlx", "openai", "ollama"};

  struct Case {
    KloviSettings before;
    KloviSettings after;
    Order expected;
  };
  const Case cases[] = {
      {mlx, mlx, {}},
      {azure, azure, {}},
      {ollama, ollama, {"ollama"}},
      {before, edited, {"openai", "anthropic"}},
      {before, before, {"anthropic", "openai"}},
      // Newly in the order: tried before those already there.
      {edited, added, {"ollama", "anthropic", "openai"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CloudSummarySetup::candidates(c.before, c.after), c.expected)
        << rawValue(c.after.llmProvider);
  }
}

TEST(CloudSummarySetupTest, TheFirstPassingProviderIsPromotedInAutomaticMode) {
  KloviSettings before = automatic({"anthropic", "local-mlx", "openai"});
  before.openaiAPIKey = "sk-old";
  before.anthropicAPIKey = "ant";
  KloviSettings after = before;
  after.openaiAPIKey = "sk-new";
  std::vector<std::string> checked;
  // The changed key makes openai the first candidate. It passes, so anthropic is never checked,
  // and promotion moves openai to the front while anthropic and local-mlx keep their order
  // relative to each other.
  auto outcome = CloudSummarySetup::verify(
      before, after,
      [&](const std::string& provider, const KloviSettings& settings, std::stop_token) {
        checked.push_back(provider);
        // The check must get the edited settings, since testing the old key would say nothing
        // about the new one.
        EXPECT_EQ(settings, after);
        return provider == "openai";
      },
      {});
  EXPECT_EQ(checked, Order{"openai"});
  ASSERT_EQ(outcome.verified, "openai");
  EXPECT_EQ(outcome.settings.llmAutoOrder, (Order{"openai", "anthropic", "local-mlx"}));

  KloviSettings mlx;
  mlx.llmProvider = LLMProvider::localMLX;
  bool called = false;
  // Local MLX gives no candidates, so the check is not called at all. The outcome then names no
  // verified provider and returns the settings as they were.
  auto none =
      CloudSummarySetup::verify(mlx, mlx,
                                [&](const std::string&, const KloviSettings&, std::stop_token) {
                                  called = true;
                                  return true;
                                },
                                {});
  EXPECT_FALSE(called);
  EXPECT_EQ(none, (CloudSummarySetup::Outcome{std::nullopt, mlx}));
}

TEST(CloudSummarySetupTest, ACommitIsStaleWhenTheFileNoLongerHoldsWhatWasChecked) {
  KloviSettings checked = automatic({"anthropic", "openai", "local-mlx"});
  checked.openaiAPIKey = "sk";
  const CloudSummarySetup::Outcome outcome{"openai", checked};
  // Each of the three copies breaks one condition for the commit: the checked provider has another
  // model, the mode is no longer automatic, or the provider has left the order.
  KloviSettings otherModel = checked;
  otherModel.openaiModel = "another";
  KloviSettings fixed = checked;
  fixed.llmProvider = LLMProvider::openai;
  KloviSettings dropped = checked;
  dropped.llmAutoOrder = {"anthropic", "local-mlx"};
  for (const KloviSettings& current : {otherModel, fixed, dropped}) {
    auto merged = CloudSummarySetup::merged(outcome, current);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().kind(), SettingsSaveError::Kind::mergeRefused);
  }
  // Everything else the user changed meanwhile stays; only the order moves.
  KloviSettings later = checked;
  // This field belongs to a provider other than the verified one, so the pass for openai still
  // holds and the edit is carried into the merged settings.
  later.anthropicModel = "edited meanwhile";
  auto merged = CloudSummarySetup::merged(outcome, later);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->anthropicModel, "edited meanwhile");
  EXPECT_EQ(merged->llmAutoOrder, (Order{"openai", "anthropic", "local-mlx"}));
}

// A check the test lets through one answer at a time.
class GatedCheck {
 public:
  // A call reports its arrival and then blocks until a pass is available. The stop token is
  // ignored, so even a superseded run stays inside its check until the test lets it go. The
  // returned function holds this, so the gate must outlive the checks it made.
  CloudSummarySetup::Check check() {
    return [this](const std::string&, const KloviSettings&, std::stop_token) {
      std::unique_lock lock(mu_);
      ++waiting_;
      cv_.notify_all();
      cv_.wait(lock, [this] { return passes_ > 0; });
      // Uses up the pass. pass() wakes all the waiters, but only one of them finds the count above
      // zero and the rest go back to sleep.
      --passes_;
      return true;
    };
  }
  // Waits for the given number of arrivals since the gate was made, not for that many checks
  // blocked at once, because the count never goes down.
  void awaitWaiting(int count) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ >= count; });
  }
  void pass() {
    std::lock_guard lock(mu_);
    ++passes_;
    cv_.notify_all();
  }

 private:
  // Guards both counters. Since passes are counted, one given before any check arrives is not
  // lost.
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  int passes_ = 0;
};

// The settings are saved to the file before a test starts a run, because a commit merges into what
// the file holds at that moment. No server is needed at the endpoint, as the gate answers in place
// of a real check.
class CloudSummaryVerificationTest : public ::testing::Test {
 protected:
  CloudSummaryVerificationTest() {
    settingsModel_.emplace(services_.sys, services_.refusals);
    after_.llmProvider = LLMProvider::ollama;
    after_.ollamaEndpoint = "http://127.0.0.1:9";
    EXPECT_TRUE(settingsModel_->save(after_, path()));
  }
  std::string path() const { return dir_.path() + "/env"; }

  // The folder comes first because the members below build their paths from it, and flags_ refers
  // to defaults_. Reordering these members would change the order in which they are built.
  klovi::testing::TempDir dir_;
  testing::TestServices services_{dir_.path()};
  std::optional<SettingsModel> settingsModel_;
  UserDefaults defaults_{platform::FileSystem::posix(), UserDefaults::defaultPath(dir_.path())};
  UserDefaultsFlagStorage flags_{defaults_};
  KloviSettings after_;
};

TEST_F(CloudSummaryVerificationTest, OnlyTheNewestRunSetsTheFlag) {
  CloudSummaryVerification verification(&flags_, 5, platform::Clock::real());
  // Starting from true makes the later false meaningful: it must have been cleared by the start of
  // the run.
  ASSERT_TRUE(flags_.set(CloudSummaryVerification::kVerifiedKey, true));
  GatedCheck gate;
  // The same settings are passed as before and after. In the fixed Ollama mode that still gives
  // one candidate, so the check does run.
  auto first = CloudSummarySetup::startVerification(verification, after_, after_, path(),
                                                    *settingsModel_, gate.check());
  // The first run must be inside its check before the second starts, or it might be superseded
  // without ever using the gate.
  gate.awaitWaiting(1);
  EXPECT_FALSE(verification.isVerified()) << "false from the start of a run";
  auto second = CloudSummarySetup::startVerification(verification, after_, after_, path(),
                                                     *settingsModel_, gate.check());
  // The first is superseded; its pass can no longer commit. The second
  // waits for it (up to the grace), then checks.
  gate.pass();
  // The single pass was spent by the first run, so the second arrival is still blocked here. A
  // true flag at this point could only have come from the superseded run.
  gate.awaitWaiting(2);
  EXPECT_FALSE(verification.isVerified());
  gate.pass();
  second->wait();
  EXPECT_TRUE(first->fired());
  EXPECT_TRUE(verification.isVerified());
}

TEST_F(CloudSummaryVerificationTest, InvalidationDiscardsTheRunAndOldGenerationsNeverCommit) {
  CloudSummaryVerification verification(&flags_, 5, platform::Clock::real());
  GatedCheck gate;
  auto run = CloudSummarySetup::startVerification(verification, after_, after_, path(),
                                                  *settingsModel_, gate.check());
  gate.awaitWaiting(1);
  // The check has already begun, so its later pass arrives for a run that no longer counts and
  // must leave the flag false.
  verification.invalidate();
  gate.pass();
  run->wait();
  EXPECT_FALSE(verification.isVerified());

  int commits = 0;
  auto commit = [&]() -> std::expected<void, SettingsSaveError> {
    ++commits;
    return {};
  };
  // A discarded result is the value false and not an error; the error side is for a commit that
  // failed. Starting the run made generation 1 and invalidating made 2, so 0 is stale and its
  // commit is not called.
  EXPECT_EQ(verification.record(0, {}, commit), false);
  EXPECT_FALSE(verification.isCurrent(1));
  EXPECT_TRUE(verification.isCurrent(2));
  std::stop_source cancelled;
  cancelled.request_stop();
  // The generation is current here, so the requested stop alone prevents the commit.
  EXPECT_EQ(verification.record(2, cancelled.get_token(), commit), false);
  EXPECT_EQ(commits, 0);
  // A refused commit passes its error on and leaves the flag false. It does not use up the
  // generation, so the next record for 2 succeeds.
  auto refused = verification.record(2, {}, [] {
    return std::expected<void, SettingsSaveError>(
        std::unexpected(SettingsSaveError::mergeRefused("no")));
  });
  ASSERT_FALSE(refused);
  EXPECT_FALSE(verification.isVerified());
  EXPECT_EQ(verification.record(2, {}, commit), true);
  EXPECT_EQ(commits, 1);
  EXPECT_TRUE(verification.isVerified());
}

class CloudSummaryEngineTest : public testing::EngineFixture {
 protected:
  klovi::testing::TempDir config_;
  testing::TestServices services_{config_.path()};
  UserDefaults defaults_{platform::FileSystem::posix(), UserDefaults::defaultPath(config_.path())};
  UserDefaultsFlagStorage flags_{defaults_};
};

// Both providers are edited, so they are tried in the order's sequence: Azure answers 401 and the
// run moves on to Ollama.
TEST_F(CloudSummaryEngineTest, TheEngineVerifiesTheLocalServerAndItIsPromoted) {
  LoopbackServer azure;
  azure.server().Post(
      R"(/openai/deployments/notes/chat/completions)",
      LoopbackServer::reply(401, R"({"error":{"code":"401"}})", "application/json"));
  azure.start();
  LoopbackServer ollama;
  ollama.server().Get(
      "/api/tags",
      LoopbackServer::reply(200, R"({"models":[{"name":"llama3.2:3b"}]})", "application/json"));
  // The reply is cut off by length, yet it has content, and that is enough for the check to pass.
  ollama.server().Post(
      "/v1/chat/completions",
      LoopbackServer::reply(
          200, R"({"choices":[{"message":{"content":"hi"},"finish_reason":"length"}]})",
          "application/json"));
  ollama.start();

  SettingsModel settingsModel(services_.sys, services_.refusals);
  const std::string path = config_.path() + "/env";
  KloviSettings before = automatic({"azure", "ollama", "local-mlx"});
  KloviSettings after = before;
  after.azureEndpoint = azure.url("");
  after.azureAPIKey = "wrong-key";
  after.azureDeployment = "notes";
  after.ollamaEndpoint = ollama.url("");
  after.ollamaModel = "llama3.2:3b";
  // The edited settings must be in the file before the run, or the commit would find something
  // other than what was checked and refuse the merge.
  ASSERT_TRUE(settingsModel.save(after, path));

  CloudSummaryVerification verification(&flags_, 5, platform::Clock::real());
  CloudSummarySetup::startVerification(verification, before, after, path, settingsModel,
                                       CloudSummarySetup::engineCheck(KLOVI_ENGINE_BINARY, seams()))
      ->wait();
  EXPECT_TRUE(verification.isVerified());
  // Only a lower bound, so the test does not depend on how many requests the engine makes to a
  // server that refuses it.
  EXPECT_GE(azure.requestCount(), 1u) << "tried first, refused";
  EXPECT_EQ(azure.requests().front().header("api-key"), "wrong-key");
  const KloviSettings saved = settingsModel.load(path);
  // Ollama moves to the front and the others keep their sequence. The refused key stays in the
  // file as the user typed it, since a commit changes only the order.
  EXPECT_EQ(saved.llmAutoOrder, (Order{"ollama", "azure", "local-mlx"}));
  EXPECT_EQ(saved.azureAPIKey, "wrong-key");
}

}  // namespace
}  // namespace klovi::app
