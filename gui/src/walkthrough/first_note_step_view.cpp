/*
 * Guides the user through recording a first note and watches until that note lands. Showing the
 * page settles the destination and starts a loop: check() probes the step on a worker thread,
 * answered() takes the result back on the GUI thread, and a timer starts the next check until the
 * outcome is satisfied. Hiding the page stops the loop, and a generation counter discards answers
 * that belong to an earlier showing. refresh() turns the stored state into what is visible:
 * instructions, a blocked callout or the celebration, whose button goes through openNote().
 */
#include "klovi/gui/walkthrough/first_note_step_view.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "klovi/app/onboarding/sample_note.h"
#include "klovi/gui/home/record_bar.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/walkthrough/blocked_callout.h"
#include "walkthrough/glyphs.h"
#include "walkthrough/step_text.h"
#include "walkthrough/tinted_card.h"

namespace klovi::gui::walkthrough {
namespace {

using internal::paragraph;
using internal::TintedCard;
using klovi::app::StepOutcome;
using Destination = FirstNoteStepView::Destination;

const char* const kReadAloudLead =
    "If you need something to say, read this aloud. It takes about twenty seconds and gives the "
    "summary something to work with:";
const char* const kLeaveOpen = "Leave this window open. This page updates when your note lands.";

QLabel* title(const char* text, QWidget* parent) {
  QLabel* label = paragraph(QString::fromUtf8(text), 1.5, false, parent);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

// One of the two large choices: a card with a mark, a title and a subtitle;
// never a Tab stop.
class ChoiceBox : public QAbstractButton {
 public:
  // The base class holds the title as its text, so refresh() can change it with setText(); the
  // subtitle is fixed at construction. No style draws this button: paintEvent() does it all, from
  // these two strings.
  ChoiceBox(const QString& title, const QString& subtitle, QWidget* parent)
      : QAbstractButton(parent), subtitle_(subtitle) {
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    // Asks for a repaint when the pointer enters or leaves, which the hover colours in
    // paintEvent() depend on.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    // Two text lines, a gap of 2 between them and 24 of padding: with a line height of 16 that is
    // 24 + 32 + 2 = 58.
    return {220, 24 + metrics.height() * 2 + 2};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool hovering = underMouse() && isEnabled();
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(hovering ? 0.08 : 0.035);
    QColor stroke = kit::Brand::secondary(palette());
    stroke.setAlphaF(hovering ? 0.55 : 0.25);
    QPainterPath shape;
    // The half-pixel inset keeps the 1-pixel outline, which is centred on its path, inside the
    // widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(shape, fill);
    p.setPen(QPen(stroke, 1));
    p.drawPath(shape);
    const QColor mark = isEnabled() ? kit::Brand::ember() : kit::Brand::secondary(palette());
    p.setPen(Qt::NoPen);
    p.setBrush(mark);
    const QPointF centre(12 + 10, height() / 2.0);
    p.drawEllipse(centre, 9, 9);
    p.setPen(QPen(palette().color(QPalette::Window), 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(centre + QPointF(-4, 0), centre + QPointF(4, 0));
    p.drawLine(centre + QPointF(1, -3), centre + QPointF(4, 0));
    p.drawLine(centre + QPointF(1, 3), centre + QPointF(4, 0));
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(bold);
    const int left = 12 + 20 + 10;
    // Centres both lines as one block. With a height of 58 and a line height of 16, top is (58 -
    // 32 - 2) / 2 = 12.
    const int top = (height() - metrics.height() * 2 - 2) / 2;
    p.setFont(bold);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(left, top, width() - left - 12, metrics.height()), Qt::AlignLeft, text());
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    p.setFont(small);
    p.setPen(kit::Brand::secondary(palette()));
    p.drawText(QRect(left, top + metrics.height() + 2, width() - left - 12, metrics.height()),
               Qt::AlignLeft, subtitle_);
  }

 private:
  QString subtitle_;
};

}  // namespace

// Must return three lines whatever the kind: the constructor makes three labels, and refresh()
// indexes this list once per label. Obsidian has its own wording because recording starts there;
// the other kinds share the first two lines and differ in the last.
QStringList FirstNoteStepView::steps(Destination kind) {
  if (kind == Destination::obsidian) {
    return {QStringLiteral("Open Obsidian."),
            QStringLiteral("Click the mic icon in the left ribbon and start talking."),
            QStringLiteral("Click it again to stop. Klovi does the rest.")};
  }
  const QString last = kind == Destination::appleNotes
                           ? QStringLiteral("Click Stop. Your note lands in Apple Notes.")
                       : kind == Destination::notion
                           ? QStringLiteral("Click Stop. Your note lands in Notion.")
                           : QStringLiteral("Click Stop. Your note lands in your folder.");
  return {QStringLiteral("Click \u201cStart recording\u201d below and start talking."),
          QStringLiteral("Talk for about twenty seconds."), last};
}

// The folder case leaves the switch to reach the return below. Naming it, with no default, lets a
// compiler warn when a new kind is added and not handled here.
QString FirstNoteStepView::skipTitle(Destination kind) {
  switch (kind) {
    case Destination::obsidian:
      return QStringLiteral("Skip \u2192 open Obsidian");
    case Destination::appleNotes:
      return QStringLiteral("Skip \u2192 open Apple Notes");
    case Destination::notion:
      return QStringLiteral("Skip \u2192 open Notion");
    case Destination::folder:
      break;
  }
  return QStringLiteral("Skip \u2192 open your notes folder");
}

QString FirstNoteStepView::closing(Destination kind) {
  switch (kind) {
    case Destination::obsidian:
      return QStringLiteral(
          "That's the whole loop. Record in Obsidian and notes arrive on their own.");
    case Destination::appleNotes:
      return QStringLiteral(
          "That's the whole loop. Record with Klovi and notes arrive in Apple Notes on their own.");
    case Destination::notion:
      return QStringLiteral(
          "That's the whole loop. Record with Klovi and notes arrive in Notion on their own.");
    case Destination::folder:
      break;
  }
  return QStringLiteral(
      "That's the whole loop. Record with Klovi and notes arrive in your folder on their own.");
}

// Creates the instructions, the callout and the celebration together in one column, where
// refresh() shows or hides them, so a change of state rebuilds nothing. The order matters at the
// end: refresh() touches most member widgets and can run only once they exist.
FirstNoteStepView::FirstNoteStepView(const WalkthroughModels& models,
                                     klovi::app::FirstNoteStep& step, kit::UiClock& clock,
                                     Host host, QWidget* parent)
    : QWidget(parent), models_(models), step_(step), clock_(clock), host_(std::move(host)) {
  setAccessibleName(QStringLiteral("First note step"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  instructions_ = new QWidget(this);
  auto* panel = new QVBoxLayout(instructions_);
  panel->setContentsMargins(0, 0, 0, 0);
  panel->setSpacing(12);
  panel->addWidget(title("Record your first note", instructions_));
  auto* numbered = new QVBoxLayout();
  numbered->setSpacing(8);
  for (int i = 0; i < 3; ++i) {
    auto* line = new QHBoxLayout();
    line->setSpacing(6);
    auto* number = new QLabel(QString::number(i + 1) + QLatin1Char('.'), instructions_);
    number->setFixedWidth(16);
    line->addWidget(number, 0, Qt::AlignTop);
    QLabel* words = paragraph(QString(), 1.0, false, instructions_);
    stepLabels_ << words;
    line->addWidget(words, 1);
    numbered->addLayout(line);
  }
  panel->addLayout(numbered);
  recordBarSlot_ = new TintedCard(instructions_);
  auto* barLayout = new QVBoxLayout(recordBarSlot_);
  barLayout->setContentsMargins(0, 2, 0, 2);
  // The bar is added only if the stack has one at this moment. Without it the card stays empty,
  // and refresh() detects that by finding no child widgets and keeps it hidden.
  if (const klovi::app::AppStack* stack = models_.stack; stack && stack->recordBar) {
    barLayout->addWidget(new home::RecordBar(
        *stack->recordBar,
        home::RecordBarHost{
            .openLog =
                [this](const std::optional<klovi::app::TranscribeLogSubject>& subject) {
                  models_.openLog(subject);
                },
            .openAppleNotesURL = [this](const std::string& url) { models_.openAppleNotesURL(url); },
            .openUrl =
                [this](const std::string& url) {
                  return models_.openLink ? models_.openLink(url) : false;
                }},
        recordBarSlot_));
  }
  panel->addWidget(recordBarSlot_);
  panel->addWidget(paragraph(QString::fromUtf8(kReadAloudLead), 0.95, true, instructions_));
  auto* script = new TintedCard(instructions_, true);
  auto* scriptLayout = new QVBoxLayout(script);
  scriptLayout->setContentsMargins(12, 12, 12, 12);
  const auto aloud = klovi::app::SampleNote::readAloudScript();
  QLabel* words = paragraph(QString::fromUtf8(aloud.data(), static_cast<qsizetype>(aloud.size())),
                            1.0, false, script);
  QFont italic = words->font();
  italic.setItalic(true);
  words->setFont(italic);
  scriptLayout->addWidget(words);
  panel->addWidget(script);
  recording_ = paragraph(QString(), 0.95, false, instructions_);
  QPalette red = recording_->palette();
  red.setColor(QPalette::WindowText, QColor(0xff, 0x3b, 0x30));
  recording_->setPalette(red);
  panel->addWidget(recording_);

  waiting_ = new QWidget(instructions_);
  auto* wait = new QVBoxLayout(waiting_);
  wait->setContentsMargins(0, 0, 0, 0);
  wait->setSpacing(12);
  wait->addWidget(paragraph(QString::fromUtf8(kLeaveOpen), 0.95, true, waiting_));
  auto* divider = new QHBoxLayout();
  divider->setContentsMargins(0, 2, 0, 2);
  divider->setSpacing(10);
  for (int side = 0; side < 2; ++side) {
    auto* line = new QFrame(waiting_);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette faint = line->palette();
    QColor tone = kit::Brand::secondary(faint);
    tone.setAlphaF(0.25);
    faint.setColor(QPalette::WindowText, tone);
    line->setPalette(faint);
    divider->addWidget(line, 1);
    if (side == 0) divider->addWidget(paragraph(QStringLiteral("or"), 0.85, true, waiting_));
  }
  wait->addLayout(divider);
  auto* choices = new QHBoxLayout();
  choices->setSpacing(12);
  tour_ = new ChoiceBox(QStringLiteral("Take the 1-minute tour"),
                        QStringLiteral("See what Klovi can do"), waiting_);
  connect(tour_, &QAbstractButton::clicked, this, [this] { models_.openTour(); });
  choices->addWidget(tour_);
  skip_ = new ChoiceBox(skipTitle(destination_), QStringLiteral("Jump straight in"), waiting_);
  connect(skip_, &QAbstractButton::clicked, this,
          [this] { models_.walkthrough.finishWalkthroughAndOpenDestination(); });
  choices->addWidget(skip_);
  wait->addLayout(choices);
  panel->addWidget(waiting_);
  column->addWidget(instructions_);
  callout_ = new BlockedCallout(QString(), this);
  column->addWidget(callout_);

  celebration_ = new QWidget(this);
  auto* landedPanel = new QVBoxLayout(celebration_);
  landedPanel->setContentsMargins(0, 0, 0, 0);
  landedPanel->setSpacing(12);
  landedPanel->addWidget(title("Your first note landed", celebration_));
  whereLead_ = paragraph(QString(), 0.95, false, celebration_);
  landedPanel->addWidget(whereLead_);
  where_ = paragraph(QString(), 0.95, false, celebration_);
  where_->setWordWrap(false);
  QFont mono = where_->font();
  mono.setStyleHint(QFont::Monospace);
  mono.setFamily(QStringLiteral("monospace"));
  where_->setFont(mono);
  where_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  landedPanel->addWidget(where_);
  reference_ =
      paragraph(QStringLiteral("(Shown for reference. This path can't be opened from here.)"), 0.85,
                true, celebration_);
  landedPanel->addWidget(reference_);
  open_ = new QPushButton(QStringLiteral("Open your note"), celebration_);
  open_->setAccessibleName(open_->text());
  connect(open_, &QPushButton::clicked, this, [this] { openNote(); });
  landedPanel->addWidget(open_, 0, Qt::AlignLeft);
  closing_ = paragraph(QString(), 0.95, true, celebration_);
  landedPanel->addWidget(closing_);
  offer_ = models_.makeTourOffer(celebration_);
  landedPanel->addSpacing(4);
  landedPanel->addWidget(offer_);
  column->addWidget(celebration_);
  column->addStretch(1);

  connect(&models_.walkthrough, &klovi::app::WalkthroughDriver::changed, this,
          [this] { refresh(); });
  models_.onTourStateChanged(this, [this] { refresh(); });
  refresh();
}

// Cancels the timer, whose callback captures this. Raising the generation marks a probe still in
// flight as out of date, and the std::jthread member joins its thread when it is destroyed, so
// step_ must outlive the view.
FirstNoteStepView::~FirstNoteStepView() {
  next_.cancel();
  ++generation_;
}

void FirstNoteStepView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A repeated show event must not start a second loop, and once the note has landed the
  // celebration stays without further probes.
  if (watching_ || landed_) return;
  watching_ = true;
  ++generation_;
  if (host_.setCelebrating) host_.setCelebrating(false);
  // Comes before refresh() and check(), which both read the destination. It is settled once per
  // showing, so the texts and the probe agree until the page is hidden.
  decideDestination();
  refresh();
  check();
}

// A probe already running is not interrupted; it finishes, and its answer is ignored. If a check
// started at generation 5, this makes it 6 and the comparison fails.
void FirstNoteStepView::hideEvent(QHideEvent* event) {
  watching_ = false;
  next_.cancel();
  ++generation_;
  QWidget::hideEvent(event);
}

// Obsidian is the fallback when there is no stack or no summary. With connector id "notion" the
// result is notion only while Notion is enabled, otherwise folder, as for any other id not named
// here.
void FirstNoteStepView::decideDestination() {
  destination_ = Destination::obsidian;
  const klovi::app::AppStack* stack = models_.stack;
  if (!stack) return;
  const auto& destination = *stack->walkthrough->destination;
  const auto summary = destination.meetingDestinationSummary();
  if (!summary) return;
  if (summary->connectorId == "obsidian") return;
  if (summary->connectorId == "apple_notes") {
    destination_ = Destination::appleNotes;
  } else if (summary->connectorId == "notion" && destination.notionEnabled()) {
    destination_ = Destination::notion;
  } else {
    destination_ = Destination::folder;
  }
}

void FirstNoteStepView::check() {
  if (!watching_) return;
  // Keeps two probes from running on step_ at once. On the polling path the previous worker has
  // already queued its answer, so this wait is short.
  if (worker_.joinable()) worker_.join();
  // Destination and Notion state are read here, on the GUI thread, and passed as copies, so the
  // worker need not read them from the view or the stack.
  const Destination kind = destination_;
  bool notionEnabled = false;
  if (const klovi::app::AppStack* stack = models_.stack)
    notionEnabled = stack->walkthrough->destination->notionEnabled();
  QPointer<FirstNoteStepView> self(this);
  const int generation = generation_;
  worker_ = std::jthread([self, generation, kind, notionEnabled, &step = step_] {
    Answer answer{.liveMarker = step.liveMarker(), .outcome = step.probe(), .landing = {}};
    // Delivered after the run has finished: looked up once, on landing.
    if (answer.outcome.kind == StepOutcome::Kind::satisfied) {
      if (kind == Destination::appleNotes) answer.landing = step.appleNotesLanding();
      if (kind == Destination::notion) answer.landing = step.notionLanding(notionEnabled);
    }
    // The queued connection runs the callback in the view's thread, where touching widgets and
    // members is allowed.
    QMetaObject::invokeMethod(
        self.data(),
        [self, generation, answer = std::move(answer)] {
          if (self && self->generation_ == generation) self->answered(answer);
        },
        Qt::QueuedConnection);
  });
}

// Stores the answer first, then redraws, then informs the host, so its callbacks meet a view that
// already matches the outcome. The loop ends on landing; otherwise the next check is timed from
// this answer, which means a slow probe delays the following one rather than overlapping it.
void FirstNoteStepView::answered(Answer answer) {
  liveMarker_ = answer.liveMarker;
  outcome_ = answer.outcome;
  landed_ = outcome_.kind == StepOutcome::Kind::satisfied;
  if (landed_) landing_ = answer.landing;
  bool pending = false;
  if (const klovi::app::AppStack* stack = models_.stack; stack && !landed_)
    pending = !stack->walkthrough->models->transcriptionModelReady();
  refresh();
  if (host_.setCelebrating) host_.setCelebrating(landed_);
  if (host_.setSpeechModelPending) host_.setSpeechModelPending(pending);
  if (landed_) {
    watching_ = false;
  } else {
    next_ = clock_.after(kPollSeconds, [this] { check(); });
  }
  // Comes last, so a listener of probed() sees the finished state, with the next check already
  // scheduled if there is one.
  ++answers_;
  emit probed();
}

// Apple Notes and Notion notes open by the URL from the landing lookup, so they need landing_; the
// other two kinds ask the step. openNote() splits the kinds the same way.
bool FirstNoteStepView::openable() const {
  switch (destination_) {
    case Destination::appleNotes:
    case Destination::notion:
      return landing_.has_value();
    case Destination::obsidian:
    case Destination::folder:
      break;
  }
  return step_.completedNoteIsOpenable();
}

// Derives the whole display from stored state, the step and the driver, so it can be called
// repeatedly without moving the flow on.
void FirstNoteStepView::refresh() {
  const QStringList lines = steps(destination_);
  for (int i = 0; i < stepLabels_.size(); ++i) stepLabels_[i]->setText(lines[i]);
  recordBarSlot_->setVisible(destination_ != Destination::obsidian &&
                             !recordBarSlot_->findChildren<QWidget*>().isEmpty());
  recording_->setText(
      destination_ == Destination::obsidian
          ? QStringLiteral("Recording in progress. Stop it in Obsidian when you're done\u2026")
          : QStringLiteral("Recording in progress. Stop it when you're done\u2026"));
  // A live marker means a recording is running: the red line then takes the place of the tour and
  // skip choices.
  recording_->setVisible(liveMarker_.has_value());
  waiting_->setVisible(!liveMarker_.has_value());
  skip_->setText(skipTitle(destination_));
  skip_->setAccessibleName(skip_->text());
  skip_->setEnabled(!models_.walkthrough.isAdvancing());
  tour_->setEnabled(!models_.walkthrough.isAdvancing());
  const bool blocked = outcome_.kind == StepOutcome::Kind::blocked;
  if (blocked) callout_->setGuidance(QString::fromStdString(outcome_.guidance));
  instructions_->setVisible(!landed_);
  callout_->setVisible(!landed_ && blocked);
  celebration_->setVisible(landed_);
  if (!landed_) return;
  whereLead_->setText(destination_ == Destination::appleNotes
                          ? QStringLiteral("The transcript and summary are in Apple Notes:")
                          : QStringLiteral("The transcript and summary are in:"));
  // The dash remains when no title or path is known. For Notion, an empty title counts as unknown
  // too.
  QString where = QStringLiteral("\u2014");
  if (destination_ == Destination::appleNotes) {
    where = landing_ && landing_->title ? QString::fromStdString(*landing_->title)
                                        : QStringLiteral("your Apple Notes folder");
  } else if (destination_ == Destination::notion) {
    if (landing_ && landing_->title && !landing_->title->empty())
      where = QString::fromStdString(*landing_->title);
  } else if (step_.completedNote()) {
    where = QString::fromStdString(*step_.completedNote());
  }
  // Cutting in the middle keeps the start of a path and its file name readable within 600 pixels;
  // the tooltip and accessible name carry the full text.
  where_->setText(where_->fontMetrics().elidedText(where, Qt::ElideMiddle, 600));
  where_->setToolTip(where);
  where_->setAccessibleName(where);
  // The remark that the path can't be opened appears exactly when the button is disabled.
  const bool live = openable();
  reference_->setVisible(!live);
  open_->setEnabled(live);
  closing_->setText(closing(destination_));
  offer_->setVisible((models_.stack != nullptr) && models_.tourHasUnseenSteps());
}

// Rechecks what each kind needs even though refresh() disables the button, because the step's URL
// is asked for at click time and the link handler may be unset. For the kinds that use that
// handler, a missing piece makes the click do nothing.
void FirstNoteStepView::openNote() {
  const auto& opener = models_.openLink;
  switch (destination_) {
    case Destination::appleNotes:
      if (landing_) models_.openAppleNotesURL(landing_->url);
      return;
    case Destination::notion:
      if (landing_ && opener) opener(landing_->url);
      return;
    case Destination::obsidian:
      if (auto url = step_.openableObsidianURL(); url && opener) opener(*url);
      return;
    case Destination::folder:
      if (auto url = step_.openableFileURL(); url && opener) opener(*url);
      return;
  }
}

}  // namespace klovi::gui::walkthrough
