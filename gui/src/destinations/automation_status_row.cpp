/*
 * Shows the state of the Notes automation permission as an icon, a chip and the button that fits,
 * with details below, and runs the checks that update it. The model's optional permission is
 * turned into one of five faces by faceOf, and redraw derives the whole row from that face and
 * busy_. Button presses and the recheck on return go through runExclusive, which lets one run at a
 * time. Window and application activation feed leaving and returning, so a permission seen as
 * turned off is checked again when the user comes back.
 */
#include "klovi/gui/destinations/automation_status_row.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "destinations/block_column.h"
#include "destinations/destination_texts.h"
#include "klovi/app/notes/notes_setup_routing.h"
#include "klovi/gui/kit/mark.h"
#include "klovi/gui/kit/settings_row_shell.h"

namespace klovi::gui::destinations {

namespace core = klovi::app;
using internal::MarkedLine;
using internal::q;
using internal::TextSize;
using internal::Tone;
using internal::ToneLabel;
using Permission = core::NotesAutomationPermission;

namespace {

QString view(std::string_view text) { return QString::fromUtf8(text.data(), text.size()); }

// One value for each appearance of the row; notChecked and failedProbe differ in whether any
// answer has been stored.
enum class Face { notChecked, allowed, notAsked, turnedOff, failedProbe };

// No permission means no check has answered yet, while a stored unknown means one did without a
// clear result. The unknown case leaves the switch to reach the final return, so the switch can go
// without a default and a compiler can warn about an unhandled kind.
Face faceOf(const std::optional<Permission>& permission) {
  if (!permission) return Face::notChecked;
  switch (permission->kind) {
    case Permission::Kind::granted:
      return Face::allowed;
    case Permission::Kind::notYetRequested:
      return Face::notAsked;
    case Permission::Kind::denied:
      return Face::turnedOff;
    case Permission::Kind::unknown:
      break;
  }
  return Face::failedProbe;
}

QPushButton* titled(const QString& title, const std::string_view tip, QWidget* parent) {
  auto* b = new QPushButton(title, parent);
  b->setAccessibleName(title);
  b->setToolTip(view(tip));
  b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  // The same size whether it shows its title or a spinner.
  b->setMinimumSize(b->sizeHint());
  return b;
}

// A small spinner over a button's face, shown instead of its title.
QWidget* spinnerOn(QPushButton* button, kit::UiClock& clock) {
  auto* spinner = new kit::OutcomeMark(std::nullopt, &clock, button);
  // Lets presses through to the button, which would otherwise lose them to the child lying over
  // its face.
  spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* centre = new QHBoxLayout(button);
  centre->setContentsMargins(0, 0, 0, 0);
  centre->addWidget(spinner, 0, Qt::AlignCenter);
  spinner->hide();
  return spinner;
}

}  // namespace

namespace internal {

// The row's status mark: a green check (allowed), an orange cross (turned
// off), else an orange circle with an exclamation mark.
class AccessIcon : public QWidget {
 public:
  explicit AccessIcon(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }
  void setFace(Face face) {
    if (face_ == face) return;
    face_ = face;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by 1 on each side, so the 16 by 16 widget gives a 14 by 14 box and smoothed edges are
    // not clipped.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (face_ == Face::allowed) return kit::paintMark(p, kit::Mark::Check, box);
    if (face_ == Face::turnedOff) return kit::paintMark(p, kit::Mark::Cross, box);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf0, 0x8a, 0x24));
    p.drawEllipse(box);
    p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
    // The centre is (8, 8), so the stroke of the exclamation mark runs from y 4.4 to 8.8 and its
    // dot, of radius 1, sits at y 11.3.
    const QPointF c = box.center();
    p.drawLine(c + QPointF(0, -3.6), c + QPointF(0, 0.8));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(c + QPointF(0, 3.3), 1.0, 1.0);
  }

 private:
  Face face_ = Face::notChecked;
};

}  // namespace internal

