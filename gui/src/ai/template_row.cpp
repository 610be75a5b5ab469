#include "ai/template_row.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "kit/elided_label.h"
#include "klovi/gui/kit/primary_button.h"
#include "klovi/gui/kit/status_chip.h"

namespace klovi::gui::ai {
namespace {

const QString kDeleteHelp = QStringLiteral("Delete this template");
const QString kConfirmText = QStringLiteral("Delete?");
const QString kDefaultText = QStringLiteral("default");

}  // namespace

BlockButton::BlockButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

bool BlockButton::event(QEvent* event) {
  if (event->type() == QEvent::PolishRequest && testAttribute(Qt::WA_WState_Polished)) return true;
  return QPushButton::event(event);
}

WrappedCaption::WrappedCaption(const QString& text, QWidget* parent)
    : kit::WrappedLabel(text, parent) {
  QFont f = font();
  f.setPointSizeF(f.pointSizeF() * 0.85);
  setFont(f);
  setForegroundRole(QPalette::PlaceholderText);
  setWordWrap(true);
}

DeleteSteps::DeleteSteps(QWidget* trash, int confirmWidth, QWidget* parent)
    : QWidget(parent), trash_(trash) {
  trash_->setParent(this);
  setFixedWidth(std::max(confirmWidth, trash_->sizeHint().width()));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void DeleteSteps::setConfirm(QWidget* confirm) {
  confirm_ = confirm;
  confirm_->setParent(this);
  place();
}

QSize DeleteSteps::sizeHint() const {
  const QWidget* shown = confirm_ && confirm_->isVisibleTo(this) ? confirm_ : trash_;
  return QSize(minimumWidth(), shown->sizeHint().height());
}

void DeleteSteps::place() {
  for (QWidget* step : {trash_, confirm_}) {
    if (step == nullptr) continue;
    const QSize size = step->sizeHint().boundedTo(this->size());
    step->setGeometry(QRect(QPoint(width() - size.width(), (height() - size.height()) / 2), size));
  }
}

void DeleteSteps::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

TemplateRow::TemplateRow(const std::string& id, const QString& name, const QString& subtitle,
                         Controls controls, Recorder recorder, QWidget* parent)
    : QWidget(parent), id_(id), name_(name), subtitle_(subtitle) {
  setObjectName(QStringLiteral("templateRow.") + QString::fromStdString(id));
  // One layout for the whole row (a widget with a layout of its own lays
  // its parent out again once it is shown); the rule under it is drawn.
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 7, 0, 7 + kRule);
  line->setSpacing(8);

  auto* lines = new QVBoxLayout();
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(2);
  auto* nameLine = new QHBoxLayout();
  nameLine->setSpacing(6);
  // A name too long for the row is cut at its end; the chip after it (made
  // once the row is the default's) is never squeezed.
  auto* title = new kit::ElidedLabel(name, Qt::ElideRight, this);
  title->setAccessibleName(name);
  title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  nameLine->addWidget(title);
  nameLine->addStretch(1);
  nameLine_ = nameLine;
  lines->addLayout(nameLine);
  if (!subtitle.isEmpty()) {
    auto* sub = new WrappedCaption(subtitle, this);
    sub->setAccessibleName(subtitle);
    lines->addWidget(sub);
  }
  line->addLayout(lines, 1);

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
    duplicate->setAccessibleDescription(name);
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
    trash_->setFocusPolicy(Qt::StrongFocus);
    trash_->setToolTip(kDeleteHelp);
    trash_->setAccessibleName(QStringLiteral("Delete ") + name);
    connect(trash_, &QToolButton::clicked, this, [act = std::move(controls.arm)] { act(); });
    // "Delete?" is made at the first arming: until then it is hidden, and
    // neither the pointer, the keyboard nor a screen reader reaches it.
    confirmAction_ = std::move(controls.confirm);
    steps_ = new DeleteSteps(trash_, controls.confirmWidth, this);
    line->addWidget(steps_, 0, Qt::AlignVCenter);
  }
}

void TemplateRow::paintEvent(QPaintEvent*) {
  // The rule under the row, as a plain one-line frame in the Mid role.
  QPainter p(this);
  p.setPen(QPen(palette().brush(QPalette::Mid), kRule));
  const int y = height() - kRule;
  p.drawLine(QPoint(0, y), QPoint(width(), y));
}

void TemplateRow::setDefault(bool isDefault) {
  if (isDefault && chip_ == nullptr) {
    chip_ = new kit::StatusChip(kDefaultText, kit::StatusTone::Neutral, this);
    chip_->setToolTip(QStringLiteral("This is the default template"));
    chip_->setMinimumWidth(chip_->sizeHint().width());
    nameLine_->insertWidget(1, chip_);
  }
  if (chip_) chip_->setVisible(isDefault);
}

QWidget* TemplateRow::makeConfirm() {
  auto* confirm = new kit::PrimaryButton(kConfirmText, steps_);
  confirm->setRole(kit::PrimaryButton::Role::Destructive);
  confirm->setToolTip(kDeleteHelp);
  confirm->setAccessibleName(QStringLiteral("Delete ") + name_);
  confirm->setVisible(false);
  connect(confirm, &QPushButton::clicked, this, [this] { confirmAction_(); });
  // Next after the trash button on the keyboard's way, as if made with it.
  QWidget::setTabOrder(trash_, confirm);
  confirm_ = confirm;
  steps_->setConfirm(confirm_);
  return confirm_;
}

int TemplateRow::confirmWidth(QWidget* parent) {
  const kit::PrimaryButton probe(kConfirmText, parent);
  return probe.sizeHint().width();
}

void TemplateRow::setBinding(std::optional<kit::Hotkey> binding) {
  if (recorder_) recorder_->setBinding(binding);
}

void TemplateRow::setArmed(bool armed) {
  if (trash_ == nullptr || (confirm_ && confirm_->isVisibleTo(this)) == armed) return;
  if (confirm_ == nullptr) makeConfirm();
  QWidget* going = armed ? static_cast<QWidget*>(trash_) : confirm_;
  QWidget* coming = armed ? static_cast<QWidget*>(confirm_) : trash_;
  const bool focused = going->hasFocus();
  coming->setVisible(true);
  if (focused) coming->setFocus(Qt::OtherFocusReason);
  going->setVisible(false);
  steps_->updateGeometry();
  steps_->place();
}

bool TemplateRow::hasFocusWithin() const {
  const QWidget* focus = QApplication::focusWidget();
  return focus != nullptr && isAncestorOf(focus);
}

QAbstractButton* TemplateRow::trash() const { return trash_; }

}  // namespace klovi::gui::ai
