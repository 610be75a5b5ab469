// SummarizeRunner and ImportSummarizeRunner over the real dispatcher and
// providers: loopback servers play an OpenAI-compatible local server and the
// Anthropic API, and a scripted on-device runner says which models are on
// disk and what they write. The tests see the exit status, the lines on the
// log, the breadcrumbs, what was emitted and the sidecar file beside a
// recording in a temporary folder.
#include "klovi/summarize/summarize_runner.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/summarize/import_summarize_runner.h"
#include "klovi/summarize/local_model_ids.h"
#include "klovi/summarize/url_session_transport.h"
#include "klovi/templates/builtin_templates.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/testing/raw_http_server.h"
#include "klovi/testing/temp_dir.h"
#include "support/host_redirect_transport.h"
#include "support/loopback_transport.h"
#include "support/scripted_runner.h"

namespace klovi::summarize {
namespace {

namespace fs = std::filesystem;
using delivery::JSONValue;
using klovi::testing::LoopbackServer;
using klovi::testing::RawHttpServer;
using structured::StructuredEnvelope;
using structured::StructuredSkipReason;
using testing::HostRedirectTransport;
using testing::ScriptedRunner;

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr const char* kStamp = "2026-03-01T14:05:09Z";
constexpr const char* kTranscript = "**me** _[00:00]_\nWe ship on Friday.\n";

std::string chatAnswer(const std::string& content) {
  return R"({"choices":[{"message":{"role":"assistant","content":)" +
         *delivery::SchemaCodec::encodeLine(JSONValue::string(content)) +
         R"(},"finish_reason":"stop"}]})";
}

std::string footer(const std::string& provider, const std::string& model) {
  return "\n\n---\n_Summarized by **" + provider + "** (" + model + ")_";
}

class RunnerFixture : public ::testing::Test {
 protected:
  struct Answer {
    int status = 200;
    std::string body;
  };

  void SetUp() override {
    local_.server().Post("/v1/chat/completions", scripted(&localAnswers_));
    local_.start();
    anthropic_.server().Post("/v1/messages", scripted(&anthropicAnswers_));
    anthropic_.start();
    runner_ = std::make_shared<ScriptedRunner>();
    runner_->text = "On-device summary.";
    transport_ =
        std::make_shared<HostRedirectTransport>("https://api.anthropic.com", anthropic_.url(""));
    env_ = {{"LLM_PROVIDER", "ollama"},
            {"OLLAMA_ENDPOINT", local_.url("")},
            {"OLLAMA_MODEL", "qwen3:8b"},
            {"KLOVI_AUDIO_FILE", audioFile()},
            {"KLOVI_TARGET_FILE", "/notes/rec.md"},
            {"KLOVI_MARKER", "m-1"}};
  }

  httplib::Server::Handler scripted(std::deque<Answer>* answers) {
    return [this, answers](const httplib::Request&, httplib::Response& res) {
      Answer answer{500, R"({"error":"unscripted"})"};
      {
        std::lock_guard lock(mutex_);
        if (!answers->empty()) {
          answer = answers->front();
          answers->pop_front();
        }
      }
      res.status = answer.status;
      res.set_content(answer.body, "application/json");
    };
  }
  void localAnswers(std::initializer_list<Answer> answers) {
    std::lock_guard lock(mutex_);
    localAnswers_.insert(localAnswers_.end(), answers);
  }
  void anthropicAnswers(std::initializer_list<Answer> answers) {
    std::lock_guard lock(mutex_);
    anthropicAnswers_.insert(anthropicAnswers_.end(), answers);
  }

  Dispatcher dispatcher() const { return Dispatcher(transport_, runner_); }
  std::string audioFile() const { return dir_ + "/rec.m4a"; }
  std::string sidecarPath() const { return audioFile() + ".summary.failed"; }
  void writeOldSidecar() const { std::ofstream(sidecarPath()) << "{}\n"; }
  bool sidecarExists() const { return fs::exists(sidecarPath()); }
  // The sidecar's decoded JSON object.
  JSONValue::Object sidecar() const {
    std::ifstream in(sidecarPath());
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = delivery::SchemaCodec::parseValue(text.str());
    EXPECT_TRUE(parsed && parsed->objectValue()) << text.str();
    if (!parsed || !parsed->objectValue()) return {};
    return *parsed->objectValue();
  }
  static std::string text(const JSONValue::Object& object, const std::string& key) {
    auto it = object.find(key);
    if (it == object.end() || !it->second.stringValue()) return "<none>";
    return *it->second.stringValue();
  }

