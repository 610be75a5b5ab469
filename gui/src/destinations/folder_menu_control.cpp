#include "klovi/gui/destinations/folder_menu_control.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QComboBox>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaObject>
#include <QPointer>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <variant>

namespace klovi::gui::destinations {
namespace {

using Menu = klovi::app::DestinationFolderMenu;

// What an action item carries: the action picked (a place carries its id
// as a string).
struct ActionBox {
  Menu::Action action = Menu::Action::reloadFolders;
};

QString q(const std::string& text) { return QString::fromStdString(text); }

// A menu item's title is shown as given: an "&" is not a mnemonic.
QString literal(const std::string& text) {
  return q(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// What a screen reader reads and does: a menu button named by its label,
// the closed title as its description; showing the menu and pressing both
// open it through the gate (Qt's own interface offers nothing for a button
// whose menu opens at once).
class MenuButtonAccessible : public QAccessibleWidget {
 public:
  explicit MenuButtonAccessible(QToolButton* button)
      : QAccessibleWidget(button, QAccessible::ButtonMenu) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.hasPopup = true;
    return s;
  }
  QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
  void doAction(const QString& action) override {
    auto* button = static_cast<QToolButton*>(widget());
    if (button->isEnabled() && (action == showMenuAction() || action == pressAction())) {
      button->click();
    }
  }
};

QAccessibleInterface* menuButtonAccessible(const QString&, QObject* object);

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace
}  // namespace klovi::gui::destinations

Q_DECLARE_METATYPE(klovi::gui::destinations::ActionBox)

namespace klovi::gui::destinations {

namespace {

QAccessibleInterface* menuButtonAccessible(const QString&, QObject* object) {
  if (auto* control = qobject_cast<FolderMenuControl*>(object)) {
    return new MenuButtonAccessible(control);
  }
  return nullptr;
}

}  // namespace

FolderMenuControl::FolderMenuControl(Value value, QWidget* parent) : QToolButton(parent) {
  static const bool installed = [] {
    QAccessible::installFactory(menuButtonAccessible);
    return true;
  }();
  (void)installed;
  menu_ = new QMenu(this);
  setMenu(menu_);
  setPopupMode(QToolButton::InstantPopup);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Every opening passes the gate: the button's own press handler (which
  // would show the menu at once) is replaced by it, so a press, Space,
  // click() and an assistive technology's press all meet it.
  disconnect(this, SIGNAL(pressed()), this, SLOT(_q_buttonPressed()));
  connect(this, &QAbstractButton::pressed, this, &FolderMenuControl::requestOpen);
  connect(menu_, &QMenu::aboutToShow, this, [this] { isOpen_ = true; });
  connect(menu_, &QMenu::aboutToHide, this, [this] {
    isOpen_ = false;
    // Once closed (the pick, if any, is handled first), the newest value.
    QMetaObject::invokeMethod(
        this, [this] { rebuild(value_.menu); }, Qt::QueuedConnection);
  });
  connect(menu_, &QMenu::triggered, this, &FolderMenuControl::picked);
  setValue(std::move(value));
}

int FolderMenuControl::settledHeight() {
  static const int height = [] {
    QComboBox probe;
    probe.addItem(QStringLiteral("Folder"));
    return probe.sizeHint().height();
  }();
  return height;
}

QSize FolderMenuControl::sizeHint() const { return QSize(value_.width, settledHeight()); }

void FolderMenuControl::setValue(Value value) {
  value_ = std::move(value);
  setEnabled(!value_.menu.isReading && !value_.disabled);
  setAccessibleName(value_.accessibleName);
  setFixedSize(sizeHint());
  // A value given while a pick is handled is built once the pick is done:
  // the item being picked is still in use.
  if (inPick_) {
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<FolderMenuControl>(this)] {
          if (self && !self->isOpen_) self->rebuild(self->value_.menu);
        },
        Qt::QueuedConnection);
    return;
  }
  if (!isOpen_) rebuild(value_.menu);
}

void FolderMenuControl::rebuild(const Menu& menu) {
  if (built_ && *built_ == menu && !menu_->actions().isEmpty()) return;
  built_ = menu;
  ++builds_;
  menu_->clear();
  for (const Menu::Row& row : menu.rows) {
    std::visit(Overloaded{
                   [&](const Menu::Place& place) {
                     QAction* item = menu_->addAction(literal(place.label));
                     item->setData(q(place.folderId));
                   },
                   [&](const Menu::Header& header) {
                     QAction* item = menu_->addAction(literal(header.label));
                     item->setEnabled(false);
                   },
                   [&](const Menu::Action& action) {
                     QAction* item = menu_->addAction(literal(std::string(Menu::title(action))));
                     item->setData(QVariant::fromValue(ActionBox{action}));
                   },
                   [&](const Menu::Divider&) { menu_->addSeparator(); },
               },
               row);
  }
  refreshTitle();
  updateGeometry();
  restoreSelection();
}

void FolderMenuControl::restoreSelection() {
  const std::optional<std::string> selected = built_ ? built_->selectedId : std::nullopt;
  bool marked = false;
  // Only the marked place is checkable, so that the others show no box.
  for (QAction* item : menu_->actions()) {
    if (item->data().typeId() != QMetaType::QString) continue;
    const bool mark = !marked && selected && item->data().toString().toStdString() == *selected;
    item->setCheckable(mark);
    item->setChecked(mark);
    marked = marked || mark;
  }
}

std::optional<std::string> FolderMenuControl::markedPlace() const {
  for (QAction* item : menu_->actions()) {
    if (item->isChecked() && item->data().typeId() == QMetaType::QString) {
      return item->data().toString().toStdString();
    }
  }
  return std::nullopt;
}

void FolderMenuControl::picked(QAction* item) {
  const QVariant carried = item->data();
  inPick_ = true;
  if (carried.typeId() == QMetaType::QString) {
    if (value_.onPlace) value_.onPlace(carried.toString().toStdString());
  } else if (carried.metaType() == QMetaType::fromType<ActionBox>()) {
    if (value_.onAction) value_.onAction(carried.value<ActionBox>().action);
  } else {
    inPick_ = false;
    return;
  }
  inPick_ = false;
  // After the owner applied the pick to its model: the mark shows what the
  // model chose, not what was clicked.
  QMetaObject::invokeMethod(
      this,
      [self = QPointer<FolderMenuControl>(this)] {
        if (self) self->restoreSelection();
      },
      Qt::QueuedConnection);
}

void FolderMenuControl::requestOpen() {
  if (!isEnabled() || opening_) return;
  if (value_.willOpen) {
    opening_ = true;
    QPointer<FolderMenuControl> self(this);
    const bool takenOver = value_.willOpen([self](bool go) {
      if (self) self->reopen(go);
    });
    if (takenOver) return;
    opening_ = false;
  }
  showMenu();
}

void FolderMenuControl::reopen(bool go) {
  opening_ = false;
  if (!go) return;
  if (value_.liveMenu) {
    const Menu fresh = value_.liveMenu();
    rebuild(fresh);
    setEnabled(!value_.disabled && !fresh.isReading);
  }
  if (isEnabled()) showMenu();
}

void FolderMenuControl::keyPressEvent(QKeyEvent* event) {
  const bool alt = event->modifiers() & Qt::AltModifier;
  if (event->key() == Qt::Key_F4 ||
      (alt && (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up))) {
    requestOpen();
    event->accept();
    return;
  }
  QToolButton::keyPressEvent(event);
}

void FolderMenuControl::resizeEvent(QResizeEvent* event) {
  QToolButton::resizeEvent(event);
  refreshTitle();
}

void FolderMenuControl::refreshTitle() {
  const QString title = built_ ? q(built_->current) : QString();
  QStyleOptionComboBox option;
  option.initFrom(this);
  option.editable = false;
  const QRect field =
      style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  // Cut once per change of title or size, not at every paint.
  shownTitle_ = fontMetrics().elidedText(title, Qt::ElideMiddle, std::max(0, field.width() - 4));
  setText(title);
  setAccessibleDescription(title);
  setToolTip(shownTitle_ == title ? QString() : title);
  update();
}

void FolderMenuControl::changeEvent(QEvent* event) {
  QToolButton::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) refreshTitle();
}

void FolderMenuControl::paintEvent(QPaintEvent*) {
  // Drawn as the style draws a pop-up button, so that it sits among the
  // screens' other menus as one of them.
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  option.initFrom(this);
  option.editable = false;
  option.frame = true;
  option.currentText = shownTitle_;
  if (isDown() || isOpen_) option.state |= QStyle::State_On | QStyle::State_Sunken;
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace klovi::gui::destinations
