/*
 * Builds a window-modal dialog that shows the given lines as labels, the first in bold, above a
 * Close button. Its own Tab handling tries the kit's reading order before Qt's.
 */
#include "klovi/gui/kit/placeholder_sheet.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "klovi/gui/kit/reading_order.h"

namespace klovi::gui::kit {

PlaceholderSheet::PlaceholderSheet(const QString& name, const QStringList& lines, QWidget* parent)
    : QDialog(parent) {
  // The sheet deletes itself once closed, so it must be created with new and not used through a
  // kept pointer after that.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setWindowTitle(name);
  setAccessibleName(name);
  // Told apart from the window it stands over even where no window
  // manager draws a frame.
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  setMinimumWidth(320);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 16, 20, 16);
  for (qsizetype i = 0; i < lines.size(); ++i) {
    auto* label = new QLabel(lines[i], this);
    label->setAccessibleName(lines[i]);
    // The first line heads the sheet.
    if (i == 0) {
      QFont font = label->font();
      font.setBold(true);
      label->setFont(font);
    }
    layout->addWidget(label);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->button(QDialogButtonBox::Close)->setAccessibleName(QStringLiteral("Close"));
  // Close has the reject role, so pressing it arrives here as rejected, not accepted.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

bool PlaceholderSheet::focusNextPrevChild(bool next) {
  // Qt's own focus chain is tried only when the first call returns false.
  return focusNextInReadingOrder(this, next) || QDialog::focusNextPrevChild(next);
}

}  // namespace klovi::gui::kit
