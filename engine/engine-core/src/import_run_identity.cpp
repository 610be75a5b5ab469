/*
 * Recovers an import run's identity from a marker such as "IMPORT_1700000000_42", given directly
 * or stored as a string in a manifest, and gives none when the value is absent or malformed.
 */
#include "klovi/engine/import_run_identity.h"

namespace klovi::engine {
namespace {

bool asciiDigits(std::string_view text, std::size_t most) {
  if (text.empty() || text.size() > most) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<ImportRunIdentity> ImportRunIdentity::fromMarker(std::string_view marker) {
  const std::size_t first = marker.find('_');
  if (first == std::string_view::npos || marker.substr(0, first) != "IMPORT") return std::nullopt;
  const std::size_t second = marker.find('_', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view seconds = marker.substr(first + 1, second - first - 1);
  const std::string_view number = marker.substr(second + 1);
  // At most 12 digits keeps the sum below well inside 64 bits. The number must be all digits too,
  // so a third "_" is refused.
  if (!asciiDigits(seconds, 12) || !asciiDigits(number, 10)) return std::nullopt;
  std::int64_t requestedAt = 0;
  for (char c : seconds) requestedAt = requestedAt * 10 + (c - '0');
  return ImportRunIdentity{std::string(marker), requestedAt};
}

std::optional<ImportRunIdentity> ImportRunIdentity::fromManifest(
    const json::JSONValue::Object& manifest) {
  auto found = manifest.find(manifestKey);
  // A value that is not a string is treated like a missing key.
  if (found == manifest.end() || found->second.stringValue() == nullptr) return std::nullopt;
  return fromMarker(*found->second.stringValue());
}

}  // namespace klovi::engine
