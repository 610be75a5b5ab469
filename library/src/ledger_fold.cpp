#include "ledger_fold.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace klovi::library::internal {
namespace {

constexpr std::int64_t kMaxPieces = 10'000;

template <typename Map, typename Value>
void keepNewer(Map& map, const std::string& key, Value value) {
  auto [slot, inserted] = map.try_emplace(key, value);
  if (!inserted && value.stamp.newerThan(slot->second.stamp)) slot->second = std::move(value);
}

}  // namespace

HistoryRunStatus runStatusOf(std::string_view status, const std::string* delivery) {
  if (status == "ok") return HistoryRunStatus::ok;
  if (status == "queued") {
    // Only a queued run waits for its delivery's result.
    if (delivery == nullptr) return HistoryRunStatus::queued;
    return *delivery == "ok" ? HistoryRunStatus::ok : HistoryRunStatus::failed;
  }
  return HistoryRunStatus::failed;
}

HistorySource sourceOf(const std::optional<std::string>& source) {
  if (!source) return HistorySource::recording;
  return parseHistorySource(*source).value_or(HistorySource::recording);
}

LedgerFold::Marked& LedgerFold::marked(std::string& marker) {
  const auto keyOf = [](const Marked& entry) -> std::string_view { return entry.marker; };
  if (Marked* found = byMarker_.find(marker, keyOf)) return *found;
  Marked& entry = marked_.emplace_back();
  entry.marker = std::move(marker);
  byMarker_.insert(entry.marker, &entry);
  return entry;
}

void LedgerFold::add(std::string_view text) {
  const std::uint64_t seq = index_++;
  const auto trimmed = trimSpacesAndTabs(text);
  if (trimmed.empty()) return;
  // Tagged before decoding: a scenario line lacking the run keys still tags.
  tags_.add(trimmed, decoder_);
  Run run;
  if (!decodeLedgerLine(trimmed, decoder_, run.line)) return;
  run.stamp = Stamp{run.line.ts, seq};
  auto& marker = run.line.marker;
  if (run.line.event) {
    const std::string& event = *run.line.event;
    if (event == "retry") {
      if (!marker || run.line.summary != "ok") return;
      auto& retry = marked(*marker).retry;
      if (!retry || run.stamp.newerThan(retry->stamp))
        retry = std::make_unique<Run>(std::move(run));
    } else if (event == "delivery") {
      if (!marker) return;
      auto& delivery = marked(*marker).delivery;
      if (!delivery || run.stamp.newerThan(delivery->first)) {
        delivery.emplace(run.stamp, std::move(run.line.status));
      }
    } else if (event == "split") {
      if (!run.line.pieces || *run.line.pieces < 1) return;
      const Split split{run.stamp, static_cast<int>(std::min(*run.line.pieces, kMaxPieces)),
                        run.line.archived};
      if (marker) {
        auto& slot = marked(*marker).split;
        if (!slot || split.stamp.newerThan(slot->stamp)) slot = split;
      } else if (run.line.audio && !run.line.audio->empty()) {
        keepNewer(splitByAudio_, *run.line.audio, split);
      }
    }
    return;
  }
  if (marker) {
    auto& held = marked(*marker).run;
    // On equal ts the later line wins; an older ts further down is ignored.
    if (!held || !(run.line.ts < held->line.ts)) held = std::move(run);
  } else {
    singletons_.push_back(std::move(run));
  }
}

std::optional<HistorySplit> LedgerFold::splitByAudio(const Run& run) const {
  const auto& line = run.line;
  if (line.source && *line.source != "recording") return std::nullopt;
  if (!line.audio || line.audio->empty()) return std::nullopt;
  const auto found = splitByAudio_.find(*line.audio);
  if (found == splitByAudio_.end() || !found->second.stamp.newerThan(run.stamp)) {
    return std::nullopt;
  }
  return HistorySplit{found->second.pieces, found->second.archived};
}

RecordingRow LedgerFold::row(std::string id, Run& run, const Marked* marked) const {
  LedgerLine& r = run.line;
  const Run* retry = nullptr;
  const std::string* delivery = nullptr;
  std::optional<HistorySplit> split;
  if (marked != nullptr) {
    if (marked->retry && marked->retry->stamp.newerThan(run.stamp)) retry = marked->retry.get();
    if (marked->delivery && marked->delivery->first.newerThan(run.stamp)) {
      delivery = &marked->delivery->second;
    }
    if (marked->split) {
      // A split recorded under the marker decides alone, even when older
      // than the run.
      if (marked->split->stamp.newerThan(run.stamp)) {
        split = HistorySplit{marked->split->pieces, marked->split->archived};
      }
    } else {
      split = splitByAudio(run);
    }
  } else {
    split = splitByAudio(run);
  }
  const LedgerLine& summaryLine = retry != nullptr ? retry->line : r;

  RecordingRow row;
  row.scenario =
      tags_.scenario(marked != nullptr ? std::optional<std::string_view>(id) : std::nullopt,
                     r.audio ? std::optional<std::string_view>(*r.audio) : std::nullopt);
  row.id = std::move(id);
  row.ts = r.ts;
  row.durationSec = clampMeasure(r.durSec);
  row.words = clampCount(r.words);
  row.segments = clampCount(r.segments);
  row.talkSecMe = clampMeasure(r.talkSecMe);
  row.talkSecOthers = clampMeasure(r.talkSecOthers);
  row.hasSpeakers = r.hasSpeakers;
  row.runStatus = runStatusOf(r.status, delivery);
  if (retry != nullptr || r.summary == "ok") {
    row.summaryStatus = HistorySummaryStatus::ok;
  } else {
    row.summaryStatus =
        r.summary == "skipped" ? HistorySummaryStatus::skipped : HistorySummaryStatus::failed;
  }
  // Each run makes one row, so its texts move into it.
  if (r.target && !r.target->empty()) row.target = std::move(r.target);
  if (r.audio && !r.audio->empty()) row.audio = std::move(r.audio);
  row.source = sourceOf(r.source);
  row.structured = summaryLine.structured;
  row.split = split;
  if (retry != nullptr) row.summaryAmendedAt = retry->line.ts;
  row.summaryModel = summaryLine.summaryModel;
  return std::move(row).withSummaryRule();
}

std::vector<RecordingRow> LedgerFold::rows() && {
  // Run lines are ordered first, by keys held beside them so the sort need
  // not reach into the runs, and turned into rows once, in place.
  struct Entry {
    double ts;
    std::uint64_t seq;
    Run* run;
    Marked* marked;
  };
  std::vector<Entry> runs;
  runs.reserve(marked_.size() + singletons_.size());
  for (auto& entry : marked_) {
    if (entry.run) runs.push_back({entry.run->line.ts, entry.run->stamp.seq, &*entry.run, &entry});
  }
  for (auto& run : singletons_) runs.push_back({run.line.ts, run.stamp.seq, &run, nullptr});
  std::sort(runs.begin(), runs.end(), [](const Entry& a, const Entry& b) {
    if (a.ts != b.ts) return a.ts > b.ts;
    return a.seq > b.seq;
  });
  std::vector<RecordingRow> rows;
  rows.reserve(runs.size());
  for (const auto& [ts, seq, run, entry] : runs) {
    if (entry != nullptr) {
      rows.push_back(row(std::move(entry->marker), *run, entry));
    } else {
      rows.push_back(row(fmt::format("ts-{}-{}", static_cast<std::int64_t>(std::trunc(ts)), seq),
                         *run, nullptr));
    }
  }
  return rows;
}

}  // namespace klovi::library::internal
