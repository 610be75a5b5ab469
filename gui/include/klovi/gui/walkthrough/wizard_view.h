// walkthrough::WizardView: the main window's content for as long as the
// first-run walkthrough is not complete. It shows the step the
// walkthrough's driver names (displayIndex), one at a time: the step dots, the model
// warm-up strip on the later steps, the step's own view, the blocked
// callout under a blocked step (unless the step shows its guidance
// itself), and the footer: "Back" once there is a step behind and no
// Continue runs, a spinner while one runs, and the step's primary action
// (Return presses it while it is enabled, unless another push button of
// the window has the keyboard, which Return then presses; and the focus
// never leaves the window: a step change or a running Continue that takes
// the focused control away hands the focus to the primary action, else to
// the step's first control). It owns no walkthrough logic: every move goes
// through the driver's operations, and it follows the driver's changed.
// Without a service stack it shows nothing.
// Screen readers read it as "Walkthrough".
//
// Threading: main thread.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/gui/walkthrough/walkthrough_models.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace klovi::gui::kit {
class PrimaryButton;
}

namespace klovi::gui::general {
class WarmupStripView;
}

namespace klovi::gui::walkthrough {

class BlockedCallout;
class StepDotsView;
namespace internal {
class BusySpinner;
}

class WizardView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 680;
  static constexpr int kHeight = 640;
  static constexpr const char* kSpeechModelPendingNote =
      "The speech model isn't ready yet. Record anyway: your note lands as soon as it is.";

  // What `models` refers to and `clock` must outlive the view. Where the
  // desktop asks for reduced motion, kit::reduceMotionWithin on the view or
  // its window holds for everything in it, the sheets its steps open
  // included: switches jump, highlights come at once. Nothing animates
  // before the view shows, so the mark may come once it is built.
  explicit WizardView(WalkthroughModels models, kit::UiClock& clock, QWidget* parent = nullptr);
  ~WizardView() override;

  // The id of the step shown; empty without a stack.
  std::string_view stepID() const { return stepID_; }
  // The footer's primary button (its title names the action).
  QPushButton* primaryButton() const;

  // What the first-note step's view tells the window: its "note landed"
  // panel shows (the footer offers "Finish"), and it waits for a note while
  // the speech model is not ready (the strip's note).
  bool firstNoteCelebrating() const { return firstNoteCelebrating_; }
  void setFirstNoteCelebrating(bool celebrating);
  bool firstNoteSpeechModelPending() const { return firstNoteSpeechModelPending_; }
  void setFirstNoteSpeechModelPending(bool pending);

 private:
  void refresh();
  void showStep(const std::string& id);
  void refreshFooter();
  // Gives the focus back to the window when nothing in it has it: to the
  // primary action when it can take it, else to the step's first control.
  void keepTheKeyboard();
  // Return or Enter anywhere in the window.
  void returnPressed();
  void primaryPressed();
  QWidget* makeStepView(const std::string& id);

  WalkthroughModels models_;
  kit::UiClock& clock_;
  kit::InfoHintPresenter hints_;
  StepDotsView* dots_;
  QVBoxLayout* stripSlot_;
  QVBoxLayout* stepSlot_;
  QWidget* divider_;
  BlockedCallout* callout_;
  QPushButton* back_;
  internal::BusySpinner* spinner_;
  kit::PrimaryButton* primary_;
  QPointer<QWidget> step_;
  QPointer<general::WarmupStripView> strip_;
  std::string stepID_;
  const void* walkthrough_ = nullptr;
  bool firstNoteCelebrating_ = false;
  bool firstNoteSpeechModelPending_ = false;
  bool refreshing_ = false;
};

}  // namespace klovi::gui::walkthrough
