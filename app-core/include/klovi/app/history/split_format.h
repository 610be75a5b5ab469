// app::SplitFormat: the texts with which the split sheet and the history
// rows show cut times, piece lengths, speakers, cut reasons and the archive
// switch.
//
// Threading: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klovi::app {

class SplitFormat {
 public:
  SplitFormat() = delete;

  // Whole seconds as "m:ss" below an hour, "h:mm:ss" from an hour on
  // (0:07, 59:59, 1:02:03); not finite or not positive counts as 0, and at
  // most 1,000,000,000 seconds are shown.
  static std::string clock(double seconds);
  // "45s" up to 59 seconds (rounded, halves away from zero), then whole
  // minutes, at least 1, as "2 min"; same limits as clock().
  static std::string length(double seconds);
  // "You" for "me", "Others" for "others", empty for anything else.
  static std::string speaker(const std::optional<std::string>& label);
  // A cut's reason: "silence_gap_45s" reads "45s silence";
  // "dialogue:'thanks everyone'" reads “thanks everyone” (one pair of
  // single quotes removed); any other code as it stands.
  static std::string reason(std::string_view code);
  // "Archive “<the note's file name without its extension>”".
  static std::string archiveLabel(std::string_view note);
};

}  // namespace klovi::app
