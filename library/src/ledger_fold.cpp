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

void LedgerFold::add(std::string_view text) {
  const std::uint64_t seq = index_++;
  const auto trimmed = trimSpacesAndTabs(text);
  if (trimmed.empty()) return;
  // Tagged before decoding: a scenario line lacking the run keys still tags.
  tags_.add(trimmed, decoder_);
  auto decoded = decodeLedgerLine(trimmed, decoder_);
  if (!decoded) return;
  Run run{std::move(*decoded), {}};
  run.stamp = Stamp{run.line.ts, seq};
  const auto& marker = run.line.marker;
  if (run.line.event) {
    const std::string& event = *run.line.event;
    if (event == "retry") {
      if (!marker || run.line.summary != "ok") return;
      const std::string key = *marker;  // `run` is moved below
      keepNewer(latestRetry_, key, std::move(run));
    } else if (event == "delivery") {
      if (!marker) return;
      auto [slot, inserted] = latestDelivery_.try_emplace(*marker, run.stamp, run.line.status);
      if (!inserted && run.stamp.newerThan(slot->second.first)) {
        slot->second = {run.stamp, run.line.status};
      }
    } else if (event == "split") {
      if (!run.line.pieces || *run.line.pieces < 1) return;
      const Split split{run.stamp, static_cast<int>(std::min(*run.line.pieces, kMaxPieces)),
                        run.line.archived};
      if (marker) {
        keepNewer(splitByMarker_, *marker, split);
      } else if (run.line.audio && !run.line.audio->empty()) {
        keepNewer(splitByAudio_, *run.line.audio, split);
      }
    }
    return;
  }
  if (marker) {
    const auto held = runByMarker_.find(*marker);
    if (held == runByMarker_.end()) {
      std::string key = *marker;
      runByMarker_.emplace(std::move(key), std::move(run));
    } else if (!(run.line.ts < held->second.line.ts)) {
      // On equal ts the later line wins; an older ts further down is ignored.
      held->second = std::move(run);
    }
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

RecordingRow LedgerFold::row(const std::string& id, const Run& run,
                             const std::string* marker) const {
  const LedgerLine& r = run.line;
  const Run* retry = nullptr;
  const std::string* delivery = nullptr;
  std::optional<HistorySplit> split;
  if (marker != nullptr) {
    if (const auto found = latestRetry_.find(*marker);
        found != latestRetry_.end() && found->second.stamp.newerThan(run.stamp)) {
      retry = &found->second;
    }
    if (const auto found = latestDelivery_.find(*marker);
        found != latestDelivery_.end() && found->second.first.newerThan(run.stamp)) {
      delivery = &found->second.second;
    }
    if (const auto found = splitByMarker_.find(*marker); found != splitByMarker_.end()) {
      // A split recorded under the marker decides alone, even when older
      // than the run.
      if (found->second.stamp.newerThan(run.stamp)) {
        split = HistorySplit{found->second.pieces, found->second.archived};
      }
    } else {
      split = splitByAudio(run);
    }
  } else {
    split = splitByAudio(run);
  }
  const LedgerLine& summaryLine = retry != nullptr ? retry->line : r;

  RecordingRow row;
  row.id = id;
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
  if (r.target && !r.target->empty()) row.target = r.target;
  if (r.audio && !r.audio->empty()) row.audio = r.audio;
  row.source = sourceOf(r.source);
  row.structured = summaryLine.structured;
  row.split = split;
  if (retry != nullptr) row.summaryAmendedAt = retry->line.ts;
  row.summaryModel = summaryLine.summaryModel;
  row.scenario =
      tags_.scenario(marker != nullptr ? std::optional<std::string_view>(*marker) : std::nullopt,
                     r.audio ? std::optional<std::string_view>(*r.audio) : std::nullopt);
  return std::move(row).withSummaryRule();
}

std::vector<RecordingRow> LedgerFold::rows() const {
  // Run lines are ordered first and turned into rows once, in place.
  std::vector<std::pair<const Run*, const std::string*>> runs;
  runs.reserve(runByMarker_.size() + singletons_.size());
  for (const auto& [marker, run] : runByMarker_) runs.emplace_back(&run, &marker);
  for (const auto& run : singletons_) runs.emplace_back(&run, nullptr);
  std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) {
    if (a.first->line.ts != b.first->line.ts) return a.first->line.ts > b.first->line.ts;
    return a.first->stamp.seq > b.first->stamp.seq;
  });
  std::vector<RecordingRow> rows;
  rows.reserve(runs.size());
  for (const auto& [run, marker] : runs) {
    if (marker != nullptr) {
      rows.push_back(row(*marker, *run, marker));
    } else {
      rows.push_back(
          row(fmt::format("ts-{}-{}", static_cast<std::int64_t>(std::trunc(run->line.ts)),
                          run->stamp.seq),
              *run, nullptr));
    }
  }
  return rows;
}

}  // namespace klovi::library::internal
