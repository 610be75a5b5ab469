#include "klovi/gui/app/broken_install_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include "klovi/gui/kit/warning_label.h"

namespace klovi::gui::app {

BrokenInstallView::BrokenInstallView(QWidget* parent) : QWidget(parent) {
  setAccessibleName(QStringLiteral("Damaged install"));
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(12);

  auto* heading = new QHBoxLayout;
  heading->setSpacing(8);
  auto* mark = new QLabel(this);
  mark->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(20, 20));
  heading->addWidget(mark);
  auto* title = new kit::WarningLabel(QString::fromUtf8(kTitle), this);
  title->setAccessibleName(QString::fromUtf8(kTitle));
  QFont bold = title->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.25);
  title->setFont(bold);
  heading->addWidget(title, 1);
  column->addLayout(heading);

  auto* detail = new QLabel(QString::fromUtf8(kDetail), this);
  // What a screen reader says is what the screen shows.
  detail->setAccessibleName(QString::fromUtf8(kDetail));
  detail->setWordWrap(true);
  column->addWidget(detail);
  // The window sizes itself from the minimum size, which knows nothing of
  // wrapping: the height is the wrapped text's at the fixed width.
  setMinimumHeight(column->heightForWidth(kWidth));
}

}  // namespace klovi::gui::app
