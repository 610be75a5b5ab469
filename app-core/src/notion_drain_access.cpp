#include "klovi/app/notion_drain_access.h"

#include <utility>

#include "klovi/app/feature_flags.h"
#include "klovi/app/user_defaults.h"

namespace klovi::app {

NotionDrainAccess NotionDrainAccess::live(platform::FileSystem& fs, std::string defaultsPath,
                                          platform::Clock& clock) {
  NotionDrainAccess access;
  platform::FileSystem* files = &fs;
  access.isEnabled = [files, path = std::move(defaultsPath)] {
    UserDefaults defaults(*files, path);
    return FeatureFlags::notionDestinationOverride(defaults).value_or(false);
  };
  // No Notion sign-in exists in this build, so no workspace connection can
  // be read: every Notion chain waits as not connected.
  access.connection = [](const CredentialRef&) -> std::optional<NotionConnection> {
    return std::nullopt;
  };
  access.readiness = [](const CredentialRef&) { return NotesDrainReadiness::notConnected(); };
  access.rateGate = &delivery::NotionRateGate::shared();
  platform::Clock* clk = &clock;
  access.now = [clk] { return clk->now(); };
  return access;
}

}  // namespace klovi::app
