// QuickNoteMode: where a quick note goes inside the file family: the
// application's own store (app), a pinned note (note), or the day's or the
// week's note (daily, weekly). The raw strings are the settings values of
// KLOVI_QUICKNOTE_MODE and the `mode` of quick-note index events.
//
// Threading: plain values and pure functions; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace klovi::voice {

enum class QuickNoteMode { app, note, daily, weekly };

// "app", "note", "daily", "weekly".
std::string_view rawValue(QuickNoteMode mode);
// The mode whose raw string is exactly `raw`; none for anything else.
std::optional<QuickNoteMode> quickNoteModeNamed(std::string_view raw);
// How a KLOVI_QUICKNOTE_MODE setting reads back as a mode: `raw` trimmed of
// tabs and Unicode space separators (line breaks stay); empty gives app, a
// mode's exact raw string (case-sensitive) that mode, anything else app.
QuickNoteMode quickNoteModeFromSetting(std::string_view raw);
// True only for daily and weekly, the modes whose notes change with the
// period and live in a folder of their own.
bool isPeriodic(QuickNoteMode mode);

}  // namespace klovi::voice
