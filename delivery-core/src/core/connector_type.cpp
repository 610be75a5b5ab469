/*
 * Converts connector types to their stored names and back through one table, whose entries must
 * stay in the order of the enumerators.
 */
#include "klovi/delivery/core/connector_type.h"

#include "core/unicode_text.h"

namespace klovi::delivery {
namespace {

constexpr internal::EnumNames<ConnectorType, 5> kNames{{
    "obsidian",
    "markdown_folder",
    "apple_notes",
    "notion",
    "fake",
}};

}  // namespace

std::string_view rawValue(ConnectorType type) { return kNames.name(type); }

std::optional<ConnectorType> parseConnectorType(std::string_view text) {
  return kNames.parse(text);
}

}  // namespace klovi::delivery