  klovi::testing::TempDir temp_;
  std::string dir_ = temp_.path();
  LoopbackServer local_;
  LoopbackServer anthropic_;
  std::shared_ptr<ScriptedRunner> runner_;
  std::shared_ptr<HostRedirectTransport> transport_;
  EnvMap env_;
  std::mutex mutex_;
  std::deque<Answer> localAnswers_;
  std::deque<Answer> anthropicAnswers_;
};

class SummarizeRunnerTest : public RunnerFixture {
 protected:
  platform::ManualClock clock_{platform::fromUnixSeconds(1772373909)};  // kStamp

  int run(const std::string& transcript = kTranscript,
          std::optional<StructuredExtraction::Request> request = std::nullopt,
          std::uint64_t memory = 8 * kGiB) {
    // The sidecar lands beside the recording on disk, stamped at kStamp.
    SummarizeRunner runner(
        dispatcher(), clock_, platform::FileSystem::posix(),
        [this](std::string_view text) { emitted_ += text; },
        [this](std::string_view line) { breadcrumbs_.emplace_back(line); });
    runner.setLog([this](std::string_view line) { log_.emplace_back(line); });
    runner.setMemorySource([memory] { return memory; });
    return runner.run(
        transcript, resolved_, env_, request, std::nullopt,
        [this](const StructuredEnvelope& envelope) { envelopes_.push_back(envelope); });
  }

  // A request whose extraction is replaced by a fixed envelope, so that a
  // run makes no extraction call of its own.
  static StructuredExtraction::Request request(StructuredEnvelope envelope) {
    StructuredExtraction::Request r;
    r.physicalMemory = 64 * kGiB;
    r.perform = [envelope](const StructuredExtraction::Input&)
        -> std::expected<StructuredEnvelope, StructuredExtraction::Error> { return envelope; };
    return r;
  }

