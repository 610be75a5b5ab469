/*
 * Shows a switch for starting at login and keeps it in step with the system. Each showing seeds
 * the switch from the login item's state and the step's stored wish; later toggles go to
 * changed(), which stores the wish and, once the offer is recorded, applies it at once. The
 * isSeeding_ flag separates the two.
 */
#include "klovi/gui/walkthrough/launch_at_login_step_view.h"

#include <QLabel>
#include <QVBoxLayout>

#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/switch_button.h"

namespace klovi::gui::walkthrough {

using klovi::app::LoginItemState;

LaunchAtLoginStepView::LaunchAtLoginStepView(klovi::app::LaunchAtLoginStep& step, QWidget* parent)
    : QWidget(parent), step_(step) {
  setAccessibleName(QStringLiteral("Startup step"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* title = new QLabel(QString::fromUtf8(kTitle), this);
  QFont font = title->font();
  font.setPointSizeF(font.pointSizeF() * 1.5);
  font.setBold(true);
  title->setFont(font);
  column->addWidget(title);
  switch_ = new kit::SwitchButton(QString::fromUtf8(kSwitch), this);
  switch_->setChecked(true);
  column->addWidget(switch_, 0, Qt::AlignLeft);
  auto* where = new QLabel(QString::fromUtf8(kWhere), this);
  where->setWordWrap(true);
  QFont callout = where->font();
  callout.setPointSizeF(callout.pointSizeF() * 0.95);
  where->setFont(callout);
  where->setPalette(kit::Brand::secondaryText(where->palette()));
  column->addWidget(where);
  column->addStretch(1);
  // Connected after the initial setChecked(true), so that building the page does not count as a
  // choice.
  connect(switch_, &QAbstractButton::toggled, this, [this](bool on) { changed(on); });
}

void LaunchAtLoginStepView::showEvent(QShowEvent* event) {
  const LoginItemState state = step_.currentState();
  bool wants = step_.wantsLaunchAtLogin;
  // After the offer the system state decides alone; before it, an item that is already enabled
  // overrides a stored wish to stay off.
  if (step_.offerRecorded()) {
    wants = state == LoginItemState::enabled;
  } else if (state == LoginItemState::enabled) {
    wants = true;
  }
  // Showing the step changes nothing on the system.
  isSeeding_ = true;
  switch_->setChecked(wants);
  isSeeding_ = false;
  step_.wantsLaunchAtLogin = wants;
  QWidget::showEvent(event);
}

void LaunchAtLoginStepView::changed(bool wants) {
  if (isSeeding_) return;
  step_.wantsLaunchAtLogin = wants;
  // Once offered, the switch is the login item itself; its result shows
  // nowhere here.
  if (step_.offerRecorded()) (void)step_.applyIntent();
}

}  // namespace klovi::gui::walkthrough
