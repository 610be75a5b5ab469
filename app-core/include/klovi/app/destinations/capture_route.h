// app::CaptureRoute and app::DestinationSummary: the rows of the
// destination settings: which profile each capture kind goes to, and one
// profile as the list shows it.
//
// Plain values; any thread.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/destinations/meeting_destination_summary.h"

namespace klovi::app {

struct CaptureRoute {
  static constexpr std::array<std::string_view, 3> knownKeys = {"meeting", "quick-note", "import"};

  std::string key;                       // as in the "defaults" map
  std::optional<std::string> profileId;  // none when the map has no entry

  const std::string& id() const { return key; }

  // The three known keys first (always, in knownKeys' order), then every
  // other key of `defaults` in ascending order.
  static std::vector<CaptureRoute> rows(const std::map<std::string, std::string>& defaults);

  // "Meetings", "Quick notes", "Imports"; another key display-safe (64),
  // "Unnamed route" when that is blank.
  std::string label() const;
  // Only the meeting route is edited from the section.
  bool editable() const { return key == "meeting"; }

  friend bool operator==(const CaptureRoute&, const CaptureRoute&) = default;
};

struct DestinationSummary {
  MeetingDestinationSummary summary;
  bool routed = false;  // some route names this profile

  const std::string& id() const { return summary.profileId; }
  const std::string& profileId() const { return summary.profileId; }

  // The display name, else the profile id (each display-safe at 64), else
  // "Unnamed destination".
  std::string displayLabel() const;

  friend bool operator==(const DestinationSummary&, const DestinationSummary&) = default;
};

}  // namespace klovi::app
