// kit::SwitchButton: the on/off switch of the settings toggles: a capsule
// track with a round knob that slides (0.18 s ease-in-out, or jumps with
// reduce motion), the title after it. The knob follows every change of the
// checked state, also one made while the switch's signals are blocked. A
// click on the track, the title or the gap between them flips it; disabled
// it is drawn at 45 % opacity and lets clicks through to what lies behind.
// Locked, it is disabled but only its track and knob are dimmed: its title
// reads as the row it heads does, the setting it names being in use.
// Focus that came by Tab rings the track (a click's focus does not), so
// the keyboard's place shows in a list of switches. Assistive technologies
// see a check box named by its title.
//
// Threading: main thread.
#pragma once

#include <QAbstractButton>
#include <QSizeF>

#include "klovi/gui/kit/focus_ring.h"

class QVariantAnimation;

namespace klovi::gui::kit {

class SwitchButton : public QAbstractButton {
 public:
  enum class Size { Small, Regular };

  explicit SwitchButton(const QString& title, QWidget* parent = nullptr);

  void setSwitchSize(Size size);
  Size switchSize() const { return size_; }
  void setReduceMotion(bool on) { reduceMotion_ = on; }
  // Holds the switch in its state: disabled (no press, no focus, read as
  // unavailable), its title drawn as an enabled one's unless an ancestor is
  // disabled too. Unlocking enables it.
  void setLocked(bool locked);
  bool isLocked() const { return locked_; }

  // Track and knob, in pixels: 30 x 17 with a 13 knob (small), 38 x 22 with
  // an 18 knob (regular); the knob sits 2 inside the track either way.
  QSizeF trackSize() const;
  double knobDiameter() const;
  // Where the knob is: 0 at the leading end, 1 at the trailing end.
  double knobPosition() const { return knob_; }
  bool showsFocusRing() const { return ring_.shows(); }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
  void checkStateSet() override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void follow(bool checked);
  // Set so, or inside a window that reduces motion (kit/reduced_motion.h).
  bool reducesMotion() const;

  Size size_ = Size::Regular;
  bool reduceMotion_ = false;
  bool locked_ = false;
  double knob_ = 0;
  QVariantAnimation* slide_;
  FocusRing ring_;
};

}  // namespace klovi::gui::kit
