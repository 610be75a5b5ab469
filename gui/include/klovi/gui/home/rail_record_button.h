// home::RailRecordButton: the record button at the foot of the home
// window's rail, over the application's one RecordBarModel: a round
// transport button (the record glyph at rest; a white stop glyph on a red
// disc inside a breathing red ring while a meeting records) with a
// one-line caption under it, and a details popover that says what needs
// attention and offers the fixes ("Open General", "Open log", "Dismiss").
//
// What it shows is RailRecordControl::resolve and RailRecordStatus::resolve
// of what the model publishes, redone on every change. A click starts or
// stops a recording through the model, one command at a time from this
// button; a click that no longer matches what was drawn under the pointer
// (the state moved on, or a Stop drawn for one recording after another
// began) is dropped without a word. A command that ends with the model's
// action error set opens the popover.
//
// While shown the button keeps the model's one-second poll running
// (startPolling() on show, stopPolling() on hide, in pairs) and reads the
// meeting destination on show and whenever the state comes to rest. The
// ring breathes on its own timer, at most 30 frames a second, only while
// the button is shown in the active window and motion is not reduced;
// otherwise it is drawn steady and nothing redraws it.
//
// Accessible names: the transport button is named by its title ("Start
// recording", "Stop recording") with the status's spoken value, which also
// leads its description (screen readers over AT-SPI read no other value);
// the caption by its text; the warning button "Needs attention", its
// reason as its value and description; the popover's texts and buttons by
// their texts.
//
// Threading: main thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "klovi/app/record_bar/rail_record_control.h"
#include "klovi/app/record_bar/rail_record_status.h"
#include "klovi/app/record_bar/record_bar_model.h"

namespace klovi::gui::home {

// What the button asks of the window it sits in; an empty member makes its
// button do nothing beyond closing the popover.
struct RailRecordButtonHost {
  // "Open log": the transcription log sheet over the log's latest lines.
  std::function<void()> openLog;
};

class RailRecordButton : public QWidget {
 public:
  // At most 30 ring frames a second.
  static constexpr int kRingFrameMs = 34;

  // `selectGeneral` switches the home window to its General tab ("Open
  // General"). Requires: `model` outlives the button, or is destroyed
  // first, after which the button does nothing.
  RailRecordButton(klovi::app::RecordBarModel& model, std::function<void()> selectGeneral,
                   RailRecordButtonHost host = {}, QWidget* parent = nullptr);
  ~RailRecordButton() override;

  // The window's reduce-motion setting: the ring is drawn steady and never
  // redrawn for motion; hover feedback changes at once.
  void setReduceMotion(bool reduce);
  bool reduceMotion() const { return reduceMotion_; }

  // What the button shows now.
  const klovi::app::RailRecordStatus& status() const { return status_; }
  // The start or stop this button launched and that has not finished.
  const std::optional<klovi::app::RailRecordControl::Action>& localAction() const {
    return localAction_;
  }
  // The details popover while it shows, else null.
  QWidget* details() const;
  // Whether the ring's frame timer runs.
  bool ringBreathing() const;
  // How many times the transport button's face has been painted.
  int faceFrames() const;

  class Transport;
  class Caption;
  class WarningButton;
  class Details;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool event(QEvent* event) override;

 private:
  friend class Transport;
  friend class Details;
  void render();
  // A click on the transport button whose face showed `drawnAction` (and,
  // for a recording, `drawnMarker`).
  void act(klovi::app::RailRecordControl::Action drawnAction,
           const std::optional<std::string>& drawnMarker);
  void setShowingDetails(bool showing);
  void detailsClosed();
  void openGeneral();
  void openLog();
  void dismiss();
  bool dismissEnabled() const;

  QPointer<klovi::app::RecordBarModel> model_;
  std::function<void()> selectGeneral_;
  RailRecordButtonHost host_;
  bool reduceMotion_ = false;
  bool onScreen_ = false;
  bool polling_ = false;
  std::optional<klovi::app::RecordBarState> lastState_;
  std::optional<klovi::app::RailRecordControl::Action> localAction_;
  klovi::app::RailRecordControl control_;
  klovi::app::RailRecordStatus status_;
  Transport* transport_;
  WarningButton* leadingWarning_;
  Caption* caption_;
  WarningButton* trailingWarning_;
  QWidget* captionRow_;
  QPointer<Details> details_;
};

// The spoken value of the warning button: the message of the first
// "What Klovi reported" group, else of the first "Destination" group, else
// "Open Details for what needs attention.".
std::string warningReason(const klovi::app::RailRecordStatus& status);

}  // namespace klovi::gui::home
