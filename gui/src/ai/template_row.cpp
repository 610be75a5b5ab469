/*
 * Draws one template's row and forwards its presses to the callbacks it was given. The heading is
 * painted rather than built from labels, so RowAccessible adds its texts to the accessibility tree
 * ahead of the child widgets. DeleteSteps keeps the trash button and "Delete?" in one slot of
 * fixed width. A press on the trash button only calls the arm callback; the swap happens when
 * setArmed() is called, which also makes "Delete?" the first time it is needed.
 */
#include "ai/template_row.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "ai/template_heading.h"
#include "kit/plain_widget_accessible.h"
#include "klovi/gui/kit/primary_button.h"
#include "klovi/gui/kit/status_chip.h"

namespace klovi::gui::ai {
namespace {

const QString kDeleteHelp = QStringLiteral("Delete this template");
const QString kConfirmText = QStringLiteral("Delete?");
const QString kDefaultText = QStringLiteral("default");

// One of the texts a row draws, as a screen reader meets it: static text
// reading the whole text, at the place it is drawn.
class HeadingText final : public QAccessibleInterface {
 public:
  HeadingText(TemplateRow* row, bool subtitle) : row_(row), subtitle_(subtitle) {}
  bool isValid() const override { return !row_.isNull(); }
  // No QObject stands behind a drawn text, so the interface is reached by its registered id alone.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return row_ ? row_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override {
    return row_ ? QAccessible::queryAccessibleInterface(row_.data()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name || !row_) return {};
    return subtitle_ ? row_->subtitle() : row_->name();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!row_) return {};
    const QRect drawn = subtitle_ ? row_->subtitleRect() : row_->nameRect();
    // Only the corner is mapped, as the size is the same in both systems: a text at (0, 7) in a
    // row whose corner is at (100, 200) on screen is reported at (100, 207).
    return QRect(row_->mapToGlobal(drawn.topLeft()), drawn.size());
  }
  QAccessible::Role role() const override { return QAccessible::StaticText; }
  QAccessible::State state() const override {
    QAccessible::State state;
    state.invisible = !row_ || !row_->isVisible();
    state.disabled = row_ && !row_->isEnabled();
    state.readOnly = true;
    return state;
  }

 private:
  // Turns null when the row is destroyed, so an interface that is still registered then reports
  // itself invalid; the methods above check it before use.
  QPointer<TemplateRow> row_;
  bool subtitle_;
};

// The row with its drawn texts first among its children, where its
// labels were.
class RowAccessible final : public QAccessibleWidget {
 public:
  // The number of texts is settled here, which holds because the row's subtitle is not changed
  // after construction. Registering hands each interface to Qt's cache, and the row keeps only the
  // ids.
  explicit RowAccessible(TemplateRow* row) : QAccessibleWidget(row) {
    texts_.push_back(QAccessible::registerAccessibleInterface(new HeadingText(row, false)));
    if (!row->subtitle().isEmpty()) {
      texts_.push_back(QAccessible::registerAccessibleInterface(new HeadingText(row, true)));
    }
  }
  ~RowAccessible() override {
    // Removes the interface from Qt's cache and deletes it, which nothing else here does.
    for (const QAccessible::Id id : texts_) QAccessible::deleteAccessibleInterface(id);
  }
  int childCount() const override { return texts() + QAccessibleWidget::childCount(); }
  // The drawn texts take the first indexes and the widgets follow. With a name and a subtitle,
  // child(1) is the subtitle and child(2) is the base class's child 0.
  QAccessibleInterface* child(int index) const override {
    if (index >= 0 && index < texts()) return QAccessible::accessibleInterface(texts_[index]);
    return QAccessibleWidget::child(index - texts());
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (int i = 0; i < texts(); ++i) {
      if (QAccessible::accessibleInterface(texts_[i]) == child) return i;
    }
    const int index = QAccessibleWidget::indexOfChild(child);
    // A miss must stay negative: shifted by two texts, -1 would become 1 and name the subtitle.
    return index < 0 ? index : index + texts();
  }

 private:
  int texts() const { return static_cast<int>(texts_.size()); }
  std::vector<QAccessible::Id> texts_;
};

}  // namespace

BlockButton::BlockButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

bool BlockButton::event(QEvent* event) {
  // Only a button that is already polished swallows the request; otherwise it goes on to
  // QPushButton, like the other events.
  if (event->type() == QEvent::PolishRequest && testAttribute(Qt::WA_WState_Polished)) return true;
  return QPushButton::event(event);
}

// The trash button must be the first item, because shown() tells the steps apart by position. The
// width is fixed here: a trash button 24 wide and a "Delete?" 62 wide give a slot of 62. The
// margins stay at zero because place() does not take them into account.
DeleteSteps::DeleteSteps(QWidget* trash, int confirmWidth)
    : width_(std::max(confirmWidth, trash->sizeHint().width())) {
  setContentsMargins(0, 0, 0, 0);
  addWidget(trash);
}

