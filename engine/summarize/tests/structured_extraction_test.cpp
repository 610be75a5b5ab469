// The structured extraction step against a real OpenAI-compatible server on
// loopback (a JSON answer, garbage, HTTP errors, a stall past the deadline),
// the on-device provider over a runner double (the model lock), and a
// scripted provider for the outcomes no real provider produces.
#include "klovi/summarize/structured_extraction.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "klovi/delivery/core/schema_codec.h"
#include "klovi/structured/structured_prompt.h"
#include "klovi/summarize/local_mlx_provider.h"
#include "klovi/summarize/url_session_transport.h"
#include "klovi/testing/loopback_server.h"
#include "openai_compat_factory.h"
#include "openai_compat_provider.h"
#include "support/loopback_transport.h"

namespace klovi::summarize {
namespace {

using delivery::JSONValue;
using structured::StructuredEnvelope;
using structured::StructuredFailureReason;
using structured::StructuredSkipReason;
using Resolution = StructuredModelFloor::Resolution;

// Two speaker blocks, each with a name and a start time in its heading line. The envelopes built
// by expectedInsights take "Me" at 00:00:01 and "Others" at 00:00:09 from here, so a change to a
// name, a time or a sentence must be made there and in kAnswer too. The text is far below 9600
// characters, which keeps the token budget at 1200 in the tests that use it.
const std::string kTranscript =
    "## \xF0\x9F\x8E\x99\xEF\xB8\x8F Transcript\n_Audio: [[/rec/call.m4a]]_\n\n"
    "**Me** _[00:00:01]_\nWe will ship the new release on Friday after the review.\n\n"
    "**Others** _[00:00:09]_\nAnna will write the migration guide by Thursday.\n\n";

// The quotes repeat the transcript's sentences word for word, which is what lets both items
// survive grounding. No speaker or time is given here, so those fields of the expected result can
// only come from matching the quote against the transcript.
const std::string kAnswer = R"({"decisions":[{"statement":"Ship the release on Friday",
  "confidence":"high","evidence":[{"quote":"We will ship the new release on Friday after the review."}]}],
  "action_items":[{"task":"Write the migration guide","owner":"Anna","due_text":"by Thursday",
  "evidence":[{"quote":"Anna will write the migration guide by Thursday."}]}]})";

// Every item's only quote appears nowhere in the transcript.
const std::string kUngroundedAnswer = R"({"decisions":[{"statement":"Move the launch",
  "confidence":"low","evidence":[{"quote":"we should move the launch to next spring"}]}],
  "action_items":[{"task":"Book a room","evidence":[{"quote":"somebody has to book the big room"}]}]})";

// Wraps the model's text in the chat completions response shape, with the text as the content of
// the first choice.
std::string chatReply(const std::string& content) {
  // The encoder returns a complete JSON literal, quotes included, so the string below adds none of
  // its own. Without the escaping, the quotes inside kAnswer would end the content early and the
  // server's reply would be invalid JSON.
  std::string escaped = delivery::SchemaCodec::encodeLine(JSONValue::string(content)).value();
  return R"({"choices":[{"message":{"role":"assistant","content":)" + escaped +
         R"(},"finish_reason":"stop"}]})";
}

// The insights that kAnswer must turn into once its quotes are located in kTranscript. The
// provider is fixed to "ollama", so this fits only runs through the fixture's own provider; the
// model varies because a resolution may name another one.
structured::StructuredInsights expectedInsights(const std::string& model) {
  structured::StructuredInsights insights;
  insights.provider = "ollama";
  insights.model = model;
  insights.decisions.push_back(
      {"Ship the release on Friday",
       structured::StructuredConfidence::high,
       {{"We will ship the new release on Friday after the review.", "Me", "00:00:01"}}});
  insights.actionItems.push_back(
      {"Write the migration guide",
       "Anna",
       "by Thursday",
       {{"Anna will write the migration guide by Thursday.", "Others", "00:00:09"}}});
  return insights;
}

