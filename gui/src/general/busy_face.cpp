/*
 * Covers a push button with a spinner and optional words while its work runs. The face is a child
 * laid out inside the button, built once and hidden; setBusy then swaps the button's title for the
 * face and back, and acts only when the state really changes.
 */
#include "general/busy_face.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "klovi/gui/kit/status_chip.h"

namespace klovi::gui::general::internal {

BusyFace::BusyFace(QPushButton& button, const QString& title, const QString& text,
                   kit::UiClock& clock)
    : QWidget(&button), button_(button), title_(title), text_(text) {
  // Clicks go to the button underneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addStretch(1);
  row->addWidget(new kit::OutcomeMark(std::nullopt, &clock, this));
  if (!text_.isEmpty()) {
    auto* words = new QLabel(text_, this);
    words->setTextFormat(Qt::PlainText);
    row->addWidget(words);
  }
  row->addStretch(1);
  auto* place = new QHBoxLayout(&button_);
  place->setContentsMargins(8, 0, 8, 0);
  place->addWidget(this);
  button_.setText(title_);
  button_.setAccessibleName(title_);
  hide();
}

void BusyFace::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  if (busy) {
    // The idle width stays the least, so the row does not jump.
    button_.setMinimumWidth(std::max(button_.sizeHint().width(), sizeHint().width() + 16));
    // The title goes only after the width above is measured, since a button without text has a
    // smaller size hint and the row would shrink.
    button_.setText(QString());
  } else {
    button_.setText(title_);
  }
  button_.setAccessibleDescription(busy ? text_ : QString());
  setVisible(busy);
}

}  // namespace klovi::gui::general::internal
