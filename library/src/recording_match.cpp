/*
 * Decides whether a recording fits what the user typed, by looking for the trimmed query, ignoring
 * case, in each of the row's texts. haystack() gathers those texts, and a Query prepares the
 * search term once so that it can be tried on many rows. FastFind is asked first, and the platform
 * search settles what it leaves undecided.
 */
#include "klovi/library/recording_match.h"

#include <algorithm>

#include "klovi/library/fast_find.h"
#include "klovi/platform/unicode.h"
#include "raw_values.h"

namespace klovi::library {
namespace {

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

// A recording has no word.
constexpr internal::RawTable<HistorySource> kSourceWords[] = {
    {HistorySource::importText, "import"},
    {HistorySource::importAudio, "import-audio"},
    {HistorySource::split, "split"},
};

}  // namespace

// Absent and empty texts are left out. The target is added beside the display name because the
// name has lost the folders and the ".md" ending, which a query may contain.
std::vector<std::string> RecordingMatch::haystack(const RecordingRow& row, std::string displayName,
                                                  const std::optional<std::string>& noteTitle,
                                                  const std::optional<std::string>& folderName) {
  std::vector<std::string> texts{std::move(displayName)};
  if (present(row.target)) texts.push_back(*row.target);
  if (const auto word = sourceWord(row.source); !word.empty()) texts.emplace_back(word);
  if (present(noteTitle)) texts.push_back(*noteTitle);
  if (present(folderName)) texts.push_back(*folderName);
  return texts;
}

std::string_view RecordingMatch::sourceWord(HistorySource source) {
  return internal::rawOf(kSourceWords, source);
}

// The texts come as a function so that a blank query, which matches everything, never has to build
// them.
bool RecordingMatch::matches(std::string_view query,
                             const std::function<std::vector<std::string>()>& haystack) {
  const Query made(query);
  if (made.blank()) return true;
  return made.matches(haystack());
}

// `term_` is made from `trimmed_`, so `trimmed_` must be declared first in the class. A blank
// query gets no term.
RecordingMatch::Query::Query(std::string_view query)
    : trimmed_(platform::unicode::trimWhiteSpace(query)),
      term_(trimmed_.empty() ? std::nullopt : FastFind::Term::make(trimmed_)) {}

bool RecordingMatch::Query::matches(const std::vector<std::string>& texts) const {
  if (trimmed_.empty()) return true;
  // The list redraws this for every row as the user types: the byte fast
  // path answers plain texts, the platform search only what it cannot.
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
    // No term means that FastFind could not take this query, and each text then goes to the
    // platform search.
    if (term_) {
      const auto found = FastFind::contains(*term_, FastFind::Text(text));
      if (found.decided) return found.value;
    }
    return platform::unicode::containsIgnoringCase(text, trimmed_);
  });
}

// The same test on texts already prepared for FastFind, so a caller that keeps them does not pay
// for preparing them at each keystroke.
bool RecordingMatch::Query::matches(std::span<const FastFind::Text> texts) const {
  if (trimmed_.empty()) return true;
  return std::any_of(texts.begin(), texts.end(), [&](const FastFind::Text& text) {
    if (term_) {
      const auto found = FastFind::contains(*term_, text);
      if (found.decided) return found.value;
    }
    return platform::unicode::containsIgnoringCase(text.string, trimmed_);
  });
}

bool RecordingMatch::matches(const RecordingRow& row, const std::optional<std::string>& noteTitle,
                             const std::optional<std::string>& folderName, std::string_view query) {
  return matches(query, [&] {
    return haystack(row, RecordingRow::noteDisplayName(row.target, noteTitle), noteTitle,
                    folderName);
  });
}

}  // namespace klovi::library
