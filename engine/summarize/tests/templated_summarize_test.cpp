// TemplatedSummarize::run over real HTTP: a loopback server plays an
// OpenAI-compatible local server ("ollama" configuration) and answers each
// generation from a script, so the tests see the exact prompts, budgets and
// models the run asks for, and the exact log lines it writes.
#include "templated_summarize.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "klovi/delivery/core/schema_codec.h"
#include "klovi/structured/structured_envelope.h"
#include "klovi/summarize/url_session_transport.h"
#include "klovi/templates/builtin_templates.h"
#include "klovi/templates/summarize_instructions.h"
#include "klovi/templates/template_prompt_composer.h"
#include "klovi/testing/loopback_server.h"
#include "openai_compat_factory.h"
#include "openai_compat_provider.h"
#include "summarize_constants.h"
#include "support/loopback_transport.h"

namespace klovi::summarize {
namespace {

using delivery::JSONValue;
using klovi::testing::LoopbackServer;
using structured::StructuredEnvelope;
using structured::StructuredSkipReason;
using TemplatedSummarize::FallbackReason;
using TemplatedSummarize::Result;
using templates::NoteTemplate;
using templates::TemplateFill;
using templates::TemplateSection;

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
// The three models lie on both sides of the floor for templates: the 3B is below it, the 8B is
// what a templated run is raised to, and the 14B qualifies when set as an override.
constexpr const char* k3B = "mlx-community/Llama-3.2-3B-Instruct-4bit";
constexpr const char* k8B = "mlx-community/Llama-3.1-8B-Instruct-4bit";
constexpr const char* k14B = "mlx-community/Qwen2.5-14B-Instruct-4bit";

// The last line feed matters: the run trims the transcript, so the text sent is one character
// shorter than this.
constexpr const char* kTranscript =
    "## 🎙️ Transcript\n"
    "**me** _[00:00]_\n"
    "We ship on Friday and Ana owns the vendor call.\n";
// Heading, audio link and speaker line are there, but no words follow the speaker. This is what
// makes the no-content sentinel a true answer.
constexpr const char* kSilentTranscript =
    "## 🎙️ Transcript\n"
    "_Audio: [[rec.m4a]]_\n"
    "\n"
    "**me** _[00:00]_\n";

std::string chatAnswer(const std::string& content) {
  std::string body = R"({"choices":[{"message":{"role":"assistant","content":)";
  // The text is encoded as a JSON string, quotes included, so that line feeds and quotes in an
  // answer keep the body valid. The pieces around it therefore add no quotes of their own.
  body += *delivery::SchemaCodec::encodeLine(JSONValue::string(content));
  body += R"(},"finish_reason":"stop"}]})";
  return body;
}

// A team template: a required decisions section filled by extraction and an
// optional risks section with a hint.
NoteTemplate teamTemplate() {
  // The two sections give the budget of 2240 tokens seen in the log lines. A later test adds two
  // more and gets 2480, that is 120 for each added section.
  NoteTemplate t;
  t.id = "team.sync";
  t.name = "Team sync";
  t.sections = {
      TemplateSection("Decisions", "Every decision with its reason", true, TemplateFill::decisions),
      TemplateSection("Risks", "List every risk that was raised", false)};
  return t;
}

// The shape a template's answer must have: a single level-2 heading with the sections under it as
// level-3 headings. Only "Decisions" is required, so leaving out "Risks" would not fail it.
constexpr const char* kTeamAnswer =
    "## Summary\n\n### Decisions\n- Ship on Friday\n\n### Risks\n- Vendor delay";

// A provider answer for one generation: the status and the message text
// (for 200) or the raw body (otherwise).
struct Answer {
  int status = 200;
  std::string text;
};

// Tests queue answers first, then call run(), then look at the result, at log_ and at sent(). The
// queue is used up in order, one entry for each request, whether it is a summary, a re-run or an
// extraction.
class TemplatedSummarizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Post(
        "/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
          Answer answer;
          {
            // The handler runs on the server's side while the test may be adding answers, so both
            // take the lock. The answer is copied out and the response built after the lock is
            // released.
            std::lock_guard lock(mutex_);
            if (answers_.empty()) {
              // A generation the test did not script gets a 500, so an unexpected request shows up
              // as a provider failure and does not wait for an answer.
              answer = Answer{500, "{\"error\":\"unscripted\"}"};
            } else {
              answer = answers_.front();
              answers_.pop_front();
            }
          }
          res.status = answer.status;
          // Only a 200 is wrapped as a chat completion; the text of another status is sent as the
          // raw body.
          res.set_content(answer.status == 200 ? chatAnswer(answer.text) : answer.text,
                          "application/json");
        });
    server_.start();
    provider_ = std::make_unique<OpenAICompatProvider>(
        OpenAICompatFactory::ollamaConfig(), testing::loopbackTransport(),
        std::make_shared<ReasoningEffortMemo>(platform::Clock::real()), [](std::string_view) {});
    // Set after start(), when the server is listening at the address url() gives. The model named
    // here is the one that appears in the footers.
    env_ = {{"OLLAMA_ENDPOINT", server_.url()}, {"OLLAMA_MODEL", "qwen3:8b"}};
  }

  void answer(std::string text) {
    std::lock_guard lock(mutex_);
    answers_.push_back(Answer{200, std::move(text)});
  }
  // For statuses other than 200. A 200 given here would have its body wrapped as message text by
  // the handler.
  void fail(int status, std::string body = "{\"error\":\"no\"}") {
    std::lock_guard lock(mutex_);
    answers_.push_back(Answer{status, std::move(body)});
  }

  // The provider name only tells the run which rules apply; requests go to the loopback server
  // under "local-mlx" as well. The default of 8 GiB is no obstacle for "ollama" but is too little
  // for a template under "local-mlx".
  Result run(const NoteTemplate& t, const std::string& transcript = kTranscript,
             std::string providerName = "ollama",
             std::optional<StructuredExtraction::Request> request = std::nullopt,
             std::optional<std::string> instructions = std::nullopt,
             std::uint64_t memory = 8 * kGiB) {
    return TemplatedSummarize::run(*provider_, providerName, transcript, t, env_, request,
                                   instructions, memory,
                                   [this](std::string_view line) { log_.emplace_back(line); });
  }

  // The chat requests the server saw, in order.
  struct Sent {
    std::string system;
    std::string user;
    std::int64_t maxTokens = 0;
    std::string model;
  };
  std::vector<Sent> sent() const {
    std::vector<Sent> out;
    // The server's record covers the whole test, so after several runs the indexes continue: the
    // first request of a second run follows the last one of the first.
    for (const auto& request : server_.requests()) {
      auto parsed = delivery::SchemaCodec::parseValue(request.body);
      EXPECT_TRUE(parsed && parsed->objectValue()) << request.body;
      // A body that does not parse is reported and left out, which makes the list shorter than the
      // number of requests.
      if (!parsed || !parsed->objectValue()) continue;
      const JSONValue::Object& body = *parsed->objectValue();
      Sent s;
      const auto& messages = *body.at("messages").arrayValue();
      // The first message is taken as the system prompt and the second as the transcript. A
      // request lacking one of them makes at() throw, which fails the test.
      s.system = *messages.at(0).objectValue()->at("content").stringValue();
      s.user = *messages.at(1).objectValue()->at("content").stringValue();
      s.maxTokens = *body.at("max_tokens").intValue();
      s.model = *body.at("model").stringValue();
      out.push_back(std::move(s));
    }
    return out;
  }

  static std::string templatedPrompt(const NoteTemplate& t) {
    // The composed prompt is dereferenced unchecked, so this is for templates that have one; the
    // standard prompt comes from standardPrompt().
    return templates::TemplatePromptComposer::compose(t).templated->systemPrompt;
  }
  static std::string standardPrompt() { return std::string(SummarizeConstants::systemPrompt); }

  static StructuredExtraction::Request request(std::uint64_t memory, int* performed) {
    StructuredExtraction::Request r;
    r.physicalMemory = memory;
    // Takes the place of the real extraction, so no request is sent and no scripted answer is used
    // up. The counter is held by pointer and must outlive the request.
    r.perform = [performed](const StructuredExtraction::Input&)
        -> std::expected<StructuredEnvelope, StructuredExtraction::Error> {
      ++*performed;
      return StructuredEnvelope::empty(0, false);
    };
    return r;
  }

  LoopbackServer server_;
  std::mutex mutex_;
  std::deque<Answer> answers_;
  std::unique_ptr<OpenAICompatProvider> provider_;
  EnvMap env_;
  std::vector<std::string> log_;
};

