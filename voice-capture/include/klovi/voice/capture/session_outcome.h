// voice::SessionOutcome: what one capture session's finish became: a quick
// note's landing (QuickNoteOutcome, the deliverer's), dictated text
// inserted into an application, or dictated text the front application
// refused and that was saved where quick notes go instead.
//
// Threading: plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "klovi/voice/dictation/dictation_refusal.h"
#include "klovi/voice/quick_notes/quick_note_deliverer.h"

namespace klovi::voice {

// The dictated text went into `appName`.
struct DictationInserted {
  std::string appName;
  friend bool operator==(const DictationInserted&, const DictationInserted&) = default;
};

// The insertion was refused for `reason`; the text landed at `savedTo` (the
// quick note outcome's place name).
struct SavedInsteadOfInserting {
  DictationRefusal reason;
  std::string savedTo;
  // The month file it went into held bytes that are not UTF-8
  // (QuickNoteOutcome::notice).
  std::optional<MonthFileNotice> notice = std::nullopt;
  friend bool operator==(const SavedInsteadOfInserting&, const SavedInsteadOfInserting&) = default;
};

using SessionOutcome = std::variant<QuickNoteOutcome, DictationInserted, SavedInsteadOfInserting>;

}  // namespace klovi::voice
