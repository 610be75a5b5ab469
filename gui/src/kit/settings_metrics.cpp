/*
 * Gives settings pages their content width, less the scroll bar's extent, and fixes pickers to a
 * given width or to their own size hint.
 */
#include "klovi/gui/kit/settings_metrics.h"

#include <QApplication>
#include <QComboBox>
#include <QStyle>
#include <QWidget>

namespace klovi::gui::kit {

int SettingsMetrics::scrollerGutter() {
  // Asked once and kept: the application must exist by the first call, and a later change of style
  // has no effect.
  static const int gutter = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  return gutter;
}

int SettingsMetrics::contentColumnWidth() { return 591 - scrollerGutter(); }

void SettingsMetrics::fitPicker(QWidget* picker, std::optional<int> width) {
  if (width) {
    picker->setFixedWidth(*width);
    picker->setSizePolicy(QSizePolicy::Fixed, picker->sizePolicy().verticalPolicy());
    return;
  }
  // A picker's ideal width follows its entries, not its first one alone.
  if (auto* combo = qobject_cast<QComboBox*>(picker)) {
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  }
  picker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

}  // namespace klovi::gui::kit