// The label is added only for a summary written by a template. With "ollama", "qwen3:8b" and "Team
// sync" the last line is: _Summarized by **ollama** (qwen3:8b) · template: Team sync_
std::string footer(const char* provider, const char* model, const char* label = nullptr) {
  std::string out = std::string("\n\n---\n_Summarized by **") + provider + "** (" + model + ")";
  if (label) out += std::string(" · template: ") + label;
  return out + "_";
}

TEST_F(TemplatedSummarizeTest, StandardTemplateRunsTheStandardPromptOnceWithoutJudging) {
  // Even an answer that breaks a template's shape is kept: the standard
  // template is never judged.
  answer("No anchor here\n## Second");
  Result result = run(templates::BuiltinTemplates::standard(), "  \n" + std::string(kTranscript));

  ASSERT_TRUE(result.body);
  EXPECT_EQ(*result.body, "No anchor here\n## Second" + footer("ollama", "qwen3:8b"));
  EXPECT_TRUE(result.applied);
  EXPECT_EQ(result.fallbackReason, std::nullopt);
  EXPECT_EQ(result.templateId, "builtin.standard");
  EXPECT_EQ(result.errorClass, std::nullopt);
  EXPECT_EQ(result.structured, std::nullopt);
  // The streamed part is evaluated only when the expectation fails, so front() is not called on an
  // empty log.
  EXPECT_TRUE(log_.empty()) << log_.front();

  auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].system, standardPrompt());
  EXPECT_EQ(requests[0].maxTokens, 2000);
  // The transcript is trimmed before it is sent.
  EXPECT_EQ(requests[0].user,
            std::string(kTranscript).substr(0, std::string(kTranscript).size() - 1));
}

