// app::FeatureFlags: switches that decide whether a feature is offered at
// all. Each is read from the user defaults on every use, so a change takes
// effect without a restart.
//
// Threading: as UserDefaults.
#pragma once

#include <optional>
#include <string_view>

#include "klovi/app/env/user_defaults.h"

namespace klovi::app {

class FeatureFlags {
 public:
  FeatureFlags() = delete;

  static constexpr std::string_view kNotionDestinationOverrideKey = "klovi.flag.notionDestination";
  static constexpr bool kNotionDestinationDefault = false;

  // Whether the Notion destination is offered: the override when one is
  // stored, else kNotionDestinationDefault.
  static bool notionDestination(UserDefaults& defaults);
  // None when nothing is stored under the key; else its Boolean reading.
  static std::optional<bool> notionDestinationOverride(UserDefaults& defaults);
};

}  // namespace klovi::app
