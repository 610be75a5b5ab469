#include "ai/template_row.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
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

QLabel* caption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 0.85);
  label->setFont(font);
  label->setForegroundRole(QPalette::PlaceholderText);
  label->setWordWrap(true);
  return label;
}

}  // namespace

TemplateRow::TemplateRow(const std::string& id, const QString& name, const QString& subtitle,
                         Controls controls, Recorder recorder, QWidget* parent)
    : QWidget(parent), id_(id), name_(name), subtitle_(subtitle) {
  setObjectName(QStringLiteral("templateRow.") + QString::fromStdString(id));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* body = new QWidget(this);
  auto* line = new QHBoxLayout(body);
  line->setContentsMargins(0, 7, 0, 7);
  line->setSpacing(8);

  auto* identity = new QWidget(body);
  auto* lines = new QVBoxLayout(identity);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(2);
  auto* nameLine = new QHBoxLayout();
  nameLine->setSpacing(6);
  // A name too long for the row is cut at its end; the chip after it is
  // never squeezed.
  auto* title = new kit::ElidedLabel(name, Qt::ElideRight, identity);
  title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  nameLine->addWidget(title);
  chip_ = new kit::StatusChip(QStringLiteral("default"), kit::StatusTone::Neutral, identity);
  chip_->setToolTip(QStringLiteral("This is the default template"));
  chip_->setVisible(false);
  chip_->setMinimumWidth(chip_->sizeHint().width());
  nameLine->addWidget(chip_);
  nameLine->addStretch(1);
  lines->addLayout(nameLine);
  if (!subtitle.isEmpty()) {
    auto* sub = caption(subtitle, identity);
    sub->setAccessibleName(subtitle);
    lines->addWidget(sub);
  }
  line->addWidget(identity, 1);

  if (controls.shortcut) {
    recorder_ = new kit::ShortcutRecorderField(
        kit::ShortcutFieldOptions{
            .binding = controls.binding,
            .commit = std::move(controls.commit),
            .recordHelp = QStringLiteral("Record a global start shortcut"),
            .changeHelp = QStringLiteral("Click to change the global start shortcut."),
            .name = name,
            .width = 150},
        recorder.suspension, recorder.arming, recorder.clock, body);
    line->addWidget(recorder_, 0, Qt::AlignVCenter);
    auto* duplicate = new QPushButton(QStringLiteral("Duplicate"), body);
    duplicate->setAccessibleName(duplicate->text());
    duplicate->setAccessibleDescription(name);
    connect(duplicate, &QPushButton::clicked, this,
            [act = std::move(controls.duplicate)] { act(); });
    line->addWidget(duplicate, 0, Qt::AlignVCenter);
  }
  if (controls.editable) {
    auto* edit = new QPushButton(QStringLiteral("Edit"), body);
    edit->setAccessibleName(edit->text());
    edit->setAccessibleDescription(name);
    connect(edit, &QPushButton::clicked, this, [act = std::move(controls.edit)] { act(); });
    line->addWidget(edit, 0, Qt::AlignVCenter);
    // Both steps share one slot as wide as the wider, so arming moves
    // nothing else in the row.
    auto* slot = new QWidget(body);
    auto* steps = new QHBoxLayout(slot);
    steps->setContentsMargins(0, 0, 0, 0);
    steps->setSpacing(0);
    trash_ = new QToolButton(slot);
    trash_->setIcon(controls.trashIcon);
    trash_->setAutoRaise(true);
    trash_->setFocusPolicy(Qt::StrongFocus);
    trash_->setToolTip(kDeleteHelp);
    trash_->setAccessibleName(QStringLiteral("Delete ") + name);
    connect(trash_, &QToolButton::clicked, this, [act = std::move(controls.arm)] { act(); });
    steps->addWidget(trash_, 0, Qt::AlignRight | Qt::AlignVCenter);
    auto* confirm = new kit::PrimaryButton(QStringLiteral("Delete?"), slot);
    confirm->setRole(kit::PrimaryButton::Role::Destructive);
    confirm_ = confirm;
    confirm_->setToolTip(kDeleteHelp);
    confirm_->setAccessibleName(QStringLiteral("Delete ") + name);
    confirm_->setVisible(false);
    connect(confirm_, &QPushButton::clicked, this, [act = std::move(controls.confirm)] { act(); });
    steps->addWidget(confirm_, 0, Qt::AlignRight | Qt::AlignVCenter);
    slot->setFixedWidth(std::max(confirm_->sizeHint().width(), trash_->sizeHint().width()));
    line->addWidget(slot, 0, Qt::AlignVCenter);
  }
  column->addWidget(body);
  auto* rule = new QFrame(this);
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Plain);
  rule->setForegroundRole(QPalette::Mid);
  rule->setFixedHeight(1);
  column->addWidget(rule);
}

void TemplateRow::setDefault(bool isDefault) { chip_->setVisible(isDefault); }

void TemplateRow::setBinding(std::optional<kit::Hotkey> binding) {
  if (recorder_) recorder_->setBinding(binding);
}

void TemplateRow::setArmed(bool armed) {
  if (!confirm_ || confirm_->isVisibleTo(this) == armed) return;
  QWidget* going = armed ? static_cast<QWidget*>(trash_) : confirm_;
  QWidget* coming = armed ? static_cast<QWidget*>(confirm_) : trash_;
  const bool focused = going->hasFocus();
  coming->setVisible(true);
  if (focused) coming->setFocus(Qt::OtherFocusReason);
  going->setVisible(false);
}

bool TemplateRow::hasFocusWithin() const {
  const QWidget* focus = QApplication::focusWidget();
  return focus != nullptr && isAncestorOf(focus);
}

QAbstractButton* TemplateRow::trash() const { return trash_; }

}  // namespace klovi::gui::ai