TEST_F(TemplatedSummarizeTest, StandardTemplateFailureEndsWithoutRerunAndKeepsTheFailure) {
  fail(500);
  Result result = run(templates::BuiltinTemplates::standard());

  EXPECT_EQ(result.body, std::nullopt);
  // The standard template counts as applied even when the provider fails, since no other prompt
  // took its place. The failure shows in the empty body and the error class.
  EXPECT_TRUE(result.applied);
  EXPECT_EQ(result.fallbackReason, std::nullopt);
  EXPECT_EQ(result.errorClass, ErrorClass::other);
  EXPECT_EQ(result.failureDetail, FailureDetail::httpStatus(500));
  EXPECT_EQ(result.model, "qwen3:8b");
  EXPECT_TRUE(log_.empty());
  // A re-run would send the same standard prompt again, so one request is all there is.
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(TemplatedSummarizeTest, AcceptedTemplateAnswerCarriesTheTemplateInItsFooter) {
  answer(kTeamAnswer);
  Result result = run(teamTemplate());

  ASSERT_TRUE(result.body);
  EXPECT_EQ(*result.body, kTeamAnswer + footer("ollama", "qwen3:8b", "Team sync"));
  EXPECT_TRUE(result.applied);
  EXPECT_EQ(result.fallbackReason, std::nullopt);
  EXPECT_EQ(result.templateId, "team.sync");
  EXPECT_EQ(result.templateName, "Team sync");
  // The line is written once for the run and gives the budget that the request below really
  // carries.
  EXPECT_EQ(
      log_,
      (std::vector<std::string>{"summarize: template=team.sync (Team sync), max_tokens=2240"}));

  auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].system, templatedPrompt(teamTemplate()));
  EXPECT_EQ(requests[0].maxTokens, 2240);
  EXPECT_EQ(requests[0].model, "qwen3:8b");
}

TEST_F(TemplatedSummarizeTest, AnswerFailingValidationRerunsTheStandardPromptOnce) {
  // Breaks two rules at once, a second level-2 heading and the missing "Decisions". Both appear in
  // a single log line, joined by a semicolon.
  answer("## Summary\n\n### Risks\n- Vendor delay\n\n## Extra");
  answer("## Summary\n\n**TL;DR:** Friday ship.");
  Result result = run(teamTemplate());

  ASSERT_TRUE(result.body);
  // The notice stands between the summary and the footer. The footer has no template label,
  // because the standard prompt wrote this text.
  EXPECT_EQ(*result.body,
            "## Summary\n\n**TL;DR:** Friday ship.\n\n"
            "_Template \"Team sync\" output failed validation; standard summary shown._" +
                footer("ollama", "qwen3:8b"));
  EXPECT_FALSE(result.applied);
  EXPECT_EQ(result.fallbackReason, FallbackReason::validation);
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "summarize: template=team.sync (Team sync), max_tokens=2240",
                      "summarize: templated output failed validation: output contains a second "
                      "level-2 heading: \"## Extra\"; required section \"Decisions\" is missing",
                      "summarize: template team.sync fell back to the standard prompt "
                      "(reason=validation)"}));
  auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  // The re-run uses the standard prompt with its own budget of 2000, not the 2240 of the template.
  EXPECT_EQ(requests[1].system, standardPrompt());
  EXPECT_EQ(requests[1].maxTokens, 2000);
}