AutomationStatusRow::AutomationStatusRow(Parts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  auto* row = new kit::SettingsRowShell(Qt::AlignVCenter, kit::RowHeight::Single, this);
  icon_ = new internal::AccessIcon(row);
  row->addItem(icon_);
  row->addItem(new QLabel(view(kLabel)));
  row->addSpace(8);
  // Made without a clock, as the chip here uses no busy tone; progress is shown by the spinners on
  // the buttons.
  chip_ = new internal::ChipSlot(nullptr, row);
  row->addItem(chip_);
  check_ = titled(QStringLiteral("Check"), kCheckTip, row);
  grant_ = titled(QStringLiteral("Grant access"), kGrantTip, row);
  checkSpinner_ = spinnerOn(check_, parts_.clock);
  grantSpinner_ = spinnerOn(grant_, parts_.clock);
  row->addItem(check_);
  row->addItem(grant_);
  column->addWidget(row);

  auto* detail = new QWidget(this);
  auto* lines = new QVBoxLayout(detail);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(6);
  grantDetail_ = new ToneLabel(view(kGrantDetail), TextSize::caption, Tone::secondary, detail);
  lines->addWidget(grantDetail_);
  deniedPath_ = new MarkedLine(kit::Mark::Warning, view(kDeniedWhere), TextSize::caption,
                               Tone::warning, detail);
  deniedPath_->setAccessibleName(view(kDeniedWhere));
  lines->addWidget(deniedPath_);
  deniedNote_ = new ToneLabel(view(kDeniedNote), TextSize::caption, Tone::secondary, detail);
  deniedNote_->setAccessibleName(view(kDeniedNote));
  lines->addWidget(deniedNote_);
  unreachable_ = new ToneLabel(QString(), TextSize::caption, Tone::secondary, detail);
  lines->addWidget(unreachable_);
  checkAgain_ = new QPushButton(QStringLiteral("Check again"), detail);
  checkAgain_->setAccessibleName(checkAgain_->text());
  checkAgain_->setToolTip(view(kCheckAgainTip));
  checkAgain_->setFlat(true);
  checkAgain_->setCursor(Qt::PointingHandCursor);
  {
    // Makes the flat button read as a link: caption size and the palette's link colour.
    QFont f = checkAgain_->font();
    f.setPointSizeF(internal::pointSize(TextSize::caption, f.pointSizeF()));
    checkAgain_->setFont(f);
    QPalette p = checkAgain_->palette();
    p.setColor(QPalette::ButtonText, p.color(QPalette::Link));
    checkAgain_->setPalette(p);
  }
  checkAgain_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  lines->addWidget(checkAgain_, 0, Qt::AlignLeft);
  column->addWidget(detail);

  core::NotesDestinationSetup& setup = parts_.setup;
  // The model receives `done` and has to call it for the row to leave its busy state.
  const auto recheck = [this] {
    runExclusive(
        [this](std::function<void()> done) { parts_.setup.recheckPermission(std::move(done)); });
  };
  connect(check_, &QPushButton::clicked, this, recheck);
  connect(checkAgain_, &QPushButton::clicked, this, recheck);
  // The consent is given only by a press that began once "Grant access"
  // had stood long enough to be seen: it takes the place of "Check" when the
  // answer comes, under a pointer that may be finishing a double-click.
  connect(grant_, &QPushButton::pressed, this,
          [this] { grantPressTooSoon_ = parts_.clock.now() < grantArmedAt_; });
  // Uses the verdict taken at the press, not the time of the release. If the button is armed at
  // 100.4, a press at 100.2 released at 101.0 does nothing, and a new press is needed.
  connect(grant_, &QPushButton::clicked, this, [this] {
    if (grantPressTooSoon_) return;
    runExclusive([this](std::function<void()> done) {
      // The acknowledgement comes before the setup goes on, and only the second call gets `done`,
      // so the row stays busy until that step has ended.
      parts_.setup.acknowledgeExplainer();
      parts_.setup.continueAfterExplainer(std::move(done));
    });
  });
  connect(&setup, &core::NotesDestinationSetup::changed, this, &AutomationStatusRow::redraw);
  connect(&setup, &core::NotesDestinationSetup::stageChanged, this, &AutomationStatusRow::redraw);
  // One return to the app can be noticed both here and by the window's event filter. That is
  // harmless, because returning clears its flag on the first notice and the second finds nothing
  // to do.
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) {
            if (!isVisible()) return;
            if (state == Qt::ApplicationActive) {
              returning();
            } else {
              leaving();
            }
          });
  redraw();
}

AutomationStatusRow::~AutomationStatusRow() {
  if (watchedWindow_) watchedWindow_->removeEventFilter(this);
}

QString AutomationStatusRow::chipText() const {
  return chip_->line() ? chip_->line()->text : QString();
}

// Runs `work` with a callback that ends the busy state. `work` must call it in every outcome,
// failure included, or the buttons stay disabled.
void AutomationStatusRow::runExclusive(Work work) {
  // Dropped, not queued.
  if (busy_) return;
  // Set before `work` starts, so that work which finishes at once still leaves busy_ false at the
  // end.
  busy_ = true;
  redraw();
  // The work may finish after the row is gone; the guarded pointer turns its callback into a no-op
  // then.
  QPointer<AutomationStatusRow> self(this);
  work([self] {
    if (!self) return;
    self->busy_ = false;
    self->redraw();
  });
}

