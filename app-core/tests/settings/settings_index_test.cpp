/*
 * Checks the settings catalogue and the rules that decide which of its rows a user can reach. The
 * first tests walk the static catalogue: its order, the form of its rows, lookup by id, and the
 * words of each segment. The reachability tests start from a visibility record that lets every row
 * through, take one thing away, and compare the rows that remain or drop out. Rows of kind setting
 * are tied to the merge's field table, so a renamed field shows up here as a row that points
 * nowhere.
 */
#include "klovi/app/settings/settings_index.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "klovi/app/settings/settings_merge.h"
#include "klovi/app/settings/settings_visibility.h"

namespace klovi::app {
namespace {

// Keeps order and duplicates, so a caller that needs only membership has to build a set from the
// result.
std::vector<std::string> ids(const std::vector<SettingsIndexEntry>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.id);
  return out;
}

TEST(SettingsIndexTest, TheCatalogueHoldsEachSegmentsRowsInRailOrder) {
  const auto& all = SettingsIndex::all();
  // An assertion, because front() and back() below need a filled list. The seven sizes further
  // down add up to it: 18 + 2 + 4 + 15 + 4 + 9 + 6 = 58.
  ASSERT_EQ(all.size(), 58u);
  EXPECT_EQ(all.front().id, "general.feature-tour");
  EXPECT_EQ(all.back().id, "dictation.test-insertion");
  const std::pair<const std::vector<SettingsIndexEntry>*, std::size_t> lists[] = {
      {&SettingsIndex::general(), 18},   {&SettingsIndex::transcription(), 2},
      {&SettingsIndex::summaries(), 4},  {&SettingsIndex::providers(), 15},
      {&SettingsIndex::recordings(), 4}, {&SettingsIndex::quickNotes(), 9},
      {&SettingsIndex::dictation(), 6},
  };
  // Runs on across the segments instead of starting again for each, so the full list has to be the
  // seven lists joined end to end: the first transcription row must be all[18], right after the 18
  // general ones.
  std::size_t at = 0;
  for (std::size_t s = 0; s < std::size(lists); ++s) {
    const auto& [list, size] = lists[s];
    EXPECT_EQ(list->size(), size) << s;
    for (const auto& row : *list) {
      // The same index picks the list and the segment, so the table above must stay in the order
      // of kAllSettingsSegments.
      EXPECT_EQ(row.segment, kAllSettingsSegments[s]) << row.id;
      EXPECT_EQ(all[at++], row);
    }
  }
}

TEST(SettingsIndexTest, EveryRowIsWellFormed) {
  // The labels of the merge's fields are the names a row of kind setting may point to.
  std::set<std::string> members;
  for (const auto& field : SettingsMerge::mergedFields()) members.insert(field.label);
  std::set<std::string> seen;
  // Matched against the whole id: a word of letters, one dot, then parts joined by single hyphens.
  // "general.apple-notes-access" fits, while "general.a--b" or an id with a capital does not.
  const std::regex idForm("[a-z]+\\.[a-z0-9]+(-[a-z0-9]+)*");
  // Texts the user reads name this computer, never the other platform's.
  const std::regex otherPlatform("\\bMac\\b|macOS|System Settings|\\bmac\\b");
  for (const auto& row : SettingsIndex::all()) {
    // insert() reports false in second when the id was already there, which is how a duplicate is
    // noticed.
    EXPECT_TRUE(seen.insert(row.id).second) << "duplicate " << row.id;
    EXPECT_TRUE(std::regex_match(row.id, idForm)) << row.id;
    // The prefix is the tab token and not the raw value, so a quickNotes row starts with
    // "quicknotes." in lower case.
    EXPECT_TRUE(row.id.starts_with(std::string(tabToken(row.segment)) + ".")) << row.id;
    EXPECT_FALSE(row.label.empty()) << row.id;
    EXPECT_FALSE(row.hint.empty()) << row.id;
    if (row.target.kind == SettingsIndexEntry::Target::Kind::setting) {
      EXPECT_TRUE(members.contains(row.target.name)) << row.id << " " << row.target.name;
      // notesDir is a field of the merge table, so the check above would accept it. It has to be
      // ruled out by name.
      EXPECT_NE(row.target.name, "notesDir") << row.id;
    }
    // The word is searched for anywhere in the text, but the word boundaries in the pattern let
    // "machine" pass where "this mac" fails.
    for (const auto& words : {row.label, row.hint, row.section}) {
      EXPECT_FALSE(std::regex_search(words, otherPlatform)) << row.id << ": " << words;
    }
    for (const auto& synonym : row.synonyms) {
      EXPECT_FALSE(std::regex_search(synonym, otherPlatform)) << row.id << ": " << synonym;
      // Only the capitals A to Z are looked for; an accented capital would pass this check.
      EXPECT_EQ(synonym.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos)
          << row.id << ": " << synonym;
    }
  }
}

TEST(SettingsIndexTest, LookupIsExactAndBreadcrumbsJoinTitleAndSection) {
  // entry() gives a pointer that is null for an unknown id, so it is asserted before the first
  // use.
  const SettingsIndexEntry* meeting = SettingsIndex::entry("general.meeting-detect");
  ASSERT_NE(meeting, nullptr);
  EXPECT_EQ(meeting->segment, SettingsSegment::general);
  EXPECT_EQ(meeting->section, "Meetings");
  EXPECT_EQ(meeting->label, "Offer to record meetings");
  EXPECT_EQ(meeting->target, (SettingsIndexEntry::Target{SettingsIndexEntry::Target::Kind::setting,
                                                         "meetingDetectEnabled"}));
  // The row whose choosing in the search opens the Quick notes window, as
  // its button does; other buttons' rows are only brought into view.
  EXPECT_EQ(
      SettingsIndex::entry("quicknotes.open")->target,
      (SettingsIndexEntry::Target{SettingsIndexEntry::Target::Kind::action, "quickNotes.window"}));
  EXPECT_EQ(SettingsIndex::entry("general.send-feedback")->target,
            (SettingsIndexEntry::Target{SettingsIndexEntry::Target::Kind::action, ""}));
  // Case counts in the lookup: the same id with capitals is as unknown as one that does not exist.
  EXPECT_EQ(SettingsIndex::entry("General.Meeting-Detect"), nullptr);
  EXPECT_EQ(SettingsIndex::entry("general.nope"), nullptr);

  // A breadcrumb without a section is the segment title alone, with no separator left hanging.
  EXPECT_EQ(SettingsIndex::entry("summaries.enable")->breadcrumb(), "Summaries");
  EXPECT_EQ(SettingsIndex::entry("providers.openai-key")->breadcrumb(), "Providers \u203A OpenAI");
  // An id leads to its tab word, but a bare tab word with no row part after it gives no value.
  EXPECT_EQ(SettingsIndex::tabOfSetting("quicknotes.mode"), "quicknotes");
  EXPECT_EQ(SettingsIndex::tabOfSetting("quicknotes"), std::nullopt);
}

TEST(SettingsIndexTest, SegmentsHaveTheirWords) {
  // A segment has two spellings that differ here only in one capital. parseSettingsSegment accepts
  // the raw value and refuses the tab token, so the two must not be swapped.
  EXPECT_EQ(rawValue(SettingsSegment::quickNotes), "quickNotes");
  EXPECT_EQ(tabToken(SettingsSegment::quickNotes), "quicknotes");
  EXPECT_EQ(title(SettingsSegment::quickNotes), "Quick Notes");
  EXPECT_EQ(parseSettingsSegment("quickNotes"), SettingsSegment::quickNotes);
  EXPECT_EQ(parseSettingsSegment("quicknotes"), std::nullopt);
  for (SettingsSegment segment : kAllSettingsSegments) {
    EXPECT_EQ(parseSettingsSegment(rawValue(segment)), segment);
  }
}

// The starting point for the reachability tests: every row of the catalogue passes with it, which
// a test below asserts. A new kind of requirement has to be met here too, or that test fails.
// Automatic with an empty order stands for all providers.
SettingsVisibility everything() {
  SettingsVisibility v;
  v.segments = {kAllSettingsSegments.begin(), kAllSettingsSegments.end()};
  v.destinationIsObsidian = true;
  v.hasAppleNotesDestination = true;
  v.availableProviders = SettingsVisibility::providers(LLMProvider::automatic, {});
  v.quickNoteFields = {QuickNoteField::mode, QuickNoteField::pinnedNote, QuickNoteField::folder};
  return v;
}

// Drops the order on purpose; order is covered where the reachable rows are compared with the
// whole catalogue.
std::set<std::string> reachableIDs(const SettingsVisibility& v) {
  auto list = ids(SettingsReachability::reachable(v, SettingsIndex::all()));
  return {list.begin(), list.end()};
}

TEST(SettingsReachabilityTest, ProviderRowsFollowTheProvidersInUse) {
  // Provider rows without a requirement stay reachable whichever provider is in use, so they are
  // left out of the comparison and the expected sets name only rows that can change.
  const std::set<std::string> providerRows = [] {
    std::set<std::string> out;
    for (const auto& row : SettingsIndex::providers()) {
      if (row.requirement) out.insert(row.id);
    }
    return out;
  }();
  struct Case {
    const char* name;
    LLMProvider pinned;
    std::vector<std::string> order;
    std::set<std::string> expected;  // of the provider rows with a requirement
  };
  // Automatic keeps the on-device model available even when the order names just ollama, hence
  // "providers.local-model" in the third case. "providers.test" is missing wherever the on-device
  // model is the only provider.
  const std::vector<Case> cases = {
      {"anthropic",
       LLMProvider::anthropic,
       {},
       {"providers.anthropic-key", "providers.anthropic-model", "providers.test"}},
      {"on this computer", LLMProvider::localMLX, {}, {"providers.local-model"}},
      {"auto over ollama",
       LLMProvider::automatic,
       {"ollama"},
       {"providers.ollama-endpoint", "providers.ollama-key", "providers.ollama-model",
        "providers.local-model", "providers.test"}},
      {"auto over the on-device model only",
       LLMProvider::automatic,
       {"local-mlx"},
       {"providers.local-model"}},
  };
  for (const Case& c : cases) {
    SettingsVisibility v = everything();
    v.availableProviders = SettingsVisibility::providers(c.pinned, c.order);
    std::set<std::string> got;
    for (const auto& id : reachableIDs(v)) {
      if (providerRows.contains(id)) got.insert(id);
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // A pinned provider makes the order irrelevant: ollama is listed, yet only openai counts.
  EXPECT_EQ(SettingsVisibility::providers(LLMProvider::openai, {"ollama"}),
            (std::set<std::string>{"openai"}));
}

TEST(SettingsReachabilityTest, DestinationQuickNoteAndSegmentRulesHold) {
  const auto& all = SettingsIndex::all();
  // Compares whole rows in sequence, so filtering must also keep the catalogue's order.
  EXPECT_EQ(SettingsReachability::reachable(everything(), all), all);
  EXPECT_TRUE(SettingsReachability::unreachable(everything(), all).empty());

  struct Case {
    const char* name;
    std::function<void(SettingsVisibility&)> change;
    // The exact set of rows that drop out; a change that also hid an unrelated row would fail its
    // case.
    std::set<std::string> lost;
  };
  const std::vector<Case> cases = {
      {"not obsidian", [](auto& v) { v.destinationIsObsidian = false; }, {"general.plugin"}},
      {"no apple notes",
       [](auto& v) { v.hasAppleNotesDestination = false; },
       {"general.apple-notes-access"}},
      {"no pinned note field",
       [](auto& v) { v.quickNoteFields.erase(QuickNoteField::pinnedNote); },
       {"quicknotes.note"}},
      {"no folder field",
       [](auto& v) { v.quickNoteFields.erase(QuickNoteField::folder); },
       {"quicknotes.dir"}},
      {"no transcription segment",
       [](auto& v) { v.segments.erase(SettingsSegment::transcription); },
       {"transcription.model", "transcription.language"}},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh record, so the changes do not add up from one case to the next.
    SettingsVisibility v = everything();
    c.change(v);
    auto lost = ids(SettingsReachability::unreachable(v, all));
    EXPECT_EQ(std::set<std::string>(lost.begin(), lost.end()), c.lost) << c.name;
  }

  // A segment the rail hides takes every row with it, requirement or not.
  SettingsVisibility hidden = everything();
  // Only the segment goes; the openai provider itself is still available. The key row's own
  // requirement is therefore met, and the hidden segment alone makes it unreachable.
  hidden.segments.erase(SettingsSegment::providers);
  EXPECT_FALSE(
      SettingsReachability::isReachable(*SettingsIndex::entry("providers.openai-key"), hidden));
  EXPECT_FALSE(
      SettingsReachability::isReachable(*SettingsIndex::entry("providers.provider"), hidden));
}

TEST(SettingsReachabilityTest, FocusSurvivesOnlyAMoveToItsOwnSegment) {
  EXPECT_TRUE(SettingsReachability::focusSurvives("dictation.hotkey", SettingsSegment::dictation));
  EXPECT_FALSE(
      SettingsReachability::focusSurvives("dictation.hotkey", SettingsSegment::quickNotes));
  // An id that is not in the catalogue has no segment of its own, so its focus is dropped.
  EXPECT_FALSE(SettingsReachability::focusSurvives("no.such", SettingsSegment::dictation));
}

}  // namespace
}  // namespace klovi::app
