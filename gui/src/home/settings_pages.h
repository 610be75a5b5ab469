// The home window's General page while its tab has not landed: it holds
// the destination section and, while a destination profile targets Apple
// Notes or a delivery waits for its access, the Apple Notes access row. It
// wires them to the application model: the "Change destination" sheet, the
// record strip, the outbox count and the setup checks after a save, the
// owed notes and setup checks observed anew.
//
// Threading: main thread.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "klovi/app/onboarding/step_outcome.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/setting_anchor.h"
#include "klovi/gui/kit/ui_clock.h"

namespace klovi::gui::destinations {
class AutomationStatusRow;
class DestinationSection;
}  // namespace klovi::gui::destinations

namespace klovi::gui::home {

class GeneralPage : public QWidget {
 public:
  // Requires: `model` has a stack with its destinations and walkthrough;
  // `model`, `clock` and `channel` outlive the page.
  GeneralPage(app::AppModel& model, kit::UiClock& clock, kit::SettingsFocusChannel& channel,
              std::function<void()> showRecordings, QWidget* parent = nullptr);
  ~GeneralPage() override;

  // The home window's latest check of the destination; none while it runs.
  void setOutcome(std::optional<klovi::app::StepOutcome> outcome);
  destinations::DestinationSection* section() const { return section_; }
  // Null without the Apple Notes setup.
  destinations::AutomationStatusRow* accessRow() const { return access_; }

 private:
  void redrawAccess();

  app::AppModel& model_;
  kit::InfoHintPresenter hints_;
  destinations::DestinationSection* section_ = nullptr;
  destinations::AutomationStatusRow* access_ = nullptr;
  std::optional<app::ActiveSheet> sheet_;
};

}  // namespace klovi::gui::home
