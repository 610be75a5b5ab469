// menubar::KeyValueLines: the two readings of the status files' key=value
// lines, and the number forms their values take. The difference between
// the readings is part of what other programs rely on:
//  - raw, last wins ("recording-state", "meeting-starting",
//    "pipeline-status"): key before the first "=", value after it, neither
//    trimmed; a later line of a key replaces the earlier value;
//  - trimmed, first wins ("quicknote-activity", "hotkeys-suspended"): key
//    and value trimmed of white space, an empty key skipped, the first line
//    of a key kept.
// Both cut the text at line feeds, except that a carriage return directly
// before a line feed keeps the two together (a CRLF file is one line), and
// drop empty lines and lines without "=". The hotkey-suspension marker is
// read as its writer's format gives it (voice-capture/FORMAT.md): cut at
// every line feed, so a carriage return before one is trimmed away.
//
// Threading: pure functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::menubar {

struct KeyValueLines {
  using Pairs = std::vector<std::pair<std::string, std::string>>;

  // Every key=value line in file order, as the raw reading takes them.
  static Pairs raw(std::string_view text);
  enum class LineEnds { crlfJoins, everyFeedCuts };
  // The trimmed, first-wins reading; none when no line gives a pair.
  static std::optional<std::map<std::string, std::string>> trimmed(
      std::string_view text, LineEnds ends = LineEnds::crlfJoins);

  // At most one leading "+" or "-", then one or more ASCII digits and
  // nothing else, within the type's range; none otherwise.
  static std::optional<std::int32_t> int32(std::string_view text);
  static std::optional<std::int64_t> int64(std::string_view text);
  // Microseconds: every second a 10-digit value can name (up to the year
  // 2286) fits, which nanoseconds since 1970 do not.
  using EpochTime = std::chrono::sys_time<std::chrono::microseconds>;

  // 1 to 10 ASCII digits whose value is above 0, as seconds since 1970;
  // none otherwise (signs, blanks, fractions).
  static std::optional<EpochTime> epochSeconds(std::optional<std::string_view> text);
};

}  // namespace klovi::menubar
