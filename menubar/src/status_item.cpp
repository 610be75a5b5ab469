#include "klovi/menubar/status_item.h"

#include <fmt/format.h>

#include <QCursor>

namespace klovi::menubar {

StatusItem::StatusItem(std::function<bool()> trayPresent, QMenu& menu)
    : trayPresent_(std::move(trayPresent)), menu_(menu) {}

StatusItem::~StatusItem() = default;

void StatusItem::setImage(const QIcon& icon, const std::string& description) {
  imageDescription_ = description;
  // The images are made once and reused, so the same image is the same
  // cache key: a panel is sent a picture only when it changed.
  if (icon.cacheKey() == image_.cacheKey() && icon.isNull() == image_.isNull()) return;
  image_ = icon;
  if (tray_) tray_->setIcon(image_);
}

void StatusItem::setTitle(const std::string& title) { title_ = title; }

void StatusItem::setToolTip(const std::string& toolTip) {
  if (toolTip == toolTip_) return;
  toolTip_ = toolTip;
  if (tray_) tray_->setToolTip(QString::fromStdString(toolTip_));
}

std::string StatusItem::frameText() const {
  if (!tray_) return "<no window>";
  const QRect frame = tray_->geometry();
  if (!frame.isValid()) return "<no window>";
  return fmt::format("{{{{{}, {}}}, {{{}, {}}}}}", frame.x(), frame.y(), frame.width(),
                     frame.height());
}

void StatusItem::poll() {
  if (tray_ || !trayPresent_()) return;
  tray_ = std::make_unique<QSystemTrayIcon>();
  tray_->setIcon(image_);
  tray_->setToolTip(QString::fromStdString(toolTip_));
  tray_->setContextMenu(&menu_);
  // A panel that sends a plain click (not the context-menu request) opens
  // the same menu, as the item's one use is its menu.
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger) menu_.popup(QCursor::pos());
                   });
  tray_->show();
}

}  // namespace klovi::menubar