// Runs the extraction step over real HTTP. A test sets the reply with answer(), calls run(), then
// compares the returned envelope, the lines in log_ and, through lastBody(), the request that
// reached the server. The server's handler runs on another thread than the test, and mutex_ guards
// the bodies it records.
class StructuredExtractionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Post("/v1/chat/completions",
                          [this](const httplib::Request& req, httplib::Response& res) {
                            // The wait comes before the lock is taken. A handler stalled while
                            // holding mutex_ would block lastBody() and any other request for as
                            // long as the gate stays shut.
                            if (stall_) server_.gate().wait();
                            std::lock_guard lock(mutex_);
                            bodies_.push_back(req.body);
                            res.status = status_;
                            res.set_content(reply_, "application/json");
                          });
    // The route is registered before the server starts, and the endpoint in env_ is read from the
    // server after it has started.
    server_.start();
    // A new provider and a new reasoning effort memo are made for each test, so nothing remembered
    // about a model in one test can change the request sent in the next.
    provider_ = std::make_unique<OpenAICompatProvider>(
        OpenAICompatFactory::ollamaConfig(), testing::loopbackTransport(),
        std::make_shared<ReasoningEffortMemo>(platform::Clock::real()), [](std::string_view) {});
    env_ = {{"OLLAMA_ENDPOINT", server_.url()}, {"OLLAMA_MODEL", "qwen3:8b"}};
  }

  // With status 200 the content is the model's answer and gets the chat wrapping; with another
  // status it is sent as the raw response body. The reply stays in force for later requests until
  // the next call. Call it between runs and not during one, since the two fields are written here
  // without mutex_.
  void answer(const std::string& content, int status = 200) {
    reply_ = status == 200 ? chatReply(content) : content;
    status_ = status;
  }

  // Runs one extraction and returns its envelope. With no provider given it uses the fixture's
  // Ollama provider under the name "ollama"; a provider passed in is asked for its own name, which
  // then shows up in the log line.
  StructuredEnvelope run(std::string_view transcript = kTranscript,
                         Resolution resolution = Resolution::providerDefault(),
                         const SummarizeProvider* provider = nullptr) {
    // Emptied first, so the log holds the lines of the latest run alone and tests can compare the
    // whole vector or its size.
    log_.clear();
    StructuredExtraction::Input input{provider ? *provider : *provider_,
                                      provider ? provider->name() : "ollama",
                                      transcript,
                                      env_,
                                      request_,
                                      resolution,
                                      [this](std::string_view line) { log_.emplace_back(line); }};
    return StructuredExtraction::run(input);
  }

  // The last request the server saw, parsed.
  JSONValue::Object lastBody() {
    std::lock_guard lock(mutex_);
    // EXPECT and not ASSERT, because a fatal GoogleTest assertion can only be used in a function
    // returning void. The test goes on after the failure, so the empty case has to return before
    // back() is called on an empty vector.
    EXPECT_FALSE(bodies_.empty());
    if (bodies_.empty()) return {};
    auto parsed = delivery::SchemaCodec::parseValue(bodies_.back());
    EXPECT_TRUE(parsed && parsed->objectValue()) << bodies_.back();
    return parsed && parsed->objectValue() ? *parsed->objectValue() : JSONValue::Object{};
  }
  static std::string message(const JSONValue::Object& body, std::size_t index) {
    const auto* messages = body.contains("messages") ? body.at("messages").arrayValue() : nullptr;
    if (messages == nullptr || index >= messages->size()) return "<none>";
    const auto* object = (*messages)[index].objectValue();
    const auto* content =
        object && object->contains("content") ? object->at("content").stringValue() : nullptr;
    return content ? *content : "<none>";
  }

  std::mutex mutex_;
  std::vector<std::string> bodies_;
  // Set before run() to make the handler wait at the server's gate. The test that sets it has to
  // give the request a short deadline, or it waits for the default one.
  bool stall_ = false;
  int status_ = 200;
  std::string reply_;
  std::unique_ptr<OpenAICompatProvider> provider_;
  EnvMap env_;
  // Starts with the default lock time-out and deadline and the grounding context for the engine's
  // own transcripts. Tests change single fields before calling run().
  StructuredExtraction::Request request_{
      structured::TranscriptGroundingContext::engineTranscript()};
  std::vector<std::string> log_;
  // Last, so that it stops (releasing a stalled handler and joining its
  // threads) while everything its handlers touch is still alive.
  klovi::testing::LoopbackServer server_;
};