  TemplateStores::Resolved resolved_{templates::BuiltinTemplates::standard(), std::nullopt};
  std::string emitted_;
  std::vector<std::string> breadcrumbs_;
  std::vector<std::string> log_;
  std::vector<StructuredEnvelope> envelopes_;
};

TEST_F(SummarizeRunnerTest, SummaryIsEmittedWithItsModelBreadcrumbAndClearsTheSidecar) {
  writeOldSidecar();
  localAnswers({{200, chatAnswer("## Summary\n\nWe ship on Friday.")}});

  EXPECT_EQ(run("  \n" + std::string(kTranscript)), 0);
  EXPECT_EQ(emitted_, "## Summary\n\nWe ship on Friday." + footer("ollama", "qwen3:8b") + "\n");
  EXPECT_EQ(breadcrumbs_, (std::vector<std::string>{"klovi-summary-model: ollama qwen3:8b"}));
  EXPECT_EQ(log_, (std::vector<std::string>{"summarize: provider=ollama (requested=ollama)"}));
  EXPECT_FALSE(sidecarExists());
  EXPECT_TRUE(envelopes_.empty());  // no request, no envelope
}

TEST_F(SummarizeRunnerTest, AnthropicSummaryComesThroughTheMessagesApi) {
  env_ = {{"LLM_PROVIDER", " anthropic"},
          {"ANTHROPIC_API_KEY", "sk-ant-test"},
          {"ANTHROPIC_MODEL", "claude-test-1"}};
  anthropicAnswers({{200, R"({"id":"m","type":"message","model":"claude-test-1","content":)"
                          R"([{"type":"text","text":"## Summary\n\nShip Friday."}],)"
                          R"("stop_reason":"end_turn"})"}});

  EXPECT_EQ(run(), 0);
  EXPECT_EQ(emitted_, "## Summary\n\nShip Friday." + footer("anthropic", "claude-test-1") + "\n");
  // The requested value is shown exactly as set.
  EXPECT_EQ(log_.at(0), "summarize: provider=anthropic (requested= anthropic)");
  EXPECT_EQ(breadcrumbs_,
            (std::vector<std::string>{"klovi-summary-model: anthropic claude-test-1"}));
  EXPECT_EQ(anthropic_.requestCount(), 1u);
}

TEST_F(SummarizeRunnerTest, EmptyTranscriptEndsWithThreeBeforeAnyProvider) {
  writeOldSidecar();
  EXPECT_EQ(run(" \n\t\n", request(StructuredEnvelope::empty(0, false))), 3);
  EXPECT_EQ(log_, (std::vector<std::string>{"summarize: empty transcript"}));
  EXPECT_EQ(emitted_, "");
  EXPECT_TRUE(breadcrumbs_.empty());
  ASSERT_EQ(envelopes_.size(), 1u);
  EXPECT_EQ(envelopes_[0],
            StructuredEnvelope::skipped(StructuredSkipReason::emptyTranscript, false));
  EXPECT_EQ(local_.requestCount(), 0u);
  EXPECT_EQ(sidecar(), JSONValue::Object{});  // untouched
}

TEST_F(SummarizeRunnerTest, UnknownProviderEndsWithTwoAndASidecarWithoutProvider) {
  env_["LLM_PROVIDER"] = "gemini";
  EXPECT_EQ(run(kTranscript, request(StructuredEnvelope::empty(0, false))), 2);
  EXPECT_EQ(log_, (std::vector<std::string>{"summarize: unknown LLM_PROVIDER: 'gemini'"}));
  EXPECT_EQ(emitted_, "");
  ASSERT_EQ(envelopes_.size(), 1u);
  EXPECT_EQ(envelopes_[0], StructuredEnvelope::skipped(StructuredSkipReason::summaryFailed, false));

  JSONValue::Object written = sidecar();
  EXPECT_EQ(text(written, "error_class"), "other");
  EXPECT_EQ(text(written, "error_message"), "unknown LLM_PROVIDER: 'gemini'");
  EXPECT_EQ(text(written, "provider"), "<none>");
  EXPECT_EQ(text(written, "timestamp"), kStamp);
  EXPECT_EQ(text(written, "audio_file"), audioFile());
  EXPECT_EQ(text(written, "marker_id"), "m-1");
}

TEST_F(SummarizeRunnerTest, FailureWithoutOnDeviceModelEndsWithFiveAndItsClass) {
  writeOldSidecar();
  localAnswers({{429, R"({"error":{"message":"slow down"}})"}});

  EXPECT_EQ(run(), 5);
  EXPECT_EQ(emitted_, "");
  EXPECT_TRUE(breadcrumbs_.empty());
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "summarize: provider=ollama (requested=ollama)",
                      "summarize: provider ollama returned no summary (error class rate_limit)"}));
  JSONValue::Object written = sidecar();
  EXPECT_EQ(text(written, "error_class"), "rate_limit");
  EXPECT_EQ(text(written, "error_message"), "provider ollama returned no summary");
  EXPECT_EQ(text(written, "provider"), "ollama");
  EXPECT_EQ(text(written, "target_file"), "/notes/rec.md");
  EXPECT_TRUE(runner_->generated().empty());
}

TEST_F(SummarizeRunnerTest, FailedProviderFallsBackToTheOnDeviceModel) {
  writeOldSidecar();
  runner_->complete = {std::string(LocalModelIds::kLlama3B)};
  localAnswers({{503, "<html><body>Service Unavailable</body></html>"}});

  EXPECT_EQ(run(), 0);
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "summarize: provider=ollama (requested=ollama)",
                      "summarize: provider ollama failed (other); falling back to local-mlx",
                      "summarize: provider=local-mlx (fallback from ollama)"}));
  const std::string model(LocalModelIds::kLlama3B);
  EXPECT_EQ(breadcrumbs_, (std::vector<std::string>{"klovi-summary-fallback: ollama",
                                                    "klovi-summary-model: local-mlx " + model}));
  EXPECT_EQ(emitted_, "On-device summary." + footer("local-mlx", model) + "\n");
  EXPECT_EQ(runner_->generated(), (std::vector<std::string>{model}));
  EXPECT_FALSE(sidecarExists());
}

TEST_F(SummarizeRunnerTest, FailedFallbackReportsTheFirstProvider) {
  runner_->complete = {std::string(LocalModelIds::kLlama3B)};
  runner_->text.reset();
  localAnswers({{401, R"({"error":"bad key"})"}});

  EXPECT_EQ(run(), 5);
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "summarize: provider=ollama (requested=ollama)",
                      "summarize: provider ollama failed (auth); falling back to local-mlx",
                      "summarize: on-device fallback local-mlx also failed (other)",
                      "summarize: provider ollama returned no summary (error class auth)"}));
  EXPECT_TRUE(breadcrumbs_.empty());
  JSONValue::Object written = sidecar();
  EXPECT_EQ(text(written, "error_class"), "auth");
  EXPECT_EQ(text(written, "provider"), "ollama");
}

