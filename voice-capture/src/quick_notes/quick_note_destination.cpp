/*
 * Turns the quick-note settings for mode, pinned note and folder into the note a capture goes to,
 * and formats the bullet line for its text. One resolve overload looks up the three raw settings
 * and hands them to the other, which works from its arguments alone and reports an unusable mode
 * or pinned note as an issue in the result. Periodic modes build their path from the folder and a
 * day or week label computed in the given time zone. Formatting an entry is independent of that:
 * the text is folded to one line, then escaped.
 */
#include "klovi/voice/quick_notes/quick_note_destination.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "engines/settings_value.h"
#include "klovi/delivery/core/markdown_escape.h"
#include "klovi/platform/calendar.h"
#include "klovi/platform/unicode.h"

namespace klovi::voice {

namespace {

// The range 0x0A to 0x0D is line feed, vertical tab, form feed and carriage return; the rest are
// next line, line separator and paragraph separator. flatten splits on these, while trimBlanks
// leaves them in place.
bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// White space that is not a line break: spaces, tabs and the other Unicode
// space characters.
bool isBlank(char32_t c) { return platform::unicode::isWhiteSpace(c) && !isLineBreak(c); }

// Trims decoded scalars rather than bytes, because a blank such as U+3000 takes several bytes in
// UTF-8. Text made only of blanks gives an empty string.
std::string trimBlanks(std::string_view text) {
  const std::u32string s = platform::unicode::scalars(text);
  size_t first = 0;
  size_t last = s.size();
  while (first < last && isBlank(s[first])) ++first;
  while (last > first && isBlank(s[last - 1])) --last;
  return platform::unicode::utf8(std::u32string_view(s).substr(first, last - first));
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// p is the weekday of 31 December, with 0 for Sunday. A year has 53 weeks when it ends on a
// Thursday, or starts on one because the year before ended on a Wednesday. For 2020, p is 2510 % 7
// = 4, hence 53.
int isoWeeksIn(int year) {
  const auto p = [](int y) { return (y + y / 4 - y / 100 + y / 400) % 7; };
  return 52 + ((p(year) == 4 || p(year - 1) == 3) ? 1 : 0);
}

// The ISO 8601 week-based year and week of a Gregorian day whose weekday
// is 1 = Sunday ... 7 = Saturday.
std::pair<int, int> isoWeek(const platform::DateComponents& d) {
  static constexpr int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // The month must be 1 to 12, as it indexes the table. The leap day counts only from March on.
  const int ordinal = kBefore[d.month - 1] + d.day + (d.month > 2 && isLeap(d.year) ? 1 : 0);
  // Renumbers the weekday so that Monday is 1 and Sunday 7: Sunday's 1 gives 6 % 7 + 1 = 7.
  const int isoWeekday = (d.weekday + 5) % 7 + 1;
  // Friday 1 January 2021 gives (1 - 5 + 10) / 7 = 0, so it falls in 2020's week 53. Tuesday 31
  // December 2024 gives (366 - 2 + 10) / 7 = 53, more than that year's 52, so it is week 1 of
  // 2025.
  const int week = (ordinal - isoWeekday + 10) / 7;
  if (week < 1) return {d.year - 1, isoWeeksIn(d.year - 1)};
  if (week > isoWeeksIn(d.year)) return {d.year + 1, 1};
  return {d.year, week};
}

std::string dropLeadingSlashes(std::string text) {
  const size_t first = text.find_first_not_of('/');
  return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

// An empty process variable counts as unset and falls through to the settings file, so it cannot
// be used to blank out a value set there.
std::optional<std::string> QuickNoteDestinationResolver::envValue(
    std::string_view key, const std::string& configEnvPath, const Env& processEnv,
    platform::FileSystem& fs, platform::Environment& system, library::RefusalLog& refusals) {
  if (const auto it = processEnv.find(std::string(key));
      it != processEnv.end() && !it->second.empty()) {
    return it->second;
  }
  auto fileValue = internal::settingsFileValue(key, configEnvPath, fs, system, refusals);
  if (fileValue && !fileValue->empty()) return fileValue;
  return std::nullopt;
}

QuickNoteDestinationResolution QuickNoteDestinationResolver::resolve(
    const std::string& configEnvPath, const Env& processEnv, Instant at,
    const platform::TimeZone& timeZone, platform::FileSystem& fs, platform::Environment& system,
    library::RefusalLog& refusals) {
  auto mode = envValue(modeKey, configEnvPath, processEnv, fs, system, refusals);
  auto note = envValue(noteKey, configEnvPath, processEnv, fs, system, refusals);
  auto dir = envValue(dirKey, configEnvPath, processEnv, fs, system, refusals);
  return resolve(mode, note, dir, at, timeZone);
}

QuickNoteDestinationResolution QuickNoteDestinationResolver::resolve(
    const std::optional<std::string>& modeRaw, const std::optional<std::string>& pinnedNote,
    const std::optional<std::string>& dir, Instant at, const platform::TimeZone& timeZone) {
  const std::string trimmed = trimBlanks(modeRaw.value_or(""));
  QuickNoteDestinationResolution store;
  // An unset or blank mode is not an issue, unlike an unknown name. Names must match exactly, so
  // "Daily" is reported as unknown.
  if (trimmed.empty()) return store;
  const std::optional<QuickNoteMode> mode = quickNoteModeNamed(trimmed);
  if (!mode) {
    store.issue = QuickNoteDestinationIssue::unknownMode(trimmed);
    return store;
  }
  switch (*mode) {
    case QuickNoteMode::app:
      return store;
    case QuickNoteMode::note: {
      const auto path = normalizedRelativePath(pinnedNote);
      if (!path) {
        store.issue = QuickNoteDestinationIssue::pinnedNoteUnset();
        return store;
      }
      return {QuickNoteMode::note, QuickNoteDestination::pinnedNote(*path), std::nullopt};
    }
    case QuickNoteMode::daily:
    case QuickNoteMode::weekly: {
      // For 5 March 2024 and the folder Notes, daily gives Notes/quick-2024-03-05.md and weekly
      // gives Notes/quick-2024-W10.md.
      const std::string label =
          *mode == QuickNoteMode::daily ? dayLabel(at, timeZone) : weekLabel(at, timeZone);
      return {
          *mode,
          QuickNoteDestination::periodicNote(normalizedDir(dir) + "/quick-" + label + ".md", label),
          std::nullopt};
    }
  }
  return store;
}

std::string QuickNoteDestinationResolver::dayLabel(Instant at, const platform::TimeZone& timeZone) {
  // A calendar failure formats every component as 0.
  const platform::DateComponents d =
      platform::dateComponents(at, timeZone).value_or(platform::DateComponents{0, 0, 0});
  char label[32];
  std::snprintf(label, sizeof label, "%04d-%02d-%02d", d.year, d.month, d.day);
  return label;
}

std::string QuickNoteDestinationResolver::weekLabel(Instant at,
                                                    const platform::TimeZone& timeZone) {
  const auto d = platform::dateComponents(at, timeZone);
  // The year is the week-based one and may differ from the calendar year near 1 January. A
  // calendar failure gives 0000-W00.
  const auto [year, week] = d ? isoWeek(*d) : std::pair{0, 0};
  char label[32];
  std::snprintf(label, sizeof label, "%04d-W%02d", year, week);
  return label;
}

// Blanks are trimmed before the slashes, so " /Inbox/a.md" becomes "Inbox/a.md". A value left
// empty, or one with a dot segment, gives nullopt, which resolve reports as an unset pinned note.
std::optional<std::string> QuickNoteDestinationResolver::normalizedRelativePath(
    const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string path = dropLeadingSlashes(trimBlanks(*value));
  if (path.empty() || containsTraversal(path)) return std::nullopt;
  return path;
}

// Unlike a bad pinned note, an unusable folder raises no issue: the default folder takes its
// place. Trailing slashes go because resolve adds its own separator.
std::string QuickNoteDestinationResolver::normalizedDir(const std::optional<std::string>& value) {
  if (!value) return std::string(defaultDir);
  std::string path = dropLeadingSlashes(trimBlanks(*value));
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty() || containsTraversal(path)) return std::string(defaultDir);
  return path;
}

// Compares whole segments, so "a/../b" is refused while "a..b" passes.
bool QuickNoteDestinationResolver::containsTraversal(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view piece = path.substr(start, end - start);
    if (piece == "." || piece == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string QuickNoteEntry::line(std::string_view text, Instant at,
                                 const platform::TimeZone& timeZone) {
  const platform::DateComponents d =
      platform::dateComponents(at, timeZone).value_or(platform::DateComponents{});
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d", d.hour, d.minute);
  // The words follow the time on the bullet's line, so only inline markup
  // (a tag, a wiki link or embed, a vault comment) could reach the note.
  return "- " + std::string(time) + " " +
         delivery::MarkdownEscape::escaped(flatten(text), delivery::MarkdownEscape::Start::midLine);
}

// Blank pieces are skipped, so a CRLF pair or an empty line adds no extra space: "a \r\n\n b"
// becomes "a b".
std::string QuickNoteEntry::flatten(std::string_view text) {
  const std::u32string s = platform::unicode::scalars(text);
  std::string out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = start;
    while (end < s.size() && !isLineBreak(s[end])) ++end;
    const std::string piece =
        trimBlanks(platform::unicode::utf8(std::u32string_view(s).substr(start, end - start)));
    if (!piece.empty()) {
      if (!out.empty()) out += ' ';
      out += piece;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace klovi::voice