TEST_F(TemplatedSummarizeTest, SentinelAnswerIsJudgedAgainstTheTranscript) {
  // With speech in the transcript the sentinel is a false answer.
  answer("  _No substantive content detected._\n");
  answer("## Summary\n\n- Ship Friday");
  // The answer has spaces before and a line feed after it and is still recognised, so the sentinel
  // is matched without its outer white space.
  Result withSpeech = run(teamTemplate());
  EXPECT_EQ(withSpeech.fallbackReason, FallbackReason::falseSentinel);
  EXPECT_FALSE(withSpeech.applied);
  ASSERT_TRUE(withSpeech.body);
  EXPECT_NE(withSpeech.body->find("_Template \"Team sync\" produced no summary; standard summary "
                                  "shown._"),
            std::string::npos);
  EXPECT_EQ(log_.at(1),
            "summarize: templated output was the no-content sentinel, but the transcript has "
            "substantive content");
  EXPECT_EQ(log_.at(2),
            "summarize: template team.sync fell back to the standard prompt "
            "(reason=false_sentinel)");

  // Without speech it is the summary.
  log_.clear();
  answer("_No substantive content detected._");
  Result silent = run(teamTemplate(), kSilentTranscript);
  EXPECT_TRUE(silent.applied);
  EXPECT_EQ(silent.fallbackReason, std::nullopt);
  EXPECT_EQ(silent.body,
            "_No substantive content detected._" + footer("ollama", "qwen3:8b", "Team sync"));
  EXPECT_EQ(log_.size(), 1u);
  // Two generations for the transcript with speech and one for the silent one: an accepted
  // sentinel is not re-run.
  EXPECT_EQ(sent().size(), 3u);
}

TEST_F(TemplatedSummarizeTest, FailureNotCausedByThePromptIsNotRerun) {
  struct Case {
    int status;
    ErrorClass errorClass;
    const char* word;
  };
  for (const Case& c :
       {Case{401, ErrorClass::auth, "auth"}, Case{429, ErrorClass::rateLimit, "rate_limit"},
        Case{500, ErrorClass::other, "other"}}) {
    SCOPED_TRACE(c.status);
    log_.clear();
    // The server's count runs on over the loop, so each case is measured from its own start.
    const std::size_t before = server_.requestCount();
    fail(c.status);
    Result result = run(teamTemplate());
    EXPECT_EQ(result.body, std::nullopt);
    // Neither applied nor fallen back: the template did not produce the text, and no standard
    // prompt was tried in its place. Callers must look at the error class to tell this apart from
    // a fallback.
    EXPECT_FALSE(result.applied);
    EXPECT_EQ(result.fallbackReason, std::nullopt);
    EXPECT_EQ(result.errorClass, c.errorClass);
    EXPECT_EQ(result.failureDetail, FailureDetail::httpStatus(c.status));
    EXPECT_EQ(result.templateName, "Team sync");
    EXPECT_EQ(log_, (std::vector<std::string>{
                        "summarize: template=team.sync (Team sync), max_tokens=2240",
                        std::string("summarize: provider failure is not prompt-attributable "
                                    "(class=") +
                            c.word + ") — no standard-prompt re-run"}));
    EXPECT_EQ(server_.requestCount(), before + 1);
  }
}

TEST_F(TemplatedSummarizeTest, UnreachableProviderIsAConnectionFailureWithoutRerun) {
  // The endpoint is taken from env_ at the time of the run, so a change after SetUp takes effect.
  // Port 1 normally has no listener, and the refused connection is told apart from an HTTP
  // failure.
  env_["OLLAMA_ENDPOINT"] = "http://127.0.0.1:1";
  Result result = run(teamTemplate());
  EXPECT_EQ(result.body, std::nullopt);
  EXPECT_EQ(result.errorClass, ErrorClass::connection);
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[1],
            "summarize: provider failure is not prompt-attributable (class=connection) — no "
            "standard-prompt re-run");
}

