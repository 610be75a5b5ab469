// MonthFile: how any line of a quick-note month file is read (the store
// writes only the canonical forms; a person may have written anything):
// the line kinds, the walk that gives the bullets with the day heading in
// force above them, the day in force at the end, the removal of exactly one
// bullet, the day and minute keys that pair bullets with index events, the
// month-file name rule and the guarded read of one month file. The format
// itself is described in voice-capture/FORMAT.md ("Quick-note month file").
//
// Threading: free of shared state; any thread. Only readHardened,
// readInPieces and isRevealable touch the disk, through handles of their
// own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "klovi/platform/calendar.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/time_zone.h"

namespace klovi::voice {

// A month file that is not UTF-8 throughout, as a person's editor may leave
// one: the store keeps its bytes as they are and appends after them, and
// the inbox shows its notes with the bad bytes replaced.
struct MonthFileNotice {
  std::string path;
  std::uint64_t offset = 0;  // of the first byte that is not UTF-8, from 0

  // "<path> is not valid UTF-8 at byte offset <offset>": a clause, for a
  // sentence that says what came of it.
  std::string sentence() const;
  friend bool operator==(const MonthFileNotice&, const MonthFileNotice&) = default;
};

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

  // The whole text of the month file `path`, which must name a month file
  // directly in `rootDir` (compared after normalizedPath) and be a regular
  // file opened relative to the folder's handle without following a
  // symbolic link; bytes that are not UTF-8 come back replaced by U+FFFD
  // (the file itself is not touched). None on any failed step.
  static std::optional<std::string> readHardened(const std::string& path,
                                                 const std::string& rootDir);

  // What readInPieces read of a month file.
  struct Read {
    std::uint64_t size = 0;  // the bytes handed over
    // Where the bytes stop being UTF-8; none when they all are.
    std::optional<std::uint64_t> firstBadByte;
  };
  // The same file under the same checks, opened through `fs`'s folder
  // handle, its bytes as they are handed to `piece` in order, at most
  // kPieceBytes at a time, so that a file of any size is read in that much
  // memory. None on a failed check (nothing handed over) and when a read
  // fails part-way (the pieces handed over then count for nothing). Calls
  // `piece` on this thread.
  static std::optional<Read> readInPieces(platform::FileSystem& fs, const std::string& path,
                                          const std::string& rootDir,
                                          const std::function<void(std::string_view)>& piece);
  static constexpr std::size_t kPieceBytes = 1 << 20;

  // The checks of readHardened up to the regular file, reading nothing.
  static bool isRevealable(const std::string& path, const std::string& rootDir);
};

}  // namespace klovi::voice
