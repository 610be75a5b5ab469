/*
 * Pins down the rules and the wording of text insertion as plain values, with no display or front
 * application involved. A strategy name is parsed and put in trial order, the secure input state
 * is weighed against the target, and refusals and reports are turned into sentences. The tests
 * share only the notes() helper and keep no state between them, so they can run in any order.
 * Sentences are compared whole, so rewording one in the code means changing it here too.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "klovi/voice/dictation/dictation_insertion_result.h"
#include "klovi/voice/dictation/dictation_insertion_strategy.h"
#include "klovi/voice/dictation/dictation_refusal.h"
#include "klovi/voice/dictation/secure_input_policy.h"

namespace klovi::voice {
namespace {

using S = DictationInsertionStrategy;

// Parsing is exact: neither case nor surrounding spaces are forgiven, and anything else gives
// nullopt rather than a default.
TEST(InsertionStrategyTest, ParsesExactlyTheThreeRawValues) {
  EXPECT_EQ(parseInsertionStrategy("paste"), S::paste);
  EXPECT_EQ(parseInsertionStrategy("accessibility"), S::accessibility);
  EXPECT_EQ(parseInsertionStrategy("typing"), S::typing);
  // "Accessibility" is what displayName returns for that strategy, yet it doesn't parse, so a
  // display name can't stand in for the raw value.
  for (const char* bad : {"Paste", " paste", "paste ", "", "type", "Accessibility"}) {
    EXPECT_EQ(parseInsertionStrategy(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(displayName(S::paste), "paste");
  EXPECT_EQ(displayName(S::accessibility), "Accessibility");
  EXPECT_EQ(displayName(S::typing), "typing");
}

TEST(InsertionStrategyTest, PreferredComesFirstThenCanonicalOrder) {
  using Order = std::array<S, 3>;
  // Paste already leads the canonical order, so preferring it changes nothing; preferring another
  // strategy moves that one to the front and leaves the other two in their relative order.
  EXPECT_EQ(insertion_order::order(S::paste), insertion_order::kCanonical);
  EXPECT_EQ(insertion_order::order(S::accessibility),
            (Order{S::accessibility, S::paste, S::typing}));
  EXPECT_EQ(insertion_order::order(S::typing), (Order{S::typing, S::paste, S::accessibility}));
}

// The default pid, 42, is the one the policy cases use as holderPID or focusedPID to mean "the
// target itself"; 7 means some other process.
DictationInsertionTarget notes(std::optional<pid_t> pid = 42) { return {"Notes", "Notes", pid}; }

struct PolicyCase {
  const char* name;
  SecureInputState state;
  std::optional<DictationInsertionTarget> target;
  // nullopt means the insertion may go ahead.
  std::optional<SecureInputCause> expected;
};

// The cases fix an order of checks. A focused password field refuses even with process-wide secure
// input off. An ordinary field focused in the target then allows, even when the target is the
// holder. Otherwise the pids decide: holder 42 against target 42 refuses as the front app, holder
// 7 against 42 allows, and a pid lacking on either side refuses system-wide, with the holder's
// name if there is one.
TEST(SecureInputPolicyTest, RefusesOnlyWhereTheFrontAppMayBeProtected) {
  // Fields left out of an initializer keep their defaults; the "unknown" cases depend on that.
  const std::vector<PolicyCase> cases = {
      {"clear, a target", SecureInputState::clear(), notes(), std::nullopt},
      {"clear, no target", SecureInputState::clear(), std::nullopt, std::nullopt},
      {"password field, no target, secure input off",
       {.focusedElementIsSecure = true},
       std::nullopt,
       SecureFocusedField{"the front app"}},
      {"password field in the target",
       {.processWideEnabled = true, .focusedElementIsSecure = true},
       notes(),
       SecureFocusedField{"Notes"}},
      {"ordinary field of the target while another holds it",
       {.processWideEnabled = true,
        .holderPID = 42,
        .focusedElementIsSecure = false,
        .focusedPID = 42},
       notes(),
       std::nullopt},
      {"ordinary field of another process: holder decides",
       {.processWideEnabled = true,
        .holderPID = 42,
        .focusedElementIsSecure = false,
        .focusedPID = 7},
       notes(),
       SecureFrontApp{"Notes"}},
      {"focus unknown, held by another",
       {.processWideEnabled = true, .holderPID = 7},
       notes(),
       std::nullopt},
      {"focus unknown, held by the target",
       {.processWideEnabled = true, .holderPID = 42},
       notes(),
       SecureFrontApp{"Notes"}},
      {"holder unknown, named",
       {.processWideEnabled = true, .holderName = "Terminal"},
       notes(),
       SecureSystemWide{"Terminal"}},
      {"holder unknown, unnamed",
       {.processWideEnabled = true},
       notes(),
       SecureSystemWide{std::nullopt}},
      {"target without a pid",
       {.processWideEnabled = true, .holderPID = 7},
       notes(std::nullopt),
       SecureSystemWide{std::nullopt}},
      {"no target",
       {.processWideEnabled = true, .holderPID = 7, .holderName = "Login"},
       std::nullopt,
       SecureSystemWide{"Login"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(secure_input_policy::refusal(c.state, c.target), c.expected) << c.name;
  }
}

TEST(DictationRefusalTest, EachRefusalHasItsSentence) {
  // With its second field empty, this target shows that the sentence takes "Finder" from the
  // first.
  const DictationInsertionTarget finder{"Finder", std::nullopt, 3};
  // PartlyTyped holds the characters typed, then the total: {4, 9} reads "only 4 of 9", while {0,
  // 9} gives the same sentence as no PartlyTyped at all. Tried strategies are named in the order
  // of the list.
  const std::vector<std::pair<DictationRefusal, std::string>> cases = {
      {AccessibilityNotGranted{}, "Accessibility isn't granted yet, so nothing was inserted."},
      {EmptyText{}, "Nothing to insert."},
      {CaptureInProgress{},
       "A quick note or dictation is in progress. Try again when it finishes."},
      {FrontAppChanged{notes(), finder},
       "The front app changed from Notes to Finder mid-insertion, so nothing was inserted."},
      {NoStrategySucceeded{{S::typing, S::paste, S::accessibility}},
       "The front app didn't accept the text (tried typing, paste, Accessibility)."},
      {SecureInputRefusal{SecureFocusedField{"Notes"}},
       "A password field has focus in Notes, so nothing was inserted."},
      {SecureInputRefusal{SecureFrontApp{"Notes"}},
       "Notes has secure keyboard entry on, so nothing was inserted."},
      {SecureInputRefusal{SecureSystemWide{"loginwindow"}},
       "Secure keyboard entry is on system-wide (loginwindow) and can't be tied to the front "
       "app, so nothing was inserted."},
      {SecureInputRefusal{SecureSystemWide{std::nullopt}},
       "Secure keyboard entry is on system-wide and can't be tied to the front app, so nothing "
       "was inserted."},
      // After typing had put in part of the text, the sentence says how much.
      {FrontAppChanged{notes(), finder, PartlyTyped{4, 9}},
       "The front app changed from Notes to Finder mid-insertion, so only 4 of 9 characters were "
       "inserted."},
      {FrontAppChanged{notes(), finder, PartlyTyped{0, 9}},
       "The front app changed from Notes to Finder mid-insertion, so nothing was inserted."},
      {SecureInputRefusal{SecureSystemWide{std::nullopt}, PartlyTyped{4, 9}},
       "Secure keyboard entry is on system-wide and can't be tied to the front app, so only 4 "
       "of 9 characters were inserted."},
      {NoStrategySucceeded{{S::typing, S::paste, S::accessibility}, PartlyTyped{4, 9}},
       "The front app didn't accept the rest of the text (tried typing, paste, Accessibility), "
       "so only 4 of 9 characters were inserted."},
  };
  for (const auto& [refusal, sentence] : cases) EXPECT_EQ(refusalSentence(refusal), sentence);
}

TEST(DictationInsertionReportTest, SummaryNamesWhatFellThroughAndWhatWorked) {
  // With nothing in the list of failed strategies there is no summary, not an empty string.
  DictationInsertionReport report{S::typing, notes(), false, {}};
  EXPECT_EQ(report.fellThroughSummary(), std::nullopt);
  // Failures are joined in list order, and only the Accessibility one names the target.
  report.fellThrough = {S::accessibility, S::paste};
  EXPECT_EQ(report.fellThroughSummary(),
            "Accessibility didn't land in Notes and paste failed, typed instead");
  report = {S::accessibility, notes(), false, {S::paste}};
  EXPECT_EQ(report.fellThroughSummary(), "paste failed, inserted via Accessibility instead");
  report = {S::paste, notes(), true, {S::typing}};
  EXPECT_EQ(report.fellThroughSummary(), "typing failed, pasted instead");
  // The count changes both halves of the sentence: "typing failed" becomes "stopped after 4 of 9
  // characters", and "pasted" becomes "pasted the rest".
  report = {S::paste, notes(), true, {S::typing}, PartlyTyped{4, 9}};
  EXPECT_EQ(report.fellThroughSummary(),
            "typing stopped after 4 of 9 characters, pasted the rest instead");
  report = {S::accessibility, notes(), false, {S::typing, S::paste}, PartlyTyped{4, 9}};
  EXPECT_EQ(report.fellThroughSummary(),
            "typing stopped after 4 of 9 characters and paste failed, inserted the rest via "
            "Accessibility instead");
}

TEST(PasteboardSnapshotTest, ItemOrderMatters) {
  // Two items of one type each. The brace depth matters: both pairs inside a single inner list
  // would be one item offering two types, a different snapshot.
  const PasteboardSnapshot one{{{{"UTF8_STRING", "a"}}, {{"image/png", "b"}}}};
  const PasteboardSnapshot swapped{{{{"image/png", "b"}}, {{"UTF8_STRING", "a"}}}};
  EXPECT_NE(one, swapped);
  EXPECT_EQ(one, (PasteboardSnapshot{{{{"UTF8_STRING", "a"}}, {{"image/png", "b"}}}}));
  // Only the case of one byte differs, so contents are compared as well as types and order.
  EXPECT_NE(one, (PasteboardSnapshot{{{{"UTF8_STRING", "A"}}, {{"image/png", "b"}}}}));
}

}  // namespace
}  // namespace klovi::voice
