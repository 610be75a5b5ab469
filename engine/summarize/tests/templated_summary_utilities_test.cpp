// The templated run's small judgements (speech in a transcript, whether a
// failure is the prompt's fault, Markdown escaping) from tables, and
// generate() against a real OpenAI-compatible server on loopback.
#include "templated_summary_utilities.h"

#include <gtest/gtest.h>

#include <memory>

#include "klovi/delivery/core/schema_codec.h"
#include "klovi/summarize/url_session_transport.h"
#include "klovi/testing/loopback_server.h"
#include "openai_compat_factory.h"
#include "openai_compat_provider.h"
#include "support/loopback_transport.h"

namespace klovi::summarize {
namespace {

namespace TS = TemplatedSummarize;

// The heading line has to match as a whole: the last row of the speech table, "## Transcript"
// without the escaped symbol, counts as speech.
const std::string kHeading = "## \xF0\x9F\x8E\x99\xEF\xB8\x8F Transcript";
// The closing full stop belongs to the notice; the same line without it is treated as speech in
// the table below.
const std::string kEmptyNotice = "> \xE2\x9A\xA0\xEF\xB8\x8F Empty transcript.";

TEST(TranscriptHasSpeechTest, ScaffoldingAloneIsNoSpeech) {
  struct Case {
    std::string transcript;
    bool speech;
  };
  // Holds one of each scaffolding line plus blank lines, so the row that appends "we ship on
  // friday" differs from the silent row by that one line only.
  const std::string scaffold = kHeading + "\n_Audio: [[/rec/a.m4a]]_\n\n**Me** _[00:00:01]_\n\n";
  // A line is dropped only when its whole form fits a known scaffold, apart from surrounding
  // blanks. Anything that nearly fits, such as an unclosed stamp or a speaker header with a
  // trailing "x_", falls on the side of speech, so real words are not lost to a loose match.
  const Case cases[] = {
      {"", false},
      {"\n \t\n", false},
      {scaffold, false},
      {scaffold + "we ship on friday\n", true},
      {"_Source: notes.vtt_\n" + kHeading, false},
      {"_[00:01]_ hello there", true},
      {"_[00:01]_", false},
      {"  _[00:01]_ \t", false},
      {"_[00:01 no closing", true},
      {"**Me** _[00:00:01]_ hello", true},  // words after the header
      {"**Me**_[00:00:01]_", true},         // no "** " in the line
      {"**Me** _[00:00:01]_x_", true},      // something after the stamp
      {"**Me** plain_", true},              // rest does not open with "_["
      {"**Me** _[00:00:01 unclosed_", true},
      {"   " + kEmptyNotice, false},
      {"> \xE2\x9A\xA0\xEF\xB8\x8F Empty transcript", true},
      {"_Audio: [[a.m4a]]", true},  // no closing underscore
      {kHeading + "\r\n**Me** _[00:01]_\r\n_[00:02]_\r", false},
      {kHeading + "\rhello", true},
      {kHeading + "\r\nhello\r\n", true},
      {"## Transcript", true},
  };
  for (const auto& c : cases) {
    // The brackets in the message make blank transcripts visible when a row fails.
    EXPECT_EQ(TS::transcriptHasSpeech(c.transcript), c.speech) << "[" << c.transcript << "]";
  }
}

TEST(TranscriptHasSpeechTest, OldMacLineEndsSplitLines) {
  // Were "\r" not a line end, the heading and the stamp would be one line of
  // speech.
  EXPECT_FALSE(TS::transcriptHasSpeech(kHeading + "\r_[00:02]_\r\r"));
  EXPECT_FALSE(TS::transcriptHasSpeech("**Ann** _[05:00]_\r" + kEmptyNotice));
}

TEST(IsPromptAttributableTest, OnlyPromptShapedFailuresWithoutSummaryCount) {
  using D = FailureDetail;
  // A row holds the three inputs in the order isPromptAttributable() takes them, then the expected
  // verdict.
  struct Case {
    std::optional<std::string> summary;
    std::optional<ErrorClass> errorClass;
    std::optional<FailureDetail> detail;
    bool attributable;
  };
  // Three conditions must hold together: no summary beyond white space, a class that is other or
  // absent, and a detail that points at the prompt. So httpStatus(400) counts with class other or
  // none, but not with class auth and not next to "a summary". A missing detail never counts in
  // these rows.
  const Case cases[] = {
      {std::nullopt, ErrorClass::other, D::httpStatus(400), true},
      {std::nullopt, ErrorClass::other, D::httpStatus(413), true},
      {std::nullopt, ErrorClass::other, D::httpStatus(422), true},
      {std::nullopt, std::nullopt, D::httpStatus(400), true},
      {std::nullopt, ErrorClass::other, D::unusableResponse(), true},
      {std::nullopt, ErrorClass::other, D::generationFailed(), true},
      {std::nullopt, ErrorClass::other, D::reasoningWithoutAnswer(), true},
      {" \n\t", ErrorClass::other, D::unusableResponse(), true},
      {"a summary", ErrorClass::other, D::httpStatus(400), false},
      {"a summary", std::nullopt, D::unusableResponse(), false},
      {std::nullopt, ErrorClass::auth, D::httpStatus(400), false},
      {std::nullopt, ErrorClass::rateLimit, D::unusableResponse(), false},
      {std::nullopt, ErrorClass::connection, D::generationFailed(), false},
      {std::nullopt, ErrorClass::other, D::httpStatus(401), false},
      {std::nullopt, ErrorClass::other, D::httpStatus(404), false},
      {std::nullopt, ErrorClass::other, D::httpStatus(429), false},
      {std::nullopt, ErrorClass::other, D::httpStatus(500), false},
      {std::nullopt, ErrorClass::other, D::transport(), false},
      {std::nullopt, ErrorClass::other, D::preflight(), false},
      {std::nullopt, ErrorClass::other, D::lockContended(), false},
      {std::nullopt, ErrorClass::other, D::reasoningExhausted(), false},
      {std::nullopt, ErrorClass::other, D::reasoningRetryTimedOut(), false},
      {std::nullopt, ErrorClass::other, std::nullopt, false},
      {std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The rows carry no name, so the message spells out all three inputs to identify the one that
    // failed.
    EXPECT_EQ(TS::isPromptAttributable(c.summary, c.errorClass, c.detail), c.attributable)
        << (c.summary ? "summary [" + *c.summary + "] " : "no summary ")
        << (c.errorClass ? rawValue(*c.errorClass) : "no class") << " "
        << (c.detail ? kindName(c.detail->kind()) : "no detail")
        << (c.detail ? std::to_string(c.detail->status()) : "");
  }
}

TEST(MarkdownEscapedTest, BackslashBeforeEachSpecialCharacter) {
  // The literals are C++ escaped: "a\\b" is three characters, and its expected form "a\\\\b" is
  // four, the backslash having been doubled. Line-start marks such as "#", "-", "+" and "1." stay
  // bare, as does "|".
  const std::pair<std::string, std::string> cases[] = {
      {"snake_case*bold*", "snake\\_case\\*bold\\*"},
      {"Weekly sync", "Weekly sync"},
      {"", ""},
      {"a\\b", "a\\\\b"},
      {"`[x](y)<z>&!~", "\\`\\[x\\]\\(y\\)\\<z\\>\\&\\!\\~"},
      {"# | - + 1.", "# | - + 1."},
      // A special character carrying a combining mark is a different
      // character and stays as it is.
      {"*\xCC\x81 and _", "*\xCC\x81 and \\_"},
      {"caf\xC3\xA9 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
       "caf\xC3\xA9 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TS::markdownEscaped(in), out) << in;
}

// generate() over a real provider: what the server receives is the joined
// system prompt, the transcript and the budget; what comes back is the
// provider's outcome as it is.
class GenerateTest : public ::testing::Test {
 protected:
  // The handler captures the fixture and reads status_ and body_ when a request arrives, so a test
  // may change them after SetUp() as long as it does so before calling generate().
  void SetUp() override {
    server_.server().Post("/v1/chat/completions",
                          [this](const httplib::Request&, httplib::Response& res) {
                            res.status = status_;
                            res.set_content(body_, "application/json");
                          });
    server_.start();
  }
  // Each call makes a new effort memo, so nothing learnt about a model in one test can change the
  // requests of another. The last argument discards the text it is handed.
  OpenAICompatProvider provider() {
    return OpenAICompatProvider(OpenAICompatFactory::ollamaConfig(), testing::loopbackTransport(),
                                std::make_shared<ReasoningEffortMemo>(platform::Clock::real()),
                                [](std::string_view) {});
  }
  // The model named here is the one expected when a test passes no options; the endpoint is the
  // address of the server SetUp() has started.
  EnvMap env() { return {{"OLLAMA_ENDPOINT", server_.url()}, {"OLLAMA_MODEL", "qwen3:8b"}}; }
  // Also checks that generate() sent exactly one request, so a hidden retry would fail the test. A
  // body that does not parse yields a default value, which messageContent() then reports as a
  // placeholder.
  delivery::JSONValue lastBody() {
    auto requests = server_.requests();
    EXPECT_EQ(requests.size(), 1u);
    auto parsed = delivery::SchemaCodec::parseValue(requests.back().body);
    EXPECT_TRUE(parsed.has_value());
    return parsed ? *parsed : delivery::JSONValue();
  }

  int status_ = 200;
  std::string body_ =
      R"({"choices":[{"message":{"role":"assistant","content":"## Summary\n- done"},"finish_reason":"stop"}]})";
  // Last: stops before the members its handler reads go away.
  klovi::testing::LoopbackServer server_;
};

// Walks body, messages, entry and content, and returns a different placeholder for each level that
// is missing. The caller's comparison then fails with a readable hint instead of following a null
// pointer.
std::string messageContent(const delivery::JSONValue& body, std::size_t index) {
  const auto* object = body.objectValue();
  if (object == nullptr || !object->contains("messages")) return "<no messages>";
  const auto* messages = object->at("messages").arrayValue();
  if (messages == nullptr || index >= messages->size()) return "<no message>";
  const auto* message = (*messages)[index].objectValue();
  if (message == nullptr || !message->contains("content")) return "<no content>";
  const auto* content = message->at("content").stringValue();
  return content ? *content : "<not a string>";
}

TEST_F(GenerateTest, SendsTheJoinedSystemPromptAndReturnsTheOutcome) {
  auto p = provider();
  // The options name "llama3:70b" while env() names "qwen3:8b", so the outcome shows which one
  // wins. The extra text brings its own "\n\n", because the two prompt parts are joined with
  // nothing added between them.
  SummarizeOutcome outcome =
      TS::generate(p, "Me: we ship friday", "You summarise.", 777, env(), "\n\nExtra: be brief.",
                   SummarizeOptions{"llama3:70b", std::nullopt, 30.0});
  EXPECT_EQ(outcome, SummarizeOutcome::success("## Summary\n- done", "llama3:70b"));
  delivery::JSONValue body = lastBody();
  EXPECT_EQ(messageContent(body, 0), "You summarise.\n\nExtra: be brief.");
  EXPECT_EQ(messageContent(body, 1), "Me: we ship friday");
  const auto* object = body.objectValue();
  // These two checks must stop the test, since the line after them dereferences the object and
  // looks up the key.
  ASSERT_NE(object, nullptr);
  ASSERT_TRUE(object->contains("max_tokens"));
  EXPECT_EQ(object->at("max_tokens").intValue(), std::optional<std::int64_t>(777));
}

TEST_F(GenerateTest, AFailureComesBackInsideTheOutcome) {
  status_ = 422;
  body_ = R"({"error":"prompt too long"})";
  auto p = provider();
  // Without options the model comes from env(), and without extra text the system message is
  // exactly "sys".
  SummarizeOutcome outcome = TS::generate(p, "t", "sys", 100, env(), "", std::nullopt);
  EXPECT_EQ(outcome, SummarizeOutcome::failure("qwen3:8b", ErrorClass::other,
                                               FailureDetail::httpStatus(422)));
  EXPECT_EQ(messageContent(lastBody(), 0), "sys");
  // Feeds the real outcome to the classifier, tying the 422 row of the table above to what a
  // provider actually returns.
  EXPECT_TRUE(TS::isPromptAttributable(outcome.summary, outcome.errorClass, outcome.failureDetail));
}

}  // namespace
}  // namespace klovi::summarize