TEST_F(StructuredExtractionTest, GroundedAnswerGivesAnOkEnvelope) {
  answer(kAnswer);
  StructuredEnvelope envelope = run();
  // Compares the envelope as a whole, including the speaker and time found for each quote. The
  // second argument is the below-floor mark, false here because the default resolution names no
  // model.
  EXPECT_EQ(envelope, StructuredEnvelope::fromInsights(expectedInsights("qwen3:8b"), false));
  EXPECT_EQ(envelope.status, structured::StructuredStatus::ok);
  // The full vector is compared, so an extra line fails the test as much as a changed one.
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "[structured] extracting (provider=ollama, max_tokens=1200)",
                      "[structured] ok \u2014 1 decision(s), 1 action item(s), 0 dropped"}));

  // One request: the extraction prompt, the transcript unchanged, the
  // budget, and the provider's own model (no id for providerDefault).
  JSONValue::Object body = lastBody();
  EXPECT_EQ(message(body, 0), structured::StructuredPrompt::system);
  EXPECT_EQ(message(body, 1), kTranscript);
  EXPECT_EQ(body.at("max_tokens").intValue(), std::optional<std::int64_t>(1200));
  EXPECT_EQ(*body.at("model").stringValue(), "qwen3:8b");
  // A good answer takes a single request, with no retry and no second call for the action items.
  EXPECT_EQ(server_.requestCount(), 1u);
}

// Runs the failing and empty replies through one server and checks the envelope together with the
// closing log line, since several cases share an envelope and differ only in the class the line
// reports.
TEST_F(StructuredExtractionTest, EveryOutcomeEndsInItsEnvelopeAndLine) {
  struct Case {
    std::string name;
    std::string content;
    int status;
    StructuredEnvelope envelope;
    std::string line;
  };
  // Three boundaries matter in these rows. "[1, 2]" is valid JSON but not an object, so it counts
  // as a parse failure, while "{}" is an object without items and gives empty with dropped=0. The
  // ungrounded answer loses one decision and one action item, hence dropped=2. A whitespace-only
  // answer is treated as no answer at all, so it is a provider failure and not a parse failure,
  // even with status 200.
  const Case cases[] = {
      {"garbage", "Sure! Here are the decisions you asked for.", 200,
       StructuredEnvelope::failed(StructuredFailureReason::parse, false),
       "[structured] failed \u2014 the model's output was not decodable JSON"},
      {"array", "[1, 2]", 200, StructuredEnvelope::failed(StructuredFailureReason::parse, false),
       "[structured] failed \u2014 the model's output was not decodable JSON"},
      {"nothing grounded", kUngroundedAnswer, 200, StructuredEnvelope::empty(2, false),
       "[structured] empty \u2014 no items survived (dropped=2)"},
      {"no items", "{}", 200, StructuredEnvelope::empty(0, false),
       "[structured] empty \u2014 no items survived (dropped=0)"},
      {"blank", " \n\n ", 200, StructuredEnvelope::failed(StructuredFailureReason::provider, false),
       "[structured] failed \u2014 the provider returned nothing (class=other)"},
      {"server error", R"({"error":"boom"})", 500,
       StructuredEnvelope::failed(StructuredFailureReason::provider, false),
       "[structured] failed \u2014 the provider returned nothing (class=other)"},
      {"refused key", R"({"error":"bad key"})", 401,
       StructuredEnvelope::failed(StructuredFailureReason::provider, false),
       "[structured] failed \u2014 the provider returned nothing (class=auth)"},
      {"rate limited", R"({"error":"slow down"})", 429,
       StructuredEnvelope::failed(StructuredFailureReason::provider, false),
       "[structured] failed \u2014 the provider returned nothing (class=rate_limit)"},
  };
  for (const auto& c : cases) {
    answer(c.content, c.status);
    EXPECT_EQ(run(), c.envelope) << c.name;
    // Fatal on purpose of the two index reads below: with fewer than two lines, log_[1] would read
    // past the end.
    ASSERT_EQ(log_.size(), 2u) << c.name;
    EXPECT_EQ(log_[0], "[structured] extracting (provider=ollama, max_tokens=1200)") << c.name;
    EXPECT_EQ(log_[1], c.line) << c.name;
  }
}

TEST_F(StructuredExtractionTest, AStallPastTheDeadlineIsAProviderFailure) {
  stall_ = true;
  // In seconds. The handler never replies before this runs out, so the provider has to give up by
  // itself, and the failure is classed as a connection error.
  request_.requestDeadline = 0.3;
  EXPECT_EQ(run(), StructuredEnvelope::failed(StructuredFailureReason::provider, false));
  EXPECT_EQ(log_.back(),
            "[structured] failed \u2014 the provider returned nothing (class=connection)");
  // Lets the handler that is still waiting go on and finish.
  server_.gate().open();
}

