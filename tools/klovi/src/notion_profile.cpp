#include "notion_profile.h"

#include <fmt/format.h>

#include "klovi/platform/unicode.h"

namespace klovi::cli {

namespace {

using delivery::DeliveryError;
using delivery::DeliveryErrorClass;
using delivery::ProfileValidation;

char lowerHex(char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::optional<std::string> canonicalNotionId(std::string_view text) {
  std::string digits;
  for (char c : platform::unicode::trimWhiteSpace(text)) {
    if (c == '-') continue;
    if (!isHexDigit(c)) return std::nullopt;
    digits.push_back(lowerHex(c));
  }
  if (digits.size() != 32) return std::nullopt;
  return fmt::format("{}-{}-{}-{}-{}", digits.substr(0, 8), digits.substr(8, 4),
                     digits.substr(12, 4), digits.substr(16, 4), digits.substr(20));
}

ProfileValidation validateNotionProfile(const delivery::DestinationProfile& profile) {
  auto refuse = [&](std::string_view reason) {
    return ProfileValidation::invalid(
        DeliveryError(DeliveryErrorClass::config,
                      fmt::format("profile {}: {} — choose the Notion destination again",
                                  profile.profileId, reason),
                      false));
  };
  bool counted = false;
  for (std::string_view key : {"data_source_id", "append_page_id"}) {
    auto found = profile.config.find(key);
    if (found == profile.config.end()) continue;
    const std::string* value = found->second.stringValue();
    if (value == nullptr || platform::unicode::trimWhiteSpace(*value).empty()) continue;
    if (!canonicalNotionId(*value)) return refuse(fmt::format("config.{} is not a Notion id", key));
    counted = true;
  }
  if (!counted) return refuse("needs config.data_source_id or config.append_page_id");
  return ProfileValidation::valid();
}

}  // namespace klovi::cli
