#include "klovi/gui/kit/confirmation.h"

#include <QPointer>
#include <QPushButton>

#include "klovi/gui/kit/focus_return.h"

namespace klovi::gui::kit {

QMessageBox* askToConfirm(const Confirmation& question, QWidget* parent,
                          std::function<void(bool act)> answered) {
  auto* box =
      new QMessageBox(question.icon, question.title, question.text, QMessageBox::NoButton, parent);
  box->setAccessibleName(question.title);
  if (!question.informativeText.isEmpty()) box->setInformativeText(question.informativeText);
  QPushButton* act = box->addButton(question.action, question.actionRole);
  act->setAccessibleName(question.action);
  QPushButton* safe = box->addButton(question.safe, QMessageBox::RejectRole);
  safe->setAccessibleName(question.safe);
  // A push button in a dialog takes Return while it has the focus: the
  // acting one must never be the default, nor the first in line.
  act->setAutoDefault(false);
  box->setDefaultButton(safe);
  box->setEscapeButton(safe);
  box->setAttribute(Qt::WA_DeleteOnClose);
  returnFocusWhenClosed(*box);
  QPointer<QPushButton> acted(act);
  QObject::connect(
      box, &QMessageBox::finished, box, [box, acted, answered = std::move(answered)](int) {
        const bool yes = box->clickedButton() != nullptr && box->clickedButton() == acted;
        if (answered) answered(yes);
      });
  box->open();
  safe->setFocus(Qt::OtherFocusReason);
  return box;
}

}  // namespace klovi::gui::kit
