/*
 * Shows a share menu below a view. show() waits one turn of the clock, then open() checks that the
 * view can still be seen and builds a menu that copies the links or, if the hook is set, sends
 * them by email.
 */
#include "klovi/gui/kit/share_picker_anchor.h"

#include <string>
#include <vector>

#include "klovi/gui/kit/qt_clipboard.h"
#include "klovi/gui/kit/symbols.h"

namespace klovi::gui::kit {

SharePickerAnchor::SharePickerAnchor(ShareOptions options, UiClock& clock, QObject* parent)
    : QObject(parent), options_(std::move(options)), clock_(clock) {}

void SharePickerAnchor::show(const QList<QUrl>& items) {
  if (items.isEmpty()) return;
  // The anchor may be gone by the next turn; the timer then opens nothing.
  QPointer<SharePickerAnchor> self(this);
  (void)clock_.after(0, [self, items] {
    if (self) self->open(items);
  });
}

void SharePickerAnchor::open(const QList<QUrl>& items) {
  QWidget* view = view_;
  // The view may be gone or hidden since show() was called.
  if (!view || !view->isVisible() || !view->window()->isVisible()) return;
  auto* menu = new QMenu(view);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setAccessibleName(QStringLiteral("Share"));
  // popup() returns before a choice is made, so each action holds its own copy of the items.
  menu->addAction(symbol(Symbol::Copy), QStringLiteral("Copy"), menu, [items] {
    std::vector<std::string> urls;
    for (const QUrl& item : items) urls.push_back(item.toString(QUrl::FullyEncoded).toStdString());
    QtClipboard::application().setUrls(urls);
  });
  if (options_.sendByEmail) {
    menu->addAction(symbol(Symbol::SendByEmail), QStringLiteral("Send by Email…"), menu,
                    [send = options_.sendByEmail, items] { send(items); });
  }
  menu_ = menu;
  menu->popup(view->mapToGlobal(QPoint(0, view->height())));
}

}  // namespace klovi::gui::kit
