/*
 * Carries three optional texts between a JSON object and a hint value, using the same keys both
 * ways, and compares hints by canonical equivalence, so a composed and a decomposed spelling of
 * one path are equal.
 */
#include "klovi/delivery/core/target_hint.h"

#include "core/unicode_text.h"
#include "klovi/delivery/core/json.h"

namespace klovi::delivery {

std::expected<TargetHint, DecodeFailure> TargetHint::decode(const ObjectReader& reader) {
  TargetHint hint;
  // A failed read is handed back at once, so the first bad key in this order is the one reported
  // and no half-filled hint gets out.
  auto notePath = reader.optionalString("note_path");
  if (!notePath) return std::unexpected(std::move(notePath).error());
  hint.notePath = std::move(*notePath);
  auto anchorMarker = reader.optionalString("anchor_marker");
  if (!anchorMarker) return std::unexpected(std::move(anchorMarker).error());
  hint.anchorMarker = std::move(*anchorMarker);
  auto folder = reader.optionalString("folder");
  if (!folder) return std::unexpected(std::move(folder).error());
  hint.folder = std::move(*folder);
  return hint;
}

void TargetHint::encode(ObjectWriter& writer) const {
  writer.setOptionalString("note_path", notePath);
  writer.setOptionalString("anchor_marker", anchorMarker);
  writer.setOptionalString("folder", folder);
}

bool operator==(const TargetHint& a, const TargetHint& b) {
  return internal::optionalTextsEquivalent(a.notePath, b.notePath) &&
         internal::optionalTextsEquivalent(a.anchorMarker, b.anchorMarker) &&
         internal::optionalTextsEquivalent(a.folder, b.folder);
}

}  // namespace klovi::delivery
