/*
 * Pins small contracts that the rest of the summarize engine builds on: the words error classes
 * travel as, the footer under a summary, and the shapes of outcomes and failure details.
 * CountingRunner takes the place of a model runner, so that a test can tell an answer passed
 * through by AvailabilityProbeRunner from one the wrapper gave itself. Each test builds its own
 * objects, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "footer.h"
#include "klovi/summarize/availability_probe_runner.h"
#include "klovi/summarize/error_class.h"
#include "klovi/summarize/summarize_outcome.h"

namespace klovi::summarize {
namespace {

TEST(ErrorClassTest, WireWordsRoundTripInDeclaredOrder) {
  // Fatal, because the indexed reads below would run past the end of a shorter list.
  ASSERT_EQ(allErrorClasses.size(), 4u);
  EXPECT_EQ(allErrorClasses[0], ErrorClass::auth);
  EXPECT_EQ(allErrorClasses[1], ErrorClass::rateLimit);
  EXPECT_EQ(allErrorClasses[2], ErrorClass::connection);
  EXPECT_EQ(allErrorClasses[3], ErrorClass::other);
  EXPECT_EQ(rawValue(ErrorClass::auth), "auth");
  EXPECT_EQ(rawValue(ErrorClass::rateLimit), "rate_limit");
  EXPECT_EQ(rawValue(ErrorClass::connection), "connection");
  EXPECT_EQ(rawValue(ErrorClass::other), "other");
  // The literals above fix the outgoing words; this loop checks that each one parses back to its
  // own class.
  for (ErrorClass c : allErrorClasses) EXPECT_EQ(errorClassFromRawValue(rawValue(c)), c);
}

// Parsing neither trims nor folds case. Even the enumerator's own spelling, rateLimit, is refused,
// since the wire word has an underscore.
TEST(ErrorClassTest, OnlyExactWireWordsAreAccepted) {
  for (const char* word :
       {"RATE_LIMIT", "ratelimit", " rate_limit", "rate_limit ", "Auth", "", "rateLimit"}) {
    EXPECT_EQ(errorClassFromRawValue(word), std::nullopt) << "'" << word << "'";
  }
}

// The model name is trimmed, and a blank one becomes "unknown". A template name is tested for
// blankness but printed as given, so " Standup " leaves two spaces after the colon and one before
// the closing underscore.
TEST(FooterTest, Table) {
  struct Case {
    const char* model;
    std::optional<std::string> templateName;
    const char* expected;
  };
  const Case cases[] = {
      {"gpt-4o", std::nullopt, "\n\n---\n_Summarized by **openai** (gpt-4o)_"},
      {"", std::nullopt, "\n\n---\n_Summarized by **openai** (unknown)_"},
      {" \n\t", std::nullopt, "\n\n---\n_Summarized by **openai** (unknown)_"},
      {"  m1 \n", std::nullopt, "\n\n---\n_Summarized by **openai** (m1)_"},
      {"m", std::string(""), "\n\n---\n_Summarized by **openai** (m)_"},
      {"m", std::string(" \n "), "\n\n---\n_Summarized by **openai** (m)_"},
      {"m", std::string("Standup"),
       "\n\n---\n_Summarized by **openai** (m) \u00B7 template: Standup_"},
      {"m", std::string(" Standup "),
       "\n\n---\n_Summarized by **openai** (m) \u00B7 template:  Standup _"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Footer::text("openai", c.model, c.templateName), c.expected) << c.model;
  }
}

// A runner that counts generations and reports fixed file states.
class CountingRunner : public LLMRunner {
 public:
  CountingRunner(bool local, bool cached) : local_(local), cached_(cached) {}
  using LLMRunner::generate;
  // The using-declaration above is needed because this override would otherwise hide the base
  // overload that takes no lock timeout.
  [[nodiscard]] std::expected<std::string, LLMRunnerError> generate(
      std::string_view, std::string_view, std::string_view, std::int64_t,
      std::optional<double> lockTimeout) const override {
    // Counted before the branch, so a call that ends in the contention error counts too.
    ++calls;
    // Turning a given timeout into an error makes it visible from outside: success means none
    // arrived.
    if (lockTimeout) return std::unexpected(LLMRunnerError::lockContended());
    return std::string("text");
  }
  bool hasLocalFiles(std::string_view) const override { return local_; }
  bool isCached(std::string_view) const override { return cached_; }
  // Mutable because generate() is const.
  mutable int calls = 0;

 private:
  bool local_;
  bool cached_;
};

// The wrapped runner reports complete files, so the refusal can't be put down to a missing model.
TEST(AvailabilityProbeRunnerTest, RefusesGenerationEvenWithACompleteSnapshot) {
  auto real = std::make_shared<CountingRunner>(true, true);
  AvailabilityProbeRunner probe(real);
  auto result = probe.generate("mlx-community/x", "sys", "hi", 10, 5.0);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), LLMRunnerError::Kind::generationRefused);
  // The overload without a lock timeout has to refuse as well; it must not slip past the wrapper.
  auto plain = probe.generate("mlx-community/x", "sys", "hi", 10);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().kind(), LLMRunnerError::Kind::generationRefused);
  // Zero shows that both refusals came from the wrapper, before the real runner was reached.
  EXPECT_EQ(real->calls, 0);
}

// All four combinations are tried, because the mixed ones would expose a wrapper that swapped the
// two questions.
TEST(AvailabilityProbeRunnerTest, AnswersFileQuestionsLikeTheWrappedRunner) {
  for (bool local : {false, true}) {
    for (bool cached : {false, true}) {
      AvailabilityProbeRunner probe(std::make_shared<CountingRunner>(local, cached));
      EXPECT_EQ(probe.hasLocalFiles("a/b"), local);
      EXPECT_EQ(probe.isCached("a/b"), cached);
    }
  }
}

TEST(LLMRunnerTest, GenerateWithoutLockTimeoutPassesNone) {
  CountingRunner runner(true, true);
  // CountingRunner fails on any lock timeout, so getting "text" proves that the short overload
  // passed an empty one.
  auto result = runner.generate("a/b", "s", "p", 5);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "text");
}

TEST(SummarizeOutcomeTest, SuccessAndFailureShapes) {
  auto ok = SummarizeOutcome::success("sum", "m");
  EXPECT_TRUE(ok.succeeded());
  EXPECT_FALSE(ok.errorClass.has_value());
  EXPECT_FALSE(ok.failureDetail.has_value());
  auto bad = SummarizeOutcome::failure("m", ErrorClass::rateLimit, FailureDetail::httpStatus(429));
  EXPECT_FALSE(bad.succeeded());
  EXPECT_EQ(bad.failureDetail->status(), 429);
  EXPECT_FALSE(bad.failureDetail->isReasoningFailure());
  // The three reasoning kinds count as reasoning failures; an HTTP status and a transport failure
  // do not.
  EXPECT_TRUE(FailureDetail::reasoningRetryTimedOut().isReasoningFailure());
  EXPECT_TRUE(FailureDetail::reasoningExhausted().isReasoningFailure());
  EXPECT_TRUE(FailureDetail::reasoningWithoutAnswer().isReasoningFailure());
  EXPECT_FALSE(FailureDetail::transport().isReasoningFailure());
}

}  // namespace
}  // namespace klovi::summarize
