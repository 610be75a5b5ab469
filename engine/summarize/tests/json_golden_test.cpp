// The exact bytes the providers' side writes (summary-failure sidecars,
// provider-check and model-list lines, request bodies) on a fixed corpus,
// and the answers of its readers of provider replies: the application reads
// the first, the providers the second, and neither may change.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "anthropic_provider.h"
#include "klovi/summarize/provider_check_result.h"
#include "klovi/summarize/provider_models.h"
#include "klovi/summarize/provider_models_result.h"
#include "klovi/summarize/sidecar.h"
#include "klovi/summarize/url_session_transport.h"
#include "klovi/testing/json_corpus.h"
#include "klovi/testing/loopback_server.h"
#include "ollama_probe.h"
#include "openai_compat_provider.h"
#include "support/host_redirect_transport.h"
#include "support/loopback_transport.h"

namespace klovi::summarize {
namespace {

namespace corpus = klovi::testing::json_corpus;

// The sidecar: slashes escaped for the application's reader.
TEST(SummarizeJsonGolden, SidecarDocument) {
  for (const corpus::Written& c : corpus::kSlashEscaped) {
    // The corpus's written form brings its own quotation marks, so the text put around it adds
    // none.
    const std::string w(c.written);
    // The same corpus text is passed as message and as provider, and the two differ when it is
    // empty: the message is still written as a string, the provider becomes null. A missing value
    // and one of nothing but whitespace, " \n", both come out as null as well. Keys stand in
    // alphabetical order with " : " between key and value, and the document ends in a newline.
    EXPECT_EQ(Sidecar::document(ErrorClass::rateLimit, c.text, std::string(c.text),
                                std::string("/rec/a.m4a"), std::nullopt, std::string(" \n"),
                                "2026-03-04T09:15:00Z"),
              "{\n  \"audio_file\" : \"\\/rec\\/a.m4a\",\n  \"error_class\" : \"rate_limit\",\n"
              "  \"error_message\" : " +
                  w + ",\n  \"marker_id\" : null,\n  \"provider\" : " +
                  (c.text.empty() ? std::string("null") : w) +
                  ",\n  \"target_file\" : null,\n  \"timestamp\" : \"2026-03-04T09:15:00Z\"\n}\n")
        << c.written;
  }
}

// Provider checks, model lists and request bodies: slashes bare.
TEST(SummarizeJsonGolden, CheckAndModelListLines) {
  for (const corpus::Written& c : corpus::kCanonical) {
    const std::string w(c.written);
    // Unlike the sidecar, these lines have no spaces and keep a fixed order that isn't
    // alphabetical: ok first, then error_class, then message.
    EXPECT_EQ(ProviderCheckResult::failure(CheckErrorClass::auth, std::string(c.text)).jsonLine(),
              R"({"ok":false,"error_class":"auth","message":)" + w + "}")
        << c.written;
    // The id "id/1" shows the bare slash in a field that doesn't come from the corpus.
    EXPECT_EQ(ProviderModelsResult::success({{"id/1", std::string(c.text)}}).jsonLine(),
              R"({"ok":true,"models":[{"id":"id/1","name":)" + w + "}]}")
        << c.written;
  }
  EXPECT_EQ(ProviderCheckResult::success().jsonLine(), R"({"ok":true})");
}

TEST(SummarizeJsonGolden, AnthropicRequestBody) {
  for (const corpus::Written& c : corpus::kCanonical) {
    const std::string w(c.written);
    // The text goes in as system prompt and as user message, so both places must escape alike. The
    // keys keep this order, model first, and aren't sorted as in the OpenAI body.
    EXPECT_EQ(AnthropicProvider::requestBody("claude/x", c.text, c.text, 512, true),
              R"({"model":"claude/x","system":)" + w + R"(,"messages":[{"role":"user","content":)" +
                  w + R"(}],"max_tokens":512,"temperature":0.2})")
        << c.written;
  }
}

TEST(SummarizeJsonGolden, OpenAIRequestBody) {
  for (const corpus::Written& c : corpus::kCanonical) {
    const std::string w(c.written);
    // One text serves as model, system prompt and user message, so a single row checks the
    // escaping in three places.
    const HTTPRequest request = OpenAICompatProvider::makeRequest(
        "http://127.0.0.1:1/v1/chat/completions", {}, c.text, c.text, c.text, 256, false, true);
    // Keys are alphabetical at both levels: content before role inside a message, and max_tokens,
    // messages, model, reasoning_effort, temperature outside.
    EXPECT_EQ(request.body, R"({"max_tokens":256,"messages":[{"content":)" + w +
                                R"(,"role":"system"},{"content":)" + w +
                                R"(,"role":"user"}],"model":)" + w +
                                R"(,"reasoning_effort":"none","temperature":0.2})")
        << c.written;
  }
}

TEST(SummarizeJsonGolden, OpenAIReplyReader) {
  const struct {
    std::string_view body;
    ChatReply reply;
  } cases[] = {
      {R"({"choices":[{"message":{"content":"  a\/b\u00e9 "}}]})",
       ChatReply::answer("a/b\xC3\xA9")},
      {R"({"choices":[{"message":{"content":"x"},"n":123456789012345678901234567890}]})",
       ChatReply::answer("x")},
      {R"({"choices":[{"message":{"content":"first","content":"second"}}]})",
       ChatReply::answer("first")},
      {R"({"choices":[{"message":{"content":null,"reasoning":"r"},"finish_reason":"length"}]})",
       ChatReply::reasoningOnly("length")},
      {R"({"choices":[{"message":{"content":" ","reasoning_content":"r"},"finish_reason":7}]})",
       ChatReply::reasoningOnly(std::nullopt)},
      {R"({"choices":[{"message":{"content":5}}]})", ChatReply::unusable()},
      {R"({"choices":[{"message":{"content":"x"}},3]})", ChatReply::unusable()},
      {R"({"choices":[]})", ChatReply::unusable()},
      {R"({"choices":{}})", ChatReply::unusable()},
      {R"([{"choices":[]}])", ChatReply::unusable()},
      {R"({"choices":[{"message":{"content":"x"}}]} trailing)", ChatReply::unusable()},
      {"{\"choices\":[{\"message\":{\"content\":\"\xFF\"}}]}", ChatReply::unusable()},
      {"", ChatReply::unusable()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenAICompatProvider::parseReply(c.body, false), c.reply) << c.body;
  }
  // With the second argument true, empty content counts as reasoningOnly although the reply holds
  // no reasoning text.
  EXPECT_EQ(OpenAICompatProvider::parseReply(
                R"({"choices":[{"message":{"content":""},"finish_reason":"length"}]})", true),
            ChatReply::reasoningOnly("length"));
}

// A loopback server that answers every request with the body of the case
// under way.
class ReplyServer {
 public:
  // The pattern ".*" matches whichever path a reader asks for, so one server stands in for the
  // message, tag and model-list endpoints. The handler captures this, so the object must stay
  // where it was built.
  ReplyServer() {
    auto handler = [this](const httplib::Request&, httplib::Response& response) {
      // httplib runs handlers on its own threads while the test thread swaps the body, hence the
      // lock on both sides.
      std::lock_guard lock(mutex_);
      response.set_content(body_, "application/json");
    };
    server_.server().Get(".*", handler);
    server_.server().Post(".*", handler);
    server_.start();
  }
  // Call it before the request it is meant for. The body stays until the next call, so a reader
  // that asks twice gets it twice.
  void answer(std::string_view body) {
    std::lock_guard lock(mutex_);
    body_ = std::string(body);
  }
  std::string url() const { return server_.url(); }

