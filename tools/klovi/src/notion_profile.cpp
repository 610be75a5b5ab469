/*
 * Judges a Notion profile by its config map alone, trying two keys in a fixed order and stopping
 * at the first malformed value.
 */
#include "notion_profile.h"

#include <fmt/format.h>

#include "klovi/delivery/notion_id.h"
#include "klovi/platform/unicode.h"

namespace klovi::cli {

namespace {

using delivery::DeliveryError;
using delivery::DeliveryErrorClass;
using delivery::ProfileValidation;

}  // namespace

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
    // A value that is blank or not a string is passed over like a missing key, so a blank
    // data_source_id beside a good append_page_id still validates.
    if (value == nullptr || platform::unicode::trimWhiteSpace(*value).empty()) continue;
    // A good data_source_id does not excuse a malformed append_page_id; when both are malformed,
    // the message names data_source_id.
    if (!delivery::NotionID::canonical(*value))
      return refuse(fmt::format("config.{} is not a Notion id", key));
    counted = true;
  }
  if (!counted) return refuse("needs config.data_source_id or config.append_page_id");
  return ProfileValidation::valid();
}

}  // namespace klovi::cli
