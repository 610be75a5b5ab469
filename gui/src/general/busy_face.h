// BusyFace: what a push button of the setup rows shows while its work runs:
// a small spinner, then (6 apart) an optional text, in place of its title.
// The button keeps its accessible name; the text, when there is one,
// becomes its description, so a screen reader hears what a sighted user
// sees. The button never shrinks below its idle width.
//
// Threading: main thread.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "klovi/gui/kit/ui_clock.h"

class QPushButton;

namespace klovi::gui::general::internal {

class BusyFace : public QWidget {
 public:
  // Lives inside `button`, whose title is `title`; `clock` turns the
  // spinner and must outlive the face.
  BusyFace(QPushButton& button, const QString& title, const QString& text, kit::UiClock& clock);

  void setBusy(bool busy);
  bool busy() const { return busy_; }

 private:
  QPushButton& button_;
  QString title_;
  QString text_;
  bool busy_ = false;
};

}  // namespace klovi::gui::general::internal