TEST_F(TemplatedSummarizeTest, PromptRejectionRerunsAndASecondFailureIsReported) {
  // A 400 is put down to the prompt, so a different prompt may succeed and the standard one is
  // tried. The 413 further down is treated alike.
  fail(400);
  answer("## Summary\n\n- Ship Friday");
  Result rescued = run(teamTemplate());
  EXPECT_EQ(rescued.fallbackReason, FallbackReason::providerRejectedPrompt);
  ASSERT_TRUE(rescued.body);
  EXPECT_NE(rescued.body->find("\n\n_Template \"Team sync\" was rejected by the provider; standard "
                               "summary shown._\n\n---\n"),
            std::string::npos);
  EXPECT_EQ(log_.at(1),
            "summarize: template team.sync fell back to the standard prompt "
            "(reason=provider_rejected_prompt)");

  log_.clear();
  fail(413);
  fail(401);
  Result failed = run(teamTemplate());
  EXPECT_EQ(failed.body, std::nullopt);
  EXPECT_FALSE(failed.applied);
  // The two values describe different generations: the reason comes from the first failure, the
  // 413, and the error class and detail from the second, the 401.
  EXPECT_EQ(failed.fallbackReason, FallbackReason::providerRejectedPrompt);
  EXPECT_EQ(failed.errorClass, ErrorClass::auth);
  EXPECT_EQ(failed.failureDetail, FailureDetail::httpStatus(401));
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "summarize: template=team.sync (Team sync), max_tokens=2240",
                      "summarize: template team.sync fell back to the standard prompt "
                      "(reason=provider_rejected_prompt)",
                      "summarize: standard-prompt fallback also failed (class=auth)"}));
  EXPECT_EQ(sent().size(), 4u);
}

// The request asked for extraction, so the result has to say why there is none. Without a summary
// it is not attempted, and the counter stays at 0.
TEST_F(TemplatedSummarizeTest, FailedRunWithARequestReportsTheSummaryFailure) {
  int performed = 0;
  fail(500);
  Result result = run(teamTemplate(), kTranscript, "ollama", request(8 * kGiB, &performed));
  EXPECT_EQ(result.structured,
            StructuredEnvelope::skipped(StructuredSkipReason::summaryFailed, false));
  EXPECT_EQ(performed, 0);
}

TEST_F(TemplatedSummarizeTest, SmallMachineOnDeviceSkipsTheTemplate) {
  int performed = 0;
  answer("## Summary\n\n- Ship Friday");
  // The combination of "local-mlx" and 8 GiB rules out the template before a generation is made.
  // Extraction is ruled out on the same ground, so the request gets a skipped envelope and perform
  // is not called.
  Result result = run(teamTemplate(), kTranscript, "local-mlx", request(8 * kGiB, &performed));

  EXPECT_FALSE(result.applied);
  EXPECT_EQ(result.fallbackReason, FallbackReason::modelTooSmall);
  // No notice is added between the summary and the footer, since modelTooSmall has none. The
  // reason is visible only in the result and the log.
  EXPECT_EQ(result.body, "## Summary\n\n- Ship Friday" + footer("local-mlx", "qwen3:8b"));
  EXPECT_EQ(result.structured,
            StructuredEnvelope::skipped(StructuredSkipReason::modelTooSmall, false));
  EXPECT_EQ(performed, 0);
  EXPECT_EQ(log_,
            (std::vector<std::string>{
                "[structured] skipped — this computer cannot run the extraction model floor "
                "(model-too-small); the note is unchanged",
                "summarize: template team.sync skipped — this computer cannot run the templated "
                "model floor (model-too-small); the standard prompt runs instead"}));
  auto requests = sent();
  // The template is skipped, not tried and replaced, so there is one request where an ordinary
  // fallback has two.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].system, standardPrompt());
}

TEST_F(TemplatedSummarizeTest, SkippedTemplateWhoseStandardRunFailsKeepsItsReason) {
  fail(500);
  Result result = run(teamTemplate(), kTranscript, "local-mlx");
  EXPECT_EQ(result.body, std::nullopt);
  EXPECT_FALSE(result.applied);
  EXPECT_EQ(result.fallbackReason, FallbackReason::modelTooSmall);
  // Only the skip is logged. The line about a failed fallback, seen after a rejected prompt, is
  // not written here.
  EXPECT_EQ(log_.size(), 1u);
}

TEST_F(TemplatedSummarizeTest, OnDeviceFallbackPinnedBelowTheFloorSkipsTheTemplate) {
  env_["LLM_MODEL_OVERRIDE"] = k3B;
  // The pin is given with white space around it, and the log shows the bare model name. With 64
  // GiB the memory is ample, so the pinned model alone is what rules the template out.
  env_["KLOVI_FALLBACK_MODEL_PIN"] = std::string(" ") + k3B + "\n";
  answer("## Summary\n\n- Ship Friday");
  Result result =
      run(teamTemplate(), kTranscript, "local-mlx", std::nullopt, std::nullopt, 64 * kGiB);
  EXPECT_EQ(result.fallbackReason, FallbackReason::modelTooSmall);
  EXPECT_EQ(log_, (std::vector<std::string>{
                      std::string("summarize: template team.sync skipped — the on-device "
                                  "fallback is pinned to ") +
                      k3B +
                      ", below the templated model floor (model-too-small); the standard prompt "
                      "runs instead"}));
}