// The table fits one budget token for eight characters, held between 1200 and 2400. 9600 / 8 is
// exactly 1200, 16000 / 8 is 2000, 19200 / 8 reaches 2400, and 40000 / 8 would be 5000 but is
// capped at 2400.
TEST_F(StructuredExtractionTest, BudgetFollowsTheTranscriptsCharacters) {
  // The answer fails to parse, which does not matter here: the budget is read from the request and
  // the first log line, both made before the answer is known.
  answer("not json");
  const std::pair<std::size_t, std::int64_t> cases[] = {
      {9599, 1200}, {9600, 1200}, {16000, 2000}, {19200, 2400}, {40000, 2400}};
  for (const auto& [characters, budget] : cases) {
    // Each "e" + combining acute is one character of three bytes: the budget
    // counts characters, not bytes or scalars.
    std::string transcript;
    // At 9599 characters the text is 28797 bytes and 19198 scalars. Dividing either by eight gives
    // far more than 1200, so the first row fails if the count is taken in the wrong unit.
    for (std::size_t i = 0; i < characters; ++i) transcript += "e\xCC\x81";
    run(transcript);
    EXPECT_EQ(lastBody().at("max_tokens").intValue(), std::optional<std::int64_t>(budget))
        << characters;
    EXPECT_EQ(log_.front(), "[structured] extracting (provider=ollama, max_tokens=" +
                                std::to_string(budget) + ")");
  }
}

TEST_F(StructuredExtractionTest, AModelResolutionIsSentWholeAndShownCut) {
  // 74 characters long. The log line keeps the first 64, "org/" and sixty of the seventy m's, and
  // then an ellipsis; the request and the envelope must carry all 74.
  const std::string longId = "org/" + std::string(70, 'm');
  answer(kAnswer);
  StructuredEnvelope envelope = run(kTranscript, Resolution::model(longId, true));
  EXPECT_EQ(envelope, StructuredEnvelope::fromInsights(expectedInsights(longId), true));
  EXPECT_EQ(envelope.belowFloor, std::optional<bool>(true));
  EXPECT_EQ(*lastBody().at("model").stringValue(), longId);
  EXPECT_EQ(log_.front(), "[structured] extracting (provider=ollama, model=org/" +
                              std::string(60, 'm') + "\u2026, max_tokens=1200)");

  // Below the floor marks the failures too.
  answer("no json here");
  EXPECT_EQ(run(kTranscript, Resolution::model(longId, true)),
            StructuredEnvelope::failed(StructuredFailureReason::parse, true));
  answer(R"({"error":"x"})", 500);
  EXPECT_EQ(run(kTranscript, Resolution::model("m", true)),
            StructuredEnvelope::failed(StructuredFailureReason::provider, true));
  answer(kUngroundedAnswer);
  EXPECT_EQ(run(kTranscript, Resolution::model("m", true)), StructuredEnvelope::empty(2, true));
}

// The on-device runner double: records what it was asked and answers with
// a held lock whenever it was given a lock time-out.
class LockedRunner final : public LLMRunner {
 public:
  using LLMRunner::generate;
  // The fields are mutable because the interface makes this method const. The call is recorded
  // before the lock check, so the test can see what was asked even though the run is refused.
  [[nodiscard]] std::expected<std::string, LLMRunnerError> generate(
      std::string_view modelId, std::string_view, std::string_view, std::int64_t maxTokens,
      std::optional<double> lockTimeout) const override {
    std::lock_guard lock(mutex_);
    model_ = modelId;
    maxTokens_ = maxTokens;
    lockTimeout_ = lockTimeout;
    // Any time-out leads to the refusal, whatever its length, and nothing is really waited for.
    // The answer below is reached only when the caller passes no time-out.
    if (lockTimeout) return std::unexpected(LLMRunnerError::lockContended());
    return std::string(kAnswer);
  }
  // This and isCached say yes to any id, so a model missing from disk cannot be what ends the run.
  bool hasLocalFiles(std::string_view) const override { return true; }
  bool isCached(std::string_view) const override { return true; }

