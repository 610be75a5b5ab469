#include "klovi/voice/quick_notes/quick_note_mode.h"

#include "klovi/voice/quick_notes/voice_settings_policy.h"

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
  for (QuickNoteMode mode :
       {QuickNoteMode::app, QuickNoteMode::note, QuickNoteMode::daily, QuickNoteMode::weekly}) {
    if (rawValue(mode) == raw) return mode;
  }
  return std::nullopt;
}

QuickNoteMode VoiceSettingsPolicy::mode(std::string_view raw) {
  // Space characters other than line breaks: blank, tab, vertical tab, form
  // feed (ASCII; the settings file holds one line per key).
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
  while (!raw.empty() && space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && space(raw.back())) raw.remove_suffix(1);
  return quickNoteModeNamed(raw).value_or(QuickNoteMode::app);
}

bool VoiceSettingsPolicy::showsFolderField(QuickNoteMode mode) {
  return mode == QuickNoteMode::daily || mode == QuickNoteMode::weekly;
}

}  // namespace klovi::voice