TEST_F(TemplatedSummarizeTest, OnDeviceTemplatedGenerationAsksForTheFloorModel) {
  // 16 GiB and a short transcript: the length bucket would pick the 3B, the
  // template needs the 8B.
  answer(kTeamAnswer);
  Result raised =
      run(teamTemplate(), kTranscript, "local-mlx", std::nullopt, std::nullopt, 16 * kGiB);
  EXPECT_TRUE(raised.applied);
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "summarize: template=team.sync (Team sync), max_tokens=2240",
                      std::string("summarize: templated generation raised to ") + k8B +
                          " — the length bucket's 3B cannot hold a template's required headings "
                          "(#915)"}));

  // A qualifying override is what the length bucket gives too: no line.
  log_.clear();
  // The override stays in env_ for this second run. It meets the floor, so it is used as it is and
  // not replaced by the 8B.
  env_["LLM_MODEL_OVERRIDE"] = k14B;
  answer(kTeamAnswer);
  run(teamTemplate(), kTranscript, "local-mlx", std::nullopt, std::nullopt, 16 * kGiB);
  EXPECT_EQ(log_.size(), 1u);

  auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].model, k8B);
  EXPECT_EQ(requests[1].model, k14B);
}

TEST_F(TemplatedSummarizeTest, DisplayNameFallsBackToTheIdAndIsEscaped) {
  NoteTemplate blank = teamTemplate();
  // A name of white space only counts as no name, and the id stands in for it in the result and
  // the log.
  blank.name = " \n\t ";
  answer(kTeamAnswer);
  EXPECT_EQ(run(blank).templateName, "team.sync");
  EXPECT_EQ(log_.at(0), "summarize: template=team.sync (team.sync), max_tokens=2240");

  log_.clear();
  NoteTemplate marked = teamTemplate();
  marked.name = "my_team *sync*\nnotes";
  // Has no "Decisions" section, so it fails validation and brings the name into the notice.
  answer("## Summary\n\n- no sections");
  answer("## Summary\n\n- Ship Friday");
  Result result = run(marked);
  // Underscores and asterisks get a backslash and the line feed becomes a space, which keeps
  // notice and log on one line. The notice below shows single backslashes, so the name is escaped
  // once and then passed on as it is.
  EXPECT_EQ(result.templateName, "my\\_team \\*sync\\* notes");
  ASSERT_TRUE(result.body);
  EXPECT_NE(result.body->find("_Template \"my\\_team \\*sync\\* notes\" output failed validation"),
            std::string::npos);
  EXPECT_EQ(log_.at(0),
            "summarize: template=team.sync (my\\_team \\*sync\\* notes), max_tokens=2240");
}

TEST_F(TemplatedSummarizeTest, FillLinesDependOnWhetherExtractionIsWanted) {
  NoteTemplate t = teamTemplate();
  // Sections are counted from 1 in the log, so this one is section 3 and the next is section 4. It
  // asks for the same fill as section 1, and the earlier section keeps the claim.
  t.sections.push_back(TemplateSection::decoded("More decisions", std::nullopt, false,
                                                TemplateFill::decisions, std::nullopt));
  // "risks" is passed as a fill value that is not recognised. The section stays in the template
  // and the model writes it.
  t.sections.push_back(TemplateSection::decoded("Odd", std::nullopt, false, std::nullopt, "risks"));
  const std::string valid =
      "## Summary\n\n### Decisions\n- Ship on Friday\n\n### More decisions\n- none\n\n### Odd\n- x";

  // Without a request only the unrecognised value is reported.
  answer(valid);
  run(t);
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "summarize: template team.sync section 4 has an unrecognised \"fills\" "
                      "value (risks) — it stays model-written",
                      "summarize: template=team.sync (Team sync), max_tokens=2480"}));

  log_.clear();
  int performed = 0;
  answer(valid);
  run(t, kTranscript, "ollama", request(8 * kGiB, &performed));
  EXPECT_EQ(performed, 1);
  // Only the first four lines are compared, so what is logged once the extraction has run is left
  // open. Without a request the lines on fillable sections and on the double claim are absent, as
  // the first run shows.
  EXPECT_EQ(std::vector<std::string>(log_.begin(), log_.begin() + 4),
            (std::vector<std::string>{
                "summarize: template team.sync has renderer-fillable sections (structured notes) "
                "— the model writes them, and extraction replaces what it wrote when it returns "
                "data",
                "summarize: template team.sync section 4 has an unrecognised \"fills\" value "
                "(risks) — it stays model-written",
                "summarize: template team.sync section 3 declared a \"fills\" value another "
                "section already claims, or has no heading — it stays model-written",
                "summarize: template=team.sync (Team sync), max_tokens=2480"}));
}