  mutable std::mutex mutex_;
  mutable std::string model_;
  mutable std::int64_t maxTokens_ = 0;
  mutable std::optional<double> lockTimeout_;
};

TEST_F(StructuredExtractionTest, AHeldOnDeviceLockSkipsWithTheRequestsTimeOut) {
  auto runner = std::make_shared<LockedRunner>();
  LocalMLXProvider local(runner, [] { return std::uint64_t{64} << 30; });
  // Differs from the default of 5.0, so finding 2.5 in the runner proves that the request's value
  // was passed down and not the default.
  request_.lockTimeout = 2.5;
  StructuredEnvelope envelope =
      run(kTranscript, Resolution::model("mlx-community/Llama-3.2-3B-Instruct-4bit", true), &local);
  // A held lock is a skip and not a failure, and the skip still carries the below-floor mark of
  // the resolution.
  EXPECT_EQ(envelope, StructuredEnvelope::skipped(StructuredSkipReason::lockContended, true));
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "[structured] extracting (provider=local-mlx, "
                      "model=mlx-community/Llama-3.2-3B-Instruct-4bit, max_tokens=1200)",
                      "[structured] skipped \u2014 the on-device model lock is held elsewhere"}));
  // Read without the runner's mutex, which is fine once run() has returned. The id is 40
  // characters, short enough to appear uncut in the log line above.
  EXPECT_EQ(runner->model_, "mlx-community/Llama-3.2-3B-Instruct-4bit");
  EXPECT_EQ(runner->maxTokens_, 1200);
  EXPECT_EQ(runner->lockTimeout_, std::optional<double>(2.5));
}

// Outcomes no real provider gives: an answer beside a lock failure, a blank
// answer without an error class.
class ScriptedProvider final : public SummarizeProvider {
 public:
  // Holds one ready-made outcome and returns it for any prompt, budget or environment, so a test
  // can combine fields at will.
  explicit ScriptedProvider(SummarizeOutcome outcome) : outcome_(std::move(outcome)) {}
  std::string name() const override { return "openai"; }
  bool isAvailable(const EnvMap&) const override { return true; }
  SummarizeOutcome summarize(std::string_view, std::string_view, std::int64_t, const EnvMap&,
                             const std::optional<SummarizeOptions>&) const override {
    return outcome_;
  }

 private:
  SummarizeOutcome outcome_;
};

// Checks the order in which the outcome's fields are looked at. The lock failure has to be tested
// before the text and before the error class.
TEST_F(StructuredExtractionTest, TheLockDecidesFirstAndAMissingClassReadsNone) {
  // The text alone would give an ok envelope and the class alone would suggest an auth failure.
  // The result is still a skip, since the lock failure outranks both.
  ScriptedProvider lockedWithAnswer(
      SummarizeOutcome{kAnswer, "gpt-4o", ErrorClass::auth, FailureDetail::lockContended()});
  EXPECT_EQ(run(kTranscript, Resolution::providerDefault(), &lockedWithAnswer),
            StructuredEnvelope::skipped(StructuredSkipReason::lockContended, false));

  // Whitespace and line feeds count as no text. With no class set the log says "none", unlike the
  // blank answer over HTTP, where the provider itself reports "other".
  ScriptedProvider blank(SummarizeOutcome{" \n \n", "gpt-4o", std::nullopt, std::nullopt});
  EXPECT_EQ(run(kTranscript, Resolution::providerDefault(), &blank),
            StructuredEnvelope::failed(StructuredFailureReason::provider, false));
  EXPECT_EQ(log_.back(), "[structured] failed \u2014 the provider returned nothing (class=none)");
}

// Imported transcripts and the engine's own are grounded with different contexts, chosen by this
// flag alone.
TEST(StructuredExtractionDefaultsTest, GroundingContextFollowsTheKind) {
  EXPECT_EQ(StructuredExtraction::groundingContext(true),
            structured::TranscriptGroundingContext::importedTranscript());
  EXPECT_EQ(StructuredExtraction::groundingContext(false),
            structured::TranscriptGroundingContext::engineTranscript());
  // A default-constructed request, without the fixture's changes. Both values are in seconds, and
  // callers that set neither depend on them.
  StructuredExtraction::Request request;
  EXPECT_EQ(request.lockTimeout, 5.0);
  EXPECT_EQ(request.requestDeadline, 120.0);
}

}  // namespace
}  // namespace klovi::summarize
