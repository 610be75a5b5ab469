// library::RecordingRow: one recording or import run of the library, as the
// ledger reader folds it from the usage ledger together with the later lines
// that amend it (summary retry, delivery result, split, scenario tag).
//
// Threading: an immutable value; use from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "klovi/library/history_structured.h"
#include "klovi/library/history_vocabulary.h"

namespace klovi::library {

struct RecordingRow {
  // The run's ledger marker, or "ts-<seconds>-<sequence>" for a run whose
  // ledger line has no marker.
  std::string id = {};
  double ts = 0;  // the ledger line's time, seconds since 1970-01-01 UTC
  double durationSec = 0;
  long long words = 0;
  long long segments = 0;
  double talkSecMe = 0;
  double talkSecOthers = 0;
  bool hasSpeakers = false;
  HistoryRunStatus runStatus = HistoryRunStatus::ok;
  HistorySummaryStatus summaryStatus = HistorySummaryStatus::ok;
  std::optional<std::string> target = std::nullopt;  // the note the run wrote into
  std::optional<std::string> audio = std::nullopt;   // the recording's audio file
  HistorySource source = HistorySource::recording;
  std::optional<HistoryStructured> structured = std::nullopt;
  std::optional<HistorySplit> split = std::nullopt;
  std::optional<double> summaryAmendedAt =
      std::nullopt;  // the summary retry that replaced the summary
  // Present only with summaryStatus ok (see withSummaryRule).
  std::optional<HistorySummaryModel> summaryModel = std::nullopt;
  std::optional<std::string> scenario = std::nullopt;

  // The row with its summary model dropped unless summaryStatus is ok: every
  // row the library builds passes through it.
  RecordingRow withSummaryRule() &&;

  // ledgerMarker(id).
  std::optional<std::string> marker() const { return ledgerMarker(id); }

  // None for an id made for a run without a marker: exactly three "-"
  // separated parts, the first "ts", the other two non-empty ASCII digits.
  // Every other id is the marker itself.
  static std::optional<std::string> ledgerMarker(const std::string& id);

  // The note's name: the last path component of a non-empty `target`
  // (trailing slashes ignored) without a final ".md" (case-sensitive), even
  // when that leaves nothing; else a non-empty `noteTitle`; else
  // "(no note)".
  static std::string noteDisplayName(const std::optional<std::string>& target,
                                     const std::optional<std::string>& noteTitle);
  // The same name as a view into `target` or `noteTitle` (or a static
  // text), for a caller that keeps it only while both live.
  static std::string_view noteDisplayNameView(const std::optional<std::string>& target,
                                              const std::optional<std::string>& noteTitle);

  friend bool operator==(const RecordingRow&, const RecordingRow&) = default;
};

}  // namespace klovi::library
