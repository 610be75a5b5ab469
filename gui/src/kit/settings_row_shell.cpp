/*
 * Lays its items out left to right in one settings row, with 7 of padding above and below, each
 * item taking the row's vertical alignment.
 */
#include "klovi/gui/kit/settings_row_shell.h"

#include <QHBoxLayout>

namespace klovi::gui::kit {

SettingsRowShell::SettingsRowShell(Qt::Alignment alignment, RowHeight height, QWidget* parent)
    : QWidget(parent), alignment_(alignment), height_(height) {
  layout_ = new QHBoxLayout(this);
  layout_->setContentsMargins(0, 7, 0, 7);
  layout_->setSpacing(10);
  // The 14 is the 7 above plus the 7 below, so the content keeps its full minimum.
  setMinimumHeight(minimumContentHeight(height) + 14);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SettingsRowShell::addItem(QWidget* item, int stretch) {
  item->setParent(this);
  // A horizontal flag here would stop the item filling its stretched share, hence the mask.
  layout_->addWidget(item, stretch, alignment_ & Qt::AlignVertical_Mask);
}

void SettingsRowShell::addSpace(int minimum) {
  layout_->addSpacerItem(
      new QSpacerItem(minimum, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
}

void SettingsRowShell::setLeadingInset(int inset) {
  QMargins margins = layout_->contentsMargins();
  margins.setLeft(inset);
  layout_->setContentsMargins(margins);
}

}  // namespace klovi::gui::kit
