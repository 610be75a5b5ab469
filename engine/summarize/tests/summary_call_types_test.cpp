// The summary call types: the model breadcrumb rule, the author's trimming,
// value equality, and the two provider conveniences over real HTTP (a
// loopback server playing a local OpenAI-compatible endpoint).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "klovi/delivery/core/schema_codec.h"
#include "klovi/summarize/summarize_outcome.h"
#include "klovi/summarize/summary_author.h"
#include "klovi/summarize/url_session_transport.h"
#include "klovi/testing/loopback_server.h"
#include "openai_compat_factory.h"
#include "openai_compat_provider.h"
#include "summarize_constants.h"
#include "summary_model_breadcrumb.h"
#include "support/loopback_transport.h"

namespace klovi::summarize {
namespace {

using delivery::JSONValue;

TEST(SummaryModelBreadcrumbTest, LineOnlyForKnownProviderAndSafeModel) {
  struct Case {
    std::string provider;
    std::string model;
    std::optional<std::string> line;
  };
  // The longest model name that still gets a line: the azure row passes with exactly 128 bytes,
  // and the same string plus one more "a" gets none, so the two rows pin the limit from both
  // sides.
  const std::string longest(128, 'a');
  const Case cases[] = {
      {"local-mlx", "mlx-community/Llama-3.2-3B-Instruct-4bit",
       "klovi-summary-model: local-mlx mlx-community/Llama-3.2-3B-Instruct-4bit"},
      {"openai", "gpt-4o", "klovi-summary-model: openai gpt-4o"},
      {"anthropic", "claude@2025+x_y:z.1", "klovi-summary-model: anthropic claude@2025+x_y:z.1"},
      {"azure", longest, "klovi-summary-model: azure " + longest},
      {"ollama", "qwen3:8b", "klovi-summary-model: ollama qwen3:8b"},
      {"OpenAI", "gpt-4o", std::nullopt},         // wrong case
      {"mistral", "m", std::nullopt},             // unknown provider
      {"", "gpt-4o", std::nullopt},               // no provider
      {"openai", "", std::nullopt},               // empty model
      {"openai", longest + "a", std::nullopt},    // 129 bytes
      {"openai", "gpt 4o", std::nullopt},         // blank inside
      {"openai", "gpt-4o\n", std::nullopt},       // line break
      {"openai", "mod\xC3\xA8le", std::nullopt},  // non-ASCII letter
      {"openai", "a;rm -rf", std::nullopt},       // shell character
      {"openai", "a\"b", std::nullopt},           // quote
  };
  for (const Case& c : cases) {
    // The constructor trims its model argument, so the raw value is assigned to the field
    // afterwards. Passed through the constructor, "gpt-4o\n" would become "gpt-4o" and the
    // line-break row would get a line after all.
    SummaryAuthor author(c.provider, "x");
    author.model = c.model;  // the rule itself does not trim
    EXPECT_EQ(SummaryModelBreadcrumb::line(author), c.line) << c.provider << " / " << c.model;
  }
}

TEST(SummaryAuthorTest, ModelIsTrimmedAndProviderKept) {
  const SummaryAuthor author(" openai ", " gpt-4o \n");
  EXPECT_EQ(author.model, "gpt-4o");
  EXPECT_EQ(author.provider, " openai ");
  // Trimming goes beyond ASCII blanks: a tab and U+2028 in front and a no-break space (U+00A0)
  // behind are all removed, which leaves "qwen3:8b".
  EXPECT_EQ(SummaryAuthor("ollama", "\t\u2028qwen3:8b\u00A0"), SummaryAuthor("ollama", "qwen3:8b"));
  EXPECT_NE(SummaryAuthor("ollama", "a"), SummaryAuthor("openai", "a"));
}

TEST(SummaryCallTypesTest, EqualityComparesEveryField) {
  EXPECT_EQ(FailureDetail::httpStatus(429), FailureDetail::httpStatus(429));
  EXPECT_NE(FailureDetail::httpStatus(429), FailureDetail::httpStatus(500));
  // A status of 0 still counts as an HTTP status failure and must not compare equal to a transport
  // failure, which is built without a status.
  EXPECT_NE(FailureDetail::httpStatus(0), FailureDetail::transport());

  // The baseline for the comparisons below. Each unequal case changes one argument only (status,
  // class, model, then the detail left out), so a field missing from the comparison makes exactly
  // its own line fail.
  const auto failed =
      SummarizeOutcome::failure("m", ErrorClass::rateLimit, FailureDetail::httpStatus(429));
  EXPECT_EQ(failed,
            SummarizeOutcome::failure("m", ErrorClass::rateLimit, FailureDetail::httpStatus(429)));
  EXPECT_NE(failed,
            SummarizeOutcome::failure("m", ErrorClass::rateLimit, FailureDetail::httpStatus(503)));
  EXPECT_NE(failed,
            SummarizeOutcome::failure("m", ErrorClass::other, FailureDetail::httpStatus(429)));
  EXPECT_NE(failed,
            SummarizeOutcome::failure("n", ErrorClass::rateLimit, FailureDetail::httpStatus(429)));
  EXPECT_NE(failed, SummarizeOutcome::failure("m", ErrorClass::rateLimit));

  // The detail is optional for a failure. Leaving it out keeps the class set and both the summary
  // and the detail empty.
  const auto withoutDetail = SummarizeOutcome::failure("m", ErrorClass::other);
  EXPECT_FALSE(withoutDetail.summary);
  EXPECT_EQ(withoutDetail.errorClass, ErrorClass::other);
  EXPECT_FALSE(withoutDetail.failureDetail);

  const auto success = SummarizeOutcome::success("text", "m");
  EXPECT_EQ(success.summary, "text");
  EXPECT_FALSE(success.errorClass);
  EXPECT_FALSE(success.failureDetail);
  EXPECT_NE(success, SummarizeOutcome::success("other text", "m"));

  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // commas inside them would otherwise split the macro's arguments.
  EXPECT_EQ((SummarizeOptions{"m", 1.5, 2.0}), (SummarizeOptions{"m", 1.5, 2.0}));
  EXPECT_NE((SummarizeOptions{"m", 1.5, 2.0}), (SummarizeOptions{"m", 1.5, std::nullopt}));
  EXPECT_NE((SummarizeOptions{"m", 1.5, 2.0}), (SummarizeOptions{std::nullopt, 1.5, 2.0}));
}

// What one chat request carried: the system message and the output budget.
struct SentRequest {
  std::string system;
  std::string user;
  std::optional<std::int64_t> maxTokens;
};

// Reads a recorded request body back into the fields the tests compare. It uses EXPECT and early
// returns because gtest's ASSERT macros need a void function; a body that does not parse is
// reported and yields an empty SentRequest, so the caller's own checks still run.
SentRequest parseRequest(const std::string& body) {
  auto value = delivery::SchemaCodec::parseValue(body);
  EXPECT_TRUE(value.has_value());
  SentRequest sent;
  if (!value || !value->objectValue()) return sent;
  const auto& object = *value->objectValue();
  // The budget is accepted under either key. If a body held both, max_completion_tokens would win
  // because it is looked up last; with neither, maxTokens stays empty.
  for (const char* key : {"max_tokens", "max_completion_tokens"}) {
    if (auto it = object.find(key); it != object.end()) sent.maxTokens = it->second.intValue();
  }
  auto messages = object.find("messages");
  if (messages == object.end() || !messages->second.arrayValue()) return sent;
  // Entries that are not objects, or lack a role or string content, are skipped. If a role appears
  // twice, the later message replaces the earlier one.
  for (const JSONValue& message : *messages->second.arrayValue()) {
    const auto* fields = message.objectValue();
    if (!fields) continue;
    auto role = fields->find("role");
    auto content = fields->find("content");
    if (role == fields->end() || content == fields->end() || !content->second.stringValue()) {
      continue;
    }
    if (*role->second.stringValue() == "system") sent.system = *content->second.stringValue();
    if (*role->second.stringValue() == "user") sent.user = *content->second.stringValue();
  }
  return sent;
}

// Runs a real provider against a loopback server that gives every chat request the same answer.
// SetUp registers the route and starts the server before a test body calls env(), which hands the
// server's address to the provider.
class ProviderConveniencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two raw strings join into one JSON reply whose message content is "ok"; that text is the
    // summary both tests expect.
    server_.server().Post("/v1/chat/completions",
                          klovi::testing::LoopbackServer::reply(
                              200,
                              R"({"choices":[{"message":{"role":"assistant","content":"ok"},)"
                              R"("finish_reason":"stop"}]})",
                              "application/json"));
    server_.start();
  }

