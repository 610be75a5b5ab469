/*
 * Checks the search over settings rows, from the folding of text up to the ranked result. A query
 * is folded and split into tokens, and every token has to match somewhere in a row. Where it
 * matches sets the token's score: the start of the label is best and the inside of the hint is
 * worst. The scores are added up, equal sums keep the input order, and the limit cuts the list.
 * Most tests use small made-up rows, while others run on the real catalogue.
 */
#include "klovi/app/settings/settings_search.h"

#include <gtest/gtest.h>

#include "klovi/app/settings/settings_visibility.h"

namespace klovi::app {
namespace {

// The initialiser goes by position, so it must follow the member order of SettingsIndexEntry.
// These rows have an empty target and no requirement.
SettingsIndexEntry row(std::string id, std::string label, std::vector<std::string> synonyms = {},
                       std::string section = "", std::string hint = "",
                       SettingsSegment segment = SettingsSegment::general) {
  return {std::move(id),       segment, std::move(section), std::move(label), std::move(hint),
          std::move(synonyms), {},      std::nullopt};
}

std::vector<std::string> ids(const std::vector<SettingsIndexEntry>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

TEST(SettingsSearchTest, FoldingIgnoresCaseAccentsAndWidth) {
  // Composed and combining accents both vanish, full-width letters and the wide blank become plain
  // ones, and one sharp s turns into two letters, so folded text need not keep its length.
  const std::pair<std::string, std::string> cases[] = {
      {"OpenAI", "openai"},          {"\u00C9T\u00C9", "ete"}, {"Cafe\u0301", "cafe"},
      {"\uFF2B\uFF45\uFF59", "key"}, {"a\u3000b", "a b"},      {"Stra\u00DFe", "strasse"},
  };
  for (const auto& [text, folded] : cases) EXPECT_EQ(SettingsSearch::fold(text), folded) << text;
  // Only white space splits: the hyphen stays inside its token, and a repeated word is kept twice.
  EXPECT_EQ(SettingsSearch::tokenize("  Auto-Stop\n \u00C9t\u00E9\tkey key "),
            (std::vector<std::string>{"auto-stop", "ete", "key", "key"}));
  EXPECT_TRUE(SettingsSearch::tokenize(" \t\n\u2003").empty());
}

TEST(SettingsSearchTest, WordStartsFollowBreakCharacters) {
  struct Case {
    std::string haystack, needle;
    bool expected;
  };
  const Case cases[] = {
      {"auto-stop", "stop", true},
      {"stop (stop)", "stop", true},
      {"nonstop", "stop", false},
      {"(stop)", "stop", true},
      {"nonstop stop", "stop", true},
      {"providers \u203Aopenai", "openai", true},
      {"it\u2019s", "s", true},
      {"caf\u00E9s", "s", false},
      {"", "x", false},
      {"x", "", false},
      {"a\u00B7b", "b", true},
      {"key", "key", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SettingsSearch::hasWordStart(c.haystack, c.needle), c.expected)
        << c.haystack << " / " << c.needle;
  }
}

TEST(SettingsSearchTest, EachTierRanksAboveTheNext) {
  // Listed from worst to best, so a search that ranked nothing would return them the wrong way
  // round. Zeta is filler without "key" in it. The synonym row also has "key" inside its label,
  // and its better match, the synonym's start, has to count.
  const std::vector<SettingsIndexEntry> rows = {
      row("hint", "Zeta", {}, "", "a key inside the hint"),
      row("inside-synonym", "Zeta", {"hotkeys"}),
      row("inside-label", "Monkeys"),
      row("section", "Zeta", {}, "Key things"),
      row("synonym", "Recording hotkey", {"keyboard"}),
      row("word", "OpenAI API key"),
      row("prefix", "Keychain"),
      row("none", "Zeta", {}, "", ""),
  };
  EXPECT_EQ(ids(SettingsSearch::results("key", rows, 10)),
            (std::vector<std::string>{"prefix", "word", "synonym", "section", "inside-label",
                                      "inside-synonym", "hint"}));
  // The segment title counts like the section.
  EXPECT_EQ(ids(SettingsSearch::results(
                "dict", {row("a", "Zeta", {}, "", "", SettingsSegment::dictation)}, 8)),
            (std::vector<std::string>{"a"}));
}

TEST(SettingsSearchTest, TokensAddUpAndAllMustMatch) {
  const std::vector<SettingsIndexEntry> rows = {
      row("both", "Zeta", {}, "", "", SettingsSegment::providers),  // 3 + 4
      row("one-word", "OpenAI API key"),                            // 1 + 0
      row("first-only", "Open the door"),
  };
  // Here "api" starts a later word of the label and "open" starts the label itself. "Open the
  // door" matches one token well but lacks the other, so it is out.
  EXPECT_EQ(ids(SettingsSearch::results("api open", rows, 8)),
            (std::vector<std::string>{"one-word"}));
  EXPECT_EQ(ids(SettingsSearch::results("key openai", rows, 8)),
            (std::vector<std::string>{"one-word"}));
  // A token twice doubles every score, so the order holds.
  const std::vector<SettingsIndexEntry> two = {row("inside", "Monkeys"), row("prefix", "Keys")};
  EXPECT_EQ(ids(SettingsSearch::results("key key", two, 8)),
            (std::vector<std::string>{"prefix", "inside"}));
}

TEST(SettingsSearchTest, FoldedQueriesMatchLikeTheirPlainForm) {
  const auto& all = SettingsIndex::all();
  const auto plain = ids(SettingsSearch::results("api key", all, 8));
  // Two empty lists would be equal as well and prove nothing, so the plain query must find
  // something first.
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(ids(SettingsSearch::results("API K\u00C9Y", all, 8)), plain);
  EXPECT_EQ(ids(SettingsSearch::results("\uFF21\uFF30\uFF29 \uFF4B\uFF45\uFF59", all, 8)), plain);
}

TEST(SettingsSearchTest, EqualScoresKeepTheInputOrderAndTheLimitCuts) {
  std::vector<SettingsIndexEntry> rows;
  // The ids are out of alphabetical order, so a tie broken by id would show.
  for (const char* id : {"c", "a", "b"}) rows.push_back(row(id, "Hotkey"));
  EXPECT_EQ(ids(SettingsSearch::results("hot", rows, 8)),
            (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(ids(SettingsSearch::results("hot", rows, 2)), (std::vector<std::string>{"c", "a"}));
  EXPECT_TRUE(SettingsSearch::results("hot", rows, 0).empty());
  // A query with no tokens gives no rows instead of all of them.
  EXPECT_TRUE(SettingsSearch::results("   ", rows, 8).empty());
}

TEST(SettingsSearchTest, TheCatalogueFindsItsRowsAndNeverAFilteredOne) {
  const auto& all = SettingsIndex::all();
  EXPECT_EQ(SettingsSearch::results("meeting", all, 8).front().id, "general.meeting-detect");
  EXPECT_EQ(SettingsSearch::results("on this computer", all, 8).front().id,
            "providers.local-model");

  SettingsVisibility v;
  v.segments = {kAllSettingsSegments.begin(), kAllSettingsSegments.end()};
  v.availableProviders = SettingsVisibility::providers(LLMProvider::anthropic, {});
  // results() takes no visibility record, so hidden rows must be filtered out before the search.
  // With anthropic pinned, the openai key row is already gone here.
  const auto reachable = SettingsReachability::reachable(v, all);
  for (const auto& found : SettingsSearch::results("key", reachable, 8)) {
    EXPECT_TRUE(SettingsReachability::isReachable(found, v)) << found.id;
    EXPECT_NE(found.id, "providers.openai-key");
  }
  // The filtered list puts the key row of the provider in use on top.
  EXPECT_EQ(SettingsSearch::results("key", reachable, 8).front().id, "providers.anthropic-key");
}

}  // namespace
}  // namespace klovi::app
