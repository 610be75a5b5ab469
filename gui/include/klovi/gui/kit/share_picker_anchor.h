// kit::SharePickerAnchor: lets a control open the share menu next to
// itself. The control's host keeps one anchor and points it at the widget
// the menu should hang from (it keeps no hold on that widget: a widget
// that is gone reads as none). show() opens, on the next turn, a menu at
// the widget's bottom edge with "Copy" (the files on the clipboard as a
// URI list) and, when the host can send mail, "Send by Email…". Each call
// opens its own menu; an empty list, a gone or hidden widget open nothing.
//
// Threading: main thread.
#pragma once

#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "klovi/gui/kit/ui_clock.h"

namespace klovi::gui::kit {

struct ShareOptions {
  // Sends the files as mail attachments (xdg-email); empty hides the item.
  std::function<void(const QList<QUrl>&)> sendByEmail;
};

class SharePickerAnchor : public QObject {
 public:
  // `clock` must outlive the anchor.
  SharePickerAnchor(ShareOptions options, UiClock& clock, QObject* parent = nullptr);

  // The widget the menu hangs from; the latest one wins.
  void setView(QWidget* view) { view_ = view; }
  QWidget* view() const { return view_; }
  // Opens the menu for `items` on the next turn (see above). Returns at once.
  void show(const QList<QUrl>& items);
  // The menu opened last, while it exists.
  QMenu* menu() const { return menu_; }

 private:
  void open(const QList<QUrl>& items);

  ShareOptions options_;
  UiClock& clock_;
  QPointer<QWidget> view_;
  QPointer<QMenu> menu_;
};

}  // namespace klovi::gui::kit
