/*
 * Explains the recording check for the microphone and the system audio, lets the user start it
 * again, and shows what it found. The buttons call the walkthrough driver; refresh() then reads
 * the driver's last outcome and the stored acknowledgments, and decides each track's mark, which
 * warning is visible and whether the buttons are enabled. Track states are inferred from the
 * outcome's kind and guidance text, or taken as working when a probe on showing was satisfied. The
 * view refreshes after each button and on the driver's changed signal.
 */
#include "klovi/gui/walkthrough/permission_step_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit/text_label.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/walkthrough/blocked_callout.h"
#include "walkthrough/glyphs.h"
#include "walkthrough/tinted_card.h"

namespace klovi::gui::walkthrough {
namespace {

using internal::TintedCard;
using klovi::app::PermissionStep;
using klovi::app::StepOutcome;

// No system prompt asks for either source here: the text says what the
// check records, and names no permission switch.
const char* const kIntro =
    "To capture both sides of a meeting, Klovi records two sources on this computer: "
    "<b>Microphone</b> (your voice) and <b>System audio</b> (everyone else on the call).";
const char* const kHow =
    "\u201cRun the check\u201d records for several seconds as a test. You'll hear a short sound "
    "play a few times. Then it verifies that each track captured audio.";
const char* const kMicMissing = "Microphone access is missing";

void colour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

// Matches part of the guidance text, so the wording is the link between the step and this view: if
// the step's sentence changes without kMicMissing, the microphone case is no longer recognised. A
// missing outcome or another kind gives false.
bool blockedWith(const std::optional<StepOutcome>& outcome, std::string_view words) {
  return outcome && outcome->kind == StepOutcome::Kind::blocked &&
         outcome->guidance.find(words) != std::string::npos;
}

// The silent system side is the step's own sentence.
bool systemSideSilent(const std::optional<StepOutcome>& outcome) {
  return blockedWith(outcome, PermissionStep::systemAudioGuidance());
}

}  // namespace

PermissionStepView::PermissionStepView(const WalkthroughModels& models, PermissionStep& step,
                                       QWidget* parent)
    : QWidget(parent), models_(models), step_(step) {
  setAccessibleName(QStringLiteral("Permissions step"));
  const QColor secondary = kit::Brand::secondary(palette());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  QLabel* title = kit::textLabel(QString::fromUtf8(kTitle), 1.5, this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  column->addWidget(title);
  QLabel* intro = kit::textLabel(QString::fromUtf8(kIntro), 1.0, this);
  // kIntro carries bold tags, which need rich text to be rendered.
  intro->setTextFormat(Qt::RichText);
  column->addWidget(intro);
  QLabel* how = kit::textLabel(QString::fromUtf8(kHow), 0.95, this);
  colour(how, secondary);
  column->addWidget(how);

  auto* card = new TintedCard(this);
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(10, 10, 10, 10);
  rows->setSpacing(8);
  mic_ = makeTrack(QStringLiteral("Microphone"), card);
  system_ = makeTrack(QStringLiteral("System audio"), card);
  rows->addWidget(mic_.row);
  rows->addWidget(system_.row);
  column->addWidget(card);

  // A warning: its callout, then its three buttons.
  const auto warning = [this, column](const std::string& guidance,
                                      std::initializer_list<std::pair<const char*, bool>> buttons) {
    auto* block = new QWidget(this);
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(new BlockedCallout(QString::fromStdString(guidance), block));
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    for (const auto& [title, recheck] : buttons) {
      const QString words = QString::fromUtf8(title);
      // "&" is a button's mnemonic mark: doubled, it is shown as itself.
      auto* button =
          new QPushButton(QString(words).replace(QLatin1Char('&'), QStringLiteral("&&")), block);
      // Takes the undoubled text, so that assistive tools read one ampersand.
      button->setAccessibleName(words);
      row->addWidget(button);
      // Collected so that refresh() can disable the buttons of both warnings together while the
      // driver is busy.
      warningButtons_ << button;
      // recheck is copied into the closure because the loop variable is gone by the time of a
      // click.
      connect(button, &QPushButton::clicked, this, [this, recheck = recheck] {
        if (recheck) {
          models_.walkthrough.recheckPermissions();
        } else {
          models_.walkthrough.continuePastPermissions();
        }
        syncAcknowledgments();
        refresh();
      });
    }
    row->addStretch(1);
    stack->addLayout(row);
    column->addWidget(block);
    return block;
  };
  // The notification warning's re-check asks for the notification
  // permission only; the fix is named in its callout, as no settings pane
  // can be opened from here.
  notificationWarning_ = warning(PermissionStep::notificationsGuidance(), {});
  {
    auto* row = notificationWarning_->findChild<QHBoxLayout*>();
    auto* recheck = new QPushButton(QStringLiteral("Re-check"), notificationWarning_);
    auto* past = new QPushButton(QStringLiteral("Continue anyway"), notificationWarning_);
    for (QPushButton* button : {recheck, past}) {
      button->setAccessibleName(button->text());
      warningButtons_ << button;
    }
    // warning() got no button list here, so the row holds only its stretch; inserting at 0 and 1
    // puts both buttons to the left of it.
    row->insertWidget(0, recheck);
    row->insertWidget(1, past);
    connect(recheck, &QPushButton::clicked, this, [this] {
      models_.walkthrough.recheckNotificationStatus();
      syncAcknowledgments();
      refresh();
    });
    connect(past, &QPushButton::clicked, this, [this] {
      models_.walkthrough.continuePastPermissions();
      syncAcknowledgments();
      refresh();
    });
  }
  // The flag picks the action: true runs the permission check again, false continues past it. The
  // first two buttons differ only in their words.
  audioWarning_ =
      warning(PermissionStep::systemAudioGuidance(),
              {{"Test again", true}, {"Play a video & retry", true}, {"Continue anyway", false}});

  // Builds a one-line status with a mark and text in the same colour. It adds the row to the
  // column itself, so the order of the calls is the order on the page.
  const auto marked = [this, column](internal::Glyph glyph, const char* text, const QColor& tone,
                                     bool medium) {
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    line->addWidget(new internal::GlyphMark(glyph, 14, tone, row));
    QLabel* words = kit::textLabel(QString::fromUtf8(text), 0.95, row);
    if (medium) {
      QFont font = words->font();
      font.setWeight(QFont::Medium);
      words->setFont(font);
    }
    colour(words, tone);
    line->addWidget(words, 1);
    column->addWidget(row);
    return row;
  };
  running_ = marked(internal::Glyph::waveform, kRunning, secondary, false);
  confirmed_ = marked(internal::Glyph::check, kConfirmed, kit::Brand::systemGreen(), true);
  column->addStretch(1);

  connect(&models_.walkthrough, &klovi::app::WalkthroughDriver::changed, this,
          [this] { refresh(); });
  refresh();
}

// Creates the row but adds it to no layout; the constructor does that. The mark starts dashed with
// an empty status until showTrack() sets both.
PermissionStepView::Track PermissionStepView::makeTrack(const QString& name, QWidget* parent) {
  Track track{};
  track.name = name;
  track.row = new QWidget(parent);
  auto* line = new QHBoxLayout(track.row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  track.mark = new internal::GlyphMark(internal::Glyph::dashed, 16,
                                       kit::Brand::secondary(palette()), track.row);
  line->addWidget(track.mark);
  auto* title = new QLabel(name, track.row);
  title->setTextFormat(Qt::PlainText);
  line->addWidget(title);
  line->addStretch(1);
  track.status = kit::textLabel(QString(), 0.85, track.row);
  track.status->setWordWrap(false);
  colour(track.status, kit::Brand::secondary(palette()));
  line->addWidget(track.status);
  return track;
}

// The order of the tests matters. A verified session or satisfied outcome wins over guidance text.
// A block about silent system audio still counts the microphone as working, since that complaint
// concerns the other side alone; anything unrecognised reads as not checked.
PermissionStepView::TrackState PermissionStepView::micState(
    const std::optional<StepOutcome>& outcome, bool verified) {
  if (verified) return TrackState::working;
  if (outcome && outcome->kind == StepOutcome::Kind::satisfied) return TrackState::working;
  if (blockedWith(outcome, kMicMissing)) return TrackState::needsAttention;
  if (systemSideSilent(outcome)) return TrackState::working;
  return TrackState::notChecked;
}

// Mirrors micState() with the two blocked cases turned round. Guidance containing kMicMissing
// gives microphone needs attention and system audio not checked; guidance with the system sentence
// gives working and needs attention.
PermissionStepView::TrackState PermissionStepView::systemState(
    const std::optional<StepOutcome>& outcome, bool verified) {
  if (verified) return TrackState::working;
  if (outcome && outcome->kind == StepOutcome::Kind::satisfied) return TrackState::working;
  if (blockedWith(outcome, kMicMissing)) return TrackState::notChecked;
  if (systemSideSilent(outcome)) return TrackState::needsAttention;
  return TrackState::notChecked;
}

QString PermissionStepView::word(TrackState state) {
  switch (state) {
    case TrackState::working:
      return QStringLiteral("working");
    case TrackState::needsAttention:
      return QStringLiteral("needs attention");
    case TrackState::notChecked:
      break;
  }
  return QStringLiteral("not checked yet");
}

void PermissionStepView::showTrack(Track& track, TrackState state) {
  switch (state) {
    case TrackState::notChecked:
      track.mark->setGlyph(internal::Glyph::dashed, kit::Brand::secondary(palette()));
      break;
    case TrackState::working:
      track.mark->setGlyph(internal::Glyph::check, kit::Brand::systemGreen());
      break;
    case TrackState::needsAttention:
      track.mark->setGlyph(internal::Glyph::cross, QColor(0xff, 0x3b, 0x30));
      break;
  }
  track.status->setText(word(state));
  // One phrase for the whole row, such as "Microphone: working", so that name and state are read
  // together.
  track.row->setAccessibleName(track.name + QStringLiteral(": ") + word(state));
}

// Rereads both flags from the settings, which are the source; the members are only copies for
// refresh().
void PermissionStepView::syncAcknowledgments() {
  auto& defaults = models_.defaults;
  permsAcknowledged_ = defaults.boolValue(std::string(PermissionStep::kAckKey));
  notifAcknowledged_ = defaults.boolValue(std::string(PermissionStep::kNotifAckKey));
}

// While the driver is advancing the probe is skipped and verifiedThisSession_ keeps its earlier
// value. Otherwise a fresh probe sets it both ways, so it can also fall back to false.
void PermissionStepView::showEvent(QShowEvent* event) {
  syncAcknowledgments();
  // The step has one caller at a time: a running Continue or check has it.
  if (!models_.walkthrough.isAdvancing())
    verifiedThisSession_ = step_.probe().kind == StepOutcome::Kind::satisfied;
  refresh();
  QWidget::showEvent(event);
}

void PermissionStepView::refresh() {
  // What the model's operations stored is shown at once, whoever ran them.
  syncAcknowledgments();
  const auto& outcome = models_.walkthrough.lastOutcome();
  // A true verifiedThisSession_ outranks the last outcome, so both tracks read working even if
  // that outcome says otherwise.
  showTrack(mic_, micState(outcome, verifiedThisSession_));
  showTrack(system_, systemState(outcome, verifiedThisSession_));
  const bool needsWork = outcome && outcome->kind == StepOutcome::Kind::needsWork;
  // Both warnings need a needsWork outcome, and each has its own acknowledgment that silences it.
  // They are independent, so both can be visible together.
  const bool notifications = needsWork &&
                             step_.notificationStatus() == klovi::app::NotifAuthStatus::denied &&
                             !notifAcknowledged_;
  const bool audio = needsWork && !step_.systemAudioConfirmed() && !permsAcknowledged_;
  notificationWarning_->setVisible(notifications);
  audioWarning_->setVisible(audio);
  const bool advancing = models_.walkthrough.isAdvancing();
  // Keeps these buttons from starting a second operation while one is running.
  for (QPushButton* button : warningButtons_) button->setEnabled(!advancing);
  running_->setVisible(advancing);
  // The success line waits until the notification warning is gone, so the two are not shown
  // together.
  confirmed_->setVisible(step_.systemAudioConfirmed() && !notifications);
}

}  // namespace klovi::gui::walkthrough