 private:
  klovi::testing::LoopbackServer server_;
  std::mutex mutex_;
  std::string body_;
};

TEST(SummarizeJsonGolden, AnthropicReplyReader) {
  ReplyServer server;
  // The provider addresses its requests to apiBaseURL, so the transport is given that base and the
  // loopback address to send them to instead.
  AnthropicProvider provider(std::make_shared<testing::HostRedirectTransport>(
                                 std::string(AnthropicProvider::apiBaseURL), server.url()),
                             [](std::string_view) {});
  // Text blocks are joined with a newline and the result is trimmed as a whole: " one " and "two/"
  // give "one \ntwo/", where the space before the newline survives. A block of another type, or
  // one whose text isn't a string, is skipped. A block that isn't an object, or a number out of
  // range elsewhere in the document, costs the whole summary, even when a good block "z" is
  // present.
  const struct {
    std::string_view body;
    std::optional<std::string> summary;
  } cases[] = {
      {R"({"content":[{"type":"text","text":" one "},{"type":"tool_use"},{"type":"text","text":"two\/"}]})",
       "one \ntwo/"},
      {R"({"content":[{"type":"text","type":"image","text":"x"},{"type":"text","text":"y"}]})",
       "x\ny"},
      {R"({"content":[{"type":"text","text":5},{"type":"text","text":"z"}],"n":1e400})",
       std::nullopt},
      {R"({"content":[{"type":"text","text":"z"}],"n":123456789012345678901234567890})",
       std::nullopt},
      {R"({"content":[{"type":"text","text":5},{"type":"text","text":"z"}]})", "z"},
      {R"({"content":[{"type":"text","text":"a"},"b"]})", std::nullopt},
      {R"({"content":{"type":"text"}})", std::nullopt},
      {R"({"content":[]})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const auto& c : cases) {
    server.answer(c.body);
    const SummarizeOutcome outcome =
        provider.summarize("t", "s", 16, {{"ANTHROPIC_API_KEY", "k"}}, std::nullopt);
    EXPECT_EQ(outcome.summary, c.summary) << c.body;
  }
}

TEST(SummarizeJsonGolden, LocalServerListReader) {
  ReplyServer server;
  const std::shared_ptr<URLSessionTransport> transportOwner = testing::loopbackTransport();
  const URLSessionTransport& transport = *transportOwner;
  // Entries with an empty or non-string name are skipped one by one, and the first of two names
  // counts, so "c" is kept and "d" is not. A null entry or an oversized number empties the list
  // instead, even with a good "a" in it.
  const struct {
    std::string_view body;
    std::vector<std::string> names;
  } cases[] = {
      {R"({"models":[{"name":"a\/b"},{"name":""},{"name":7},{"name":"c","name":"d"}]})",
       {"a/b", "c"}},
      {R"({"models":[{"name":"a"}],"size":123456789012345678901234567890})", {}},
      {R"({"models":[{"name":"a"},null]})", {}},
      {R"({"models":"a"})", {}},
  };
  for (const auto& c : cases) {
    server.answer(c.body);
    const OllamaProbe::ListOutcome outcome =
        OllamaProbe::listModels(server.url(), std::nullopt, transport, 10);
    // The unreadable bodies are still expected as models with no names, not as a failure, because
    // the server did answer 200.
    EXPECT_EQ(outcome, OllamaProbe::ListOutcome::models(c.names)) << c.body;
  }
}

TEST(SummarizeJsonGolden, AnthropicModelListReader) {
  ReplyServer server;
  const auto transport = std::make_shared<testing::HostRedirectTransport>(
      std::string(AnthropicProvider::apiBaseURL), server.url());
  // In the first body "m/1" gets its display name trimmed to "One", m2 is left out as Retired, and
  // the entries with an empty or numeric id are dropped. The last entry keeps its first id, m3,
  // and since its display name is a number, the id serves as name. Unlike the local server's list,
  // a body that can't be read is reported as an error.
  const struct {
    std::string_view body;
    std::string_view line;
  } cases[] = {
      {R"({"data":[{"id":"m\/1","display_name":" One "},{"id":"m2","lifecycle":"Retired"},
         {"id":""},{"id":3},{"id":"m3","display_name":4,"id":"dup"}],"has_more":false})",
       R"({"ok":true,"models":[{"id":"m/1","name":"One"},{"id":"m3","name":"m3"}]})"},
      {R"({"data":[{"id":"m1"}],"n":123456789012345678901234567890})",
       R"({"ok":false,"error_class":"other","message":"The model list wasn't in the expected shape."})"},
      {R"({"data":[{"id":"m1"},[]]})",
       R"({"ok":false,"error_class":"other","message":"The model list wasn't in the expected shape."})"},
  };
  for (const auto& c : cases) {
    server.answer(c.body);
    EXPECT_EQ(ProviderModels::list("anthropic", {{"ANTHROPIC_API_KEY", "k"}}, transport).jsonLine(),
              c.line)
        << c.body;
  }
}

}  // namespace
}  // namespace klovi::summarize
