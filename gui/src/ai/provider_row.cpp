#include "ai/provider_row.h"

#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ai/row_parts.h"
#include "klovi/gui/kit/focus_ring.h"
#include "klovi/gui/kit/settings_row_shell.h"
#include "klovi/gui/kit/status_chip.h"
#include "klovi/gui/kit/switch_button.h"
#include "klovi/gui/kit/warning_note.h"

namespace klovi::gui::ai {
namespace {

QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// Under Auto an open row's content stands under the switch's title.
constexpr int kAutoIndent = 46;

// A holder whose one item is replaced as the state changes.
QWidget* slot(QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* line = new QHBoxLayout(holder);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(0);
  return holder;
}

void fill(QWidget* holder, QWidget* item, Qt::Alignment align = {}) {
  QLayout* line = holder->layout();
  while (QLayoutItem* old = line->takeAt(0)) {
    delete old->widget();
    delete old;
  }
  if (item == nullptr) return;
  item->setParent(holder);
  static_cast<QHBoxLayout*>(line)->addWidget(item, 0, align);
  item->show();
}

}  // namespace

CheckRow::CheckRow(const std::string& id, RowParts parts, QWidget* parent)
    : QWidget(parent), id_(id), parts_(parts) {
  auto* shell = new kit::SettingsRowShell(Qt::AlignVCenter, kit::RowHeight::Single, this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(shell);
  status_ = slot(shell);
  status_->setObjectName(QStringLiteral("checkStatus"));
  shell->addItem(status_, 1);
  test_ = new QPushButton(QStringLiteral("Test"), shell);
  test_->setAccessibleName(test_->text());
  test_->setToolTip(
      QStringLiteral("Make one small live request with the values above to check the key, "
                     "model and endpoint."));
  test_->setAccessibleDescription(text(ProvidersTabModel::displayName(id)));
  shell->addItem(test_);
  connect(test_, &QPushButton::clicked, this, [this] { parts_.model.runTest(id_); });
  test_->installEventFilter(this);
  sync();
}

bool CheckRow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == test_ && event->type() == QEvent::FocusIn) {
    lastFocusReason_ = static_cast<QFocusEvent*>(event)->reason();
  }
  return QWidget::eventFilter(watched, event);
}

void CheckRow::sync() {
  const auto state = parts_.model.checks().state(id_);
  const QString title = text(parts_.model.testButtonTitle(id_));
  if (test_->text() != title) {
    test_->setText(title);
    test_->setAccessibleName(title);
  }
  const bool running = state && state->kind == ProviderChecks::State::Kind::running;
  if (running && test_->isEnabled() && test_->hasFocus()) {
    // Disabled, the button would hand its focus to the next control, where
    // the key pressed again would act (open the next row, flip a switch):
    // the row holds it, doing nothing, until the button is back.
    heldByKeyboard_ = kit::FocusRing::drawsRing(lastFocusReason_);
    setFocus(Qt::OtherFocusReason);
  }
  test_->setEnabled(!running);
  if (!running && hasFocus()) {
    test_->setFocus(heldByKeyboard_ ? Qt::TabFocusReason : Qt::OtherFocusReason);
  }
  if (shownOnce_ && state == shown_) return;
  shownOnce_ = true;
  shown_ = state;
  QWidget* item = nullptr;
  if (running) {
    auto* spinner = new kit::OutcomeMark(std::nullopt, &parts_.clock);
    spinner->setAccessibleName(QStringLiteral("Checking"));
    item = spinner;
  } else if (state && state->kind == ProviderChecks::State::Kind::ok) {
    item = new kit::StatusChip(QStringLiteral("Connected"), kit::StatusTone::Ok);
  } else if (state) {
    // A failure is a sentence to read whole: it wraps where it must.
    item = new kit::WarningNote(text(state->message), {.asksForOneLine = true});
  }
  // Beside the button, taking more of the row only as its text needs.
  fill(status_, item, Qt::AlignRight | Qt::AlignVCenter);
  // The check row's state is read with the button, too.
  QString description = text(ProvidersTabModel::displayName(id_));
  if (item != nullptr) description += QStringLiteral(": ") + item->accessibleName();
  test_->setAccessibleDescription(description);
}

