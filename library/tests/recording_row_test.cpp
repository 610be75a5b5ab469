/*
 * Pins the rules a history row keeps about its own values: when a summary model may stand, which
 * ids count as ledger markers, what name is shown for a note, and which raw strings parse. For
 * structured notes, a reason is dropped unless it suits the status, and badgeHelp builds its
 * sentence from status, reason, override flag and counts. The expected texts are compared whole,
 * so a changed wording must be changed in its table too.
 */
#include "klovi/library/recording_row.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace klovi::library {
namespace {

TEST(RecordingRow, SummaryModelSurvivesOnlyAnOkSummary) {
  const auto model = HistorySummaryModel::make("openai", "gpt-4o-mini");
  ASSERT_TRUE(model);
  for (const auto status : {HistorySummaryStatus::failed, HistorySummaryStatus::skipped}) {
    // A row can be built with a model beside a failed or skipped summary. withSummaryRule is the
    // step that clears it, so it has to run before the model is relied on.
    RecordingRow row{.id = "M", .summaryStatus = status, .summaryModel = model};
    EXPECT_FALSE(std::move(row).withSummaryRule().summaryModel);
  }
  RecordingRow ok{.id = "M", .summaryStatus = HistorySummaryStatus::ok, .summaryModel = model};
  EXPECT_EQ(std::move(ok).withSummaryRule().summaryModel, model);
}

TEST(RecordingRow, LedgerMarkerOfIdsTable) {
  // An id made of ts, digits and digits, joined by hyphens, gives no marker; the other ids come
  // back unchanged. Both digit runs must be non-empty, so "ts--1" and "ts-1712-" are markers, and
  // "ts-1-2-3" is one because its third hyphen breaks the second run. The prefix is
  // case-sensitive.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"ts-0-0", std::nullopt},
      {"ts-1712-3", std::nullopt},
      {"ts--1", "ts--1"},
      {"ts-1712-", "ts-1712-"},
      {"ts-1-2-3", "ts-1-2-3"},
      {"ts-17a-3", "ts-17a-3"},
      {"TS-1712-3", "TS-1712-3"},
      {"2024-05-01_call", "2024-05-01_call"},
      {"TRANSCRIPT_PENDING_1_2", "TRANSCRIPT_PENDING_1_2"},
  };
  for (const auto& [id, expected] : cases) {
    EXPECT_EQ(RecordingRow::ledgerMarker(id), expected) << id;
    EXPECT_EQ(RecordingRow{.id = id}.marker(), expected) << id;
  }
}

