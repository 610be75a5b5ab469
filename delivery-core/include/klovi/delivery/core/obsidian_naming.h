// ObsidianNaming: the file names of notes the Obsidian connector creates in
// a vault: a slug of the title plus a timestamp, the first free numbered
// variant of a path, and the name of a rescued note.
//
// Threading: stateless; any thread. uniquePath() reads the file system it is
// given and answers what it saw.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "klovi/platform/file_system.h"
#include "klovi/platform/time_zone.h"

namespace klovi::delivery {

class ObsidianNaming {
 public:
  ObsidianNaming() = delete;

  // The slug used when a title leaves nothing.
  static constexpr std::string_view emptySlug = "imported-transcript";
  // The characters no note name in a vault may hold: Obsidian refuses ":"
  // in a note's name, and "#", "^", "[", "]" and "|" end or split a wiki
  // link to it.
  static constexpr std::string_view linkBreakingCharacters = ":#^[]|";
  // User-perceived characters of the slug kept in an inbox note's name.
  static constexpr size_t maxSlugCharacters = 60;

  // `text` with every character that is not a word character (letters,
  // marks, digits, connector punctuation), white space or "-" removed, white
  // space trimmed, runs of "-" and white space turned into one "-",
  // lowercased and composed (NFC); emptySlug when nothing is left. Leading
  // and trailing hyphens stay. Never holds linkBreakingCharacters.
  static std::string slugify(std::string_view text);

  // `text` (a file name's stem, or a title) as a name a vault can link to:
  // every character of linkBreakingCharacters removed, then runs of spaces
  // made one space and spaces trimmed; everything else (case,
  // other punctuation, non-ASCII) kept as it is. emptySlug when nothing is
  // left. The one rule for a note or archive file name written into a
  // vault from a title or another file's name (slugify's names keep it
  // already).
  static std::string linkSafeName(std::string_view text);

  // "yyyy-MM-dd_HH-mm-ss" of `instant` in `timeZone` (24-hour, ASCII digits).
  static std::string fileTimestamp(std::chrono::system_clock::time_point instant,
                                   const platform::TimeZone& timeZone);

  // The first maxSlugCharacters characters of slugify(title), "-",
  // fileTimestamp(now), ".md".
  static std::string inboxNoteName(std::string_view title,
                                   std::chrono::system_clock::time_point now,
                                   const platform::TimeZone& timeZone);

  // "transcript-" + fileTimestamp(now) + "-" + token + ".md".
  static std::string rescueNoteName(std::chrono::system_clock::time_point now,
                                    const platform::TimeZone& timeZone, std::string_view token);

  // `path` when nothing exists there (a dangling symbolic link counts as
  // existing); otherwise the first of "<stem>-2.<ext>", "<stem>-3.<ext>", …
  // in the same folder at which nothing exists ("<stem>-<n>" when the name
  // has no extension). Requires: `path` is absolute and names a file in a
  // folder. Unbounded: it counts until a name is free.
  static std::string uniquePath(platform::FileSystem& fs, const std::string& path);
};

}  // namespace klovi::delivery