void AutomationStatusRow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The row may have been moved to another window since it was last shown, so the filter follows
  // the current one.
  if (QWidget* window = this->window(); window != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = window;
    window->installEventFilter(this);
  }
  // The baseline that eventFilter compares with, so that only real changes after this point count
  // as leaving or returning.
  wasActive_ = window()->isActiveWindow();
  // Spontaneous events come from the window system, as when a minimised window is restored, and
  // should not start a check.
  if (event->spontaneous()) return;
  // A quiet look when nothing is known yet and Notes already runs: it
  // never starts Notes (Check does, as its tooltip says).
  core::NotesDestinationSetup& setup = parts_.setup;
  // Bypasses runExclusive, so this check does not itself make the row busy or show a spinner.
  if (!setup.permission() && setup.notesIsRunning()) setup.recheckPermission();
}

void AutomationStatusRow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (watchedWindow_) watchedWindow_->removeEventFilter(this);
  watchedWindow_ = nullptr;
}

bool AutomationStatusRow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_ && event->type() == QEvent::ActivationChange) {
    const bool active = watchedWindow_->isActiveWindow();
    // An activation event that does not change the state is skipped, so leaving and returning are
    // called only on a switch.
    if (active != wasActive_) {
      wasActive_ = active;
      if (active) {
        returning();
      } else {
        leaving();
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void AutomationStatusRow::leaving() {
  // Only sets the flag, never clears it: leaving with another face keeps a recheck that is still
  // owed.
  if (faceOf(parts_.setup.permission()) == Face::turnedOff) recheckOnReturn_ = true;
}

void AutomationStatusRow::returning() {
  if (!recheckOnReturn_) return;
  // Kept for the next return while a check of the row's runs.
  if (busy_) return;
  // Cleared only after the busy test, since runExclusive drops work while busy and the owed
  // recheck would be lost with it.
  recheckOnReturn_ = false;
  runExclusive(
      [this](std::function<void()> done) { parts_.setup.recheckPermission(std::move(done)); });
}

void AutomationStatusRow::redraw() {
  const auto& permission = parts_.setup.permission();
  const Face face = faceOf(permission);
  icon_->setFace(face);
  switch (face) {
    case Face::notChecked:
      // Only this face changes its words while busy; the others keep showing the last answer until
      // a new one arrives.
      chip_->set({busy_ ? QStringLiteral("checking\u2026") : QStringLiteral("not checked"),
                  kit::StatusTone::Neutral});
      break;
    case Face::allowed:
      chip_->set({QStringLiteral("allowed"), kit::StatusTone::Ok});
      break;
    case Face::notAsked:
    case Face::failedProbe:
      chip_->set({QStringLiteral("not set up yet"), kit::StatusTone::Neutral});
      break;
    case Face::turnedOff:
      chip_->set({QStringLiteral("turned off"), kit::StatusTone::Warning});
      break;
  }
  check_->setVisible(face == Face::notChecked || face == Face::failedProbe);
  const bool grantShows = face == Face::notAsked;
  // Arms only when the button goes from hidden to shown. Shown at 100.0 with a double-click
  // interval of 400 ms, it is armed at 100.4, and a redraw at 100.3 does not push that back.
  // Dividing by 1000.0 keeps the fraction that integer division would drop.
  if (grantShows && !grantShown_) {
    grantArmedAt_ = parts_.clock.now() + QApplication::doubleClickInterval() / 1000.0;
  }
  grantShown_ = grantShows;
  grant_->setVisible(grantShows);
  for (QPushButton* b : {check_, grant_, checkAgain_}) b->setEnabled(!busy_);
  // While busy the two buttons that run a check show a spinner instead of
  // their titles; their names stay for screen readers.
  check_->setText(busy_ ? QString() : QStringLiteral("Check"));
  grant_->setText(busy_ ? QString() : QStringLiteral("Grant access"));
  // Asks about visibility relative to this row, which holds even while the row itself is hidden,
  // so the spinner is right when it appears. It depends on the setVisible calls above having run.
  checkSpinner_->setVisible(busy_ && check_->isVisibleTo(this));
  grantSpinner_->setVisible(busy_ && grant_->isVisibleTo(this));

  grantDetail_->setVisible(face == Face::notAsked);
  deniedPath_->setVisible(face == Face::turnedOff);
  deniedNote_->setVisible(face == Face::turnedOff);
  unreachable_->setVisible(face == Face::failedProbe);
  if (face == Face::failedProbe) {
    // The permission can be dereferenced here, because faceOf gives failedProbe only when one is
    // present.
    const QString text = q(core::NotesSetupRouting::unreachableDetail(permission->code));
    unreachable_->setText(text);
    unreachable_->setAccessibleName(text);
  }
  // Covers the faces that do not show "Check", except allowed, which offers no button at all.
  checkAgain_->setVisible(face == Face::notAsked || face == Face::turnedOff);
}

}  // namespace klovi::gui::destinations
