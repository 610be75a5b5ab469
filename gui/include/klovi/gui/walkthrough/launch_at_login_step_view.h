// walkthrough::LaunchAtLoginStepView: the walkthrough's "launchAtLogin"
// step: one switch, "Launch Klovi at login", over the step's wish. Each
// showing seeds the switch (the login item's real state once the offer has
// been recorded; on when the item is already on; else the step's wish)
// without touching the login item. Before the offer has been recorded a
// flip only changes the wish, which the footer's Continue applies; after
// it, each flip is applied to the login item (the XDG autostart entry) at
// once.
//
// Threading: main thread; the login item is a small file in the user's
// config folder, written there.
#pragma once

#include <QWidget>

#include "klovi/app/onboarding/launch_at_login_step.h"

namespace klovi::gui::kit {
class SwitchButton;
}

namespace klovi::gui::walkthrough {

class LaunchAtLoginStepView : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "One last thing";
  static constexpr const char* kSwitch = "Launch Klovi at login";
  static constexpr const char* kWhere =
      "Change this any time in Settings \u25b8 General \u25b8 Startup.";

  // `step` must outlive the view.
  explicit LaunchAtLoginStepView(klovi::app::LaunchAtLoginStep& step, QWidget* parent = nullptr);

  kit::SwitchButton* toggle() const { return switch_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void changed(bool wants);

  klovi::app::LaunchAtLoginStep& step_;
  kit::SwitchButton* switch_;
  bool isSeeding_ = false;
};

}  // namespace klovi::gui::walkthrough