TEST_F(SummarizeRunnerTest, OnDeviceProviderIsNeverItsOwnFallback) {
  env_["LLM_PROVIDER"] = "local-mlx";
  runner_->complete = {std::string(LocalModelIds::kLlama3B)};
  runner_->text.reset();

  EXPECT_EQ(run(), 5);
  EXPECT_EQ(runner_->generated().size(), 1u);
  EXPECT_EQ(log_.back(), "summarize: provider local-mlx returned no summary (error class other)");
  EXPECT_EQ(text(sidecar(), "provider"), "local-mlx");
}

// Whatever a provider sends back, the run ends in a classed failure.
TEST_F(SummarizeRunnerTest, UnusableProviderAnswersEndInAClassedFailure) {
  struct Case {
    const char* name;
    std::function<void(httplib::Response&)> reply;
    const char* errorClass;
  } cases[] = {
      {"garbage",
       [](httplib::Response& r) { r.set_content("\x01\xff{{not json", "application/json"); },
       "other"},
      {"empty choices",
       [](httplib::Response& r) { r.set_content(R"({"choices":[]})", "application/json"); },
       "other"},
      {"html error page",
       [](httplib::Response& r) {
         r.status = 502;
         r.set_content("<!DOCTYPE html><html><h1>Bad Gateway</h1></html>", "text/html");
       },
       "other"},
      {"blank answer",
       [](httplib::Response& r) { r.set_content(chatAnswer(" \n "), "application/json"); },
       "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.server().Post("/v1/chat/completions",
                         [&c](const httplib::Request&, httplib::Response& res) { c.reply(res); });
    server.start();
    env_["OLLAMA_ENDPOINT"] = server.url("");
    log_.clear();
    emitted_.clear();

    EXPECT_EQ(run(), 5);
    EXPECT_EQ(emitted_, "");
    EXPECT_EQ(log_.back(), "summarize: provider ollama returned no summary (error class other)");
    EXPECT_EQ(text(sidecar(), "error_class"), c.errorClass);
  }
}

TEST_F(SummarizeRunnerTest, HugeAnswerIsCutOffAndReportedAsAFailure) {
  LoopbackServer server;
  server.server().Post("/v1/chat/completions", LoopbackServer::bulk(100u * 1024 * 1024));
  server.start();
  env_["OLLAMA_ENDPOINT"] = server.url("");

  EXPECT_EQ(run(), 5);
  EXPECT_EQ(emitted_, "");
  EXPECT_EQ(text(sidecar(), "provider"), "ollama");
}

TEST_F(SummarizeRunnerTest, UnreachableProviderIsAConnectionFailure) {
  env_["OLLAMA_ENDPOINT"] = "http://127.0.0.1:" + std::to_string(RawHttpServer::closedPort());
  EXPECT_EQ(run(), 5);
  EXPECT_EQ(text(sidecar(), "error_class"), "connection");
}

TEST_F(SummarizeRunnerTest, StalledProviderEndsAtTheTransportDeadline) {
  LoopbackServer server;
  server.server().Post("/v1/chat/completions", server.stall());
  server.start();
  env_["OLLAMA_ENDPOINT"] = server.url("");
  // A one-second session in place of the verb's ten minutes.
  transport_ = std::make_shared<HostRedirectTransport>(
      "https://api.anthropic.com", anthropic_.url(""),
      testing::loopbackTransport(URLSessionTransport::makeSession(1)));

  EXPECT_EQ(run(), 5);
  EXPECT_EQ(emitted_, "");
  EXPECT_EQ(text(sidecar(), "error_class"), "connection");
}

