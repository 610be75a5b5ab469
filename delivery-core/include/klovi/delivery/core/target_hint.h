// TargetHint: where a delivery operation aims. Every field is optional.
// JSON form (also the "target_hint" member of a receipt, FORMAT.md): only the
// fields that are set are written, so an empty hint is `{}`; on reading each
// of "note_path", "anchor_marker" and "folder" may be missing or null.
//
// Threading: plain values.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "klovi/delivery/core/json.h"

namespace klovi::delivery {

struct TargetHint {
  // The note the operation works on: the existing note for append,
  // anchored_replace and targeted_update; for create, a path the caller asks for.
  std::optional<std::string> notePath;
  // The marker inside that note where anchored_replace replaces and
  // targeted_update updates (for targeted_update, the recording's audio path).
  std::optional<std::string> anchorMarker;
  // A folder for a created note, relative to the destination's root.
  std::optional<std::string> folder;

  [[nodiscard]] static std::expected<TargetHint, DecodeFailure> decode(const ObjectReader& reader);
  void encode(ObjectWriter& writer) const;

  // Texts compare by Unicode canonical equivalence.
  friend bool operator==(const TargetHint& a, const TargetHint& b);
};

}  // namespace klovi::delivery