DeleteSteps::~DeleteSteps() {
  // A layout owns its items but not their widgets: the buttons are children of the row and go with
  // it.
  for (QLayoutItem* item : items_) delete item;
}

void DeleteSteps::setConfirm(QWidget* confirm) {
  addWidget(confirm);
  place();
}

void DeleteSteps::addItem(QLayoutItem* item) { items_.push_back(item); }

// Qt walks a layout until it gets null, so an index out of range must return that.
QLayoutItem* DeleteSteps::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

// The caller owns the returned item; it leaves the list so that the destructor does not delete it
// again.
QLayoutItem* DeleteSteps::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

const QWidget* DeleteSteps::shown() const {
  const QWidget* confirm = items_.size() > 1 ? items_[1]->widget() : nullptr;
  // isHidden() tells the button's own setting even while the window is not on screen, which
  // isVisible() would not. The trash button answers until "Delete?" is made and shown; the list
  // must not be empty.
  return confirm && !confirm->isHidden() ? confirm : items_.front()->widget();
}

// The width is the same for both steps, so swapping them does not move the row's other controls;
// only the height follows the step shown.
QSize DeleteSteps::sizeHint() const { return QSize(width_, shown()->sizeHint().height()); }
QSize DeleteSteps::minimumSize() const { return sizeHint(); }
QSize DeleteSteps::maximumSize() const { return QSize(width_, QLAYOUTSIZE_MAX); }

void DeleteSteps::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  slot_ = rect;
  place();
}

void DeleteSteps::place() {
  // Its own record of the slot: an invalidated layout forgets its geometry.
  const QRect slot = slot_;
  // The hidden step is placed as well, so it is already in position when it appears.
  for (QLayoutItem* item : items_) {
    QWidget* step = item->widget();
    const QSize size = step->sizeHint().boundedTo(QSize(width_, slot.height()));
    // right() is the last pixel inside the slot, hence the + 1. In a slot at x 200, 62 wide and 30
    // high, a 24 by 24 button starts at 261 + 1 - 24 = 238, 3 below the top.
    step->setGeometry(QRect(
        QPoint(slot.right() + 1 - size.width(), slot.top() + (slot.height() - size.height()) / 2),
        size));
  }
}

TemplateRow::TemplateRow(const std::string& id, const QString& name, const QString& subtitle,
                         Controls controls, Recorder recorder, QWidget* parent)
    : QWidget(parent), id_(id), name_(name), subtitle_(subtitle) {
  setObjectName(QStringLiteral("templateRow.") + QString::fromStdString(id));
  // One layout for the whole row (a widget with a layout of its own lays
  // its parent out again once it is shown); the rule under it is drawn.
  auto* line = new QHBoxLayout(this);
  // The extra pixel at the bottom is kept free for the rule that paintEvent() draws.
  line->setContentsMargins(0, 7, 0, 7 + kRule);
  line->setSpacing(8);

  kit::exposeAccessible<TemplateRow, RowAccessible>();
  // A name too long for the row is cut at its end; the chip after it (made
  // once the row is the default's) is never squeezed.
  heading_ = new TemplateHeading(name, subtitle, *this);
  line->addItem(heading_);
  // Index 0 is the heading. It alone has a stretch factor, so it takes the spare width and the
  // controls stay at the trailing edge.
  line->setStretch(0, 1);

  if (controls.shortcut) {
    recorder_ = new kit::ShortcutRecorderField(
        kit::ShortcutFieldOptions{
            .binding = controls.binding,
            .commit = std::move(controls.commit),
            .recordHelp = QStringLiteral("Record a global start shortcut"),
            .changeHelp = QStringLiteral("Click to change the global start shortcut."),
            .name = name,
            .width = 150},
        recorder.suspension, recorder.arming, recorder.clock, this);
    line->addWidget(recorder_, 0, Qt::AlignVCenter);
    auto* duplicate = new BlockButton(QStringLiteral("Duplicate"), this);
    duplicate->setAccessibleName(duplicate->text());
    // Tells a screen reader which template the button belongs to, since the label is the same in
    // each row.
    duplicate->setAccessibleDescription(name);
    // The callback is moved into the connection and called unchecked, so it must be set whenever
    // `shortcut` is.
    connect(duplicate, &QPushButton::clicked, this,
            [act = std::move(controls.duplicate)] { act(); });
    line->addWidget(duplicate, 0, Qt::AlignVCenter);
  }
  if (controls.editable) {
    auto* edit = new BlockButton(QStringLiteral("Edit"), this);
    edit->setAccessibleName(edit->text());
    edit->setAccessibleDescription(name);
    connect(edit, &QPushButton::clicked, this, [act = std::move(controls.edit)] { act(); });
    line->addWidget(edit, 0, Qt::AlignVCenter);
    // Both steps share one slot as wide as the wider, so arming moves
    // nothing else in the row.
    trash_ = new QToolButton(this);
    trash_->setIcon(controls.trashIcon);
    trash_->setAutoRaise(true);
    // A tool button takes focus only from Tab by default. Taking it on a click too lets setArmed()
    // pass it on to "Delete?" after a mouse press.
    trash_->setFocusPolicy(Qt::StrongFocus);
    trash_->setToolTip(kDeleteHelp);
    trash_->setAccessibleName(QStringLiteral("Delete ") + name);
    connect(trash_, &QToolButton::clicked, this, [act = std::move(controls.arm)] { act(); });
    // "Delete?" is made at the first arming: until then it is hidden, and
    // neither the pointer, the keyboard nor a screen reader reaches it.
    confirmAction_ = std::move(controls.confirm);
    // Comes after the icon is set, because the constructor reads the trash button's size hint
    // once.
    steps_ = new DeleteSteps(trash_, controls.confirmWidth);
    line->addLayout(steps_);
  }
}

void TemplateRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  heading_->paint(p);
  // The rule under the row, as a plain one-line frame in the Mid role.
  p.setPen(QPen(palette().brush(QPalette::Mid), kRule));
  const int y = height() - kRule;
  p.drawLine(QPoint(0, y), QPoint(width(), y));
}

void TemplateRow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    // The heading is not a widget and gets no font events of its own; it has to measure again
    // before the layout asks for sizes.
    heading_->refont();
    layout()->invalidate();
  }
}

const QString& TemplateRow::shownName() const { return heading_->shownName(); }
QRect TemplateRow::nameRect() const { return heading_->nameRect(); }
QRect TemplateRow::subtitleRect() const { return heading_->subtitleRect(); }

void TemplateRow::setDefault(bool isDefault) {
  // The chip is made only when the row first becomes the default, and is hidden rather than
  // deleted when it stops being so.
  if (isDefault && chip_ == nullptr) {
    chip_ = new kit::StatusChip(kDefaultText, kit::StatusTone::Neutral, this);
    chip_->setToolTip(QStringLiteral("This is the default template"));
    chip_->setMinimumWidth(chip_->sizeHint().width());
    heading_->setChip(chip_);
  }
  // True only when the chip's state is the opposite of the one wanted. A new chip starts hidden,
  // so it is shown here, even in a row already on screen.
  if (chip_ && chip_->isHidden() == isDefault) {
    chip_->setVisible(isDefault);
    layout()->invalidate();
  }
}

// Called once, by the first setArmed(true); needs the trash button and steps_ to exist.
QWidget* TemplateRow::makeConfirm() {
  auto* confirm = new kit::PrimaryButton(kConfirmText, this);
  confirm->setRole(kit::PrimaryButton::Role::Destructive);
  confirm->setToolTip(kDeleteHelp);
  confirm->setAccessibleName(QStringLiteral("Delete ") + name_);
  // Hidden before it joins the slot, so shown() still answers with the trash button until
  // setArmed() shows this one.
  confirm->setVisible(false);
  connect(confirm, &QPushButton::clicked, this, [this] { confirmAction_(); });
  // Next after the trash button on the keyboard's way, as if made with it.
  QWidget::setTabOrder(trash_, confirm);
  confirm_ = confirm;
  steps_->setConfirm(confirm_);
  return confirm_;
}

// Measures a temporary button with the same text under the same parent, so the slot's width is
// known before a real "Delete?" exists.
int TemplateRow::confirmWidth(QWidget* parent) {
  const kit::PrimaryButton probe(kConfirmText, parent);
  return probe.sizeHint().width();
}

void TemplateRow::setBinding(std::optional<kit::Hotkey> binding) {
  if (recorder_) recorder_->setBinding(binding);
}

void TemplateRow::setArmed(bool armed) {
  // Does nothing in a row without a delete or when the state is already the one asked for.
  // Disarming before the first arming also ends here, so "Delete?" is made only to be shown.
  if (trash_ == nullptr || (confirm_ && confirm_->isVisibleTo(this)) == armed) return;
  if (confirm_ == nullptr) makeConfirm();
  QWidget* going = armed ? static_cast<QWidget*>(trash_) : confirm_;
  QWidget* coming = armed ? static_cast<QWidget*>(confirm_) : trash_;
  // Focus is read first and moved between the two visibility changes: a hidden widget cannot take
  // it, and hiding the focused one would make Qt send it elsewhere.
  const bool focused = going->hasFocus();
  coming->setVisible(true);
  if (focused) coming->setFocus(Qt::OtherFocusReason);
  going->setVisible(false);
  steps_->invalidate();
  // The slot itself has not changed, so the steps can be placed at once without waiting for a
  // layout pass.
  steps_->place();
}

bool TemplateRow::hasFocusWithin() const {
  const QWidget* focus = QApplication::focusWidget();
  // isAncestorOf() does not count the row itself, only widgets inside it.
  return focus != nullptr && isAncestorOf(focus);
}

// Defined here because the header only declares QToolButton, and the conversion to its base needs
// the full class.
QAbstractButton* TemplateRow::trash() const { return trash_; }

}  // namespace klovi::gui::ai
