// kit::FocusResigner: an application event filter that ends text editing
// when a left mouse press lands away from any text field or text view, so
// a click anywhere else in a window commits the field being edited (see
// FieldBehaviour). A press on another text field or text view, or inside
// the scroll area of the text being edited, keeps editing alive; the press
// itself always goes on to its target, after editing has ended.
//
// Threading: main thread.
#pragma once

#include <QObject>

namespace klovi::gui::kit {

class FocusResigner : public QObject {
  Q_OBJECT

 public:
  // Installs one resigner on `app`, a child of it, unless one is installed
  // already; returns the installed one.
  static FocusResigner* install(QObject* app);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit FocusResigner(QObject* parent) : QObject(parent) {}
};

}  // namespace klovi::gui::kit
