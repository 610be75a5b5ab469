// general::NotificationRow: the General tab's notifications row: whether
// Klovi may post notification banners (the recorder's answer to
// `--notif-auth-status`, which the home window keeps as its notification
// status), with a coloured mark and a chip, and, while banners are not
// delivered, "Re-check" and the fix on this computer on the line below.
// There is no settings pane to open here: the desktop asks no permission,
// and a notification service that answers counts as allowed, so the line
// says what to look at instead. While a re-check runs, the button stays
// (even when banners are delivered), shows a spinner and is disabled.
//
// Screen readers read the row as "Notifications: " and its chip
// ("Notifications: enabled").
//
// Threading: main thread.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "klovi/app/onboarding/notification_status_probe.h"
#include "klovi/gui/kit/ui_clock.h"

class QLabel;
class QPushButton;

namespace klovi::gui::kit {
class StatusChip;
class SettingsRowShell;
}  // namespace klovi::gui::kit

namespace klovi::gui::general {

namespace internal {
class BusyFace;
}  // namespace internal

class NotificationRow : public QWidget {
 public:
  static constexpr const char* kTitle = "Notifications";
  static constexpr const char* kRecheck = "Re-check";
  static constexpr const char* kRecheckTip =
      "Check again whether Klovi can post notification banners.";
  // The fix while no notification service has answered.
  static constexpr const char* kNoServiceFix =
      "Klovi posts its banners through your desktop\u2019s notification service. Make sure one "
      "runs in this session, then re-check.";
  // The fix while an answer says banners are turned off.
  static constexpr const char* kSettingsFix =
      "Open Settings \u2192 Notifications, find Klovi in the list, turn its notifications on, "
      "then re-check.";

  enum class Symbol { check, triangle, cross };

  // What the row reads and asks of the home window.
  struct Host {
    // The home window's notification status, read at each refresh().
    std::function<klovi::app::NotifAuthStatus()> status;
    // Asks the recorder again (off the main thread), stores the answer
    // where `status` reads it, then calls `done` on the main thread.
    std::function<void(std::function<void()> done)> recheckNotifications;
  };

  // `clock` turns the re-check's spinner and must outlive the row.
  NotificationRow(Host host, kit::UiClock& clock, QWidget* parent = nullptr);

  // The chip's text for `status`: "enabled", "quiet delivery, no banners",
  // "denied", "not requested yet" or "not checked yet".
  static QString note(klovi::app::NotifAuthStatus status);
  static Symbol symbol(klovi::app::NotifAuthStatus status);
  // The line under the row while banners are not delivered.
  static QString fix(klovi::app::NotifAuthStatus status);

  bool recheckingNotif() const { return rechecking_; }
  QPushButton* recheckButton() const { return recheck_; }
  kit::StatusChip* chip() const { return chip_; }
  QLabel* fixLine() const { return fix_; }
  // Reads the status again (the home window calls it when its own probes
  // change the status).
  void refresh();

 private:
  Host host_;
  kit::UiClock& clock_;
  bool rechecking_ = false;
  kit::SettingsRowShell* shell_;
  QWidget* mark_;
  kit::StatusChip* chip_ = nullptr;
  QPushButton* recheck_;
  internal::BusyFace* busy_;
  QLabel* fix_;
};

}  // namespace klovi::gui::general
