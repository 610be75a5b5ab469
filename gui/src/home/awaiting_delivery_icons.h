// The awaiting-delivery rows' symbols, drawn (the icon themes have no full
// tray, and drawing keeps their colours exact): the status icon, and the
// icons of the retry and details buttons.
//
// Threading: main thread.
#pragma once

#include <QIcon>
#include <QPalette>
#include <QWidget>

namespace klovi::gui::home {

// "tray.full": secondary while the drain delivers the row, else orange; its
// help text is its tool tip and accessible name.
class AwaitingDeliveryTrayIcon : public QWidget {
 public:
  AwaitingDeliveryTrayIcon(bool awaitingDrain, QWidget* parent = nullptr);
  bool awaitingDrain() const { return awaitingDrain_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool awaitingDrain_;
};

// "tray.and.arrow.up" and "info.circle" in the palette's button text.
QIcon awaitingDeliveryRetryIcon(const QPalette& palette);
QIcon awaitingDeliveryInfoIcon(const QPalette& palette);

}  // namespace klovi::gui::home
