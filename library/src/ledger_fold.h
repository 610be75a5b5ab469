// The fold of usage-ledger lines into library rows: run lines by marker (or
// alone, without one), and the latest amendment of each kind (summary
// retry, delivery result, split, scenario tag) folded onto them. Private to
// the library; RecordingLedgerReader is its face.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "batched_decoder.h"
#include "fold_storage.h"
#include "klovi/delivery/core/scenario_tags.h"
#include "klovi/json/parser.h"
#include "klovi/library/recording_row.h"
#include "ledger_common.h"
#include "ledger_line.h"
#include "text_index.h"

namespace klovi::library::internal {

// A line's place in the newer-wins order: a larger ts, then a later line.
struct Stamp {
  double ts = 0;
  std::uint64_t seq = 0;
  bool newerThan(const Stamp& other) const {
    return ts > other.ts || (ts == other.ts && seq > other.seq);
  }
};

// The words of a run line's `status` and `summary` that decide a row.
enum class RunWord : std::uint8_t { ok, queued, skipped, other };
RunWord runWordOf(std::string_view word);

// One ledger line decoded apart from the fold (on a helper thread of a
// BatchedDecoder): what LedgerFold::add reads of it, with the records that
// need the line's parse worked out while it lasts. Texts are in the work's
// arena.
struct DecodedLedgerLine {
  bool decoded = false;
  bool namesScenario = false;
  std::string_view trimmed;  // kept only when namesScenario
  LedgerLine line;           // its `structured` node is not to be read
  std::optional<HistoryStructured> structured;
  std::optional<HistorySummaryModel> summaryModel;
};

// Decodes `trimmed` (not empty) into `record` (fresh) and reads its records
// when the fold uses them; `record` then views `trimmed` and `decoder`.
void decodeInto(std::string_view trimmed, json::Parser& decoder, DecodedLedgerLine& record);

// Repairs, trims and decodes lines as LedgerFold::add does; with
// kTrimLineBreaks, after trimWhiteSpaceAndLineBreaks as loadWhole takes them.
template <bool kTrimLineBreaks>
class LedgerLineWork : public JsonLineWork {
 public:
  using Record = DecodedLedgerLine;
  // `line` without its line feed, in any bytes.
  void decode(std::string_view line, Record& record);
};

class LedgerFold {
 public:
  // Adds one line (without its line feed, valid UTF-8); every call takes a
  // sequence number, blank and unreadable lines included.
  void add(std::string_view line);
  // Adds one line decoded apart: the same as add() of the line it came from.
  void add(DecodedLedgerLine& decoded);
  // The rows, newest ts first, equal ts by the later run line first. Takes
  // the fold's texts, so it is called once, last.
  std::vector<RecordingRow> rows() &&;

 private:
  // What a row takes from its run line; the rest of the line is dropped
  // as soon as it is read.
  struct Run {
    Stamp stamp;
    double durSec = 0;
    double talkSecMe = 0;
    double talkSecOthers = 0;
    std::int64_t words = 0;
    std::int64_t segments = 0;
    bool hasSpeakers = false;
    RunWord status = RunWord::other;
    RunWord summary = RunWord::other;
    HistorySource source = HistorySource::recording;
    bool splitsByAudio = false;         // `source` missing or "recording"
    std::optional<std::string> target;  // non-empty only
    std::optional<std::string> audio;   // non-empty only
    std::optional<HistoryStructured> structured;
    std::optional<HistorySummaryModel> summaryModel;
  };
  // What a row takes from a summary retry.
  struct Retry {
    Stamp stamp;
    std::optional<HistoryStructured> structured;
    std::optional<HistorySummaryModel> summaryModel;
  };
  struct Delivery {
    Stamp stamp;
    bool ok = false;  // its `status` was "ok"
  };
  struct Split {
    Stamp stamp;
    int pieces = 0;
    bool archived = false;
  };
  // Everything the ledger says under one marker, found with one lookup per
  // line and none when the rows are made.
  struct Marked {
    std::string marker;
    std::optional<Run> run;
    std::unique_ptr<Retry> retry;  // rare, and kept apart so an entry stays small
    std::optional<Delivery> delivery;
    std::optional<Split> split;
    const std::string* scenario = nullptr;  // the tag of the marker, held by tags_
  };
  // Views of the audio paths tagged in tags_, and their tags.
  using AudioTags = std::unordered_map<std::string_view, const std::string*>;

  // Folds one decoded line with sequence number `seq`, its structured
  // record and summary model already read (see decodeInto).
  void fold(const LedgerLine& line, std::uint64_t seq,
            std::optional<HistoryStructured>&& structured,
            std::optional<HistorySummaryModel>&& summaryModel);
  // The entry of `marker`, made (with a copy of `marker`) when there is none.
  Marked& marked(std::string_view marker);
  RecordingRow row(std::string id, Run& run, const Marked* marked,
                   const AudioTags& audioTags) const;
  std::optional<HistorySplit> splitByAudio(const Run& run) const;

  json::Parser decoder_;
  std::uint64_t index_ = 0;
  // Entries stay in place, so the index can view their markers.
  ChunkedList<Marked> marked_;
  TextIndex<Marked> byMarker_;
  std::vector<Run> singletons_;
  std::unordered_map<std::string, Split> splitByAudio_;
  delivery::ScenarioTags tags_;
};

// The run status of a run line's `status` word, given the delivery status
// that applies to it, if any.
HistoryRunStatus runStatusOf(std::string_view status, const std::string* delivery);

// HistorySource of a `source` value; missing or unknown gives recording.
HistorySource sourceOf(std::optional<std::string_view> source);

}  // namespace klovi::library::internal
