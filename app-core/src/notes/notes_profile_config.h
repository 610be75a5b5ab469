// How the Apple Notes code reads a destination profile's settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "klovi/delivery/core/destination_profile.h"

namespace klovi::app::internal {

// A configuration string trimmed of spaces and tabs (line breaks kept);
// none when absent, of another type or blank.
inline std::optional<std::string> profileConfigText(const delivery::DestinationProfile& profile,
                                                    std::string_view key) {
  auto found = profile.config.find(key);
  if (found == profile.config.end()) return std::nullopt;
  const std::string* text = found->second.stringValue();
  if (text == nullptr) return std::nullopt;
  const size_t first = text->find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  return text->substr(first, text->find_last_not_of(" \t") - first + 1);
}

}  // namespace klovi::app::internal