TEST_F(SummarizeRunnerTest, NoAutoClearKeepsTheSidecarOnlyForOneBetweenBlanks) {
  struct Case {
    const char* value;
    bool kept;
  } cases[] = {{"1", true}, {" 1\t", true}, {"1\n", false}, {"0", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    writeOldSidecar();
    env_["KLOVI_NO_AUTO_CLEAR"] = c.value;
    localAnswers({{200, chatAnswer("Summary text.")}});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(sidecarExists(), c.kept);
  }
}

TEST_F(SummarizeRunnerTest, RunWithoutAudioFileTouchesNoSidecar) {
  env_.erase("KLOVI_AUDIO_FILE");
  localAnswers({{500, "{}"}});
  EXPECT_EQ(run(), 5);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(SummarizeRunnerTest, EnvelopeOfTheRunGoesToTheSink) {
  const StructuredEnvelope empty = StructuredEnvelope::empty(2, false);
  localAnswers({{200, chatAnswer("## Summary\n\nShip Friday.")}});
  EXPECT_EQ(run(kTranscript, request(empty)), 0);
  ASSERT_EQ(envelopes_.size(), 1u);
  EXPECT_EQ(envelopes_[0], empty);
}

TEST_F(SummarizeRunnerTest, ModelOutsideTheBreadcrumbRulesStillPrintsTheSummary) {
  env_["OLLAMA_MODEL"] = "qwen3 8b;rm";
  localAnswers({{200, chatAnswer("Summary text.")}});
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(breadcrumbs_.empty());
  EXPECT_TRUE(emitted_.starts_with("Summary text."));
}

TEST(SummarizeRunnerMessageTest, NoSummarySentenceNamesWhatToTryForReasoningFailures) {
  struct Case {
    std::optional<FailureDetail> detail;
    std::string expected;
  } cases[] = {
      {std::nullopt, "provider openai returned no summary"},
      {FailureDetail::httpStatus(500), "provider openai returned no summary"},
      {FailureDetail::transport(), "provider openai returned no summary"},
      {FailureDetail::reasoningExhausted(),
       "provider openai returned no summary: the model ran out of room while thinking and never "
       "wrote one. Try a model that doesn't think, or the On this computer provider."},
      {FailureDetail::reasoningWithoutAnswer(),
       "provider openai returned no summary: the model thought but wrote no summary. Try another "
       "model, or the On this computer provider."},
      {FailureDetail::reasoningRetryTimedOut(),
       "provider openai returned no summary: the model ran out of room while thinking, and a "
       "retry with more room didn't finish in time. Try a model that doesn't think, or the On "
       "this computer provider."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SummarizeRunner::noSummaryMessage("openai", c.detail), c.expected);
  }
}

// A call refused before any request names the settings the provider lacks;
// the class tells a missing setting from a malformed one.
TEST(SummarizeRunnerMessageTest, RefusedCallNamesTheSettingsItLacks) {
  struct Case {
    std::string_view provider;
    ErrorClass errorClass;
    std::string expected;
  } cases[] = {
      {"openai", ErrorClass::auth,
       "provider openai returned no summary: OPENAI_API_KEY is missing or empty"},
      {"anthropic", ErrorClass::auth,
       "provider anthropic returned no summary: ANTHROPIC_API_KEY is missing or empty"},
      {"azure", ErrorClass::auth,
       "provider azure returned no summary: AZURE_OPENAI_ENDPOINT, AZURE_OPENAI_API_KEY and "
       "AZURE_OPENAI_DEPLOYMENT must all be set"},
      {"azure", ErrorClass::other,
       "provider azure returned no summary: AZURE_OPENAI_ENDPOINT is not a usable URL"},
      {"ollama", ErrorClass::other,
       "provider ollama returned no summary: the local server named no model to use: set "
       "OLLAMA_MODEL, or check that the server at OLLAMA_ENDPOINT runs and that OLLAMA_ENDPOINT "
       "is a URL"},
      {"local-mlx", ErrorClass::other, "provider local-mlx returned no summary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + std::string(rawValue(c.errorClass)));
    EXPECT_EQ(
        SummarizeRunner::noSummaryMessage(c.provider, FailureDetail::preflight(), c.errorClass),
        c.expected);
  }
}

class ImportSummarizeRunnerTest : public RunnerFixture {
 protected:
  ImportSummarizeRunner::Outcome run(
      const std::string& transcript = kTranscript,
      std::optional<StructuredExtraction::Request> request = std::nullopt) {
    ImportSummarizeRunner runner(dispatcher());
    runner.setMemorySource([] { return 8 * kGiB; });
    return runner.run(transcript, resolved_, env_, request, std::nullopt,
                      [this](std::string_view line) { log_.emplace_back(line); });
  }

  TemplateStores::Resolved resolved_{templates::BuiltinTemplates::standard(), std::nullopt};
  std::vector<std::string> log_;
};

TEST_F(ImportSummarizeRunnerTest, SummaryComesBackTrimmedWithItsAuthorAndNoSidecar) {
  localAnswers({{200, chatAnswer("\n## Summary\n\nShip Friday.\n")}});
  ImportSummarizeRunner::Outcome outcome = run();

  EXPECT_EQ(outcome.markdown, "## Summary\n\nShip Friday." + footer("ollama", "qwen3:8b"));
  EXPECT_EQ(outcome.failure, std::nullopt);
  EXPECT_EQ(outcome.author, SummaryAuthor("ollama", "qwen3:8b"));
  EXPECT_EQ(outcome.fallbackFrom, std::nullopt);
  ASSERT_TRUE(outcome.result);
  EXPECT_TRUE(outcome.result->body);
  EXPECT_EQ(log_, (std::vector<std::string>{"summarize provider=ollama"}));
  EXPECT_FALSE(sidecarExists());
}

TEST_F(ImportSummarizeRunnerTest, NoProviderGivesAFailureWithoutResult) {
  env_["LLM_PROVIDER"] = "nope";
  ImportSummarizeRunner::Outcome without = run();
  EXPECT_EQ(without.markdown, "");
  EXPECT_EQ(without.result, std::nullopt);
  EXPECT_EQ(without.failure, ImportSummarizeRunner::Failure(
                                 ErrorClass::other, "unknown LLM_PROVIDER: 'nope'", std::nullopt));
  EXPECT_EQ(without.structured, std::nullopt);
  EXPECT_EQ(log_,
            (std::vector<std::string>{"summarize unavailable: unknown LLM_PROVIDER: 'nope'"}));

  ImportSummarizeRunner::Outcome with = run(kTranscript, StructuredExtraction::Request{});
  EXPECT_EQ(with.structured,
            StructuredEnvelope::skipped(StructuredSkipReason::summaryFailed, false));
  EXPECT_FALSE(sidecarExists());
}

TEST_F(ImportSummarizeRunnerTest, CloudFailureRescuedOnTheDevice) {
  runner_->complete = {std::string(LocalModelIds::kLlama3B)};
  localAnswers({{500, "{}"}});
  ImportSummarizeRunner::Outcome outcome = run();

  const std::string model(LocalModelIds::kLlama3B);
  EXPECT_EQ(outcome.markdown, "On-device summary." + footer("local-mlx", model));
  EXPECT_EQ(outcome.fallbackFrom, "ollama");
  EXPECT_EQ(outcome.author, SummaryAuthor("local-mlx", model));
  EXPECT_EQ(outcome.failure, std::nullopt);
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "summarize provider=ollama",
                      "summarize: provider ollama failed (other); falling back to local-mlx",
                      "summarize: provider=local-mlx (fallback from ollama)"}));
}

