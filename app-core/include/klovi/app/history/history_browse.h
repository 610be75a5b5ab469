// app::HistoryBrowse: what the full recordings list shows of the merged
// history: the status filter and its labels, the search over a row's
// display texts, and the pages the list grows by.
//
// Threading: pure functions; any thread (the screen calls them on the main
// thread while it renders).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/history/history_entry.h"

namespace klovi::app {

class HistoryBrowse {
 public:
  HistoryBrowse() = delete;

  // Rows shown at first, and added each time the user asks for more.
  static constexpr int kPageSize = 50;

  enum class StatusFilter { all, failedSummary, imports };
  static constexpr std::array<StatusFilter, 3> kStatusFilters = {
      StatusFilter::all, StatusFilter::failedSummary, StatusFilter::imports};

  // The raw value, which is also the filter's id: "all", "failedSummary",
  // "imports".
  static std::string_view rawValue(StatusFilter filter);
  // The filter whose raw value is exactly `raw`; none for any other text.
  static std::optional<StatusFilter> statusFilter(std::string_view raw);
  // "All", "Failed summary", "Imports".
  static std::string_view label(StatusFilter filter);
  // all: every entry; failedSummary: a failed summary not in flight;
  // imports: text and audio imports.
  static bool accepts(StatusFilter filter, const HistoryEntry& entry);

  // Whether the trimmed `query` occurs, letter case aside, in one of the
  // entry's display name, target, source word, `noteTitle` or `folderName`.
  // A blank query matches everything without building those texts.
  static bool matches(const HistoryEntry& entry, const std::optional<std::string>& noteTitle,
                      const std::optional<std::string>& folderName, std::string_view query);
  // The texts matches() looks in, for a caller that keeps them across
  // queries (library::RecordingMatch::matches over a made haystack).
  static std::vector<std::string> haystack(const HistoryEntry& entry,
                                           const std::optional<std::string>& noteTitle,
                                           const std::optional<std::string>& folderName);

  using Lookup = std::function<std::optional<std::string>(const HistoryEntry&)>;

  // The entries, in order, that `status` accepts and `query` matches. The
  // lookups are asked only for accepted entries, the note title before the
  // folder name, once each; they are not kept.
  static std::vector<HistoryEntry> filter(const std::vector<HistoryEntry>& entries,
                                          std::string_view query, StatusFilter status,
                                          const Lookup& folderName, const Lookup& noteTitle);
  // The same, taking the entries over: the rows shown are moved, not copied.
  static std::vector<HistoryEntry> filter(std::vector<HistoryEntry>&& entries,
                                          std::string_view query, StatusFilter status,
                                          const Lookup& folderName, const Lookup& noteTitle);

  // The first `visibleCount` entries (all when there are fewer); none when
  // `visibleCount` is below 1.
  static std::vector<HistoryEntry> page(const std::vector<HistoryEntry>& entries, int visibleCount);
  // More entries than `visibleCount` (a negative count counts as 0).
  static bool hasMore(const std::vector<HistoryEntry>& entries, int visibleCount);

 private:
  // Whether `status` accepts the entry and `query` matches it.
  static bool shown(const HistoryEntry& entry, std::string_view query, StatusFilter status,
                    const Lookup& folderName, const Lookup& noteTitle);
};

}  // namespace klovi::app
