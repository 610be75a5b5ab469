// general::ActiveSheet: the one sheet the main window shows over its
// content: the transcription log (of one recording's lines, or its tail),
// the feature tour, the feedback form, the recordings history or the
// destination switch. Two values are equal when they are the same sheet;
// two log sheets also when their subjects are equal field by field.
//
// Threading: a value; any thread.
#pragma once

#include <optional>
#include <string>

#include "klovi/app/history/transcribe_log_subject.h"

namespace klovi::gui::general {

class ActiveSheet {
 public:
  enum class Kind { log, tour, feedback, history, destinationSwitch };

  static const ActiveSheet tour;
  static const ActiveSheet feedback;
  static const ActiveSheet history;
  static const ActiveSheet destinationSwitch;
  // The transcription log: `subject`'s lines, or the log's tail (none).
  static ActiveSheet log(std::optional<klovi::app::TranscribeLogSubject> subject = std::nullopt) {
    return ActiveSheet(Kind::log, std::move(subject));
  }

  Kind kind() const { return kind_; }
  // The log's subject; none for the tail and for every other sheet.
  const std::optional<klovi::app::TranscribeLogSubject>& subject() const { return subject_; }
  // "log:tail", "log:" + the subject's id, "tour", "feedback", "history",
  // "destinationSwitch".
  std::string id() const;

  friend bool operator==(const ActiveSheet&, const ActiveSheet&) = default;

 private:
  ActiveSheet(Kind kind, std::optional<klovi::app::TranscribeLogSubject> subject)
      : kind_(kind), subject_(std::move(subject)) {}

  Kind kind_;
  std::optional<klovi::app::TranscribeLogSubject> subject_;
};

inline const ActiveSheet ActiveSheet::tour{Kind::tour, std::nullopt};
inline const ActiveSheet ActiveSheet::feedback{Kind::feedback, std::nullopt};
inline const ActiveSheet ActiveSheet::history{Kind::history, std::nullopt};
inline const ActiveSheet ActiveSheet::destinationSwitch{Kind::destinationSwitch, std::nullopt};

}  // namespace klovi::gui::general
