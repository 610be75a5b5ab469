/*
 * Decides from the arguments alone what a quit request, a reopen request or a window's state leads
 * to, keeping nothing between calls.
 */
#include "klovi/app/env/app_residency.h"

namespace klovi::app {

AppResidency::QuitAction AppResidency::quitAction(std::optional<std::string_view> senderBundleId) {
  // An absent sender compares unequal to the id and so gets the plain terminate.
  return senderBundleId == kDockBundleId ? QuitAction::terminateWithHelper : QuitAction::terminate;
}

AppResidency::ReopenAction AppResidency::reopenAction(bool mainWindowPresent, bool openInFlight,
                                                      bool appHidden) {
  // Comes first so that a pending open does not hold back an app that has something to show.
  if (mainWindowPresent || appHidden) return ReopenAction::bringForward;
  if (openInFlight) return ReopenAction::waitForPendingOpen;
  return ReopenAction::showMainWindow;
}

bool AppResidency::hideableWindow(bool isPanel, bool isSheet, bool onScreenOrMinimized) {
  return onScreenOrMinimized && !isPanel && !isSheet;
}

}  // namespace klovi::app