TEST(RecordingRow, NoteDisplayNameTable) {
  using O = std::optional<std::string>;
  struct Case {
    O target;
    O title;
    std::string expected;
  };
  // A non-empty target decides the name: its last path part, with a trailing slash ignored and a
  // lower-case .md ending cut. So "/vault/.md" gives an empty name and does not fall back to the
  // title. An empty target or title counts as missing, which leads on to the title and then to
  // "(no note)".
  const std::vector<Case> cases = {
      {"/vault/Meetings/Standup.md", "Title", "Standup"},
      {"/vault/Notes/plan.MD", std::nullopt, "plan.MD"},
      {"/vault/Notes/folder/", std::nullopt, "folder"},
      {"/vault/.md", "Title", ""},
      {"", "Title", "Title"},
      {std::nullopt, "Title", "Title"},
      {"", "", "(no note)"},
      {std::nullopt, std::nullopt, "(no note)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RecordingRow::noteDisplayName(c.target, c.title), c.expected)
        << c.target.value_or("<none>");
  }
}

TEST(HistoryVocabulary, RawValuesParseExactly) {
  EXPECT_EQ(parseHistorySource("import"), HistorySource::importText);
  EXPECT_EQ(parseHistorySource("import-audio"), HistorySource::importAudio);
  EXPECT_EQ(parseHistorySource("split"), HistorySource::split);
  EXPECT_EQ(parseHistorySource("Recording"), std::nullopt);
  EXPECT_EQ(rawValue(HistorySource::importText), "import");
  EXPECT_EQ(parseSummaryProvider("local-mlx"), HistorySummaryProvider::localMLX);
  EXPECT_EQ(parseSummaryProvider("Local-MLX"), std::nullopt);
  // The fallback vocabulary is narrower than the summary one: "local-mlx" is a valid summary
  // provider but is refused here.
  EXPECT_EQ(parseFallbackProvider("local-mlx"), std::nullopt);
  EXPECT_EQ(parseFallbackProvider("ollama"), HistoryFallbackProvider::ollama);
  EXPECT_EQ(parseStructuredReason("lock-contended"), HistoryStructuredReason::lockContended);
  EXPECT_EQ(parseStructuredReason("Parse"), std::nullopt);
  EXPECT_EQ(parseStructuredStatus("empty"), HistoryStructuredStatus::empty);
}

TEST(HistoryVocabulary, ModelNamesTable) {
  for (const std::string& good : std::vector<std::string>{
           "gpt-4o-mini", "llama3.2:3b", "mlx-community/Llama-3.2-3B-Instruct-4bit",
           "org/model@rev+1", "a_b", std::string(128, 'm')}) {
    EXPECT_TRUE(HistorySummaryModel::isValidModel(good)) << good;
  }
  // The upper bound is 128 characters, so 129 fails while 128 passes above. The last string is
  // given its length of 3 because a plain literal would stop at the NUL and become "a", leaving
  // the embedded NUL untested.
  for (const std::string& bad :
       std::vector<std::string>{"", "gpt 4", "mod\xC3\xA9le", "a,b", "a\nb", std::string(129, 'm'),
                                std::string("a\0b", 3)}) {
    EXPECT_FALSE(HistorySummaryModel::isValidModel(bad)) << bad;
  }
  EXPECT_EQ(HistorySummaryModel::make("local-mlx", "llama3.2:3b"),
            (HistorySummaryModel{HistorySummaryProvider::localMLX, "llama3.2:3b"}));
  // make needs both halves to hold: an exact, known provider word and a valid model name. If
  // either fails the result is empty, so no half-valid model comes out.
  EXPECT_FALSE(HistorySummaryModel::make("Local-MLX", "llama3.2:3b"));
  EXPECT_FALSE(HistorySummaryModel::make("mistral", "llama3.2:3b"));
  EXPECT_FALSE(HistorySummaryModel::make("openai", "gpt 4"));
}

TEST(HistoryStructured, ReasonIsKeptOnlyWithItsStatus) {
  using R = HistoryStructuredReason;
  using S = HistoryStructuredStatus;
  // The constructor accepts a mismatched pair, and reason() then gives nothing. R::provider is
  // dropped beside skipped though the badge table shows it beside failed; R::sentinel is the other
  // way round.
  EXPECT_FALSE(HistoryStructured(S::ok, R::parse, false, 0, 0, 0).reason());
  EXPECT_FALSE(HistoryStructured(S::skipped, R::provider, false, 0, 0, 0).reason());
  EXPECT_FALSE(HistoryStructured(S::failed, R::sentinel, false, 0, 0, 0).reason());
  EXPECT_FALSE(HistoryStructured(S::empty, R::modelTooSmall, false, 0, 0, 0).reason());
  EXPECT_EQ(HistoryStructured(S::failed, R::incompatible, false, 0, 0, 0).reason(),
            R::incompatible);
  EXPECT_EQ(HistoryStructured(S::skipped, R::modelTooSmall, false, 0, 0, 0).reason(),
            R::modelTooSmall);
}

TEST(HistoryStructured, BadgeHelpTable) {
  using R = HistoryStructuredReason;
  using S = HistoryStructuredStatus;
  struct Case {
    // The arguments after status and reason are the override flag, the decisions, the action items
    // and the candidates that failed grounding, in that order.
    HistoryStructured value;
    std::string expected;
  };
  // For ok, the counts 2, 1, 5 name 2 decisions and 1 action item and leave out the 5. For empty,
  // the last count picks between nothing found (0) and nothing grounded (1 or 3). Just 1 is
  // singular, so 0 reads "0 action items". The override flag shows in the structural failure text,
  // while the incompatible text does not mention it even when set. A missing reason gets a
  // sentence with no bracketed word.
  const std::vector<Case> cases = {
      {{S::ok, std::nullopt, false, 1, 0, 0},
       "Structured notes: 1 decision and 0 action items extracted, each grounded in a transcript "
       "quote."},
      {{S::ok, std::nullopt, false, 2, 1, 5},
       "Structured notes: 2 decisions and 1 action item extracted, each grounded in a transcript "
       "quote."},
      {{S::empty, std::nullopt, false, 0, 0, 0},
       "Structured notes ran and found nothing to extract \u2014 no decisions or action items "
       "were identified in the transcript. That is what extraction found; it does not catch "
       "everything."},
      {{S::empty, std::nullopt, false, 0, 0, 1},
       "Structured notes ran, but none of the 1 candidate item survived the grounding checks, so "
       "nothing was added to the summary."},
      {{S::empty, std::nullopt, false, 0, 0, 3},
       "Structured notes ran, but none of the 3 candidate items survived the grounding checks, so "
       "nothing was added to the summary."},
      {{S::failed, R::provider, false, 0, 0, 0},
       "Structured notes could not be extracted for this recording (provider) \u2014 the summary "
       "says so with a one-line notice. Anything it says about decisions or action items is the "
       "model's own prose rather than grounded extraction."},
      {{S::failed, R::structural, true, 0, 0, 0},
       "Structured notes could not be extracted for this recording (structural). The model "
       "pinned by your override is below the size structured notes normally require, so the "
       "summary carries no notice; this row is the record."},
      {{S::failed, R::incompatible, true, 0, 0, 0},
       "Structured notes are recorded as failed for this recording (incompatible), and this row "
       "is the record. What the summary itself says was decided by the run that wrote it."},
      {{S::failed, std::nullopt, false, 0, 0, 0},
       "Structured notes are recorded as failed for this recording, and this row is the record. "
       "What the summary itself says was decided by the run that wrote it."},
      {{S::skipped, R::summarizeDisabled, false, 0, 0, 0},
       "Structured notes were skipped because summarization is turned off (summarize-disabled). "
       "There is no summary for them to be extracted from; the transcript was produced as "
       "usual."},
      {{S::skipped, R::emptyTranscript, false, 0, 0, 0},
       "Structured notes were skipped because the transcript had nothing in it to extract from "
       "(empty-transcript)."},
      {{S::skipped, R::summaryFailed, false, 0, 0, 0},
       "Structured notes were skipped because the summary itself could not be produced "
       "(summary-failed), so there was nothing to extract from. The transcript was produced as "
       "usual."},
      {{S::skipped, R::lockContended, false, 0, 0, 0},
       "Structured notes were skipped on this run (lock-contended), so nothing was grounded and "
       "quoted. The summary is exactly what it would have been with structured notes off."},
      {{S::skipped, R::sentinel, false, 0, 0, 0},
       "Structured notes were skipped on this run (sentinel), so nothing was grounded and quoted. "
       "The summary is exactly what it would have been with structured notes off."},
      {{S::skipped, R::modelTooSmall, false, 0, 0, 0},
       "Structured notes were skipped: this computer can't run the larger on-device model they "
       "need, and no other summarization provider handled this run. The summary is exactly what "
       "it would have been anyway."},
      {{S::skipped, std::nullopt, false, 0, 0, 0},
       "Structured notes were skipped on this run, so no decisions or action items were "
       "extracted."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.badgeHelp(), c.expected);
  }
}

}  // namespace
}  // namespace klovi::library
