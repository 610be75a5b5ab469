// walkthrough::CloudModelSetupSheet: the sheet the models step opens for a
// user who would rather have a cloud or Ollama provider write summaries
// than wait for the on-device summary model. A window-modal dialog 620 by
// 560 over the walkthrough: the whole Providers settings screen
// (ai::ProvidersTab) in a scroll area, a divider, and "Done" (Return,
// where no field or focused button takes it).
//
// The screen edits an auto-saving copy of the settings of its own, read
// from the settings file when the sheet first appears, so each edit lands
// in the file as it would in the home window. "Done" saves an edit still
// waiting for its debounce, reads the file back, closes the sheet and,
// while the walkthrough still runs on the models step the sheet was made
// for, starts the step's cloud summary verification over the settings as
// they were when the sheet opened and as they are now; the verification
// outlives the sheet, and its result shows only through the step's probe.
// When the walkthrough was restarted meanwhile (another step object), or
// there is no stack any more, "Done" only closes. Escape and the window's
// close button close the sheet too, with the waiting edit saved but no
// verification; so does the sheet going with its opener.
//
// Threading: main thread. The verification runs on the step's own thread.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/onboarding/model_gate_step.h"
#include "klovi/app/settings/klovi_settings.h"
#include "klovi/app/settings/settings_auto_save_controller.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/app/settings/settings_scheduler.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/setting_anchor.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/exit_latch.h"
#include "klovi/platform/services.h"
#include "klovi/stack/app_stack.h"

class QScrollArea;

namespace klovi::gui::ai {
class ProvidersTab;
class ProvidersTabModel;
}  // namespace klovi::gui::ai

namespace klovi::gui::kit {
class PrimaryButton;
}

namespace klovi::gui::walkthrough {

class CloudModelSetupSheet : public QDialog {
 public:
  static constexpr int kWidth = 620;
  static constexpr int kHeight = 560;

  struct Parts {
    platform::Services& services;
    library::RefusalLog& refusals;
    // The application's stack current at the time of asking (none without
    // one), asked at "Done" whether the walkthrough still runs on the
    // models step the sheet was made for.
    std::function<const klovi::app::AppStack*()> currentStack;
    kit::UiClock& clock;
    // The auto-save's debounce and status timers.
    klovi::app::SettingsScheduler& scheduler = klovi::app::SettingsScheduler::mainQueue();
  };

  // Over the stack current now. Requires: `stack` is the application's
  // current stack; everything in `parts` outlives the sheet.
  CloudModelSetupSheet(const klovi::app::AppStack& stack, Parts parts, QWidget* parent = nullptr);
  ~CloudModelSetupSheet() override;

  kit::PrimaryButton* doneButton() const { return done_; }
  ai::ProvidersTab* providersTab() const { return tab_; }
  // The settings the screen edits.
  const klovi::app::SettingsAutoSaveController& settings() const { return *autoSave_; }
  // The run "Done" started; null while none was.
  const std::shared_ptr<platform::ExitLatch>& verification() const { return verification_; }

  // The first showing reads the settings file, before the screen appears.
  void setVisible(bool visible) override;
  void reject() override;

 private:
  void firstLoad();
  void finish();

  Parts parts_;
  klovi::app::AppEnvironment env_;
  // The step the sheet was made for; never owned, so a restarted
  // walkthrough's old step can go while the sheet is open.
  std::weak_ptr<klovi::app::ModelGateStep> models_;
  klovi::app::SettingsModel settingsModel_;
  std::unique_ptr<klovi::app::SettingsAutoSaveController> autoSave_;
  kit::InfoHintPresenter hints_;
  kit::SettingsFocusChannel focus_;
  std::unique_ptr<ai::ProvidersTabModel> providers_;
  std::optional<klovi::app::KloviSettings> before_;
  std::shared_ptr<platform::ExitLatch> verification_;
  QScrollArea* scroller_ = nullptr;
  ai::ProvidersTab* tab_ = nullptr;
  kit::PrimaryButton* done_ = nullptr;
};

}  // namespace klovi::gui::walkthrough
