// ConnectorType: the kind of connector a destination profile uses. Written
// as its raw value; parsing accepts exactly the five raw values,
// case-sensitively. "fake" is accepted when read and refused when a profile
// document is written (the profile store's rule).
//
// Threading: plain values.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace klovi::delivery {

// Declaration order is the order of kAllConnectorTypes.
enum class ConnectorType {
  obsidian,        // "obsidian": files in an Obsidian vault
  markdownFolder,  // "markdown_folder": files in a plain folder
  appleNotes,      // "apple_notes": notes in Apple Notes
  notion,          // "notion": pages in a Notion database
  fake,            // "fake": the scripted test destination
};

inline constexpr std::array<ConnectorType, 5> kAllConnectorTypes = {
    ConnectorType::obsidian, ConnectorType::markdownFolder, ConnectorType::appleNotes,
    ConnectorType::notion,   ConnectorType::fake,
};

std::string_view rawValue(ConnectorType type);
std::optional<ConnectorType> parseConnectorType(std::string_view text);

}  // namespace klovi::delivery
