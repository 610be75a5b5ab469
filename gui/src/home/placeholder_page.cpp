/*
 * Builds a plain page with the tab's title in large bold type above a fixed note; the returned
 * widget belongs to the given parent.
 */
#include "home/placeholder_page.h"

#include <QLabel>
#include <QVBoxLayout>
#include <string_view>

namespace klovi::gui::home::internal {
namespace {

QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

}  // namespace

QWidget* placeholderPage(HomeTab tab, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(text(tab.tag()));
  page->setAccessibleName(text(tab.title()));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(text(tab.title()), page);
  QFont font = title->font();
  font.setBold(true);
  // Relative to the label's own font, so 10 points become 14.
  font.setPointSizeF(font.pointSizeF() * 1.4);
  title->setFont(font);
  column->addWidget(title);
  auto* note = new QLabel(QStringLiteral("These settings will be here."), page);
  note->setForegroundRole(QPalette::PlaceholderText);
  column->addWidget(note);
  // Takes up the spare height, which keeps both labels at the top.
  column->addStretch(1);
  return page;
}

}  // namespace klovi::gui::home::internal
