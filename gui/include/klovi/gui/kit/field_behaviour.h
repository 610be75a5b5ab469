// kit::FieldBehaviour: how every settings text field behaves. There is no
// save button: the field commits when it loses focus and when Return is
// pressed (Return commits, then leaves the field, which commits again), and
// Escape leaves the field, restoring the text it had when it gained focus.
//
// Escape after an edit restores the text and is consumed; Escape with the
// text unchanged, or on a field without revert, is not consumed, so it goes
// on to the window (a dialog's cancel still fires). A field that already
// has focus when the behaviour is attached takes its snapshot then: Escape
// never writes back a snapshot that was never taken.
//
// Threading: main thread.
#pragma once

#include <QLineEdit>
#include <QObject>
#include <QString>
#include <functional>

namespace klovi::gui::kit {

struct FieldOptions {
  // Whether Escape restores the text of the last focus gain.
  bool revert = true;
  // Runs at every focus loss and at every Return; may be empty.
  std::function<void()> onCommit;
};

class FieldBehaviour : public QObject {
 public:
  // Attaches the behaviour to `field`; the behaviour is a child of the
  // field and lives as long as it. Requires: `field` is not null.
  static FieldBehaviour* attach(QLineEdit* field, FieldOptions options);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  FieldBehaviour(QLineEdit* field, FieldOptions options);
  void commit();

  QLineEdit* field_;
  FieldOptions options_;
  QString snapshot_;
  bool hasSnapshot_ = false;
};

}  // namespace klovi::gui::kit
