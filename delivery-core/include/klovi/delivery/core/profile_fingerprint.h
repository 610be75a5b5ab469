// ProfileFingerprint: a short, stable digest of where a destination profile
// points (its connector, config and credential reference), and the 64-bit
// FNV-1a hash it is built on.
//
// A fingerprint is 16 lowercase hexadecimal digits: fnv1a64 of the canonical
// JSON text (FORMAT.md) of {"config": ..., "connector": ..., and
// "credential_ref" only when present}. The profile id, display name and
// template id are not part of it.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/delivery/core/destination_profile.h"

namespace klovi::delivery {

class ProfileFingerprint {
 public:
  ProfileFingerprint() = delete;

  // The published 64-bit FNV-1a over `bytes` (offset basis
  // 14695981039346656037, prime 1099511628211). No bytes give the basis.
  static uint64_t fnv1a64(std::string_view bytes);

  // The profile's fingerprint, or none when its config cannot be written as
  // JSON (a double that is not finite).
  static std::optional<std::string> fingerprint(const DestinationProfile& profile);
};

}  // namespace klovi::delivery
