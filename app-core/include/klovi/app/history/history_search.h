// app::HistorySearch: the recordings list's search over one merged list,
// kept while that list stands. The texts a query is looked in (the row's
// display name, target, source word, note title and folder name, as
// HistoryBrowse::haystack gives them) are views into the rows and their
// joins, gathered on the first query that is not blank, with whether each
// holds what only the platform's search decides; no name is built. A query
// that narrows the last one (a letter typed onto it) looks only at the
// rows the last one kept, and at those whose texts the platform decides.
//
// Threading: one thread at a time. The search holds its own copy of the
// rows, so it stays valid however the list it was made from changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "klovi/app/history/history_browse.h"
#include "klovi/app/history/history_rows.h"
#include "klovi/library/fast_find.h"

namespace klovi::app {

class HistorySearch {
 public:
  explicit HistorySearch(HistoryRows rows);

  // The positions, in order, of the rows that `status` accepts and whose
  // texts hold the trimmed `query`, letter case aside (as
  // HistoryBrowse::matches with the row's join's note title and folder
  // name); every accepted row for a blank query. Valid until the next call.
  const std::vector<std::size_t>& filter(std::string_view query,
                                         HistoryBrowse::StatusFilter status);

  const HistoryRows& rows() const { return rows_; }
  // What the last filter() gave.
  const std::vector<std::size_t>& matched() const { return matched_; }

  // Appends the texts a query is looked in for `entry` with `join` (those
  // of HistoryBrowse::haystack with the join's note title and folder name,
  // in its order, as views into them) to `texts`; true when one holds what
  // only the platform's search decides.
  static bool gather(const HistoryEntry& entry, const library::DeliveryJoin* join,
                     std::vector<library::FastFind::Text>& texts);

  // Whether every row that `query` keeps is one that `last` kept too, as
  // far as the fast search decides: both plain ASCII without line breaks,
  // and `query` holding `last` with letter case aside.
  static bool narrows(std::string_view query, std::string_view last);

 private:
  void gatherTexts();

  HistoryRows rows_;
  // Per row, its texts: the ledger's for a ledger row, else in made_.
  std::vector<std::span<const library::FastFind::Text>> texts_;
  std::vector<library::FastFind::Text> made_;
  // Per row: one of its texts holds what only the platform decides.
  std::vector<char> special_;
  bool gathered_ = false;
  std::vector<std::size_t> matched_;
  // The trimmed query and the filter that matched_ was found for.
  std::optional<std::pair<std::string, HistoryBrowse::StatusFilter>> matchedFor_;
};

}  // namespace klovi::app
