// app::HistoryRowActivity and HistoryRowActivities: the one longer action a
// history row may be busy with (a summary or delivery retry, a re-summarize,
// looking up a note the user clicked), and the record of which row runs
// which. A row runs at most one: a second begin on a busy row is refused
// until the first ends. The screens begin an activity before starting the
// work and end it on every way out of it; nothing is stored, so after a
// restart every row is idle.
//
// Threading: plain values without locks; the owning screen model reads and
// changes its copy on the main thread only.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace klovi::app {

enum class HistoryRowActivity { retryingSummary, retryingDelivery, resummarizing, findingNote };

// The text beside the row: "Retrying summary…", "Retrying delivery…",
// "Re-summarizing…", and nothing while a note is looked up.
std::string_view label(HistoryRowActivity activity);
// The text read out by accessibility tools; never empty ("Working…" while
// a note is looked up).
std::string_view spokenLabel(HistoryRowActivity activity);

class HistoryRowActivities {
 public:
  HistoryRowActivities() = default;

  // The activity running on the row with this entry id; none when idle.
  std::optional<HistoryRowActivity> operator[](const std::string& entryId) const;
  std::set<std::string> entryIds() const;
  bool isRunning(const std::string& entryId) const { return running_.contains(entryId); }

  // Records `activity` on an idle row and answers true; a busy row (any
  // activity, the same one included) is left as it is: false.
  [[nodiscard]] bool begin(HistoryRowActivity activity, const std::string& entryId);
  // Makes the row idle, whatever it ran; nothing for an idle row.
  void end(const std::string& entryId) { running_.erase(entryId); }

  const std::map<std::string, HistoryRowActivity>& running() const { return running_; }

  friend bool operator==(const HistoryRowActivities&, const HistoryRowActivities&) = default;

 private:
  std::map<std::string, HistoryRowActivity> running_;
};

}  // namespace klovi::app
