// TemplatedSummarize::assemble and the block contract: placeholder removal,
// the extraction gate, the recovery block, the extraction hook's outcomes,
// section placement, notices, footer, and the repair of a broken contract.
// The extraction step is the request's `perform` hook, the scripted stand-in
// the extraction request provides for exactly this.
#include "summary_block_assembly.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klovi/structured/structured_envelope.h"
#include "klovi/templates/builtin_templates.h"
#include "summary_block_assembly_internal.h"

namespace klovi::summarize::TemplatedSummarize {
namespace {

using structured::StructuredActionItem;
using structured::StructuredDecision;
using structured::StructuredEnvelope;
using structured::StructuredEvidence;
using structured::StructuredFailureReason;
using structured::StructuredInsights;
using structured::StructuredSkipReason;
using templates::NoteTemplate;
using templates::TemplateFill;
using templates::TemplateSection;
using Resolution = StructuredModelFloor::Resolution;

constexpr const char* kTranscript = "**me** _[00:00]_\nWe ship on Friday.";
constexpr const char* kFailureNotice =
    "_Structured notes could not be extracted for this note; everything above is the model's "
    "own summary._";

// Never asked: every extraction here goes through the request's hook.
class UnusedProvider final : public SummarizeProvider {
 public:
  std::string name() const override { return "openai"; }
  bool isAvailable(const EnvMap&) const override { return true; }
  SummarizeOutcome summarize(std::string_view, std::string_view, std::int64_t, const EnvMap&,
                             const std::optional<SummarizeOptions>&) const override {
    ADD_FAILURE() << "the provider was asked directly";
    return SummarizeOutcome::failure("none", ErrorClass::other, FailureDetail::preflight());
  }
};

StructuredInsights oneDecision() {
  StructuredInsights insights;
  insights.provider = "openai";
  insights.model = "gpt-x";
  insights.decisions.push_back(StructuredDecision{
      "Ship on Friday",
      structured::StructuredConfidence::high,
      {StructuredEvidence{"We ship on Friday", std::string("me"), std::string("00:00")}}});
  return insights;
}

NoteTemplate teamTemplate() {
  NoteTemplate t;
  t.id = "team.sync";
  t.name = "Team sync";
  t.sections = {
      TemplateSection("Decisions", "Every decision with its reason", true, TemplateFill::decisions),
      TemplateSection("Risks", "List every risk that was raised", false)};
  return t;
}

class SummaryBlockAssemblyTest : public ::testing::Test {
 protected:
  // An input for the standard template with no request.
  AssembleInput input(std::string body) {
    AssembleInput in;
    in.body = std::move(body);
    in.model = "M-1";
    in.provider = &provider_;
    in.providerName = "openai";
    in.transcript = kTranscript;
    in.noteTemplate = templates::BuiltinTemplates::standard();
    in.templateName = "Standard";
    in.log = [this](std::string_view line) { events_.push_back("log: " + std::string(line)); };
    return in;
  }

  // A request whose hook records its call and answers `answer`.
  StructuredExtraction::Request request(
      std::expected<StructuredEnvelope, StructuredExtraction::Error> answer) {
    StructuredExtraction::Request r;
    r.physicalMemory = 64ull << 30;
    r.writeRecoveryBreadcrumb = [this](std::string_view block) {
      events_.push_back("breadcrumb: " + std::string(block));
    };
    r.perform = [this, answer](const StructuredExtraction::Input& in)
        -> std::expected<StructuredEnvelope, StructuredExtraction::Error> {
      events_.push_back("extract: " + std::string(in.transcript));
      in.log("[structured] extracting");
      return answer;
    };
    return r;
  }

  std::vector<std::string> logs() const {
    std::vector<std::string> out;
    for (const auto& e : events_) {
      if (e.starts_with("log: ")) out.push_back(e.substr(5));
    }
    return out;
  }
  int count(std::string_view prefix) const {
    int n = 0;
    for (const auto& e : events_) n += e.starts_with(prefix) ? 1 : 0;
    return n;
  }

