/*
 * Turns the map of default destinations into an ordered list of routes and supplies display labels
 * for routes and destinations. Text taken from storage is made display safe first, and a fixed
 * phrase stands in when nothing visible is left.
 */
#include "klovi/app/destinations/capture_route.h"

#include <algorithm>

#include "klovi/templates/template_limits.h"

namespace klovi::app {
namespace {

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

std::vector<CaptureRoute> CaptureRoute::rows(const std::map<std::string, std::string>& defaults) {
  std::vector<CaptureRoute> rows;
  const auto lookUp = [&](const std::string& key) -> std::optional<std::string> {
    const auto found = defaults.find(key);
    if (found == defaults.end()) return std::nullopt;
    return found->second;
  };
  // A known key missing from the map still gets a row, with no id, so a route that was never set
  // is listed too.
  for (const auto key : knownKeys) rows.push_back({std::string(key), lookUp(std::string(key))});
  // The map is already in ascending key order.
  for (const auto& [key, id] : defaults) {
    if (std::ranges::find(knownKeys, key) == knownKeys.end()) rows.push_back({key, id});
  }
  return rows;
}

std::string CaptureRoute::label() const {
  if (key == "meeting") return "Meetings";
  if (key == "quick-note") return "Quick notes";
  if (key == "import") return "Imports";
  std::string safe = templates::TemplateLimits::displaySafe(key, 64);
  return blank(safe) ? "Unnamed route" : safe;
}

std::string DestinationSummary::displayLabel() const {
  // The display name is preferred: a name of spaces with profile id "p1" gives "p1".
  for (const auto* text : {&summary.displayName, &summary.profileId}) {
    std::string safe = templates::TemplateLimits::displaySafe(*text, 64);
    if (!blank(safe)) return safe;
  }
  return "Unnamed destination";
}

}  // namespace klovi::app
