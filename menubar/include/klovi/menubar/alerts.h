// menubar::Alerts: how the helper tells the user that a recorder script
// failed or warned: a modal message box with a message and an informative
// text, which returns once the user has dismissed it. Each alert is also
// traced as one line ("alert: <message>: <informative>"), for whoever
// started the helper.
//
// Threading: the application's main thread; show() runs a nested event
// loop until the box is dismissed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace klovi::menubar {

class Alerts {
 public:
  enum class Style { warning, informational };

  // `trace`: one line, without a line feed.
  explicit Alerts(std::function<void(std::string_view)> trace) : trace_(std::move(trace)) {}

  // Shows the alert and returns once it was dismissed.
  void show(Style style, const std::string& message, const std::string& informative);

 private:
  std::function<void(std::string_view)> trace_;
};

}  // namespace klovi::menubar
