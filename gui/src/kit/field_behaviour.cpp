#include "klovi/gui/kit/field_behaviour.h"

#include <QKeyEvent>

namespace klovi::gui::kit {

FieldBehaviour* FieldBehaviour::attach(QLineEdit* field, FieldOptions options) {
  return new FieldBehaviour(field, std::move(options));
}

FieldBehaviour::FieldBehaviour(QLineEdit* field, FieldOptions options)
    : QObject(field), field_(field), options_(std::move(options)) {
  field_->installEventFilter(this);
  if (field_->hasFocus()) {
    snapshot_ = field_->text();
    hasSnapshot_ = true;
  }
}

void FieldBehaviour::commit() {
  if (options_.onCommit) options_.onCommit();
}

bool FieldBehaviour::eventFilter(QObject* watched, QEvent* event) {
  if (watched != field_) return false;
  switch (event->type()) {
    case QEvent::FocusIn:
      snapshot_ = field_->text();
      hasSnapshot_ = true;
      return false;
    case QEvent::FocusOut:
      // A popup (a completer, a context menu) takes focus without the user
      // leaving the field.
      if (static_cast<QFocusEvent*>(event)->reason() == Qt::PopupFocusReason) return false;
      commit();
      return false;
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        commit();
        field_->clearFocus();
        return true;
      }
      if (key->key() != Qt::Key_Escape || !field_->hasFocus()) return false;
      // Restored before focus leaves, so the commit of the focus loss sees
      // the restored text.
      const bool restore = options_.revert && hasSnapshot_ && field_->text() != snapshot_;
      if (restore) field_->setText(snapshot_);
      field_->clearFocus();
      if (restore) return true;
      // Not ours: the window's cancel gets it.
      key->ignore();
      return false;
    }
    default:
      return false;
  }
}

}  // namespace klovi::gui::kit
