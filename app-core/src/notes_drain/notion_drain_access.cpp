#include "klovi/app/notes_drain/notion_drain_access.h"

#include <utility>

#include "klovi/app/env/feature_flags.h"
#include "klovi/app/env/user_defaults.h"

namespace klovi::app {

NotionDrainAccess NotionDrainAccess::live(platform::FileSystem& fs, std::string defaultsPath,
                                          platform::Clock& clock,
                                          const AppDeliveryConnectors::NotionServices* notion) {
  NotionDrainAccess access;
  platform::FileSystem* files = &fs;
  access.isEnabled = [files, path = std::move(defaultsPath)] {
    UserDefaults defaults(*files, path);
    return FeatureFlags::notionDestinationOverride(defaults).value_or(false);
  };
  // Without the application's Notion services no workspace connection can
  // be read: every Notion chain waits as not connected.
  access.connection = [notion](const CredentialRef& ref) -> std::optional<NotionConnection> {
    if (notion == nullptr) return std::nullopt;
    return NotionConnection::live(ref, *notion);
  };
  std::function<bool()> enabled = access.isEnabled;
  access.readiness = [notion, enabled](const CredentialRef& ref) {
    if (notion == nullptr || !enabled()) return NotesDrainReadiness::notConnected();
    auto credentials = AppDeliveryConnectors::storedCredentials(ref, *notion);
    if (!credentials) return NotesDrainReadiness::notConnected();
    switch (credentials->readiness()) {
      case NotionConnectionCredentials::Readiness::ready:
        return NotesDrainReadiness::ready();
      case NotionConnectionCredentials::Readiness::unreadable:
        return NotesDrainReadiness::unavailable();
      case NotionConnectionCredentials::Readiness::notConnected:
        break;
    }
    return NotesDrainReadiness::notConnected();
  };
  access.rateGate = notion == nullptr ? nullptr : &notion->session.rateGate();
  platform::Clock* clk = &clock;
  access.now = [clk] { return clk->now(); };
  return access;
}

}  // namespace klovi::app