TEST_F(TemplatedSummarizeTest, InstructionsGoWithEveryGeneration) {
  answer("## Summary\n\n- wrong shape");
  answer("## Summary\n\n- Ship Friday");
  // Eighteen characters as written. The three spaces in the middle are folded into one, so the log
  // line reports 16.
  const std::string instructions = "Write in   German.";
  run(teamTemplate(), kTranscript, "ollama", std::nullopt, instructions);

  const std::size_t base = 1641;  // the standard prompt is the larger one
  const std::string block = *templates::SummarizeInstructions::block(instructions, base);
  auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  // The block is appended to the end of either prompt, and it is the same text for both. The room
  // is measured against the larger prompt, so that a fallback carries the instructions in full as
  // well.
  EXPECT_EQ(requests[0].system, templatedPrompt(teamTemplate()) + block);
  EXPECT_EQ(requests[1].system, standardPrompt() + block);
  EXPECT_EQ(log_.at(0), "summarize: applying 16 characters of per-run instructions");

  // White space only: no block, no line.
  log_.clear();
  answer(kTeamAnswer);
  run(teamTemplate(), kTranscript, "ollama", std::nullopt, std::string(" \n\t "));
  // Index 2, because the first run of this test sent two requests.
  EXPECT_EQ(sent().at(2).system, templatedPrompt(teamTemplate()));
  EXPECT_EQ(log_.size(), 1u);
}

TEST_F(TemplatedSummarizeTest, LongInstructionsAreCutToTheRoomABigTemplateLeaves) {
  // A template near the composed-prompt cap leaves less room than the
  // 1,000 scalars instructions may otherwise take.
  NoteTemplate big;
  big.id = "big";
  big.name = "Big";
  // Twelve hints of at least 230 characters: "detail0 " has 8 and is repeated 29 times for 232,
  // "detail10 " has 9 and is repeated 26 times for 234. Together with the style lists below they
  // fill most of the prompt's budget.
  for (int i = 0; i < 12; ++i) {
    std::string hint;
    while (hint.size() < 230) hint += "detail" + std::to_string(i) + " ";
    big.sections.emplace_back("Part " + std::to_string(i), hint);
  }
  for (int i = 0; i < 32; ++i) {
    big.style.terminology.push_back("term" + std::to_string(i) + std::string(60, 'x'));
  }
  for (int i = 0; i < 12; ++i) {
    big.style.bannedPhrases.push_back("phrase" + std::to_string(i) + std::string(40, 'y'));
  }
  answer("## Summary\n\n- Ship Friday");
  // The 1500 letters exceed both the general limit of 1000 and the room this template leaves. Only
  // the first request and the first two log lines are examined, so it does not matter how the
  // scripted answer is judged.
  run(big, kTranscript, "ollama", std::nullopt, std::string(1500, 'a'));

  ASSERT_GE(log_.size(), 2u);
  const std::string prefix = "summarize: applying ";
  ASSERT_TRUE(log_[0].starts_with(prefix)) << log_[0];
  // stoi stops at the space after the digits, so the count is read from the log and not fixed
  // here. The exact room depends on the composed prompt, and the test asks only that it lies
  // between 0 and 1000.
  const int shown = std::stoi(log_[0].substr(prefix.size()));
  EXPECT_GT(shown, 0);
  EXPECT_LT(shown, 1000);
  EXPECT_EQ(log_[0], prefix + std::to_string(shown) + " characters of per-run instructions");
  EXPECT_EQ(log_[1],
            "summarize: per-run instructions were truncated to fit the composed-prompt budget "
            "alongside this template");
  const std::string system = sent().at(0).system;
  // Together the two searches pin the length: a run of that many letters is in the prompt and a
  // run with one more is not. The logged count is therefore what was really sent.
  EXPECT_NE(system.find(std::string(shown, 'a')), std::string::npos);
  EXPECT_EQ(system.find(std::string(shown + 1, 'a')), std::string::npos);

  // The same instructions beside the standard-sized prompt are only capped.
  log_.clear();
  answer(kTeamAnswer);
  run(teamTemplate(), kTranscript, "ollama", std::nullopt, std::string(1500, 'a'));
  EXPECT_EQ(log_.at(0), "summarize: applying 1000 characters of per-run instructions");
  // The template's line comes directly after the count, so a cut to the general limit of 1000 is
  // not reported as a truncation.
  EXPECT_EQ(log_.at(1), "summarize: template=team.sync (Team sync), max_tokens=2240");
}

