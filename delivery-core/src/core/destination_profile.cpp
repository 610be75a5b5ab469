/*
 * Reads and writes one destination profile as a JSON object, compares two profiles and looks up
 * text settings in the config. Decoding stops at the first field that fails and returns that
 * failure, so no half-filled profile gets out. Encoding writes the same six fields that decoding
 * reads.
 */
#include "klovi/delivery/core/destination_profile.h"

#include <utility>

#include "core/unicode_text.h"
#include "klovi/platform/try.h"
#include "klovi/platform/unicode.h"

namespace klovi::delivery {

std::expected<DestinationProfile, DecodeFailure> DestinationProfile::decode(
    const ObjectReader& reader) {
  DestinationProfile profile;
  profile.profileId = KLOVI_TRY(reader.string("profile_id"));
  auto connector = reader.enumeration("connector", &parseConnectorType);
  if (!connector) {
    // The error is taken by hand here, not through KLOVI_TRY, because the accepted names are added
    // before it is passed on.
    DecodeFailure failure = std::move(connector).error();
    // The scripted test connector is left out: a profile document that
    // names it cannot be written.
    if (failure.kind == DecodeFailure::Kind::dataCorrupted) {
      for (ConnectorType type : kAllConnectorTypes) {
        if (type != ConnectorType::fake) failure.accepted.emplace_back(rawValue(type));
      }
    }
    return std::unexpected(std::move(failure));
  }
  profile.connector = *connector;
  std::optional<std::string> displayName = KLOVI_TRY(reader.optionalString("display_name"));
  // Needs profile_id to be read already: a profile "work" without a display_name is shown as
  // "work", and encode then writes that name out.
  profile.displayName = displayName ? std::move(*displayName) : profile.profileId;
  std::optional<JSONValue::Object> config = KLOVI_TRY(reader.optionalValueMap("config"));
  if (config) profile.config = std::move(*config);
  profile.credentialRef = KLOVI_TRY(reader.optionalString("credential_ref"));
  profile.templateId = KLOVI_TRY(reader.optionalString("template_id"));
  return profile;
}

void DestinationProfile::encode(ObjectWriter& writer) const {
  writer.setString("profile_id", profileId);
  writer.setString("connector", std::string(rawValue(connector)));
  writer.setString("display_name", displayName);
  writer.setObject("config", config);
  writer.setOptionalString("credential_ref", credentialRef);
  writer.setOptionalString("template_id", templateId);
}

// Texts match by canonical equivalence, so an accented letter equals its base letter plus
// combining accent. DestinationProfileStore::profile compares bytes instead.
bool operator==(const DestinationProfile& a, const DestinationProfile& b) {
  return platform::unicode::canonicallyEquivalent(a.profileId, b.profileId) &&
         a.connector == b.connector &&
         platform::unicode::canonicallyEquivalent(a.displayName, b.displayName) &&
         JSONValue::object(a.config) == JSONValue::object(b.config) &&
         internal::optionalTextsEquivalent(a.credentialRef, b.credentialRef) &&
         internal::optionalTextsEquivalent(a.templateId, b.templateId);
}

// A missing key and a value that is not text both give nullopt; an empty text is returned as it
// is.
std::optional<std::string> DestinationProfile::configString(std::string_view key) const {
  const auto found = config.find(key);
  if (found == config.end()) return std::nullopt;
  const std::string* text = found->second.stringValue();
  if (text == nullptr) return std::nullopt;
  return *text;
}

}  // namespace klovi::delivery