  UnusedProvider provider_;
  std::vector<std::string> events_;
};

TEST_F(SummaryBlockAssemblyTest, PlainSummaryGetsTheFooterAndNothingElse) {
  Result result = assemble(input("## Summary\n\n- One point\n\n\n"));
  EXPECT_EQ(result.body, "## Summary\n\n- One point\n\n---\n_Summarized by **openai** (M-1)_");
  EXPECT_EQ(result.model, "M-1");
  EXPECT_EQ(result.templateId, "builtin.standard");
  EXPECT_EQ(result.templateName, "Standard");
  EXPECT_TRUE(result.applied);
  EXPECT_EQ(result.errorClass, std::nullopt);
  EXPECT_EQ(result.failureDetail, std::nullopt);
  EXPECT_EQ(result.structured, std::nullopt);
  EXPECT_TRUE(events_.empty());
}

TEST_F(SummaryBlockAssemblyTest, FooterShowsUnknownModelAndOnlyARealLabel) {
  struct Case {
    const char* model;
    std::optional<std::string> label;
    const char* footer;
  };
  for (const Case& c : {
           Case{" \n", std::nullopt, "_Summarized by **openai** (unknown)_"},
           Case{"M-1", std::string("   "), "_Summarized by **openai** (M-1)_"},
           Case{" M-1 ", std::string("Team\\_sync"),
                "_Summarized by **openai** (M-1) · template: Team\\_sync_"},
       }) {
    AssembleInput in = input("## Summary\n\n- x");
    in.model = c.model;
    in.footerLabel = c.label;
    EXPECT_EQ(assemble(in).body, std::string("## Summary\n\n- x\n\n---\n") + c.footer);
  }
}

TEST_F(SummaryBlockAssemblyTest, FallbackNoticeStandsBetweenSummaryAndFooter) {
  struct Case {
    FallbackReason reason;
    const char* notice;  // empty: none
  };
  for (const Case& c : {
           Case{FallbackReason::validation,
                "\n\n_Template \"Team\\_sync\" output failed validation; standard summary shown._"},
           Case{FallbackReason::falseSentinel,
                "\n\n_Template \"Team\\_sync\" produced no summary; standard summary shown._"},
           Case{FallbackReason::providerRejectedPrompt,
                "\n\n_Template \"Team\\_sync\" was rejected by the provider; standard summary "
                "shown._"},
           Case{FallbackReason::modelTooSmall, ""},
       }) {
    SCOPED_TRACE(rawValue(c.reason));
    AssembleInput in = input("## Summary\n\n- x");
    in.noteTemplate = teamTemplate();
    in.templateName = "Team\\_sync";
    in.fallbackReason = c.reason;
    Result result = assemble(in);
    EXPECT_EQ(result.body, std::string("## Summary\n\n- x") + c.notice +
                               "\n\n---\n_Summarized by **openai** (M-1)_");
    EXPECT_FALSE(result.applied);
    EXPECT_EQ(result.fallbackReason, c.reason);
  }
}

TEST_F(SummaryBlockAssemblyTest, GateSkipsExtractionWithItsReason) {
  struct Case {
    const char* name;
    EnvMap env;
    std::string transcript;
    std::string body;
    Resolution resolution;
    std::optional<StructuredEnvelope> expected;  // none: extraction runs
  };
  const std::string sentinel = "_No substantive content detected._";
  const Case cases[] = {
      {"disabled",
       {{"SUMMARIZE_ENABLED", "0"}},
       kTranscript,
       "## Summary\n\n- x",
       Resolution::providerDefault(),
       StructuredEnvelope::skipped(StructuredSkipReason::summarizeDisabled, false)},
      {"false is not off",
       {{"SUMMARIZE_ENABLED", "false"}},
       kTranscript,
       "## Summary\n\n- x",
       Resolution::providerDefault(),
       std::nullopt},
      {"blank transcript",
       {},
       " \n\t",
       "## Summary\n\n- x",
       Resolution::providerDefault(),
       StructuredEnvelope::skipped(StructuredSkipReason::emptyTranscript, false)},
      {"sentinel",
       {},
       kTranscript,
       "\n" + sentinel + "  \n",
       Resolution::providerDefault(),
       StructuredEnvelope::skipped(StructuredSkipReason::sentinel, false)},
      {"too small",
       {},
       kTranscript,
       "## Summary\n\n- x",
       Resolution::tooSmall(),
       StructuredEnvelope::skipped(StructuredSkipReason::modelTooSmall, false)},
      {"below floor",
       {{"SUMMARIZE_ENABLED", "0"}},
       kTranscript,
       "## Summary\n\n- x",
       Resolution::model("mlx-community/Llama-3.2-3B-Instruct-4bit", true),
       StructuredEnvelope::skipped(StructuredSkipReason::summarizeDisabled, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    AssembleInput in = input(c.body);
    in.env = c.env;
    in.transcript = c.transcript;
    in.plan.request = request(StructuredEnvelope::empty(0, false));
    in.plan.resolution = c.resolution;
    Result result = assemble(in);
    if (c.expected) {
      EXPECT_EQ(result.structured, c.expected);
      EXPECT_EQ(count("breadcrumb: "), 0);
      EXPECT_EQ(count("extract: "), 0);
    } else {
      EXPECT_EQ(result.structured, StructuredEnvelope::empty(0, false));
      EXPECT_EQ(count("breadcrumb: "), 1);
      EXPECT_EQ(count("extract: "), 1);
    }
  }
}

TEST_F(SummaryBlockAssemblyTest, SentinelSummaryBlockOpensWithTheAnchor) {
  AssembleInput in = input("_No substantive content detected._");
  in.plan.request = request(StructuredEnvelope::empty(0, false));
  Result result = assemble(in);
  ASSERT_TRUE(result.body);
  EXPECT_TRUE(blockShape(*result.body).opensWithAnchor);
  EXPECT_EQ(*result.body,
            "_No substantive content detected._\n\n---\n_Summarized by **openai** (M-1)_");
  EXPECT_TRUE(logs().empty());
}

TEST_F(SummaryBlockAssemblyTest, ExtractionOutcomesDecideTheFailureNotice) {
  struct Case {
    const char* name;
    std::expected<StructuredEnvelope, StructuredExtraction::Error> answer;
    Resolution resolution;
    bool notice;
    StructuredEnvelope expected;
    std::vector<std::string> logLines;
  };
  const Resolution below = Resolution::model("tiny", true);
  const Case cases[] = {
      {"empty",
       StructuredEnvelope::empty(3, false),
       Resolution::providerDefault(),
       false,
       StructuredEnvelope::empty(3, false),
       {"[structured] extracting"}},
      {"lock held",
       StructuredEnvelope::skipped(StructuredSkipReason::lockContended, false),
       Resolution::providerDefault(),
       false,
       StructuredEnvelope::skipped(StructuredSkipReason::lockContended, false),
       {"[structured] extracting"}},
      {"parse",
       StructuredEnvelope::failed(StructuredFailureReason::parse, false),
       Resolution::providerDefault(),
       true,
       StructuredEnvelope::failed(StructuredFailureReason::parse, false),
       {"[structured] extracting"}},
      {"parse below floor",
       StructuredEnvelope::failed(StructuredFailureReason::parse, true),
       below,
       false,
       StructuredEnvelope::failed(StructuredFailureReason::parse, true),
       {"[structured] extracting"}},
      {"threw",
       std::unexpected(StructuredExtraction::Error{"TimeoutError", "late"}),
       Resolution::providerDefault(),
       true,
       StructuredEnvelope::failed(StructuredFailureReason::provider, false),
       {"[structured] extracting",
        "[structured] failed — the extraction step threw (TimeoutError)"}},
      {"threw below floor",
       std::unexpected(StructuredExtraction::Error{"CancellationError", ""}),
       below,
       false,
       StructuredEnvelope::failed(StructuredFailureReason::provider, true),
       {"[structured] extracting",
        "[structured] failed — the extraction step threw (CancellationError)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    AssembleInput in = input("## Summary\n\n- x");
    in.noteTemplate = teamTemplate();
    in.templateName = "Team sync";
    in.fallbackReason = FallbackReason::validation;
    in.plan.request = request(c.answer);
    in.plan.resolution = c.resolution;
    Result result = assemble(in);
    const std::string notice = c.notice ? std::string("\n\n") + kFailureNotice : "";
    EXPECT_EQ(result.body,
              "## Summary\n\n- x" + notice +
                  "\n\n_Template \"Team sync\" output failed validation; standard summary "
                  "shown._\n\n---\n_Summarized by **openai** (M-1)_");
    EXPECT_EQ(result.structured, c.expected);
    EXPECT_EQ(logs(), c.logLines);
  }
}

TEST_F(SummaryBlockAssemblyTest, RecoveryBlockIsWrittenBeforeExtractionWithoutSections) {
  AssembleInput in = input("## Summary\n\n**TL;DR:** Friday.\n\n### Decisions\n- model bullet\n");
  in.transcript = kTranscript;
  in.fallbackReason = FallbackReason::falseSentinel;
  in.templateName = "Team sync";
  in.plan.request = request(StructuredEnvelope::fromInsights(oneDecision(), false));
  Result result = assemble(in);

  const std::string tail =
      "\n\n_Template \"Team sync\" produced no summary; standard summary shown._\n\n---\n"
      "_Summarized by **openai** (M-1)_";
  ASSERT_GE(events_.size(), 2u);
  EXPECT_EQ(events_[0],
            "breadcrumb: ## Summary\n\n**TL;DR:** Friday.\n\n### Decisions\n- model bullet" + tail);
  EXPECT_EQ(events_[1], std::string("extract: ") + kTranscript);

  // Standard-shaped text: the model's decisions section is replaced.
  EXPECT_EQ(result.body,
            "## Summary\n\n**TL;DR:** Friday.\n\n### Decisions\n- Ship on Friday — _\"We ship on "
            "Friday\"_ (me, 00:00)" +
                tail);
  EXPECT_EQ(result.structured, StructuredEnvelope::fromInsights(oneDecision(), false));
}

TEST_F(SummaryBlockAssemblyTest, SectionsGoIntoTheTemplatesOwnSection) {
  AssembleInput in = input("## Summary\n\n### Risks\n- Vendor delay");
  in.noteTemplate = teamTemplate();
  in.templateName = "Team sync";
  in.footerLabel = "Team sync";
  in.plan.request = request(StructuredEnvelope::fromInsights(oneDecision(), false));
  Result result = assemble(in);
  // Into the template's decisions section, before the later section "Risks".
  EXPECT_EQ(result.body,
            "## Summary\n\n### Decisions\n- Ship on Friday — _\"We ship on Friday\"_ (me, "
            "00:00)\n\n### Risks\n- Vendor delay\n\n---\n_Summarized by **openai** (M-1) · "
            "template: Team sync_");
  ASSERT_TRUE(result.structured);
  EXPECT_EQ(result.structured->insights, oneDecision());
}

TEST_F(SummaryBlockAssemblyTest, SectionsThatBreakTheContractAreDropped) {
  const internal::PlaceFunction addsHeading =
      [](const StructuredInsights&, std::string_view summary, const NoteTemplate&, bool,
         const LogSink&) { return std::string(summary) + "\n\n## Decisions\n- Ship"; };
  for (bool belowFloor : {false, true}) {
    SCOPED_TRACE(belowFloor);
    events_.clear();
    AssembleInput in = input("## Summary\n\n- x");
    in.plan.request = request(StructuredEnvelope::fromInsights(oneDecision(), belowFloor));
    in.plan.resolution =
        belowFloor ? Resolution::model("tiny", true) : Resolution::providerDefault();
    Result result = internal::assembleWith(in, addsHeading);
    const std::string notice = belowFloor ? "" : std::string("\n\n") + kFailureNotice;
    EXPECT_EQ(result.body,
              "## Summary\n\n- x" + notice + "\n\n---\n_Summarized by **openai** (M-1)_");
    EXPECT_EQ(result.structured,
              StructuredEnvelope::failed(StructuredFailureReason::structural, belowFloor));
    EXPECT_EQ(logs().back(),
              "summarize: the structured sections broke the block contract (assembly introduced "
              "a second level-2 heading) — dropping them and shipping the note clean");
  }
}

TEST_F(SummaryBlockAssemblyTest, SectionsThatRemoveTheAnchorAreDropped) {
  const internal::PlaceFunction prepends = [](const StructuredInsights&, std::string_view summary,
                                              const NoteTemplate&, bool, const LogSink&) {
    return "### Decisions\n- Ship\n\n" + std::string(summary);
  };
  AssembleInput in = input("  \n## Summary \t\n\n- x");
  in.plan.request = request(StructuredEnvelope::fromInsights(oneDecision(), false));
  Result result = internal::assembleWith(in, prepends);
  EXPECT_EQ(result.structured,
            StructuredEnvelope::failed(StructuredFailureReason::structural, false));
  EXPECT_EQ(logs().back(),
            "summarize: the structured sections broke the block contract (the \"## Summary\" "
            "anchor no longer opens the block) — dropping them and shipping the note clean");
}

TEST_F(SummaryBlockAssemblyTest, BreakNotCausedBySectionsShipsUnchangedWithABugLine) {
  // The notice quotes a name that holds a line break and a level-2 heading.
  AssembleInput in = input("## Summary\n\n- x");
  in.templateName = "Evil\n## Name";
  in.fallbackReason = FallbackReason::validation;
  in.plan.request = request(StructuredEnvelope::empty(0, false));
  Result result = assemble(in);
  EXPECT_EQ(result.body,
            "## Summary\n\n- x\n\n_Template \"Evil\n## Name\" output failed validation; standard "
            "summary shown._\n\n---\n_Summarized by **openai** (M-1)_");
  EXPECT_EQ(result.structured, StructuredEnvelope::empty(0, false));
  EXPECT_EQ(logs().back(),
            "summarize: BUG — assembled summary block broke the block contract (assembly "
            "introduced a second level-2 heading); the note may not be patchable by retry");

  // Sections that break it too, beside a clean block that is broken anyway.
  events_.clear();
  const internal::PlaceFunction addsHeading =
      [](const StructuredInsights&, std::string_view summary, const NoteTemplate&, bool,
         const LogSink&) { return std::string(summary) + "\n\n## Decisions"; };
  in.plan.request = request(StructuredEnvelope::fromInsights(oneDecision(), false));
  result = internal::assembleWith(in, addsHeading);
  EXPECT_NE(result.body->find("\n## Decisions"), std::string::npos);
  EXPECT_EQ(result.structured, StructuredEnvelope::fromInsights(oneDecision(), false));
  EXPECT_TRUE(logs().back().starts_with("summarize: BUG — "));
  // No contract line is ever logged for the recovery block.
  EXPECT_EQ(logs().size(), 2u);
}

TEST_F(SummaryBlockAssemblyTest, PlaceholderLinesAreRemovedBeforeExtraction) {
  // Two example lines copied from the standard prompt.
  AssembleInput in = input(
      "## Summary\n\n**TL;DR:** Friday ship.\n\n### Decisions\n- Decision made and rationale if "
      "stated\n- Ship on Friday\n\n### Open Questions\n- Question that was raised but not "
      "resolved\n- Who calls the vendor?");
  in.plan.request = request(StructuredEnvelope::empty(0, false));
  Result result = assemble(in);
  EXPECT_EQ(logs(),
            (std::vector<std::string>{"summarize: removed 2 line(s) that repeated the prompt's own "
                                      "placeholder text (#547)",
                                      "[structured] extracting"}));
  ASSERT_TRUE(result.body);
  EXPECT_EQ(result.body->find("rationale if stated"), std::string::npos);
  EXPECT_NE(result.body->find("- Who calls the vendor?"), std::string::npos);

  // A template's text is checked against the template's hints instead.
  events_.clear();
  AssembleInput templated = input(
      "## Summary\n\n### Decisions\n- Every decision with its reason\n"
      "- Ship on Friday");
  templated.noteTemplate = teamTemplate();
  Result kept = assemble(templated);
  EXPECT_EQ(kept.body->find("Every decision with its reason"), std::string::npos);
  EXPECT_EQ(logs().size(), 1u);
}

TEST(BlockShapeTest, AnchorAndHeadingsAreRead) {
  struct Case {
    const char* text;
    bool anchor;
    std::size_t headings;
  };
  const Case cases[] = {
      {"## Summary\n\n- x", true, 1},
      {"\n \t\n## Summary \t \n- x", true, 1},
      {" ## Summary\n- x", false, 0},
      {"## summary\n- x", false, 1},
      {"## Summary\r\n### A\r\n## B\r## C", true, 3},
      {"  _No substantive content detected._\n\n---", true, 0},
      {"Intro\n## Summary", false, 1},
      {"### Summary\n  ## Indented\n##NoSpace", false, 0},
      {"", false, 0},
      {"## Summary\n", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(blockShape(c.text), (BlockShape{c.anchor, c.headings}));
  }
}

TEST(BlockShapeTest, ContractComparesBeforeWithAfter) {
  struct Case {
    const char* before;
    const char* after;
    std::optional<std::string> violation;
  };
  const Case cases[] = {
      {"## Summary\n- x", "## Summary\n- x\n---", std::nullopt},
      {"## Summary\n- x", "- x", "the \"## Summary\" anchor no longer opens the block"},
      {"## Summary\n- x", "## Summary\n## Two", "assembly introduced a second level-2 heading"},
      {"- x", "- x\n## Two", "assembly introduced a second level-2 heading"},
      {"## Summary\n## Two", "## Summary", std::nullopt},
      {"- x", "_No substantive content detected._\n- x", std::nullopt},
      // The anchor line is itself a level-2 heading.
      {"- x", "## Summary\n- x", "assembly introduced a second level-2 heading"},
      {"- no anchor", "- still none\n### Decisions", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    EXPECT_EQ(contractViolation(c.before, c.after), c.violation);
  }
}

}  // namespace
}  // namespace klovi::summarize::TemplatedSummarize
