/*
 * Derives a repeatable ID from an artifact ID: "klovi-" and two zero-padded hex hashes, one per
 * domain.
 */
#include "klovi/delivery/notion/notion_klovi_id.h"

#include <fmt/format.h>

#include "klovi/delivery/core/profile_fingerprint.h"

namespace klovi::delivery {

std::string NotionKloviID::lane(std::string_view artifactId, std::string_view domain) {
  std::string bytes(domain);
  // The zero byte marks where the domain ends, so "ab" + "c" and "a" + "bc" hash differently.
  bytes.push_back('\0');
  bytes.append(artifactId);
  return fmt::format("{:016x}", ProfileFingerprint::fnv1a64(bytes));
}

std::string NotionKloviID::make(std::string_view artifactId) {
  return "klovi-" + lane(artifactId, firstLaneDomain) + lane(artifactId, secondLaneDomain);
}

}  // namespace klovi::delivery
