/*
 * Finds the profile that the "quick-note" default points at and classifies it by connector. The
 * lookup runs from store to route to profile, and each missing link ends it early.
 */
#include "klovi/app/destinations/quick_note_routing.h"

#include "klovi/app/destinations/meeting_destination.h"
#include "klovi/app/env/feature_flags.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/delivery/core/destination_profile_store.h"

namespace klovi::app {

QuickNoteRouting::Resolution QuickNoteRouting::resolve(
    const std::map<std::string, std::string>& env, bool notionEnabled, UserDefaults* defaults,
    platform::FileSystem& fs, platform::Environment& system) {
  using Kind = Resolution::Kind;
  Resolution resolution;
  auto store = delivery::DestinationProfileLoader::load(env, fs, system);
  // A store that fails to load is reported as unreadable, apart from the two returns below, which
  // leave the kind at its initial value.
  if (!store) {
    resolution.kind = Kind::unreadable;
    return resolution;
  }
  const auto route = store->defaults.find("quick-note");
  if (route == store->defaults.end()) return resolution;
  const delivery::DestinationProfile* profile = store->profile(route->second);
  if (profile == nullptr) return resolution;
  const auto summary = [&] {
    // This flag comes from the stored override, not from notionEnabled; null defaults or an unset
    // override count as off.
    const bool flag =
        defaults != nullptr && FeatureFlags::notionDestinationOverride(*defaults) == true;
    return MeetingDestination::summarize(*profile, flag, false, std::nullopt, fs, system);
  };
  if (profile->connector == delivery::ConnectorType::notion && notionEnabled) {
    resolution.kind = Kind::notion;
    resolution.summary = summary();
  } else if (profile->connector == delivery::ConnectorType::appleNotes) {
    resolution.kind = Kind::appleNotes;
    resolution.summary = summary();
  } else {
    // A Notion profile also lands here while notionEnabled is false. Just the profile id is kept,
    // so callers needing the connector must look the profile up again.
    resolution.kind = Kind::fileFamily;
    resolution.profileId = profile->profileId;
  }
  return resolution;
}

}  // namespace klovi::app
