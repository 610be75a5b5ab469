// voice::QuickNoteDestinationResolver: where a finished quick note lands
// when quick notes go to the file family (an Obsidian vault or a Markdown
// folder): the in-app store, one pinned note, or the note of the day or ISO
// week, from the settings KLOVI_QUICKNOTE_MODE, KLOVI_QUICKNOTE_NOTE and
// KLOVI_QUICKNOTE_DIR; the names of the periodic notes; the normalising of
// paths the user typed; and the one lookup of a quick-note, dictation or
// silence setting (process environment first, then the settings file read
// afresh). voice::QuickNoteEntry builds the one-line bullet every quick
// note becomes.
//
// Threading: pure functions apart from envValue() and the resolve() that
// reads settings, which read the settings file; any thread. Nothing is
// cached or written.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/library/env_file_reader.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/time_zone.h"
#include "klovi/voice/quick_notes/quick_note_mode.h"

namespace klovi::voice {

struct QuickNoteDestination {
  enum class Kind { pinnedNote, periodicNote, app };
  Kind kind = Kind::app;
  std::string relativePath;  // pinnedNote, periodicNote: relative to the vault
  std::string periodLabel;   // periodicNote: the day or week label

  static QuickNoteDestination pinnedNote(std::string path) {
    return {Kind::pinnedNote, std::move(path), ""};
  }
  static QuickNoteDestination periodicNote(std::string path, std::string label) {
    return {Kind::periodicNote, std::move(path), std::move(label)};
  }
  static QuickNoteDestination app() { return {}; }
  friend bool operator==(const QuickNoteDestination&, const QuickNoteDestination&) = default;
};

// Why a resolution fell back to the in-app store.
struct QuickNoteDestinationIssue {
  enum class Kind { unknownMode, pinnedNoteUnset };
  Kind kind = Kind::pinnedNoteUnset;
  std::string raw;  // unknownMode: the mode setting, trimmed

  static QuickNoteDestinationIssue unknownMode(std::string raw) {
    return {Kind::unknownMode, std::move(raw)};
  }
  static QuickNoteDestinationIssue pinnedNoteUnset() { return {}; }
  friend bool operator==(const QuickNoteDestinationIssue&,
                         const QuickNoteDestinationIssue&) = default;
};

// Invariant: with an issue, mode and destination are app.
struct QuickNoteDestinationResolution {
  QuickNoteMode mode = QuickNoteMode::app;
  QuickNoteDestination destination;
  std::optional<QuickNoteDestinationIssue> issue;
  friend bool operator==(const QuickNoteDestinationResolution&,
                         const QuickNoteDestinationResolution&) = default;
};

class QuickNoteDestinationResolver {
 public:
  using Instant = std::chrono::system_clock::time_point;
  using Env = std::map<std::string, std::string>;

  QuickNoteDestinationResolver() = delete;

  static constexpr std::string_view modeKey = "KLOVI_QUICKNOTE_MODE";
  static constexpr std::string_view noteKey = "KLOVI_QUICKNOTE_NOTE";
  static constexpr std::string_view dirKey = "KLOVI_QUICKNOTE_DIR";
  static constexpr std::string_view defaultDir = "inbox";

  // `processEnv`'s value for `key` when present and not empty (unchanged);
  // else the settings file's at `configEnvPath` when not empty, read with
  // the home of `system` (its HOME, else the user's home); else none. Never
  // fails: a missing or unreadable file holds no values. Refused
  // shell-sensitive keys of the file go to `refusals`.
  static std::optional<std::string> envValue(std::string_view key, const std::string& configEnvPath,
                                             const Env& processEnv, platform::FileSystem& fs,
                                             platform::Environment& system,
                                             library::RefusalLog& refusals);

  // Reads the mode, the pinned note and the folder with envValue, then
  // resolves them.
  static QuickNoteDestinationResolution resolve(const std::string& configEnvPath,
                                                const Env& processEnv, Instant at,
                                                const platform::TimeZone& timeZone,
                                                platform::FileSystem& fs,
                                                platform::Environment& system,
                                                library::RefusalLog& refusals);
  // The mode trimmed of white space (line breaks kept): empty or "app" is
  // the store; an unknown mode and "note" without a usable pinned path
  // fall back to the store with their issue; "daily" and "weekly" write
  // <normalizedDir(dir)>/quick-<label>.md.
  static QuickNoteDestinationResolution resolve(const std::optional<std::string>& modeRaw,
                                                const std::optional<std::string>& pinnedNote,
                                                const std::optional<std::string>& dir, Instant at,
                                                const platform::TimeZone& timeZone);

  // "YYYY-MM-DD" of the Gregorian day in `timeZone`.
  static std::string dayLabel(Instant at, const platform::TimeZone& timeZone);
  // "YYYY-Www" of the ISO 8601 week-based year and week in `timeZone`.
  static std::string weekLabel(Instant at, const platform::TimeZone& timeZone);

  // Trimmed, leading "/" dropped; none when nothing is left or a "." or
  // ".." piece remains.
  static std::optional<std::string> normalizedRelativePath(const std::optional<std::string>& value);
  // Trimmed, leading and trailing "/" dropped; "inbox" when nothing is left
  // or a "." or ".." piece remains.
  static std::string normalizedDir(const std::optional<std::string>& value);
  // Whether a non-empty "/"-separated piece is exactly "." or "..".
  static bool containsTraversal(std::string_view path);
};

class QuickNoteEntry {
 public:
  using Instant = std::chrono::system_clock::time_point;

  QuickNoteEntry() = delete;

  // "- HH:MM " + flatten(text), the time on the 24-hour clock in `timeZone`,
  // the text written as words (delivery::MarkdownEscape: a tag, a wiki link,
  // an embed or a vault comment gets its backslash).
  static std::string line(std::string_view text, Instant at, const platform::TimeZone& timeZone);
  // The text's lines, each trimmed of white space, empty ones dropped,
  // joined with one space.
  static std::string flatten(std::string_view text);
};

}  // namespace klovi::voice