TEST_F(ImportSummarizeRunnerTest, FallbackThatFailsTooNamesTheResolvedProvider) {
  runner_->complete = {std::string(LocalModelIds::kLlama3B)};
  runner_->text.reset();
  localAnswers({{429, "{}"}});
  ImportSummarizeRunner::Outcome outcome = run();

  EXPECT_EQ(outcome.markdown, "");
  EXPECT_EQ(outcome.failure,
            ImportSummarizeRunner::Failure(ErrorClass::rateLimit,
                                           "provider ollama returned no summary", "ollama"));
  EXPECT_EQ(outcome.fallbackFrom, std::nullopt);
  EXPECT_EQ(outcome.author, std::nullopt);
  ASSERT_TRUE(outcome.result);
  EXPECT_EQ(outcome.result->errorClass, ErrorClass::rateLimit);
  EXPECT_EQ(log_.back(), "summarize: provider ollama returned no summary");
}

TEST(ImportSummarizeOutcomeTest, ConstructionTakesTheResultsEnvelopeAndDropsAnAuthorlessSummary) {
  TemplatedSummarize::Result result;
  result.structured = StructuredEnvelope::empty(1, false);
  ImportSummarizeRunner::Outcome taken("text", result, std::nullopt, std::nullopt, std::nullopt,
                                       SummaryAuthor("openai", "m"));
  EXPECT_EQ(taken.structured, StructuredEnvelope::empty(1, false));
  EXPECT_EQ(taken.author, SummaryAuthor("openai", "m"));

  const StructuredEnvelope given =
      StructuredEnvelope::skipped(StructuredSkipReason::sentinel, false);
  ImportSummarizeRunner::Outcome kept("", result, std::nullopt, given, std::nullopt,
                                      SummaryAuthor("openai", "m"));
  EXPECT_EQ(kept.structured, given);
  EXPECT_EQ(kept.author, std::nullopt);

  ImportSummarizeRunner::Outcome start;
  EXPECT_EQ(start.markdown, "");
  EXPECT_EQ(start.result, std::nullopt);
  EXPECT_EQ(start.structured, std::nullopt);
}

}  // namespace
}  // namespace klovi::summarize
