#include "klovi/app/env/feature_flags.h"

namespace klovi::app {

bool FeatureFlags::notionDestination(UserDefaults& defaults) {
  return notionDestinationOverride(defaults).value_or(kNotionDestinationDefault);
}

std::optional<bool> FeatureFlags::notionDestinationOverride(UserDefaults& defaults) {
  // One read of the document: the key's presence and its reading agree.
  const auto value = defaults.object(kNotionDestinationOverrideKey);
  if (!value) return std::nullopt;
  return UserDefaults::boolOf(*value);
}

}  // namespace klovi::app
