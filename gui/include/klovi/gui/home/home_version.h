// home::VersionLine: the two texts of the rail's version line: the line
// itself and its tooltip (also its accessible name), from the short
// version and the build id. The "·" is U+00B7 with one space either side.
//
// A plain value; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klovi::gui::home {

struct VersionLine {
  std::string line;
  std::string full;

  // With a short version: "Klovi <version>", and as the full line the same
  // followed by " · build <id>" when there is a build id. Without one (an
  // empty text counts as none): "Klovi · dev build" for both, whatever the
  // build id.
  static VersionLine of(std::optional<std::string_view> shortVersion,
                        std::optional<std::string_view> buildId);

  // The lines of this build: the version compiled in and the commit the
  // build recorded. A build that recorded no commit (its sources were not
  // a checkout) reads as a dev build.
  static VersionLine compiled();

  friend bool operator==(const VersionLine&, const VersionLine&) = default;
};

}  // namespace klovi::gui::home
