// walkthrough::PermissionStepView: the walkthrough's "permissions" step. It
// says what the test capture checks, shows what the last check found for
// each capture track (the microphone and the system audio: "not checked
// yet", "working" or "needs attention"), and under an outstanding warning
// (system audio not confirmed, notifications turned off) offers to run the
// check again or to continue past it. The capture itself runs through the
// application model (the footer's "Run the check" and this view's buttons
// alike), which publishes its outcome; the window shows a blocked
// outcome's guidance. Each showing asks the step whether it is already
// satisfied and reads the two acknowledgements from the user defaults.
// Screen readers read each track as "<track>: <state>".
//
// Threading: main thread.
#pragma once

#include <QWidget>

#include "klovi/app/onboarding/permission_step.h"
#include "klovi/gui/walkthrough/walkthrough_models.h"

class QLabel;
class QPushButton;

namespace klovi::gui::walkthrough {

class BlockedCallout;
namespace internal {
class GlyphMark;
}

class PermissionStepView : public QWidget {
  Q_OBJECT

 public:
  enum class TrackState { notChecked, working, needsAttention };

  static constexpr const char* kTitle = "Microphone & system audio";
  static constexpr const char* kRunning = "Running the check\u2026";
  static constexpr const char* kConfirmed =
      "Microphone & system audio confirmed. Press Continue to finish setup.";

  // What `models` refers to and `step` must outlive the view.
  PermissionStepView(const WalkthroughModels& models, klovi::app::PermissionStep& step,
                     QWidget* parent = nullptr);

  // The track states for an outcome; `verified`: the step's own check
  // answered satisfied when the view was last shown.
  static TrackState micState(const std::optional<klovi::app::StepOutcome>& outcome, bool verified);
  static TrackState systemState(const std::optional<klovi::app::StepOutcome>& outcome,
                                bool verified);
  static QString word(TrackState state);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Track {
    QWidget* row;
    internal::GlyphMark* mark;
    QLabel* status;
    QString name;
  };
  Track makeTrack(const QString& name, QWidget* parent);
  void showTrack(Track& track, TrackState state);
  void syncAcknowledgments();
  void refresh();

  WalkthroughModels models_;
  klovi::app::PermissionStep& step_;
  bool verifiedThisSession_ = false;
  bool permsAcknowledged_ = false;
  bool notifAcknowledged_ = false;
  Track mic_{};
  Track system_{};
  QWidget* notificationWarning_;
  QWidget* audioWarning_;
  QWidget* running_;
  QWidget* confirmed_;
  QList<QPushButton*> warningButtons_;
};

}  // namespace klovi::gui::walkthrough
