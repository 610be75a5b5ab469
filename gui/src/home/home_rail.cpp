/*
 * Lays out the home rail as one column of fixed width: the tabs, a slot that takes the free
 * height, a slot for the record button, a divider, and a footer with search bar and version line.
 * Both slots start empty and are filled later through their setters, which share fill(). What goes
 * into a slot becomes its child and replaces, and deletes, what was there.
 */
#include "klovi/gui/home/home_rail.h"

#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

namespace klovi::gui::home {
namespace {

QWidget* emptySlot(const char* name, QWidget* parent) {
  auto* slot = new QWidget(parent);
  slot->setObjectName(QString::fromLatin1(name));
  // fill() casts the slot's layout to this type, so the two must agree.
  auto* layout = new QVBoxLayout(slot);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return slot;
}

}  // namespace

HomeRail::HomeRail(kit::UiClock& clock, std::function<void(const QString& tag)> select,
                   kit::SearchBarHooks search, VersionLine version, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("homeRail"));
  setFixedWidth(kWidth);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  tabs_ = new kit::SettingsRail(clock, std::move(select), this);
  auto* tabsBox = new QVBoxLayout();
  tabsBox->setContentsMargins(10, 12, 10, 0);
  tabsBox->addWidget(tabs_);
  column->addLayout(tabsBox);

  // The import target takes the free height between the tabs and the
  // record button; while it is empty the same room stays (at least 12).
  importSlot_ = emptySlot("importTargetSlot", this);
  importSlot_->setMinimumHeight(12);
  auto* importBox = new QVBoxLayout();
  importBox->setContentsMargins(10, 8, 10, 8);
  importBox->addWidget(importSlot_, 1);
  // The stretch is given twice: here the box takes the column's free height, and above the slot
  // takes the box's.
  column->addLayout(importBox, 1);

  recordSlot_ = emptySlot("recordButtonSlot", this);
  auto* recordBox = new QVBoxLayout();
  recordBox->setContentsMargins(10, 0, 10, 5);
  recordBox->addWidget(recordSlot_);
  column->addLayout(recordBox);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setForegroundRole(QPalette::Mid);
  column->addWidget(divider);

  auto* footer = new QVBoxLayout();
  footer->setContentsMargins(10, 8, 10, 9);
  footer->setSpacing(5);
  search_ = new kit::SettingsSearchBar(std::move(search), clock, this);
  footer->addWidget(search_);
  version_ = new QLabel(QString::fromStdString(version.line), this);
  version_->setObjectName(QStringLiteral("versionLine"));
  // The tooltip and the accessible name carry the full text, including a build id that the visible
  // line leaves out.
  version_->setToolTip(QString::fromStdString(version.full));
  version_->setAccessibleName(QString::fromStdString(version.full));
  QFont small = version_->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  version_->setFont(small);
  version_->setForegroundRole(QPalette::PlaceholderText);
  version_->setWordWrap(false);
  footer->addWidget(version_);
  column->addLayout(footer);
}

void HomeRail::setImportTarget(QWidget* target) { fill(*importSlot_, target); }

void HomeRail::setRecordButton(QWidget* button) { fill(*recordSlot_, button); }

// The old content is deleted at once, so pointers to it must be dropped first, and `content` must
// not be the widget already in the slot. Null just empties the slot.
void HomeRail::fill(QWidget& slot, QWidget* content) {
  auto* layout = static_cast<QVBoxLayout*>(slot.layout());
  while (QLayoutItem* item = layout->takeAt(0)) {
    // A layout item does not own its widget, so the two are deleted separately.
    delete item->widget();
    delete item;
  }
  if (content == nullptr) return;
  content->setParent(&slot);
  layout->addWidget(content);
  // setParent() hides a widget, so it has to be shown again.
  content->show();
}

}  // namespace klovi::gui::home
