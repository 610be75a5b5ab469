// app::HomeTabRequest: the notification with which klovi-recorder asks a
// running application to show one of its tabs. The object it carries is the
// tab name; anything else is ignored.
//
// Pure; call from any thread (the application acts on it on the main one).
#pragma once

#include <QVariant>
#include <optional>
#include <string>
#include <string_view>

namespace klovi::app {

class HomeTabRequest {
 public:
  HomeTabRequest() = delete;

  static constexpr std::string_view kNotificationName = "com.brenlow.klovi.open-tab";

  // The tab --tab would open for the object when the object is a string;
  // none for any other object, no object, or a name that is not a tab.
  static std::optional<std::string> validTab(const QVariant& object);
};

}  // namespace klovi::app
