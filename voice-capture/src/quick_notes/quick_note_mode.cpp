/*
 * Maps quick-note modes to their setting names and back, with rawValue as the single source of the
 * spelling.
 */
#include "klovi/voice/quick_notes/quick_note_mode.h"

#include "engines/text_shaping.h"

namespace klovi::voice {

std::string_view rawValue(QuickNoteMode mode) {
  switch (mode) {
    case QuickNoteMode::app:
      return "app";
    case QuickNoteMode::note:
      return "note";
    case QuickNoteMode::daily:
      return "daily";
    case QuickNoteMode::weekly:
      return "weekly";
  }
  return "app";
}

std::optional<QuickNoteMode> quickNoteModeNamed(std::string_view raw) {
  // A new mode must be added to this list as well, or its name will not be recognised.
  for (QuickNoteMode mode :
       {QuickNoteMode::app, QuickNoteMode::note, QuickNoteMode::daily, QuickNoteMode::weekly}) {
    if (rawValue(mode) == raw) return mode;
  }
  return std::nullopt;
}

// An unknown name silently becomes app here, whereas quickNoteModeNamed returns nullopt.
QuickNoteMode quickNoteModeFromSetting(std::string_view raw) {
  return quickNoteModeNamed(internal::trimSpaceSeparators(raw)).value_or(QuickNoteMode::app);
}

bool isPeriodic(QuickNoteMode mode) {
  return mode == QuickNoteMode::daily || mode == QuickNoteMode::weekly;
}

}  // namespace klovi::voice
