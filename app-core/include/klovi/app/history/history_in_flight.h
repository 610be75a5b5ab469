// app::HistoryInFlight: the history rows of recordings the ledger does not
// hold yet. A run still being transcribed or summarized, a run that ended
// before its ledger line was read, and a note the application is still
// delivering are shown among the ledger rows with a progress line; this is
// where they are laid over the ledger, named and told which actions apply.
//
// Threading: pure functions over values; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "klovi/app/history/history_entry.h"
#include "klovi/app/recording/recordings_activity_snapshot.h"
#include "klovi/library/pipeline_inflight_reader.h"

namespace klovi::app {

class HistoryInFlight {
 public:
  HistoryInFlight() = delete;

  // Which row actions apply to an entry.
  struct Availability {
    bool share = false;
    bool offersDelete = false;  // the menu shows a delete item (maybe disabled)
    bool delete_ = false;       // that item can be used now
    bool followUps = false;

    friend bool operator==(const Availability&, const Availability&) = default;
  };

  // The row of a run: id = marker, ts = the run's recordedAt, no statistics,
  // run ok and summary skipped, target, audio and source of the run; its
  // progress from the run's phase, percent, stage and input; never kept.
  static HistoryEntry entry(const library::PipelineInflightRun& run);

  // `entries` (newest first, as the ledger reader orders them; not
  // re-sorted) with the rows of `live` and `finishing` interleaved by time,
  // newest first (an in-flight row before a ledger row of the same time;
  // equal in-flight times by greater id first). A live run replaces the
  // ledger row of its marker; a finishing run whose marker runs live or
  // already has a ledger row is left out; duplicate runs keep the first
  // (live before finishing, earlier before later). Ledger rows whose id is
  // in `delivering` get the delivering progress, held by holds[id] when
  // present. A finishing run whose marker is in `stopped` gets the stopped
  // progress. With no live and no finishing run, the entries keep their
  // order and only the delivering ones change.
  static std::vector<HistoryEntry> merge(const std::vector<HistoryEntry>& entries,
                                         const std::vector<library::PipelineInflightRun>& live,
                                         const std::vector<library::PipelineInflightRun>& finishing,
                                         const std::unordered_set<std::string>& delivering,
                                         const std::map<std::string, DeliveryHold>& holds,
                                         const std::unordered_set<std::string>& stopped = {});

  // "Quick note audio, not saved" for a kept recording; for an in-flight row
  // without target or note title, the file name without its extension of
  // its audio, else of its progress's input; otherwise
  // RecordingRow::noteDisplayName of its target and `noteTitle`.
  static std::string displayName(const HistoryEntry& entry,
                                 const std::optional<std::string>& noteTitle);
  // The same name as a view into the entry's texts, `noteTitle` or a static
  // text: valid while both live, for a list that looks in every row's name
  // and keeps none.
  static std::string_view displayNameView(const HistoryEntry& entry,
                                          const std::optional<std::string>& noteTitle);

  // Share and follow-ups when not in flight; delete offered for
  // recordings, usable when not in flight.
  static Availability availability(const HistoryEntry& entry);
};

}  // namespace klovi::app
