/*
 * Narrows a list of history entries to those that a status filter and a search text let through,
 * then cuts the result to its first visibleCount entries. Both filter overloads put each entry to
 * shown(), which applies the status test, fetches title and folder through the caller's lookups
 * and hands them to the text match. No state is kept between calls, and kept entries stay in their
 * given order.
 */
#include "klovi/app/history/history_browse.h"

#include <algorithm>

#include "klovi/app/history/history_in_flight.h"
#include "klovi/library/recording_match.h"

namespace klovi::app {

std::string_view HistoryBrowse::rawValue(StatusFilter filter) {
  switch (filter) {
    case StatusFilter::all:
      return "all";
    case StatusFilter::failedSummary:
      return "failedSummary";
    case StatusFilter::imports:
      return "imports";
  }
  // Reached only by a value that matches no case above; it reads as the unfiltered choice.
  return "all";
}

// The inverse of rawValue: it compares the text exactly with the raw value of each filter in
// kStatusFilters, so "Imports" with a capital gives none.
std::optional<HistoryBrowse::StatusFilter> HistoryBrowse::statusFilter(std::string_view raw) {
  for (const StatusFilter filter : kStatusFilters)
    if (rawValue(filter) == raw) return filter;
  return std::nullopt;
}

std::string_view HistoryBrowse::label(StatusFilter filter) {
  switch (filter) {
    case StatusFilter::all:
      return "All";
    case StatusFilter::failedSummary:
      return "Failed summary";
    case StatusFilter::imports:
      return "Imports";
  }
  return "All";
}

bool HistoryBrowse::accepts(StatusFilter filter, const HistoryEntry& entry) {
  switch (filter) {
    case StatusFilter::all:
      return true;
    case StatusFilter::failedSummary:
      // A failed summary being processed again has not failed (yet).
      return entry.row.summaryStatus == library::HistorySummaryStatus::failed &&
             !entry.isInFlight();
    case StatusFilter::imports:
      return entry.row.source == library::HistorySource::importText ||
             entry.row.source == library::HistorySource::importAudio;
  }
  return false;
}

bool HistoryBrowse::matches(const HistoryEntry& entry, const std::optional<std::string>& noteTitle,
                            const std::optional<std::string>& folderName, std::string_view query) {
  // The texts go in as a callable, so they are built only if the matcher asks for them.
  return library::RecordingMatch::matches(query,
                                          [&] { return haystack(entry, noteTitle, folderName); });
}

std::vector<std::string> HistoryBrowse::haystack(const HistoryEntry& entry,
                                                 const std::optional<std::string>& noteTitle,
                                                 const std::optional<std::string>& folderName) {
  return library::RecordingMatch::haystack(
      entry.row, HistoryInFlight::displayName(entry, noteTitle), noteTitle, folderName);
}

bool HistoryBrowse::shown(const HistoryEntry& entry, std::string_view query, StatusFilter status,
                          const Lookup& folderName, const Lookup& noteTitle) {
  // The status test first: it is cheap and spares the two lookups.
  if (!accepts(status, entry)) return false;
  const std::optional<std::string> title = noteTitle(entry);
  const std::optional<std::string> folder = folderName(entry);
  return matches(entry, title, folder, query);
}

std::vector<HistoryEntry> HistoryBrowse::filter(const std::vector<HistoryEntry>& entries,
                                                std::string_view query, StatusFilter status,
                                                const Lookup& folderName, const Lookup& noteTitle) {
  std::vector<HistoryEntry> kept;
  for (const HistoryEntry& entry : entries) {
    if (shown(entry, query, status, folderName, noteTitle)) kept.push_back(entry);
  }
  return kept;
}

// Takes over the caller's list: kept entries are moved out of it, so its contents must not be
// relied on afterwards. Each entry is tested before it is moved.
std::vector<HistoryEntry> HistoryBrowse::filter(std::vector<HistoryEntry>&& entries,
                                                std::string_view query, StatusFilter status,
                                                const Lookup& folderName, const Lookup& noteTitle) {
  std::vector<HistoryEntry> kept;
  for (HistoryEntry& entry : entries) {
    if (shown(entry, query, status, folderName, noteTitle)) kept.push_back(std::move(entry));
  }
  return kept;
}

std::vector<HistoryEntry> HistoryBrowse::page(const std::vector<HistoryEntry>& entries,
                                              int visibleCount) {
  // Must come before the cast below: -1 as a size_t would be huge and show the whole list. With 5
  // entries, a count of 3 gives the first 3 and a count of 10 gives all 5.
  if (visibleCount < 1) return {};
  const auto count = std::min(entries.size(), static_cast<std::size_t>(visibleCount));
  return {entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(count)};
}

// A negative count is taken as 0, in step with the empty page it gives: a list with entries then
// has more. Five entries at a count of 5 have no more.
bool HistoryBrowse::hasMore(const std::vector<HistoryEntry>& entries, int visibleCount) {
  return entries.size() > static_cast<std::size_t>(std::max(visibleCount, 0));
}

}  // namespace klovi::app
