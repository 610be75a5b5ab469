#include "ledger_fold.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace klovi::library::internal {
namespace {

constexpr std::int64_t kMaxPieces = 10'000;

HistoryRunStatus runStatusOf(RunWord status, const bool* deliveredOk) {
  if (status == RunWord::ok) return HistoryRunStatus::ok;
  if (status == RunWord::queued) {
    // Only a queued run waits for its delivery's result.
    if (deliveredOk == nullptr) return HistoryRunStatus::queued;
    return *deliveredOk ? HistoryRunStatus::ok : HistoryRunStatus::failed;
  }
  return HistoryRunStatus::failed;
}

std::optional<std::string> nonEmpty(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  return std::string(*text);
}

}  // namespace

RunWord runWordOf(std::string_view word) {
  if (word == "ok") return RunWord::ok;
  if (word == "queued") return RunWord::queued;
  if (word == "skipped") return RunWord::skipped;
  return RunWord::other;
}

HistoryRunStatus runStatusOf(std::string_view status, const std::string* delivery) {
  const bool deliveredOk = delivery != nullptr && *delivery == "ok";
  return runStatusOf(runWordOf(status), delivery != nullptr ? &deliveredOk : nullptr);
}

HistorySource sourceOf(std::optional<std::string_view> source) {
  if (!source) return HistorySource::recording;
  return parseHistorySource(*source).value_or(HistorySource::recording);
}

LedgerFold::Marked& LedgerFold::marked(std::string_view marker) {
  const auto keyOf = [](const Marked& entry) -> std::string_view { return entry.marker; };
  return byMarker_.findOrAdd(marker, keyOf, [&] {
    Marked& entry = marked_.emplace_back();
    entry.marker = std::string(marker);
    return &entry;
  });
}

namespace {

// Whether the fold reads the line's structured record and summary model:
// for run lines and summary retries.
bool readsRecords(const LedgerLine& line) { return !line.event || *line.event == "retry"; }

}  // namespace

void decodeInto(std::string_view trimmed, json::Parser& decoder, DecodedLedgerLine& record) {
  record.decoded = decodeLedgerLine(trimmed, decoder, record.line, &record.namesScenario);
  if (record.namesScenario) record.trimmed = trimmed;
  if (record.decoded && readsRecords(record.line)) {
    record.structured = structuredRecord(record.line);
    record.summaryModel = summaryModelOf(record.line);
  }
}

template <bool kTrimLineBreaks>
void LedgerLineWork<kTrimLineBreaks>::decode(std::string_view raw, Record& record) {
  withRepairedUtf8(raw, [&](std::string_view text) {
    if constexpr (kTrimLineBreaks) text = trimWhiteSpaceAndLineBreaks(text);
    const auto trimmed = trimSpacesAndTabs(text);
    if (trimmed.empty()) return;
    decodeInto(trimmed, decoder_, record);
    if (record.namesScenario) record.trimmed = texts_.keep(trimmed);
    if (!record.decoded) return;
    LedgerLine& line = record.line;
    line.structured = json::Node();
    // The views point into the parser, which the next line reuses.
    line.status = texts_.keep(line.status);
    line.summary = texts_.keep(line.summary);
    for (auto* view : {&line.target, &line.audio, &line.marker, &line.source, &line.event,
                       &line.summaryProvider, &line.summaryModel}) {
      if (*view) *view = texts_.keep(**view);
    }
  });
}

template class LedgerLineWork<false>;
template class LedgerLineWork<true>;

void LedgerFold::add(std::string_view text) {
  DecodedLedgerLine record;
  if (const auto trimmed = trimSpacesAndTabs(text); !trimmed.empty()) {
    decodeInto(trimmed, decoder_, record);
  }
  add(record);
}

void LedgerFold::add(DecodedLedgerLine& decoded) {
  const std::uint64_t seq = index_++;
  if (decoded.decoded) {
    fold(decoded.line, seq, std::move(decoded.structured), std::move(decoded.summaryModel));
  }
  // Only a line with a "scenario" member can tag, whether or not it has the
  // run keys. The tag index parses it again with the fold's decoder, so it
  // comes after the views of the line are used (a line decoded by add()
  // points into that decoder); a line that did not parse would not parse
  // there either.
  if (decoded.namesScenario) tags_.add(decoded.trimmed, decoder_);
}

