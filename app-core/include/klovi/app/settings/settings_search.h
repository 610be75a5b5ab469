// app::SettingsSearch: the ranking behind the settings search field. Every
// token of the query must match a row somewhere; each token scores by the
// first tier it reaches (label prefix 0, label word start 1, synonym 2,
// section or segment title 3, inside the label 4, inside a synonym, the
// section or the title 5, inside the hint 6), lower is better, and rows of
// equal score keep the order they were passed in. Texts are compared
// folded: case, accents and full-width forms do not matter.
//
// Filtering by visibility is the caller's: it ranks whatever rows it gets.
//
// Threading: pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/settings/settings_index.h"

namespace klovi::app {

class SettingsSearch {
 public:
  SettingsSearch() = delete;

  // At most `limit` rows of `entries`, best first; none for a query of
  // white space only or a limit below 1.
  static std::vector<SettingsIndexEntry> results(std::string_view query,
                                                 const std::vector<SettingsIndexEntry>& entries,
                                                 int limit);

  // The query folded and split at white space and line breaks; empty
  // pieces dropped, order, repeats and punctuation kept.
  static std::vector<std::string> tokenize(std::string_view query);

  // `text` lower-cased (case-folded), without accents, with full-width
  // forms as their ordinary ones.
  static std::string fold(std::string_view text);

  // Whether `needle` begins a word of `haystack`: at its start or right
  // after a word-break character (blanks, dashes, slashes, brackets,
  // punctuation, quotes, "›"). Both compared exactly.
  static bool hasWordStart(std::string_view haystack, std::string_view needle);
};

}  // namespace klovi::app
