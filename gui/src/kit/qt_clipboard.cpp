/*
 * Puts text or a list of URLs on the system clipboard through Qt, each call replacing what was
 * there, and hands out one shared instance that is made on first use.
 */
#include "klovi/gui/kit/qt_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QList>
#include <QMimeData>
#include <QUrl>

namespace klovi::gui::kit {

void QtClipboard::setText(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

void QtClipboard::setUrls(const std::vector<std::string>& urls) {
  QList<QUrl> items;
  for (const std::string& url : urls) items.append(QUrl(QString::fromStdString(url)));
  auto* data = new QMimeData;  // the clipboard takes it
  data->setUrls(items);
  QGuiApplication::clipboard()->setMimeData(data);
}

QtClipboard& QtClipboard::application() {
  static QtClipboard clipboard;
  return clipboard;
}

}  // namespace klovi::gui::kit
