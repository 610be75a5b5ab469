// DestinationProfile: one place where notes are delivered (an Obsidian vault,
// a Markdown folder, an Apple Notes folder, a Notion database), as one entry
// of the "profiles" list of destinations.json (FORMAT.md).
//
// JSON form: "profile_id" and "connector" required; "display_name" missing or
// null reads as the profile id; "config" missing gives an empty object;
// "credential_ref" and "template_id" optional (null reads as absent). Unknown
// keys are ignored. Writing always sets "profile_id", "connector",
// "display_name" and "config" ({} when empty), the optional two only when
// present.
//
// Threading: a plain value.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/delivery/core/connector_type.h"
#include "klovi/delivery/core/json.h"

namespace klovi::delivery {

struct DestinationProfile {
  std::string profileId;                              // "profile_id"
  ConnectorType connector = ConnectorType::obsidian;  // "connector"
  std::string displayName;                            // "display_name"
  JSONValue::Object config;                           // "config": the connector's own keys
  std::optional<std::string> credentialRef;           // "credential_ref"
  std::optional<std::string> templateId;              // "template_id"

  [[nodiscard]] static std::expected<DestinationProfile, DecodeFailure> decode(
      const ObjectReader& reader);
  void encode(ObjectWriter& writer) const;

  // The config's member `key` as it stands when it is a JSON string; none
  // when it is missing or of another kind.
  std::optional<std::string> configString(std::string_view key) const;

  // All six fields equal; config compared as JSON values (an integer never
  // equals a number, key order is irrelevant), texts by canonical equivalence.
  friend bool operator==(const DestinationProfile& a, const DestinationProfile& b);
};

}  // namespace klovi::delivery