TEST_F(TemplatedSummarizeTest, TemplateHintEchoesAreStripped) {
  // The first bullet under "Risks" repeats that section's hint word for word. Only this line is
  // removed, and the real bullet after it keeps its place.
  answer(
      "## Summary\n\n### Decisions\n- Ship on Friday\n\n### Risks\n- List every risk that was "
      "raised\n- Vendor delay");
  Result result = run(teamTemplate());
  ASSERT_TRUE(result.body);
  EXPECT_EQ(result.body->find("List every risk"), std::string::npos);
  EXPECT_NE(result.body->find("- Vendor delay"), std::string::npos);
  EXPECT_EQ(log_.at(1),
            "summarize: removed 1 line(s) that repeated the prompt's own placeholder text (#547)");
}

TEST_F(TemplatedSummarizeTest, ExtractionAfterTheSummaryPlacesItsSections) {
  answer(kTeamAnswer);
  // The second answer is for the extraction, which here runs for real through the same provider
  // because the request sets no perform. Both quotes are taken word for word from the transcript,
  // and the log ends with 0 dropped.
  answer(R"({"decisions":[{"statement":"Ship on Friday","confidence":"high","evidence":)"
         R"([{"quote":"We ship on Friday and Ana owns the vendor call."}]}],)"
         R"("action_items":[{"task":"Call the vendor","owner":"Ana","evidence":)"
         R"([{"quote":"We ship on Friday and Ana owns the vendor call."}]}]})");
  std::vector<std::string> recovered;
  StructuredExtraction::Request request;
  request.context = StructuredExtraction::groundingContext(false);
  request.physicalMemory = 8 * kGiB;
  // The block is copied, since the view need not outlast the call. The list is captured by
  // reference and so has to live until the run is over.
  request.writeRecoveryBreadcrumb = [&](std::string_view block) { recovered.emplace_back(block); };
  Result result = run(teamTemplate(), kTranscript, "ollama", request);

  ASSERT_TRUE(result.structured);
  EXPECT_EQ(result.structured->status, structured::StructuredStatus::ok);
  ASSERT_TRUE(result.insights());
  EXPECT_EQ(result.insights()->decisions.size(), 1u);
  EXPECT_EQ(result.insights()->actionItems.size(), 1u);
  ASSERT_TRUE(result.body);
  // The model's decisions are replaced in the template's own section; the
  // action items, which no section receives, follow the summary.
  EXPECT_EQ(result.body->find("- Ship on Friday\n"), std::string::npos) << *result.body;
  const std::size_t decisions = result.body->find("### Decisions\n- Ship on Friday — _\"");
  const std::size_t risks = result.body->find("### Risks\n- Vendor delay");
  const std::size_t actions = result.body->find("### Action items\n- [ ] Call the vendor");
  ASSERT_NE(decisions, std::string::npos) << *result.body;
  ASSERT_NE(risks, std::string::npos) << *result.body;
  ASSERT_NE(actions, std::string::npos) << *result.body;
  // The order shows that the extracted decisions took the place of the model's and did not move to
  // the end, where the unclaimed action items go.
  EXPECT_LT(decisions, risks);
  EXPECT_LT(risks, actions);
  EXPECT_TRUE(
      result.body->ends_with("\n\n---\n_Summarized by **ollama** (qwen3:8b) · template: "
                             "Team sync_"));
  // The recovery block is the summary without the sections.
  EXPECT_EQ(recovered,
            (std::vector<std::string>{kTeamAnswer + footer("ollama", "qwen3:8b", "Team sync")}));

  auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  // Extraction is a second generation with a budget of its own, smaller than that of the summary.
  EXPECT_EQ(requests[1].maxTokens, 1200);
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "summarize: template team.sync has renderer-fillable sections (structured "
                      "notes) — the model writes them, and extraction replaces what it wrote when "
                      "it returns data",
                      "summarize: template=team.sync (Team sync), max_tokens=2240",
                      "[structured] extracting (provider=ollama, max_tokens=1200)",
                      "[structured] ok — 1 decision(s), 1 action item(s), 0 dropped"}));
}

}  // namespace
}  // namespace klovi::summarize
