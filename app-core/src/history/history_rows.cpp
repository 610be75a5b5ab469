/*
 * Merges the stored ledger, the runs in flight and the kept recordings into one list, newest
 * first. Rows are pointers: an unchanged row points into the ledger's own array, and one that has
 * to be built lives in a deque the result owns, so merging copies few entries. Marks are set on
 * ledger entries first, then in-flight rows are woven in, and kept recordings last, since they are
 * checked against the rows already placed. rows_ and joins_ run in parallel, and the result holds
 * both the ledger and the deque so that its pointers stay valid.
 */
#include "klovi/app/history/history_rows.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "klovi/app/history/history_in_flight.h"
#include "klovi/app/history/kept_recording_actions.h"

namespace klovi::app {
namespace {

// The text after the last "/" of `path`, or all of it.
std::string_view lastComponent(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool newerFirst(const HistoryEntry& a, const HistoryEntry& b) {
  // Equal times fall back to the id, larger first, so the order does not depend on how the input
  // was arranged.
  if (a.row.ts != b.row.ts) return a.row.ts > b.row.ts;
  return a.id() > b.id();
}

// Whether a row that KeptQuickNoteAudio::importedNames counts names `name`:
// an audio import in flight or not failed, whose audio or (in flight) input
// file is called so.
bool importedAs(const HistoryEntry& row, std::string_view name) {
  if (row.row.source != library::HistorySource::importAudio) return false;
  // A failed import does not count, so its kept recording stays in the list. A row with progress
  // counts whatever its run status says.
  if (!row.progress && row.row.runStatus == library::HistoryRunStatus::failed) return false;
  const auto names = [&](const std::optional<std::string>& path) {
    return path && !path->empty() && lastComponent(*path) == name;
  };
  return names(row.row.audio) || (row.progress && names(row.progress->input));
}

}  // namespace

HistoryRows HistoryRows::merge(std::shared_ptr<const HistoryLedger> ledger,
                               const std::vector<library::PipelineInflightRun>& live,
                               const std::vector<library::PipelineInflightRun>& finishing,
                               const std::unordered_set<std::string>& delivering,
                               const std::map<std::string, DeliveryHold>& holds,
                               const std::vector<KeptQuickNoteAudio::Item>& kept,
                               const std::unordered_set<std::string>& stopped) {
  HistoryRows out;
  // Rows are kept as pointers into this container while it grows. A deque keeps references valid
  // when appending at the end; a vector would move its elements.
  auto made = std::make_shared<std::deque<HistoryEntry>>();
  const std::vector<HistoryEntry>& entries = ledger->entries();
  const std::size_t most = entries.size() + live.size() + finishing.size() + kept.size();
  out.rows_.reserve(most);
  out.joins_.reserve(most);

  // What the running work does to the ledger's entries, found through the
  // ledger's sorted ids rather than by hashing every entry's id.
  constexpr char kDelivering = 1;
  // The marks are bits, so an entry both delivering and replaced holds 3, and each test still
  // finds its own bit.
  constexpr char kReplaced = 2;
  std::vector<char> marks;
  const auto mark = [&](const std::string& id, char what) {
    const auto places = ledger->positionsOf(id);
    if (places.empty()) return;
    // Allocated on the first hit only; with nothing running, `marks` stays empty, which is why
    // each reader tests for that before indexing.
    if (marks.empty()) marks.assign(entries.size(), 0);
    // An id may stand at several places in the ledger, and each of them is marked.
    for (const std::uint32_t place : places) marks[place] |= what;
  };
  for (const std::string& id : delivering) mark(id, kDelivering);
  for (const auto& run : live) mark(run.marker, kReplaced);

  const auto addLedgerRow = [&](std::size_t index) {
    const HistoryEntry& entry = entries[index];
    if (!marks.empty() && (marks[index] & kDelivering) != 0) {
      // A hold is looked up only for an id that is also in `delivering`; a hold by itself leaves
      // the ledger's row as it is.
      const auto hold = holds.find(entry.id());
      made->emplace_back(entry.row, hold != holds.end() ? HistoryProgress::held(hold->second)
                                                        : HistoryProgress::delivering());
      out.rows_.push_back(&made->back());
    } else {
      out.rows_.push_back(&entry);
    }
    // Pushed for either kind of row, so joins_[i] belongs to rows_[i]. Any new path that adds a
    // row must add a join too.
    out.joins_.push_back(ledger->joinAt(index));
  };
  const auto addMadeRow = [&](HistoryEntry entry) {
    made->push_back(std::move(entry));
    out.rows_.push_back(&made->back());
    out.joins_.push_back(ledger->joinOf(made->back().id()));
  };

  // With no runs to place, the ledger's order is the answer and no sorting is needed.
  if (live.empty() && finishing.empty()) {
    for (std::size_t i = 0; i < entries.size(); ++i) addLedgerRow(i);
  } else {
    std::unordered_set<std::string> liveMarkers;
    for (const auto& run : live) liveMarkers.insert(run.marker);
    std::vector<HistoryEntry> inFlight;
    std::unordered_set<std::string> seen;
    const auto add = [&](const library::PipelineInflightRun& run, bool isStopped) {
      // The first run with a marker wins. Live runs are added before finishing ones, so a marker
      // in both is shown as live.
      if (!seen.insert(run.marker).second) return;
      inFlight.push_back(HistoryInFlight::entry(run));
      // Replaces the progress HistoryInFlight made, since this run was stopped rather than left to
      // finish.
      if (isStopped) inFlight.back().progress = HistoryProgress::stopped(run.input);
    };
    for (const auto& run : live) add(run, false);
    for (const auto& run : finishing) {
      // A finished run whose ledger line has been read is shown by that line.
      if (liveMarkers.contains(run.marker) || !ledger->positionsOf(run.marker).empty()) continue;
      add(run, stopped.contains(run.marker));
    }
    std::stable_sort(inFlight.begin(), inFlight.end(), newerFirst);
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // The running recording stands in the place of its older ledger row.
      if (!marks.empty() && (marks[i] & kReplaced) != 0) continue;
      // Relies on the ledger being newest first, and puts an in-flight row before a ledger row of
      // the same time. In-flight times 30 and 20 against ledger times 25, 20 and 10 give 30, 25,
      // 20 (in flight), 20, 10.
      while (cursor < inFlight.size() && inFlight[cursor].row.ts >= entries[i].row.ts)
        addMadeRow(std::move(inFlight[cursor++]));
      addLedgerRow(i);
    }
    while (cursor < inFlight.size()) addMadeRow(std::move(inFlight[cursor++]));
  }

