/*
 * Shapes library values into JSON forms: recordings, notes, search hits and results, and the
 * capture status. The form of a recording is the base that notes and hits extend, so a member
 * added there shows up in both. Optional facts are mostly left out when absent instead of being
 * written as null. Dates pass through one formatter that uses the zone held by the object.
 */
#include "klovi/library/read_json.h"

#include <chrono>
#include <cmath>
#include <type_traits>

#include "klovi/library/pipeline_phase.h"
#include "klovi/platform/calendar.h"

namespace klovi::library {
namespace {

using json::JSONValue;

JSONValue text(std::string_view value) { return JSONValue::string(std::string(value)); }

// Rounded half away from zero; 0 when not finite or beyond 64 bits.
std::int64_t roundedSeconds(double value) {
  const double rounded = std::round(value);
  // The upper bound is strict because 2^63 is exact as a double but one more than the largest
  // 64-bit integer. The check must come before the cast, which is undefined for values out of
  // range.
  if (!std::isfinite(rounded) ||
      !(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) {
    return 0;
  }
  return static_cast<std::int64_t>(rounded);
}

// A path without a slash comes back whole, and one that ends in a slash gives an empty name.
std::string_view lastComponent(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

JSONValue ReadJSON::date(double secondsSince1970) const {
  // Floors to whole seconds before the conversion, so -0.5 becomes -1, where a cast that truncates
  // would move it forward to 0.
  const auto instant = platform::Instant(std::chrono::duration_cast<platform::Instant::duration>(
      std::chrono::duration<double>(std::floor(secondsSince1970))));
  auto formatted = platform::formatDate(instant, zone_, "yyyy-MM-dd'T'HH:mm:ssXXX");
  // When formatting fails the member is still written, as an empty string.
  return JSONValue::string(formatted ? std::move(*formatted) : std::string{});
}

std::string_view ReadJSON::deliveryWord(DeliveryJoinStatus status) { return rawValue(status); }

std::string_view ReadJSON::summaryWord(HistorySummaryStatus status) {
  switch (status) {
    case HistorySummaryStatus::ok:
      return "ok";
    case HistorySummaryStatus::failed:
      return "failed";
    case HistorySummaryStatus::skipped:
      return "skipped";
  }
  // Reached only by a value outside the three cases, which gives an empty word.
  return {};
}

ReadJSON::Form ReadJSON::item(const RecordingIndex::Item& item) const {
  Form form{
      {"id", text(item.id())},
      {"kind", text(RecordingIndex::rawValue(item.kind()))},
      {"date", date(item.date())},
      {"title", text(item.title())},
      {"has_saved_copy", JSONValue::boolean(item.hasSavedCopy())},
  };
  // An empty path counts as no path, so a reader that finds the member has a non-empty text.
  if (const auto path = item.notePath(); path && !path->empty()) form["note_path"] = text(*path);
  if (const auto& delivery = item.delivery()) {
    form["delivery"] = text(deliveryWord(delivery->status));
    if (delivery->connector && !delivery->connector->empty()) {
      form["destination"] = text(*delivery->connector);
    }
  }
  // Duration, word count and summary state come from the row, so an item without one lacks all of
  // these members.
  if (const auto& row = item.row()) {
    form["duration_sec"] = JSONValue::integer(roundedSeconds(row->durationSec));
    form["words"] = JSONValue::integer(row->words);
    form["summary"] = text(summaryWord(row->summaryStatus));
    if (row->scenario) form["test"] = text(*row->scenario);
  }
  return form;
}

// Each alternative writes a status word, and members beside it appear only where that state has
// them. The last branch takes whatever alternative the three tests leave over and reports it as
// "unknown".
ReadJSON::Form ReadJSON::summary(const NoteText& note) const {
  return std::visit(
      [&](const auto& state) -> Form {
        using T = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<T, NoteText::SummaryText>) {
          Form form{{"status", text("ok")}, {"text", text(state.markdown)}};
          if (note.summarySiblingId) form["sibling_id"] = text(*note.summarySiblingId);
          return form;
        } else if constexpr (std::is_same_v<T, NoteText::SummaryFailed>) {
          Form form{{"status", text("failed")}};
          if (state.errorClass) form["error_class"] = text(*state.errorClass);
          return form;
        } else if constexpr (std::is_same_v<T, NoteText::SummarySkipped>) {
          return Form{{"status", text("skipped")}};
        } else {
          return Form{{"status", text("unknown")}};
        }
      },
      note.summary);
}

ReadJSON::Form ReadJSON::note(const NoteText& note, const RecordingIndex::Item& of) const {
  Form form = item(of);
  form["saved_at"] = date(note.savedAt);
  // Replaces the one-word summary that item may have written under the same key with the full
  // object, so this must run after item.
  form["summary"] = JSONValue::object(summary(note));
  form["transcript"] = text(note.transcript);
  if (note.preamble) form["preamble"] = text(*note.preamble);
  return form;
}

ReadJSON::Form ReadJSON::hit(const NoteSearch::Hit& hit) const {
  Form form = item(hit.item);
  form["section"] = text(NoteSearch::rawValue(hit.section));
  form["snippet"] = text(hit.snippet);
  return form;
}

ReadJSON::Form ReadJSON::search(const NoteSearch::Result& result,
                                const std::vector<std::string>& terms) const {
  std::string query;
  for (const auto& term : terms) {
    // The space goes in only once the query has text: "a" and "b" give "a b", with no space at the
    // front.
    if (!query.empty()) query += ' ';
    query += term;
  }
  JSONValue::Array hits;
  hits.reserve(result.hits.size());
  for (const auto& each : result.hits) hits.push_back(JSONValue::object(hit(each)));
  return Form{
      {"query", JSONValue::string(std::move(query))},
      {"hits", JSONValue::array(std::move(hits))},
      {"searched", JSONValue::integer(result.searched)},
      {"skipped", JSONValue::integer(result.skipped)},
      {"truncated", JSONValue::boolean(result.truncated)},
  };
}

// The "recording" and "processing" members are present in every answer: no recording is written as
// null, and no runs as an empty array.
ReadJSON::Form ReadJSON::status(const CaptureStatus& status) const {
  Form form{{"idle", JSONValue::boolean(status.isIdle())}};
  if (status.recording) {
    Form recording;
    // A recording without a usable marker is still reported, just without an id.
    if (status.recording->marker && !status.recording->marker->empty()) {
      recording["id"] = text(*status.recording->marker);
    }
    if (status.recording->startedAt) recording["started_at"] = date(*status.recording->startedAt);
    if (status.recordingElapsed) {
      recording["elapsed_sec"] = JSONValue::integer(*status.recordingElapsed);
    }
    form["recording"] = JSONValue::object(std::move(recording));
  } else {
    form["recording"] = JSONValue::null();
  }
  JSONValue::Array processing;
  for (const auto& run : status.processing) {
    Form entry{
        {"id", text(run.marker)},          {"kind", text(rawValue(run.source))},
        {"label", text(run.label())},      {"date", date(run.recordedAt)},
        {"title", text(displayName(run))},
    };
    if (run.percent) entry["percent"] = JSONValue::integer(*run.percent);
    if (run.target) entry["note_path"] = text(*run.target);
    processing.push_back(JSONValue::object(std::move(entry)));
  }
  form["processing"] = JSONValue::array(std::move(processing));
  return form;
}

// Picks the name from the target note first, then the audio file, then the input. A target that is
// present but empty ends the search at once with "(no note)", even when an audio path exists.
std::string ReadJSON::displayName(const PipelineInflightRun& run) {
  if (run.target) {
    if (run.target->empty()) return "(no note)";
    std::string_view name = lastComponent(*run.target);
    // Only the note suffix is removed, so "notes/v1.2.md" gives "v1.2" and other dots survive.
    if (name.ends_with(".md")) name.remove_suffix(3);
    return std::string(name);
  }
  // The choice goes by presence, not content: an empty audio path is not replaced by the input.
  const auto& source = run.audio ? run.audio : run.input;
  if (!source || source->empty()) return "(no note)";
  std::string_view name = lastComponent(*source);
  // Cuts at the last dot, so "call.tar.gz" gives "call.tar". A dot in first place is kept, since
  // cutting there would leave ".hidden" with no name.
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
    name = name.substr(0, dot);
  }
  return std::string(name);
}

}  // namespace klovi::library
