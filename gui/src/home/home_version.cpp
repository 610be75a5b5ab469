/*
 * Builds the short and the full text of the version line, either from given parts or from the
 * values compiled into the program.
 */
#include "klovi/gui/home/home_version.h"

#include "klovi/app/env/app_bundle_info.h"
#include "klovi_build_id.h"

namespace klovi::gui::home {
namespace {

constexpr std::string_view kDevBuild = "Klovi \u00b7 dev build";

// An empty text counts as missing.
bool present(const std::optional<std::string_view>& text) { return text && !text->empty(); }

}  // namespace

// "1.2" with build "abc" gives the line "Klovi 1.2" and the full text "Klovi 1.2 · build abc".
// Without a version both are the dev text, and a build id is dropped.
VersionLine VersionLine::of(std::optional<std::string_view> shortVersion,
                            std::optional<std::string_view> buildId) {
  if (!present(shortVersion)) return {std::string(kDevBuild), std::string(kDevBuild)};
  std::string line = "Klovi " + std::string(*shortVersion);
  std::string full = line;
  if (present(buildId)) full += " \u00b7 build " + std::string(*buildId);
  return {std::move(line), std::move(full)};
}

VersionLine VersionLine::compiled() {
  const std::string_view buildId = KLOVI_BUILD_ID;
  if (buildId.empty()) return of(std::nullopt, std::nullopt);
  const std::string version = klovi::app::AppBundleInfo::clientVersion();
  // clientVersion names a build given no version "dev".
  if (version == "dev") return of(std::nullopt, buildId);
  return of(version, buildId);
}

}  // namespace klovi::gui::home
