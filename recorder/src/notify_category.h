// NotifyCategory: a set of banner buttons as the recorder registers it: the
// category's identifier, its actions in order with their options, and the
// category's own options. The desktop has a counterpart for an action's
// identifier and title only (platformActions()); the options stay here, so
// what the recorder asks of a category can still be read back.
//
// Values; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "klovi/platform/notification_center.h"

namespace klovi::recorder {

struct NotifyActionOptions {
  bool authenticationRequired = false;  // answered only by a user at an unlocked desktop
  bool destructive = false;
  bool foreground = false;  // brings the application forward
  bool empty() const { return !authenticationRequired && !destructive && !foreground; }
  friend bool operator==(const NotifyActionOptions&, const NotifyActionOptions&) = default;
};

struct NotifyCategoryOptions {
  // A dismissal reaches the recorder as a response of its own.
  bool customDismissAction = false;
  bool empty() const { return !customDismissAction; }
  friend bool operator==(const NotifyCategoryOptions&, const NotifyCategoryOptions&) = default;
};

struct NotifyCategoryAction {
  std::string identifier;
  std::string title;
  NotifyActionOptions options;
  friend bool operator==(const NotifyCategoryAction&, const NotifyCategoryAction&) = default;
};

struct NotifyCategory {
  std::string identifier;
  std::vector<NotifyCategoryAction> actions;
  NotifyCategoryOptions options;

  // The buttons as the desktop registry keeps them, in order.
  std::vector<platform::NotificationAction> platformActions() const {
    std::vector<platform::NotificationAction> buttons;
    for (const auto& action : actions) buttons.push_back({action.identifier, action.title});
    return buttons;
  }
  friend bool operator==(const NotifyCategory&, const NotifyCategory&) = default;
};

}  // namespace klovi::recorder
