// general::GeneralModels: what the General tab shows and asks of the
// application, handed in by the window that holds the tab: references to
// the application's stack, its services and the settings seams, and, for
// what only the application can read or do (the active sheet, the tour,
// the walkthrough's warm-up and restart, the meeting detection, the
// helper's status), functions. `observe` lets the tab follow the
// application's announcements without standing on the application.
//
// Threading: main thread.
#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <string>

#include "klovi/app/env/user_defaults.h"
#include "klovi/app/notion/credential_keeping.h"
#include "klovi/app/onboarding/warmup_state.h"
#include "klovi/gui/general/active_sheet.h"
#include "klovi/stack/app_stack.h"

namespace klovi::app {
class NotesDestinationSetup;
class NotionDestinationSetup;
}  // namespace klovi::app

namespace klovi::voice {
class HotkeySuspension;
}  // namespace klovi::voice

namespace klovi::gui::general {

// The application's announcements the screens follow.
enum class AppNotice {
  activeSheet,
  awaitingDelivery,
  awaitingNotesAccess,
  menubarHelperStatus,
  requestedHomeTab,
  settingsSearchFocus,
  setupProbeRefreshRequested,
  setupRefreshGeneration,
  tourState,
  updaterAttached,
  voiceRuntimes,
};

// Calls `react` on each `notice` until `context` goes.
using ObserveApp =
    std::function<void(AppNotice notice, QObject* context, std::function<void()> react)>;

struct GeneralModels {
  // The application's stack (set while the tab stands).
  const std::optional<klovi::app::AppStack>& stack;
  platform::Services& services;
  library::RefusalLog& refusals;
  klovi::app::UserDefaults& defaults;
  const platform::TimeZone& zone;
  voice::HotkeySuspension& hotkeySuspension;
  ObserveApp observe;

  std::function<std::optional<ActiveSheet>()> activeSheet;
  std::function<void(std::optional<ActiveSheet>)> setActiveSheet;
  std::function<void()> openTour;
  std::function<bool()> tourHasUnseenSteps;
  std::function<void(bool)> setSetupProbeRefreshRequested;
  std::function<klovi::app::NotesDestinationSetup*()> notesSetup;
  std::function<klovi::app::NotionDestinationSetup*()> notionSetup;
  std::function<std::optional<klovi::app::CredentialKeeping>()> credentialKeeping;
  std::function<bool()> awaitingNotesAccess;
  std::function<std::optional<std::string>()> menubarHelperStatus;
  std::function<klovi::app::WarmupState*()> modelWarmup;
  std::function<void()> resetWalkthrough;
  std::function<void(bool)> applyMeetingDetect;
};

}  // namespace klovi::gui::general
