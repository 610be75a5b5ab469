// MonthFile: how any line of a quick-note month file is read (the store
// writes only the canonical forms; a person may have written anything):
// the line kinds, the walk that gives the bullets with the day heading in
// force above them, the day in force at the end, the removal of exactly one
// bullet, the day and minute keys that pair bullets with index events, the
// month-file name rule and the guarded read of one month file. The format
// itself is described in voice-capture/FORMAT.md ("Quick-note month file").
//
// Threading: free of shared state; any thread. Only readHardened and
// isRevealable touch the disk, through handles of their own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "klovi/platform/calendar.h"
#include "klovi/platform/time_zone.h"

namespace klovi::voice {

class MonthFile {
 public:
  MonthFile() = delete;

  // One bullet line: `day` is the day heading in force above it ("" when
  // none), `time` is "HH:MM" with the hour padded to two digits, `text` the
  // rest of the line as written (trailing white space kept).
  struct Bullet {
    std::string day;
    std::string time;
    std::string text;
    friend bool operator==(const Bullet&, const Bullet&) = default;
  };

  struct DayHeading {
    std::string day;
    friend bool operator==(const DayHeading&, const DayHeading&) = default;
  };
  struct BulletLine {
    std::string time;
    std::string text;
    friend bool operator==(const BulletLine&, const BulletLine&) = default;
  };
  struct Blank {
    friend bool operator==(const Blank&, const Blank&) = default;
  };
  struct Other {
    friend bool operator==(const Other&, const Other&) = default;
  };
  using Line = std::variant<DayHeading, BulletLine, Blank, Other>;

  // The kind of one line (no line feed in it).
  static Line classify(std::string_view line);

  // The bullets of one month file in file order. A line of any other kind
  // clears the day in force, so bullets under prose carry the empty day.
  static std::vector<Bullet> parseBullets(std::string_view markdown);

  // Calls `each` with every bullet of `markdown` in file order, as
  // parseBullets gives them; the views last only for the call.
  static void forEachBullet(std::string_view markdown,
                            const std::function<void(std::string_view day, std::string_view time,
                                                     std::string_view text)>& each);

  // The day of the heading in force after the last line; "" when none.
  static std::string trailingDay(std::string_view markdown);

  // `markdown` without the one bullet line under heading `day` whose time is
  // `time` and whose text is `text` (exact comparisons), every other line
  // byte for byte; none when no bullet or more than one matches.
  static std::optional<std::string> removingBullet(std::string_view markdown, std::string_view day,
                                                   std::string_view time, std::string_view text);

  // "YYYY-MM-DD" and "HH:MM" of `instant` on the Gregorian calendar in
  // `zone`; a component the calendar cannot give counts as 0.
  static std::string dayKey(platform::Instant instant, const platform::TimeZone& zone);
  static std::string timeKey(platform::Instant instant, const platform::TimeZone& zone);

  // Whether the bare file name `name` is "NNNN-MM.md" with MM from 01 to 12.
  static bool isMonthFileName(std::string_view name);

  // `path` with "." and ".." components resolved and repeated separators
  // collapsed, without looking at the disk (symbolic links are not
  // resolved). Pure.
  static std::string normalizedPath(std::string_view path);

  // The text of the month file `path`, which must name a month file
  // directly in `rootDir` (compared after normalizedPath) and be a regular
  // file opened relative to the folder's handle without following a
  // symbolic link. A file over 8 MiB is cut after the last line feed within
  // its first 8 MiB. None on any failed step, for bytes that are not UTF-8,
  // and for an oversize file with no line feed in its first 8 MiB.
  static std::optional<std::string> readHardened(const std::string& path,
                                                 const std::string& rootDir);
  static constexpr std::size_t kMostReadBytes = 8 * 1024 * 1024;  // readHardened's cut

  // The checks of readHardened up to the regular file, reading nothing.
  static bool isRevealable(const std::string& path, const std::string& rootDir);
};

}  // namespace klovi::voice
