// app::AppResidency: how the application stays alive: it outlives its
// window, its Quit command hides, a Quit from the desktop's panel also ends
// klovi-menubar, and a click on its panel icon re-shows the window.
//
// Constants and pure decisions; call from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace klovi::app {

class AppResidency {
 public:
  AppResidency() = delete;

  enum class QuitAction { terminate, terminateWithHelper };
  enum class ReopenAction { bringForward, showMainWindow, waitForPendingOpen };

  static constexpr bool kTerminatesAfterLastWindowClosed = false;
  static constexpr bool kQuitCommandHidesInsteadOfTerminating = true;
  // The sender identity a Quit from the desktop's panel carries.
  static constexpr std::string_view kDockBundleId = "com.apple.dock";
  // How long a panel Quit waits for klovi-menubar to end.
  static constexpr std::chrono::milliseconds kHelperQuitWait{1000};
  // How long a panel-icon click waits for a window already being opened.
  static constexpr std::chrono::milliseconds kPendingOpenTimeout{2000};

  // terminateWithHelper only when the sender is exactly kDockBundleId.
  static QuitAction quitAction(std::optional<std::string_view> senderBundleId);
  // bringForward when the window is present or the application hidden; else
  // waitForPendingOpen when an open is in flight; else showMainWindow.
  static ReopenAction reopenAction(bool mainWindowPresent, bool openInFlight, bool appHidden);
  // True only for a window on screen or minimized that is neither a panel
  // nor a sheet: the windows the Quit command hides.
  static bool hideableWindow(bool isPanel, bool isSheet, bool onScreenOrMinimized);
};

}  // namespace klovi::app
