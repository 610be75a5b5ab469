// walkthrough::ModelGateStepView: the walkthrough's "models" step. While
// the speech and summary models download and warm up in the background
// (the window's strip shows their progress), it shows the sample note, says
// the user may go on, and reports the warm-up's end: ready, or a "Retry"
// after a failure that may be retried. Each showing starts the warm-up
// when it is due and polls the step every 2 seconds (on the kit's clock)
// until it is satisfied, which moves the walkthrough on by itself (not
// while reviewing). While the warm-up runs, has not started or failed for
// good, and a service stack is there, "Use a cloud or Ollama model" opens
// the cloud model setup sheet over the step; closing it comes back here,
// the keyboard on the link.
//
// Threading: main thread; the step's check is read there, never while a
// Continue runs.
#pragma once

#include <QPointer>
#include <QWidget>

#include "klovi/app/onboarding/model_gate_step.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/gui/walkthrough/walkthrough_models.h"

class QLabel;
class QPushButton;

namespace klovi::gui::kit {
class PrimaryButton;
}

namespace klovi::gui::walkthrough {

class CloudModelSetupSheet;

class ModelGateStepView : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kPollSeconds = 2.0;
  static constexpr const char* kTitle = "While the models get ready";
  static constexpr const char* kLead =
      "Your meeting notes will look like this, transcribed entirely on this computer.";
  static constexpr const char* kCloudLink = "Use a cloud or Ollama model";
  static constexpr const char* kExplanation =
      "Klovi downloads its standard models and tunes them for this computer. This happens once. "
      "Progress is in the strip above. For longer meetings, Klovi may download larger models "
      "later. You can continue now. Anything you record before they're ready is transcribed "
      "when they are.";

  // What `models` refers to, `step` and `clock` must outlive the view.
  ModelGateStepView(const WalkthroughModels& models, klovi::app::ModelGateStep& step,
                    kit::UiClock& clock, QWidget* parent = nullptr);
  ~ModelGateStepView() override;

  bool polling() const { return polling_; }
  // The cloud model setup sheet while it is open; null otherwise.
  CloudModelSetupSheet* cloudSetup() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void poll();
  void refresh();
  void openCloudSetup();

  WalkthroughModels models_;
  klovi::app::ModelGateStep& step_;
  kit::UiClock& clock_;
  bool polling_ = false;
  kit::UiTimer next_;
  QWidget* ready_;
  kit::PrimaryButton* retry_;
  QLabel* explanation_;
  QPushButton* cloudLink_;
  QPointer<CloudModelSetupSheet> cloudSetup_;
};

}  // namespace klovi::gui::walkthrough
