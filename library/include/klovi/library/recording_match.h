// library::RecordingMatch: the history list's filter test, which keeps a
// ledger row when the whole query occurs, letter case aside, in one of the
// row's display texts.
//
// Threading: pure functions; call from any thread.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/library/fast_find.h"
#include "klovi/library/recording_row.h"

namespace klovi::library {

class RecordingMatch {
 public:
  RecordingMatch() = delete;

  // `displayName` (even empty), the row's non-empty target, the source's
  // word ("import", "import-audio", "split"; none for a recording), then
  // `noteTitle` and `folderName` when not empty.
  static std::vector<std::string> haystack(const RecordingRow& row, std::string displayName,
                                           const std::optional<std::string>& noteTitle,
                                           const std::optional<std::string>& folderName);

  // The source's word in the haystack: "import", "import-audio", "split";
  // empty for a recording.
  static std::string_view sourceWord(HistorySource source);

  // True for a query that is blank once trimmed (without asking for the
  // haystack), else whether a text of the haystack holds the whole trimmed
  // query.
  static bool matches(std::string_view query,
                      const std::function<std::vector<std::string>()>& haystack);

  // A query made once for a list that matches it against many haystacks
  // made beforehand, as the history list does at every keystroke.
  class Query {
   public:
    explicit Query(std::string_view query);
    // Blank once trimmed: it matches everything.
    bool blank() const { return trimmed_.empty(); }
    // matches() of this query over `haystack`.
    bool matches(const std::vector<std::string>& haystack) const;
    // The same over texts whose special scalars were looked for already.
    bool matches(std::span<const FastFind::Text> haystack) const;

   private:
    std::string trimmed_;
    std::optional<FastFind::Term> term_;
  };

  // matches() over the row's haystack, its display name made from the
  // row's target and `noteTitle`.
  static bool matches(const RecordingRow& row, const std::optional<std::string>& noteTitle,
                      const std::optional<std::string>& folderName, std::string_view query);
};

}  // namespace klovi::library
