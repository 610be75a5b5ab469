// kit::ShortcutRecorderField: the click-to-record control of a global
// shortcut. At rest it shows the shortcut it is given as key caps; a click
// arms it, and the next key press with its modifiers is offered to the
// host's commit(), which stores it (true) or refuses it (false). An
// accepted key shows a short confirmation (0.64 s, 1.0 s with reduce
// motion; the mark springs in and fades out) during which keys are still
// swallowed; a refused key shakes the
// field, which stays armed. Backspace or Delete alone offers none (clear);
// Escape disarms; Tab disarms and still moves focus; a click outside, the
// window or application going inactive, another field arming, 120 s idle
// and the field's end disarm it too.
//
// While armed or settling, the application's hotkeys are suspended for the
// field, so a combination that is already a hotkey records instead of
// firing. The field holds no shortcut and no rule of its own. Keys read as
// this desktop names them (Ctrl, Alt, Shift, Super; "Press keys ·
// Backspace clears" while armed; "Click to record" where none is set).
//
// Threading: main thread.
#pragma once

#include <QAbstractButton>
#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "klovi/gui/kit/eased_value.h"
#include "klovi/gui/kit/key_codes.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/platform/hotkey_suspension.h"

namespace klovi::gui::kit {

// Tells every recorder field of a window tree that one of them armed.
class ShortcutArming : public QObject {
  Q_OBJECT

 signals:
  void armed(const QString& identity);
};

struct ShortcutFieldOptions {
  std::optional<Hotkey> binding;
  // Proposes a shortcut, or none to clear it; true when accepted.
  std::function<bool(std::optional<Hotkey>)> commit;
  QString recordHelp;
  QString changeHelp;
  // Names the shortcut for assistive technologies ("Dictation hotkey").
  std::optional<QString> name;
  int width = 150;
};

class ShortcutRecorderField : public QAbstractButton {
 public:
  // `suspension`, `arming` and `clock` must outlive the field.
  ShortcutRecorderField(ShortcutFieldOptions options, platform::HotkeySuspension& suspension,
                        ShortcutArming& arming, UiClock& clock, QWidget* parent = nullptr);
  ~ShortcutRecorderField() override;

  // The host renders the field again with the stored value.
  void setBinding(std::optional<Hotkey> binding);
  void setReduceMotion(bool on) { reduceMotion_ = on; }

  bool armed() const { return armed_; }
  bool settling() const { return settling_; }
  bool refused() const { return refused_; }
  bool confirmed() const { return confirmed_; }
  // The confirmation mark as drawn now: its scale (0.4 to a little over 1
  // while it springs in) and its opacity (0 once it has faded out). With
  // reduce motion it comes and goes at once.
  double confirmationScale() const;
  double confirmationOpacity() const;
  // How far the armed look (accent border and glow) and the hover look
  // (a stronger border) are drawn now, 0 to 1; each eases out over 0.12 s
  // (at once with reduce motion).
  double armedLook() const { return armedLook_.value(); }
  double hoverLook() const { return hoverLook_.value(); }
  // Refusals so far; each shakes the field once.
  int shakes() const { return shakes_; }
  const QString& identity() const { return identity_; }
  // What the field shows now: the shortcut's key caps at rest, or a line
  // of text (while armed, or where no shortcut is set); the other is empty.
  QStringList shownCaps() const;
  QString shownText() const;
  // What assistive technologies read as the field's value.
  QString accessibleValue() const;

  bool eventFilter(QObject* watched, QEvent* event) override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  // Set so, or inside a window that reduces motion (kit/reduced_motion.h).
  bool reducesMotion() const;
  void arm();
  void disarm();
  void endSettling();
  bool handle(int qtKey, int qtModifiers);
  void confirm();
  double confirmationProgress() const;
  void showMark(bool shown);
  void markTick();
  void refreshLabels();
  void watch(bool on);
  void shakeTick();
  // Moves the armed and hover looks towards the present state.
  void lookTo();

  ShortcutFieldOptions options_;
  platform::HotkeySuspension& suspension_;
  ShortcutArming& arming_;
  UiClock& clock_;
  QString identity_;
  bool armed_ = false;
  bool settling_ = false;
  bool refused_ = false;
  bool confirmed_ = false;
  bool watching_ = false;
  bool hovering_ = false;
  bool reduceMotion_ = false;
  // The armed and hover looks, 0 to 1, easing over 0.12 s.
  EasedValue armedLook_;
  EasedValue hoverLook_;
  int shakes_ = 0;
  double shakeStart_ = -1;
  UiTimer deadline_;
  UiTimer confirmation_;
  UiTimer shakeFrame_;
  // The mark's transition: in (spring) or out (ease-out) since `markSince_`
  // (-1: not drawn), out from the progress `markFrom_`.
  bool markShown_ = false;
  double markSince_ = -1;
  double markFrom_ = 0;
  UiTimer markFrame_;
  std::pair<quint64, QPoint> lastPress_{0, QPoint(-1, -1)};
};

}  // namespace klovi::gui::kit
