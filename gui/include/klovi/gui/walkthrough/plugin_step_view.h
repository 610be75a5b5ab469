// walkthrough::PluginStepView: the walkthrough's "plugin" step. It says
// that meetings are recorded from inside Obsidian through a small plug-in
// the footer's "Install plugin" copies into the vault, and watches the
// plug-in while shown: the step's check runs at once and then every 2
// seconds (off the main thread) until Obsidian has loaded the plug-in,
// which moves the walkthrough on by itself (unless the user is reviewing).
// While the plug-in is in the vault but not loaded, the view shows the
// check's guidance with "Reload plugin", and hands the same text to the
// application model (pluginInlineGuidance) so the footer waits and the
// window does not show it twice. Hiding the view stops the watch and
// clears that text.
//
// Threading: main thread; the checks run on a worker the view joins.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "klovi/app/onboarding/plugin_step.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/gui/walkthrough/walkthrough_models.h"

namespace klovi::gui::walkthrough {

class BlockedCallout;

class PluginStepView : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kPollSeconds = 2.0;
  static constexpr const char* kTitle = "Install the Obsidian plugin";
  static constexpr const char* kWaiting = "Plugin installed. Waiting for Obsidian to load it\u2026";

  // What `models` refers to, `step` and `clock` must outlive the view.
  PluginStepView(const WalkthroughModels& models, klovi::app::PluginStep& step, kit::UiClock& clock,
                 QWidget* parent = nullptr);
  ~PluginStepView() override;

  const std::optional<std::string>& guidance() const { return guidance_; }
  // Whether a check runs or is due.
  bool watching() const { return watching_; }

  // How many checks' answers have been shown.
  int answers() const { return answers_; }

 signals:
  // A check's answer was shown; for tests.
  void probed();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void check();
  void answered(klovi::app::StepOutcome outcome);
  void showGuidance();

  WalkthroughModels models_;
  klovi::app::PluginStep& step_;
  kit::UiClock& clock_;
  std::optional<std::string> guidance_;
  bool watching_ = false;
  kit::UiTimer next_;
  // Each showing's checks carry its number; a late answer of an earlier
  // showing is dropped.
  int generation_ = 0;
  int answers_ = 0;
  std::jthread worker_;
  QWidget* waiting_;
  QWidget* instructions_;
  BlockedCallout* callout_;
};

}  // namespace klovi::gui::walkthrough
