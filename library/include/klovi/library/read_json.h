// library::ReadJSON: the library's read models as JSON objects for a
// machine-readable view: one library item, one saved note, a note's
// summary, a search hit, a whole search result, and the live capture
// status. Forms only read the values they are given (no files, clock or
// locale); every date is written in RFC 3339 form without fractions, in the
// zone fixed at construction.
//
// Threading: an immutable value; use from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "klovi/json/json_value.h"
#include "klovi/library/capture_status.h"
#include "klovi/library/note_search.h"
#include "klovi/library/note_text.h"
#include "klovi/library/recording_index.h"
#include "klovi/platform/time_zone.h"

namespace klovi::library {

class ReadJSON {
 public:
  using Form = json::JSONValue::Object;

  explicit ReadJSON(platform::TimeZone zone) : zone_(std::move(zone)) {}

  // "2024-03-01T10:00:00Z", "2024-03-01T11:00:00+01:00".
  json::JSONValue date(double secondsSince1970) const;

  static std::string_view deliveryWord(DeliveryJoinStatus status);
  static std::string_view summaryWord(HistorySummaryStatus status);

  // id, kind, date, title, has_saved_copy; note_path, delivery,
  // destination, duration_sec, words, summary and test when known.
  Form item(const RecordingIndex::Item& item) const;
  // status ("ok", "failed", "skipped", "unknown") with text, sibling_id or
  // error_class where they apply.
  Form summary(const NoteText& note) const;
  // The item form with saved_at, summary (the summary form), transcript and
  // preamble laid over it.
  Form note(const NoteText& note, const RecordingIndex::Item& item) const;
  // The item form with section and snippet.
  Form hit(const NoteSearch::Hit& hit) const;
  // query (the terms joined with one space), hits (hit forms), searched,
  // skipped and truncated.
  Form search(const NoteSearch::Result& result, const std::vector<std::string>& terms) const;
  // idle, recording (null when nothing records) and processing.
  Form status(const CaptureStatus& status) const;

  // The display title of an in-flight run: its target's last component
  // without ".md", else its audio or input's last component without its
  // extension, else "(no note)".
  static std::string displayName(const PipelineInflightRun& run);

 private:
  platform::TimeZone zone_;
};

}  // namespace klovi::library
