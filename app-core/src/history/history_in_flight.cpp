/*
 * Joins the pipeline's current runs with the ledger's entries into one history list, and works out
 * the name and the actions an entry gets. A run is first turned into an entry whose id is the
 * run's marker, and that id is how runs and ledger rows are matched. The merge drops whichever
 * side is superseded, sorts the runs and weaves them in by time. Naming and availability then
 * depend mainly on whether the entry is in flight.
 */
#include "klovi/app/history/history_in_flight.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

namespace klovi::app {
namespace {

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

// Rebuilds the entry from its row with new progress, so the progress it had before is not carried
// over. A hold recorded under the same id turns plain delivering into held.
HistoryEntry markedDelivering(const HistoryEntry& entry,
                              const std::map<std::string, DeliveryHold>& holds) {
  const auto hold = holds.find(entry.id());
  return HistoryEntry(entry.row, hold != holds.end() ? HistoryProgress::held(hold->second)
                                                     : HistoryProgress::delivering());
}

// The delivering set decides: a hold whose id is not in that set changes nothing.
HistoryEntry ledgerRow(const HistoryEntry& entry, const std::unordered_set<std::string>& delivering,
                       const std::map<std::string, DeliveryHold>& holds) {
  return delivering.contains(entry.id()) ? markedDelivering(entry, holds) : entry;
}

// The file name of `path` without its final extension. A name that is only
// an extension (".m4a") keeps it, as a hidden file's name would.
std::string_view baseNameWithoutExtension(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  // The directory part goes before the dot is looked for, so a dot in a folder name is not taken
  // for an extension: "/v1.2/take" gives "take". The size check leaves a bare "/" as it is.
  if (const auto slash = path.rfind('/'); slash != std::string_view::npos && path.size() > 1)
    path.remove_prefix(slash + 1);
  if (const auto dot = path.rfind('.'); dot != std::string_view::npos && dot > 0)
    path = path.substr(0, dot);
  return path;
}

}  // namespace

// The statuses are fixed values, since a run has no ledger result yet; its real state is in the
// progress.
HistoryEntry HistoryInFlight::entry(const library::PipelineInflightRun& run) {
  library::RecordingRow row;
  row.id = run.marker;
  row.ts = run.recordedAt;
  row.runStatus = library::HistoryRunStatus::ok;
  row.summaryStatus = library::HistorySummaryStatus::skipped;
  row.target = run.target;
  row.audio = run.audio;
  row.source = run.source;
  return HistoryEntry(std::move(row), HistoryProgress(run.phase, run.percent, run.stage, run.input,
                                                      run.modelWait, run.pid));
}

// Expects `entries` newest first; they are walked in the given order and not sorted here.
std::vector<HistoryEntry> HistoryInFlight::merge(
    const std::vector<HistoryEntry>& entries, const std::vector<library::PipelineInflightRun>& live,
    const std::vector<library::PipelineInflightRun>& finishing,
    const std::unordered_set<std::string>& delivering,
    const std::map<std::string, DeliveryHold>& holds,
    const std::unordered_set<std::string>& stopped) {
  std::vector<HistoryEntry> result;
  result.reserve(entries.size() + live.size() + finishing.size());

  // With no runs there is nothing to weave in, so the order stays and at most the delivering marks
  // are added.
  if (live.empty() && finishing.empty()) {
    if (delivering.empty()) return entries;
    for (const HistoryEntry& entry : entries) result.push_back(ledgerRow(entry, delivering, holds));
    return result;
  }

  std::unordered_set<std::string> liveMarkers;
  for (const auto& run : live) liveMarkers.insert(run.marker);
  // Only finishing runs are checked against the ledger rows: without one,
  // indexing every row's id would only cost the redraw.
  std::unordered_set<std::string> ledgerIds;
  if (!finishing.empty()) {
    for (const HistoryEntry& entry : entries) ledgerIds.insert(entry.id());
  }

  std::vector<HistoryEntry> inFlight;
  std::unordered_set<std::string> seen;
  const auto add = [&](const library::PipelineInflightRun& run, bool isStopped) {
    // The first run with a marker wins, and later ones with the same marker are dropped.
    if (!seen.insert(run.marker).second) return;
    inFlight.push_back(entry(run));
    // Replaces the progress that entry() has just built; of the run's progress details, just the
    // input is passed on.
    if (isStopped) inFlight.back().progress = HistoryProgress::stopped(run.input);
  };
  for (const auto& run : live) add(run, false);
  for (const auto& run : finishing) {
    // A finished run whose ledger line has been read is shown by that line.
    if (liveMarkers.contains(run.marker) || ledgerIds.contains(run.marker)) continue;
    add(run, stopped.contains(run.marker));
  }
  // Newest first, with ties broken by the larger id, so the order does not depend on how the runs
  // were handed in. Runs at 20 "a", 20 "b" and 30 "c" come out as c, b, a.
  std::stable_sort(inFlight.begin(), inFlight.end(),
                   [](const HistoryEntry& a, const HistoryEntry& b) {
                     if (a.row.ts != b.row.ts) return a.row.ts > b.row.ts;
                     return a.id() > b.id();
                   });

  std::size_t cursor = 0;
  for (const HistoryEntry& entry : entries) {
    // The running recording stands in the place of its older ledger row.
    if (liveMarkers.contains(entry.id())) continue;
    // A run goes ahead of a ledger row with the same time. Runs at 50 and 30 with rows at 40 and
    // 30 give run 50, row 40, run 30, row 30. The cursor moves past an entry as it is moved out,
    // so it is not read again.
    while (cursor < inFlight.size() && inFlight[cursor].row.ts >= entry.row.ts)
      result.push_back(std::move(inFlight[cursor++]));
    result.push_back(ledgerRow(entry, delivering, holds));
  }
  while (cursor < inFlight.size()) result.push_back(std::move(inFlight[cursor++]));
  return result;
}

// Returns an owned copy, for callers that keep the name longer than the entry or the title.
std::string HistoryInFlight::displayName(const HistoryEntry& entry,
                                         const std::optional<std::string>& noteTitle) {
  return std::string(displayNameView(entry, noteTitle));
}

// The view can point into the entry's own strings, so the entry must outlive it and stay
// unchanged.
std::string_view HistoryInFlight::displayNameView(const HistoryEntry& entry,
                                                  const std::optional<std::string>& noteTitle) {
  if (entry.kept) return "Quick note audio, not saved";
  // A file name stands in when neither a target nor a note title is present. The recorded audio is
  // preferred to the run's input: "/rec/call.m4a" gives "call".
  if (entry.isInFlight() && !present(entry.row.target) && !present(noteTitle)) {
    std::string_view path;
    if (present(entry.row.audio)) {
      path = *entry.row.audio;
    } else if (entry.progress->input) {
      path = *entry.progress->input;
    }
    if (!path.empty()) {
      // A path that names no file ("/") falls through to the note's name.
      if (const std::string_view name = baseNameWithoutExtension(path);
          !name.empty() && name != "/")
        return name;
    }
  }
  return library::RecordingRow::noteDisplayNameView(entry.row.target, noteTitle);
}

// A recording in flight still offers delete but has it disabled; an entry from another source does
// not offer it at all.
HistoryInFlight::Availability HistoryInFlight::availability(const HistoryEntry& entry) {
  const bool inFlight = entry.isInFlight();
  const bool recording = entry.row.source == library::HistorySource::recording;
  return {.share = !inFlight,
          .offersDelete = recording,
          .delete_ = recording && !inFlight,
          .followUps = !inFlight};
}

}  // namespace klovi::app
