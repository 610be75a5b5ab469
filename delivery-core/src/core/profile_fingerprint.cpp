/*
 * Reduces a destination profile to 16 hex digits by hashing one encoded line of its connector,
 * config and, when set, credential reference; nothing else in the profile affects it, and a failed
 * encoding yields no fingerprint.
 */
#include "klovi/delivery/core/profile_fingerprint.h"

#include <fmt/format.h>

#include "klovi/delivery/core/schema_codec.h"

namespace klovi::delivery {

uint64_t ProfileFingerprint::fnv1a64(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ULL;
  for (char c : bytes) {
    // Without the cast, bytes from 0x80 up could sign-extend and change the upper hash bits.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::optional<std::string> ProfileFingerprint::fingerprint(const DestinationProfile& profile) {
  JSONValue::Object identity;
  identity.emplace("connector", JSONValue::string(std::string(rawValue(profile.connector))));
  identity.emplace("config", JSONValue::object(profile.config));
  if (profile.credentialRef) {
    identity.emplace("credential_ref", JSONValue::string(*profile.credentialRef));
  }
  auto text = SchemaCodec::encodeLine(identity);
  if (!text) return std::nullopt;
  return fmt::format("{:016x}", fnv1a64(*text));
}

}  // namespace klovi::delivery