  if (!kept.empty()) {
    std::vector<HistoryEntry> pending;
    for (const KeptQuickNoteAudio::Item& item : kept) {
      if (item.audio) {
        const std::string_view name = lastComponent(*item.audio);
        // A recording already imported, or being imported, is shown by that row, so the kept one
        // is dropped. An item without audio has no file name to compare and is always kept.
        if (!name.empty() &&
            std::any_of(out.rows_.begin(), out.rows_.end(),
                        [&](const HistoryEntry* row) { return importedAs(*row, name); })) {
          continue;
        }
      }
      pending.push_back(KeptQuickNoteAudio::entry(item));
    }
    if (!pending.empty()) {
      std::stable_sort(pending.begin(), pending.end(), newerFirst);
      std::vector<const HistoryEntry*> rows;
      std::vector<const library::DeliveryJoin*> joins;
      rows.reserve(out.rows_.size() + pending.size());
      joins.reserve(out.rows_.size() + pending.size());
      std::size_t next = 0;
      const auto addPending = [&] {
        made->push_back(std::move(pending[next++]));
        rows.push_back(&made->back());
        joins.push_back(ledger->joinOf(made->back().id()));
      };
      // Strictly newer here, unlike the in-flight merge: a kept recording with the same time as a
      // row goes after it. The new vectors are filled aside because out.rows_ is still being read.
      for (std::size_t i = 0; i < out.rows_.size(); ++i) {
        while (next < pending.size() && pending[next].row.ts > out.rows_[i]->row.ts) addPending();
        rows.push_back(out.rows_[i]);
        joins.push_back(out.joins_[i]);
      }
      while (next < pending.size()) addPending();
      out.rows_ = std::move(rows);
      out.joins_ = std::move(joins);
    }
  }
  // Moved only now, because the lambdas above still read `ledger` and `made`. Moving the shared
  // pointers leaves the entries where they are, so the row pointers hold.
  out.ledger_ = std::move(ledger);
  out.made_ = std::move(made);
  return out;
}

std::optional<std::size_t> HistoryRows::ledgerPlace(std::size_t index) const {
  const std::vector<HistoryEntry>& entries = ledger_->entries();
  // std::less orders unrelated pointers consistently, which the built-in < does not promise; a
  // made row lies outside the ledger's array.
  const HistoryEntry* row = rows_[index];
  // Made rows live elsewhere; only the ledger's own are within its array.
  if (entries.empty() || std::less<>()(row, entries.data()) ||
      !std::less<>()(row, entries.data() + entries.size())) {
    return std::nullopt;
  }
  // The distance from the array's start is the ledger index: a row pointing at the fourth entry
  // gives 3.
  return static_cast<std::size_t>(row - entries.data());
}

HistoryRows::operator std::vector<HistoryEntry>() const {
  std::vector<HistoryEntry> copy;
  copy.reserve(rows_.size());
  for (const HistoryEntry* row : rows_) copy.push_back(*row);
  return copy;
}

bool operator==(const HistoryRows& a, const HistoryRows& b) {
  // The same pointer settles a pair without comparing its fields, which is quick for two merges of
  // one ledger. Lists of different length are unequal, and the joins are not compared.
  return std::equal(
      a.rows_.begin(), a.rows_.end(), b.rows_.begin(), b.rows_.end(),
      [](const HistoryEntry* x, const HistoryEntry* y) { return x == y || *x == *y; });
}

HistoryListContent historyListContent(const HistoryRows& rows, bool loaded) {
  // Rows win over `loaded`: runs in flight show even before the first ledger read has ended.
  if (!rows.empty()) return HistoryListContent::rows;
  return loaded ? HistoryListContent::empty : HistoryListContent::loading;
}

}  // namespace klovi::app
