// VoiceSettingsPolicy: the rules of the quick-notes settings that the inbox
// and the placement policy ask: how a raw mode setting reads back as a
// mode, and which modes need a folder. The rest of the voice settings'
// rules (hotkey, activation, engine texts) live with the capture settings.
//
// Threading: pure functions; any thread.
#pragma once

#include <string_view>

#include "klovi/voice/quick_notes/quick_note_mode.h"

namespace klovi::voice {

class VoiceSettingsPolicy {
 public:
  VoiceSettingsPolicy() = delete;

  // `raw` trimmed of spaces and tabs (not line breaks): empty gives app, a
  // mode's exact raw string (case-sensitive) that mode, anything else app.
  static QuickNoteMode mode(std::string_view raw);

  // True only for daily and weekly.
  static bool showsFolderField(QuickNoteMode mode);
};

}  // namespace klovi::voice
