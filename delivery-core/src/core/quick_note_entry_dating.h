// QuickNoteEntryDating: puts the capture day into a quick-note entry line
// when the entry leaves for a note that does not already name that day.
//
// An entry line is "- HH:MM text" (hyphen-minus, space, two-digit hour,
// colon, two-digit minute, space, text). Dated, it reads
// "- yyyy-MM-dd HH:MM text". Only the text sent to a destination is dated;
// the stored artifact is never changed.
//
// Threading: pure functions with no state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/delivery/core/note_artifact.h"
#include "klovi/platform/time_zone.h"

namespace klovi::delivery {

class QuickNoteEntryDating {
 public:
  QuickNoteEntryDating() = delete;

  // "yyyy-MM-dd" of the Gregorian day in `timeZone` that holds the instant
  // `capturedAt` whole seconds after 1970-01-01 00:00 UTC.
  static std::string dayLabel(int64_t capturedAt, const platform::TimeZone& timeZone);

  // The entry with `dayLabel` inserted after its "- ", keeping one trailing
  // line feed if the text had one. Nothing when `text` is not a single entry
  // line: a line break inside it, no "- " at its start, or no valid
  // "HH:MM " (hour 00-23, minute 00-59, ASCII digits) after that.
  static std::optional<std::string> datedLine(std::string_view text, std::string_view dayLabel);

  // The text to append to the note named `noteName`: dated when `artifact`
  // is a quick note with a capture time, `noteName` does not contain that
  // day's label, and `text` is an entry line; otherwise `text` unchanged.
  static std::string effectiveBody(std::string_view text, const NoteArtifact& artifact,
                                   std::string_view noteName, const platform::TimeZone& timeZone);

  // `artifact` with content.markdown and content.sections.transcriptMarkdown
  // passed through effectiveBody(); every other field is kept. Returns an
  // equal copy when neither text changes.
  static NoteArtifact effectiveArtifact(const NoteArtifact& artifact, std::string_view noteName,
                                        const platform::TimeZone& timeZone);
};

}  // namespace klovi::delivery
