// The home window's Summarization page while its tab has not landed: it
// holds the template per destination.
//
// Threading: main thread.
#pragma once

#include <QWidget>
#include <memory>

#include "klovi/gui/app/app_model.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/setting_anchor.h"
#include "klovi/gui/kit/ui_clock.h"

namespace klovi::app {
class DestinationOverridesModel;
}  // namespace klovi::app

namespace klovi::gui::destinations {
class DestinationOverridesSection;
}  // namespace klovi::gui::destinations

namespace klovi::gui::home {

class SummarizationPage : public QWidget {
 public:
  // Requires: `model` has a stack with its templates; `model`, `clock` and
  // `channel` outlive the page.
  SummarizationPage(app::AppModel& model, kit::UiClock& clock, kit::SettingsFocusChannel& channel,
                    QWidget* parent = nullptr);
  ~SummarizationPage() override;

  destinations::DestinationOverridesSection* overrides() const { return overrides_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  kit::InfoHintPresenter hints_;
  std::unique_ptr<klovi::app::DestinationOverridesModel> model_;
  destinations::DestinationOverridesSection* overrides_ = nullptr;
};

}  // namespace klovi::gui::home