ProviderRow::ProviderRow(const std::string& id, RowParts parts, QWidget* parent)
    : QWidget(parent), id_(id), name_(text(ProvidersTabModel::displayName(id))), parts_(parts) {
  setObjectName(QStringLiteral("providerRow.") + text(id));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  header_ = new kit::SettingsRowShell(Qt::AlignVCenter, kit::RowHeight::Single, this);
  switch_ = new kit::SwitchButton(name_, header_);
  header_->addItem(switch_);
  title_ = new QLabel(name_, header_);
  header_->addItem(title_);
  header_->addSpace(8);
  chipSlot_ = slot(header_);
  header_->addItem(chipSlot_);
  disclosure_ = new DisclosureButton(header_);
  header_->addItem(disclosure_);
  handle_ = new DragHandle([this](double dy) { parts_.model.dragChanged(id_, dy); },
                           [this] { parts_.model.endDrag(); }, header_);
  handle_->setObjectName(QStringLiteral("dragHandle.") + text(id));
  header_->addItem(handle_);
  column->addWidget(header_);
  connect(switch_, &QAbstractButton::toggled, this, [this](bool on) {
    if (on != parts_.model.isEnabled(id_)) parts_.model.setEnabled(id_, on);
  });
  connect(disclosure_, &QAbstractButton::clicked, this, [this] { parts_.model.toggleOpen(id_); });
  switch_->installEventFilter(this);
  disclosure_->installEventFilter(this);

  config_ = new QWidget(this);
  configLayout_ = new QVBoxLayout(config_);
  configLayout_->setContentsMargins(kAutoIndent, 0, 0, 8);
  configLayout_->setSpacing(4);
  fields_ = new ProviderFields(id, parts_, config_);
  configLayout_->addWidget(fields_);
  if (id != ProvidersTabModel::kOnDevice) {
    checkSlot_ = new QWidget(config_);
    auto* line = new QVBoxLayout(checkSlot_);
    line->setContentsMargins(0, 0, 0, 0);
    check_ = new CheckRow(id, parts_, checkSlot_);
    line->addWidget(check_);
    configLayout_->addWidget(checkSlot_);
  }
  column->addWidget(config_);
  config_->hide();
  // The switch opens where the settings have it, without sliding there.
  switch_->setReduceMotion(true);
}

QWidget* ProviderRow::header() const { return header_; }

bool ProviderRow::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == switch_ || watched == disclosure_) && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    const bool up = key->key() == Qt::Key_Up;
    if ((up || key->key() == Qt::Key_Down) && modifiers == Qt::AltModifier &&
        parts_.model.place(id_)) {
      // At either end the key does nothing else either.
      (void)parts_.model.moveByKey(id_, up ? -1 : 1);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ProviderRow::describe() {
  QString description =
      chipState_ == 1 ? QStringLiteral("configured") : QStringLiteral("not configured");
  if (const auto place = parts_.model.place(id_)) {
    description += QStringLiteral(", %1 of %2").arg(place->at).arg(place->of);
  }
  // A screen reader is told of the change (Qt sends it when the text
  // differs), and so hears the row's new place after a move.
  switch_->setAccessibleDescription(description);
}

void ProviderRow::setChip(bool configured) {
  const int state = configured ? 1 : 0;
  if (state == chipState_) return;
  chipState_ = state;
  auto* chip =
      configured ? new kit::StatusChip(QStringLiteral("configured"), kit::StatusTone::Ok)
                 : new kit::StatusChip(QStringLiteral("not configured"), kit::StatusTone::Neutral);
  fill(chipSlot_, chip);
  title_->setAccessibleDescription(chip->text());
}

void ProviderRow::setAnchoredTest(bool anchored) {
  if (check_ == nullptr || anchored == (checkAnchor_ != nullptr)) return;
  QLayout* line = checkSlot_->layout();
  if (anchored) {
    line->removeWidget(check_);
    checkAnchor_ = new kit::SettingAnchor(QStringLiteral("providers.test"), check_, parts_.focus,
                                          parts_.clock, checkSlot_);
    line->addWidget(checkAnchor_);
    checkAnchor_->show();
  } else {
    check_->setParent(checkSlot_);
    line->removeWidget(checkAnchor_);
    line->addWidget(check_);
    check_->show();
    delete checkAnchor_;
    checkAnchor_ = nullptr;
  }
}

void ProviderRow::sync(bool on) {
  ProvidersTabModel& model = parts_.model;
  const bool automatic = model.automatic();
  switch_->setVisible(automatic);
  title_->setVisible(!automatic);
  if (automatic) {
    const QSignalBlocker hold(switch_);
    switch_->setChecked(on);
    const bool locked = on && !model.canSwitchOff(id_);
    switch_->setLocked(locked);
    switch_->setToolTip(locked ? QStringLiteral("Auto needs at least one provider.")
                               : QStringLiteral("Use ") + name_ +
                                     QStringLiteral(" when Auto picks a provider."));
  }
  setChip(model.isConfigured(id_));
  describe();
  const bool open = model.isOpen(id_);
  disclosure_->setVisible(on);
  disclosure_->setOpen(open);
  disclosure_->setAccessibleName((open ? QStringLiteral("Hide ") : QStringLiteral("Show ")) +
                                 name_ + QStringLiteral(" settings"));
  handle_->setVisible(automatic && on);
  // Its place stays while it floats over the list.
  const bool dragged = model.isDragging(id_);
  if (dragged && vanish_ == nullptr) {
    vanish_ = new QGraphicsOpacityEffect(header_);
    vanish_->setOpacity(0);
    header_->setGraphicsEffect(vanish_);
  } else if (!dragged && vanish_ != nullptr) {
    header_->setGraphicsEffect(nullptr);
    vanish_ = nullptr;
  }
  configLayout_->setContentsMargins(automatic ? kAutoIndent : 0, 0, 0, 8);
  if (open) {
    fields_->sync();
    if (check_ != nullptr) check_->sync();
  }
  config_->setVisible(open);
  if (!synced_) {
    synced_ = true;
    switch_->setReduceMotion(parts_.reduceMotion);
  }
}

}  // namespace klovi::gui::ai
