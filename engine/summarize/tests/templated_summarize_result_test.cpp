// TemplatedSummarize::FallbackReason words and notices, and the result's
// insights shortcut.
#include "klovi/summarize/templated_summarize_result.h"

#include <gtest/gtest.h>

#include "klovi/structured/structured_envelope.h"

namespace klovi::summarize::TemplatedSummarize {
namespace {

// Words match by exact spelling: upper case, a hyphen in place of the underscore, a trailing space
// and the enumerator's own name each give no reason.
TEST(FallbackReasonTest, OnlyTheExactWordsBuildAReason) {
  struct Case {
    const char* word;
    std::optional<FallbackReason> reason;
  };
  const Case cases[] = {
      {"validation", FallbackReason::validation},
      {"false_sentinel", FallbackReason::falseSentinel},
      {"provider_rejected_prompt", FallbackReason::providerRejectedPrompt},
      {"model_too_small", FallbackReason::modelTooSmall},
      {"Validation", std::nullopt},
      {"false-sentinel", std::nullopt},
      {"model_too_small ", std::nullopt},
      {"modelTooSmall", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(fallbackReasonFromRawValue(c.word), c.reason);
    if (c.reason) {
      // Checked in the other direction too, so that a word written out can be read back as the
      // same reason.
      EXPECT_EQ(rawValue(*c.reason), c.word);
    }
  }
}

// The name goes into the notice untouched, backslashes included. Escaping is therefore the
// caller's task and must happen once, before this call.
TEST(FallbackReasonTest, NoticeQuotesTheNameAsPassed) {
  EXPECT_EQ(fallbackNote("A\\_b *c*", FallbackReason::validation),
            "_Template \"A\\_b *c*\" output failed validation; standard summary shown._");
  EXPECT_EQ(fallbackNote("T", FallbackReason::falseSentinel),
            "_Template \"T\" produced no summary; standard summary shown._");
  EXPECT_EQ(fallbackNote("T", FallbackReason::providerRejectedPrompt),
            "_Template \"T\" was rejected by the provider; standard summary shown._");
  // Not an empty notice: none at all.
  EXPECT_EQ(fallbackNote("T", FallbackReason::modelTooSmall), std::nullopt);
}

TEST(TemplatedSummarizeResultTest, InsightsComeFromTheEnvelope) {
  Result result;
  // With no envelope the shortcut gives none instead of failing.
  EXPECT_EQ(result.insights(), std::nullopt);
  result.structured = structured::StructuredEnvelope::empty(2, false);
  // An envelope that carries no insights looks the same to the caller as no envelope.
  EXPECT_EQ(result.insights(), std::nullopt);
  structured::StructuredInsights insights;
  // One decision is enough to make the insights differ from a default-constructed value, so the
  // comparison below means something.
  insights.decisions.push_back(structured::StructuredDecision{"Ship", {}, {}});
  result.structured = structured::StructuredEnvelope::fromInsights(insights, false);
  EXPECT_EQ(result.insights(), insights);
}

}  // namespace
}  // namespace klovi::summarize::TemplatedSummarize
