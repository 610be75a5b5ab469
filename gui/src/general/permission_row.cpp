/*
 * Shows the stored result of a microphone and system audio check as a probe row, with a re-check
 * button beside it and a guidance note below. Each refresh reads the stored status code and check
 * time, lets a blocked re-check override them, and replaces the probe when its text or outcome has
 * changed. Refreshes come from the parts' change callback, a click on the button, the show event
 * and an age timer that is stopped when the row is hidden.
 */
#include "klovi/gui/general/permission_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "general/busy_face.h"
#include "klovi/app/onboarding/permission_step.h"
#include "klovi/gui/kit/warning_note.h"

namespace klovi::gui::general {
namespace {

using klovi::app::PermissionStep;
using Kind = PermissionStep::HomePermissionState::Kind;

const char* const kNotChecked = "not checked yet";
const char* const kRecheckFailed = "last re-check failed";

bool blocked(const std::optional<klovi::app::StepOutcome>& outcome) {
  return outcome && outcome->kind == klovi::app::StepOutcome::Kind::blocked;
}

}  // namespace

// Units are rounded down: 59 s is "just now", 3599 s is "59 min ago" and 7199 s is "1 hr ago". A
// time of zero or less, or one ahead of now, reads "just now" instead of giving a negative age.
QString relativeTime(std::int64_t time, std::int64_t now) {
  if (time <= 0 || now < time) return QStringLiteral("just now");
  const std::int64_t age = now - time;
  if (age > 3599) return QString::number(age / 3600) + QStringLiteral(" hr ago");
  if (age > 59) return QString::number(age / 60) + QStringLiteral(" min ago");
  return QStringLiteral("just now");
}

kit::ProbeRowOptions PermissionRow::persistedStatus(std::int64_t statusCode,
                                                    std::optional<std::int64_t> verifiedAt,
                                                    std::int64_t now) {
  // Starts as the never-checked row, so that case has nothing to change; confirmed has to clear
  // needsWorkNote because it is filled here.
  kit::ProbeRowOptions row{.title = QString::fromUtf8(kTitle),
                           .outcome = kit::StepOutcome::NeedsWork,
                           .needsWorkNote = QString::fromUtf8(kNotChecked),
                           .note = std::nullopt};
  const auto state = PermissionStep::homeState(statusCode, verifiedAt);
  const QString age = relativeTime(state.verifiedAt, now);
  switch (state.kind) {
    case Kind::confirmed:
      row.outcome = kit::StepOutcome::Satisfied;
      row.needsWorkNote.reset();
      row.note = QStringLiteral("checked ") + age;
      break;
    case Kind::systemAudioUnconfirmed:
      row.needsWorkNote = QStringLiteral("mic OK; system audio unconfirmed ") + age;
      break;
    case Kind::failed:
      row.outcome = kit::StepOutcome::Blocked;
      row.needsWorkNote = QStringLiteral("last check failed ") + age;
      break;
    case Kind::neverChecked:
      break;
  }
  return row;
}

bool PermissionRow::needsAttention(bool rechecking, bool lastRecheckBlocked,
                                   std::int64_t statusCode,
                                   std::optional<std::int64_t> verifiedAt) {
  // The button stays up during a re-check because its face shows the progress. Otherwise it hides
  // only when status 1 comes with a check time of at least 1; status 1 without a time still needs
  // attention.
  if (rechecking || lastRecheckBlocked) return true;
  return !(statusCode == 1 && verifiedAt && *verifiedAt >= 1);
}

PermissionRow::PermissionRow(Parts parts, platform::Clock& clock, kit::UiClock& uiClock,
                             QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)), clock_(clock), uiClock_(uiClock) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  line_ = new QHBoxLayout();
  line_->setContentsMargins(0, 0, 0, 0);
  line_->setSpacing(10);
  column->addLayout(line_);

  recheck_ = new QPushButton(this);
  recheck_->setToolTip(QString::fromUtf8(kRecheckTip));
  busy_ = new internal::BusyFace(*recheck_, QString::fromUtf8(kRecheck),
                                 QString::fromUtf8(kTesting), uiClock_);
  line_->addWidget(recheck_, 0, Qt::AlignVCenter);
  connect(recheck_, &QPushButton::clicked, this, [this] {
    parts_.recheck();
    // Lets the button turn busy at once, without waiting for the change callback, if the re-check
    // already reports itself as running.
    refresh();
  });

  // The card's row padding below the last line.
  guidance_ = new kit::WarningNote(QString(), {.bottomPadding = 7}, this);
  column->addWidget(guidance_);

  parts_.changed(this, [this] { refresh(); });
  refresh();
}

// The pending timer callback captures this, so it must not outlive the row.
PermissionRow::~PermissionRow() { ageTimer_.cancel(); }

void PermissionRow::refresh() {
  auto& defaults = parts_.defaults;
  const auto code = defaults.object(std::string(PermissionStep::kLastStatusKey));
  const std::int64_t statusCode = code ? code->intValue().value_or(0) : 0;
  const auto at = defaults.object(std::string(PermissionStep::kLastAtKey));
  const std::optional<std::int64_t> verifiedAt = at ? at->intValue() : std::nullopt;
  const auto recheck = parts_.lastRecheck();
  const bool rechecking = parts_.rechecking();

  kit::ProbeRowOptions status;
  // A blocked re-check outranks the stored status, which may still say confirmed from an earlier
  // run.
  if (blocked(recheck)) {
    status = kit::ProbeRowOptions{.title = QString::fromUtf8(kTitle),
                                  .outcome = kit::StepOutcome::Blocked,
                                  .needsWorkNote = QString::fromUtf8(kRecheckFailed),
                                  .note = std::nullopt};
  } else {
    status = persistedStatus(statusCode, verifiedAt, platform::unixSeconds(clock_.now()));
  }
  // The note carries the age, so the row is replaced when "4 min ago" turns into "5 min ago" and
  // left alone between such steps.
  const bool same = probe_ != nullptr && status.title == status_.title &&
                    status.outcome == status_.outcome &&
                    status.needsWorkNote == status_.needsWorkNote && status.note == status_.note;
  if (!same) {
    status_ = status;
    // The kit's row is drawn from its values once: a new status is a new row.
    delete probe_;
    probe_ = new kit::ProbeRow(status_, uiClock_, this);
    const QString chip = probe_->chip() ? probe_->chip()->text() : QString();
    probe_->setAccessibleName(QString::fromUtf8(kTitle) + QStringLiteral(": ") + chip);
    line_->insertWidget(0, probe_, 1);
  }

  recheck_->setVisible(needsAttention(rechecking, blocked(recheck), statusCode, verifiedAt));
  recheck_->setEnabled(!rechecking);
  busy_->setBusy(rechecking);

  // The order matters: blocked() is false for an absent outcome, which keeps an empty recheck from
  // being dereferenced.
  const bool guided = blocked(recheck) && !recheck->guidance.empty();
  guidance_->setText(guided ? QString::fromStdString(recheck->guidance) : QString());
  guidance_->setVisible(guided);
}

void PermissionRow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The timer stood still while the row was hidden, so the age is brought up to date before it
  // starts again.
  refresh();
  tick();
}

void PermissionRow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  ageTimer_.cancel();
}

// Each firing refreshes and arms the next one. Cancelling first leaves a single pending timer when
// one show event follows another without a hide between them.
void PermissionRow::tick() {
  ageTimer_.cancel();
  ageTimer_ = uiClock_.after(kAgeInterval, [this] {
    refresh();
    tick();
  });
}

}  // namespace klovi::gui::general
