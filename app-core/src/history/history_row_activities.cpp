/*
 * Keeps at most one running action per history entry, keyed by entry id, and gives the words shown
 * and spoken for it.
 */
#include "klovi/app/history/history_row_activities.h"

namespace klovi::app {

std::string_view label(HistoryRowActivity activity) {
  switch (activity) {
    case HistoryRowActivity::retryingSummary:
      return "Retrying summary\u2026";
    case HistoryRowActivity::retryingDelivery:
      return "Retrying delivery\u2026";
    case HistoryRowActivity::resummarizing:
      return "Re-summarizing\u2026";
    case HistoryRowActivity::findingNote:
      return "";
  }
  return "";
}

std::string_view spokenLabel(HistoryRowActivity activity) {
  // Finding a note has an empty visible label, so speech needs words of its own.
  if (activity == HistoryRowActivity::findingNote) return "Working\u2026";
  return label(activity);
}

std::optional<HistoryRowActivity> HistoryRowActivities::operator[](
    const std::string& entryId) const {
  const auto found = running_.find(entryId);
  if (found == running_.end()) return std::nullopt;
  return found->second;
}

std::set<std::string> HistoryRowActivities::entryIds() const {
  std::set<std::string> ids;
  for (const auto& [id, activity] : running_) ids.insert(id);
  return ids;
}

bool HistoryRowActivities::begin(HistoryRowActivity activity, const std::string& entryId) {
  // emplace leaves an existing entry untouched: a second begin for the same id returns false, and
  // the first activity stays.
  return running_.emplace(entryId, activity).second;
}

}  // namespace klovi::app
