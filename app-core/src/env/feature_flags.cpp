#include "klovi/app/env/feature_flags.h"

namespace klovi::app {

bool FeatureFlags::notionDestination(UserDefaults& defaults) {
  return notionDestinationOverride(defaults).value_or(kNotionDestinationDefault);
}

std::optional<bool> FeatureFlags::notionDestinationOverride(UserDefaults& defaults) {
  if (!defaults.object(kNotionDestinationOverrideKey)) return std::nullopt;
  return defaults.boolValue(kNotionDestinationOverrideKey);
}

}  // namespace klovi::app
