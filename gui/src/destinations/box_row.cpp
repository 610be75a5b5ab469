#include "klovi/gui/destinations/box_row.h"

#include <QLayout>

namespace klovi::gui::destinations {

BoxRow::BoxRow(const BoxRowOptions& options, QWidget* trailing, QWidget* parent)
    : kit::SettingsRow({options.label, options.info, Qt::AlignVCenter, options.height,
                        kBoxLabelWidth, options.presenter},
                       trailing, parent) {
  QMargins margins = layout()->contentsMargins();
  margins.setLeft(kBoxIndent);
  layout()->setContentsMargins(margins);
}

BoxStatusRow::BoxStatusRow(const QString& text, kit::StatusTone tone, QWidget* parent)
    : kit::SettingsRowShell(Qt::AlignVCenter, kit::RowHeight::Single, parent) {
  setLeadingInset(kBoxIndent);
  chip_ = new kit::StatusChip(text, tone);
  chip_->setToolTip(text);
  // Narrower than its text when the row is: the chip cuts it at the tail.
  chip_->setMinimumWidth(0);
  addItem(chip_);
  addSpace(0);
}

}  // namespace klovi::gui::destinations
