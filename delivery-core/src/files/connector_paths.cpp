/*
 * Supports file-writing connectors with typed configuration lookups, root confinement, link
 * encoding and sibling names. Confinement resolves a path first and compares afterwards, so ".."
 * and symbolic links are judged by where they lead.
 */
#include "files/connector_paths.h"

#include <fmt/format.h>

#include "klovi/delivery/core/destination_paths.h"
#include "klovi/platform/unicode.h"

namespace klovi::delivery::internal {

const std::string* configString(const JSONValue::Object& config, std::string_view key) {
  auto found = config.find(key);
  if (found == config.end()) return nullptr;
  return found->second.stringValue();
}

// Missing and null keys pass. The order of `keys` decides which offender is named, and the
// returned view is the caller's own key text.
std::optional<std::string_view> nonStringKey(const JSONValue::Object& config,
                                             std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    auto found = config.find(key);
    if (found == config.end() || found->second.isNull()) continue;
    if (found->second.stringValue() == nullptr) return key;
  }
  return std::nullopt;
}

DeliveryPlacement placementAt(const std::string& path) {
  DeliveryPlacement placement;
  placement.externalRef.emplace("path", JSONValue::string(path));
  return placement;
}

bool resolvesInside(platform::FileSystem& fs, platform::Environment& env, std::string_view path,
                    std::string_view root) {
  return pathIsInside(resolveDestinationPath(path, fs, env), root);
}

bool resolvesWithin(platform::FileSystem& fs, platform::Environment& env, std::string_view folder,
                    std::string_view root) {
  const std::string resolved = resolveDestinationPath(folder, fs, env);
  // A resolved folder has no trailing slash, so "/v/" is compared as "/v"; the root "/" keeps its
  // slash.
  std::string_view bare = root;
  if (bare.size() > 1 && bare.ends_with('/')) bare.remove_suffix(1);
  return resolved == bare || pathIsInside(resolved, root);
}

DeliveryError outsideRootError(std::string_view path, std::string_view where) {
  return DeliveryError(DeliveryErrorClass::config, fmt::format("{} lies outside {}", path, where),
                       false);
}

std::optional<std::string> percentEncode(std::string_view text, std::string_view keep) {
  if (!platform::unicode::isValidUtf8(text)) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Works on bytes, so "é" (C3 A9) becomes "%C3%A9" when `keep` is ASCII.
  for (char c : text) {
    if (keep.find(c) != std::string_view::npos) {
      out.push_back(c);
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
  return out;
}

// Splits at the last dot: "a.tar.gz" gives "a.tar" and "gz", and ".env" gives an empty stem.
// "note." has an empty extension, not a missing one.
NameParts splitName(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {std::string(name), std::nullopt};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

// That difference keeps the dot: "note." with 2 becomes "note-2.", while "note" becomes "note-2".
std::string numberedName(const NameParts& parts, size_t n) {
  if (!parts.extension) return fmt::format("{}-{}", parts.stem, n);
  return fmt::format("{}-{}.{}", parts.stem, n, *parts.extension);
}

}  // namespace klovi::delivery::internal