  // The model named here comes back in the outcome, which is why the tests expect "m1" without
  // passing a model themselves.
  EnvMap env() const { return {{"OLLAMA_ENDPOINT", server_.url()}, {"OLLAMA_MODEL", "m1"}}; }

  klovi::testing::LoopbackServer server_;
  OpenAICompatProvider provider_{OpenAICompatFactory::ollamaConfig(), testing::loopbackTransport(),
                                 std::make_shared<ReasoningEffortMemo>(platform::Clock::real()),
                                 [](std::string_view) {}};
};

TEST_F(ProviderConveniencesTest, StandardFormSendsTheStandardPromptAndBudget) {
  // The two-argument form is called through a SummarizeProvider reference. No prompt or budget is
  // passed, so the system prompt and the 2000 tokens checked below must come from the call itself.
  const SummarizeProvider& provider = provider_;
  EXPECT_EQ(provider.summarize("the transcript", env()), SummarizeOutcome::success("ok", "m1"));
  // ASSERT stops the test here if nothing was recorded, since the next line indexes the first
  // request. The exact count also shows that one call sends one request.
  ASSERT_EQ(server_.requestCount(), 1u);
  const SentRequest sent = parseRequest(server_.requests()[0].body);
  EXPECT_EQ(sent.system, SummarizeConstants::systemPrompt);
  EXPECT_EQ(sent.user, "the transcript");
  EXPECT_EQ(sent.maxTokens, 2000);
}

TEST_F(ProviderConveniencesTest, PromptFormSendsTheGivenPromptAndBudget) {
  // The budget of 321 differs from the standard 2000, so the check below can only pass if the
  // caller's value reaches the request body.
  EXPECT_EQ(provider_.summarize("words", "be brief", 321, env()),
            SummarizeOutcome::success("ok", "m1"));
  ASSERT_EQ(server_.requestCount(), 1u);
  const SentRequest sent = parseRequest(server_.requests()[0].body);
  EXPECT_EQ(sent.system, "be brief");
  EXPECT_EQ(sent.user, "words");
  EXPECT_EQ(sent.maxTokens, 321);
}

}  // namespace
}  // namespace klovi::summarize