void LedgerFold::fold(const LedgerLine& line, std::uint64_t seq,
                      std::optional<HistoryStructured>&& structured,
                      std::optional<HistorySummaryModel>&& summaryModel) {
  const Stamp stamp{line.ts, seq};
  const auto& marker = line.marker;
  if (line.event) {
    const std::string_view event = *line.event;
    if (event == "retry") {
      if (!marker || line.summary != "ok") return;
      auto& retry = marked(*marker).retry;
      if (!retry || stamp.newerThan(retry->stamp)) {
        retry =
            std::make_unique<Retry>(Retry{stamp, std::move(structured), std::move(summaryModel)});
      }
    } else if (event == "delivery") {
      if (!marker) return;
      auto& delivery = marked(*marker).delivery;
      if (!delivery || stamp.newerThan(delivery->stamp)) {
        delivery = Delivery{stamp, line.status == "ok"};
      }
    } else if (event == "split") {
      if (!line.pieces || *line.pieces < 1) return;
      const Split split{stamp, static_cast<int>(std::min(*line.pieces, kMaxPieces)), line.archived};
      if (marker) {
        auto& slot = marked(*marker).split;
        if (!slot || split.stamp.newerThan(slot->stamp)) slot = split;
      } else if (line.audio && !line.audio->empty()) {
        auto [slot, inserted] = splitByAudio_.try_emplace(std::string(*line.audio), split);
        if (!inserted && split.stamp.newerThan(slot->second.stamp)) slot->second = split;
      }
    }
    return;
  }
  std::optional<Run>* held = nullptr;
  if (marker) {
    held = &marked(*marker).run;
    // On equal ts the later line wins; an older ts further down is ignored.
    if (*held && line.ts < (*held)->stamp.ts) return;
  }
  // Assigned, not emplaced: clang takes the nested Run for not default-
  // constructible inside its enclosing class.
  if (held != nullptr) *held = Run{};
  Run& run = held != nullptr ? **held : singletons_.emplace_back();
  run.stamp = stamp;
  run.durSec = line.durSec;
  run.talkSecMe = line.talkSecMe;
  run.talkSecOthers = line.talkSecOthers;
  run.words = line.words;
  run.segments = line.segments;
  run.hasSpeakers = line.hasSpeakers;
  run.status = runWordOf(line.status);
  run.summary = runWordOf(line.summary);
  run.source = sourceOf(line.source);
  run.splitsByAudio = !line.source || *line.source == "recording";
  run.target = nonEmpty(line.target);
  run.audio = nonEmpty(line.audio);
  run.structured = std::move(structured);
  run.summaryModel = std::move(summaryModel);
}

std::optional<HistorySplit> LedgerFold::splitByAudio(const Run& run) const {
  if (!run.splitsByAudio || !run.audio || splitByAudio_.empty()) return std::nullopt;
  const auto found = splitByAudio_.find(*run.audio);
  if (found == splitByAudio_.end() || !found->second.stamp.newerThan(run.stamp)) {
    return std::nullopt;
  }
  return HistorySplit{found->second.pieces, found->second.archived};
}

RecordingRow LedgerFold::row(std::string id, Run& run, const Marked* marked,
                             const AudioTags& audioTags) const {
  const Retry* retry = nullptr;
  const bool* deliveredOk = nullptr;
  std::optional<HistorySplit> split;
  if (marked != nullptr) {
    if (marked->retry && marked->retry->stamp.newerThan(run.stamp)) retry = marked->retry.get();
    if (marked->delivery && marked->delivery->stamp.newerThan(run.stamp)) {
      deliveredOk = &marked->delivery->ok;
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

  RecordingRow row;
  // As ScenarioTags::scenario: the marker's tag, else the audio path's.
  if (marked != nullptr && marked->scenario != nullptr) {
    row.scenario = *marked->scenario;
  } else if (run.audio && !audioTags.empty()) {
    if (const auto tag = audioTags.find(*run.audio); tag != audioTags.end()) {
      row.scenario = *tag->second;
    }
  }
  row.id = std::move(id);
  row.ts = run.stamp.ts;
  row.durationSec = clampMeasure(run.durSec);
  row.words = clampCount(run.words);
  row.segments = clampCount(run.segments);
  row.talkSecMe = clampMeasure(run.talkSecMe);
  row.talkSecOthers = clampMeasure(run.talkSecOthers);
  row.hasSpeakers = run.hasSpeakers;
  row.runStatus = runStatusOf(run.status, deliveredOk);
  if (retry != nullptr || run.summary == RunWord::ok) {
    row.summaryStatus = HistorySummaryStatus::ok;
  } else {
    row.summaryStatus = run.summary == RunWord::skipped ? HistorySummaryStatus::skipped
                                                        : HistorySummaryStatus::failed;
  }
  // Each run makes one row, so its texts move into it.
  row.target = std::move(run.target);
  row.audio = std::move(run.audio);
  row.source = run.source;
  row.split = split;
  if (retry != nullptr) {
    row.structured = retry->structured;
    row.summaryAmendedAt = retry->stamp.ts;
    row.summaryModel = retry->summaryModel;
  } else {
    row.structured = run.structured;
    row.summaryModel = std::move(run.summaryModel);
  }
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
  marked_.forEach([&](Marked& entry) {
    if (entry.run) runs.push_back({entry.run->stamp.ts, entry.run->stamp.seq, &*entry.run, &entry});
  });
  for (auto& run : singletons_) runs.push_back({run.stamp.ts, run.stamp.seq, &run, nullptr});
  std::sort(runs.begin(), runs.end(), [](const Entry& a, const Entry& b) {
    if (a.ts != b.ts) return a.ts > b.ts;
    return a.seq > b.seq;
  });
  // Each marker's tag goes onto its entry, found once per tag rather than
  // once per row: nearly every row has none.
  const auto keyOf = [](const Marked& entry) -> std::string_view { return entry.marker; };
  for (const auto& [marker, id] : tags_.byMarker()) {
    if (Marked* entry = byMarker_.find(marker, keyOf)) entry->scenario = &id;
  }
  AudioTags audioTags;
  audioTags.reserve(tags_.byAudio().size());
  for (const auto& [audio, id] : tags_.byAudio()) audioTags.emplace(audio, &id);
  std::vector<RecordingRow> rows;
  rows.reserve(runs.size());
  for (const auto& [ts, seq, run, entry] : runs) {
    if (entry != nullptr) {
      rows.push_back(row(std::move(entry->marker), *run, entry, audioTags));
    } else {
      rows.push_back(row(fmt::format("ts-{}-{}", static_cast<std::int64_t>(std::trunc(ts)), seq),
                         *run, nullptr, audioTags));
    }
  }
  return rows;
}

}  // namespace klovi::library::internal
