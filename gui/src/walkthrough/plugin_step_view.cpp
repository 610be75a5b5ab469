/*
 * Guides the user through installing the Obsidian plugin and polls for it while the view is on
 * screen. Showing the view starts check(), which runs the step's probe on a worker thread and
 * queues the result back to answered(). A satisfied result moves the walkthrough on; any other
 * picks the panel to show and sets a timer for the next check(). generation_ ties a result to the
 * showing that asked for it, so one arriving after a hide is dropped.
 */
#include "klovi/gui/walkthrough/plugin_step_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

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

// The quoted button name has to match the title WizardView::refreshFooter gives the primary button
// on this step.
const char* const kIntro =
    "You'll record from inside Obsidian. A small plugin adds the mic button to your vault. "
    "Click \u201cInstall plugin\u201d below and Klovi copies it into place.";
const char* const kThen = "Then, in Obsidian:";
const char* const kReopen =
    "If Obsidian is already open, quit and reopen it so it sees the new plugin";
const char* const kEnable = "Settings \u2192 Community plugins \u2192 enable \u201cKlovi\u201d";
const char* const kReloadHint =
    "If you've enabled the plugin in Obsidian, click to reload it here.";

// A small "reload" arrow and a switch, the card's two marks.
class CardMark : public QWidget {
 public:
  CardMark(bool reload, QWidget* parent) : QWidget(parent), reload_(reload) {
    setFixedSize(14, 14);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tone = palette().color(QPalette::WindowText);
    p.setPen(QPen(tone, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (reload_) {
      // Angles are in sixteenths of a degree, counter-clockwise from three o'clock: the arc starts
      // at 60 and sweeps 300, leaving the upper right open for the arrowhead.
      p.drawArc(QRectF(2, 2, 10, 10), 60 * 16, 300 * 16);
      p.drawLine(QPointF(9.5, 1.5), QPointF(10.6, 4.4));
      p.drawLine(QPointF(10.6, 4.4), QPointF(7.6, 5.0));
    } else {
      // A corner radius of half the height (7) makes a pill; the knob sits at 9.5, the centre of
      // its right-hand cap (13 - 3.5).
      p.drawRoundedRect(QRectF(1, 3.5, 12, 7), 3.5, 3.5);
      p.setBrush(tone);
      p.drawEllipse(QPointF(9.5, 7), 2, 2);
    }
  }

 private:
  bool reload_;
};

}  // namespace

PluginStepView::PluginStepView(const WalkthroughModels& models, klovi::app::PluginStep& step,
                               kit::UiClock& clock, QWidget* parent)
    : QWidget(parent), models_(models), step_(step), clock_(clock) {
  setAccessibleName(QStringLiteral("Plugin step"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  QLabel* title = paragraph(QString::fromUtf8(kTitle), 1.5, false, this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  column->addWidget(title);
  column->addWidget(paragraph(QString::fromUtf8(kIntro), 1.0, false, this));

  waiting_ = new QWidget(this);
  auto* waiting = new QVBoxLayout(waiting_);
  waiting->setContentsMargins(0, 0, 0, 0);
  waiting->setSpacing(12);
  auto* busy = new QHBoxLayout();
  busy->setSpacing(8);
  busy->addWidget(new internal::BusySpinner(14, waiting_));
  busy->addWidget(paragraph(QString::fromUtf8(kWaiting), 0.95, true, waiting_), 1);
  waiting->addLayout(busy);
  callout_ = new BlockedCallout(QString(), waiting_);
  waiting->addWidget(callout_);
  auto* reload = new QPushButton(QStringLiteral("Reload plugin"), waiting_);
  reload->setAccessibleName(reload->text());
  connect(reload, &QPushButton::clicked, this, [this] {
    if (models_.stack) models_.stack->walkthrough->plugin->requestReload();
  });
  waiting->addWidget(reload, 0, Qt::AlignLeft);
  waiting->addWidget(paragraph(QString::fromUtf8(kReloadHint), 0.85, true, waiting_));
  column->addWidget(waiting_);

  instructions_ = new QWidget(this);
  auto* steps = new QVBoxLayout(instructions_);
  steps->setContentsMargins(0, 0, 0, 0);
  steps->setSpacing(12);
  steps->addWidget(paragraph(QString::fromUtf8(kThen), 0.95, false, instructions_));
  auto* card = new TintedCard(instructions_);
  auto* lines = new QVBoxLayout(card);
  lines->setContentsMargins(10, 10, 10, 10);
  lines->setSpacing(6);
  for (const auto& [reloadMark, text] : {std::pair{true, kReopen}, {false, kEnable}}) {
    auto* line = new QHBoxLayout();
    line->setSpacing(6);
    line->addWidget(new CardMark(reloadMark, card), 0, Qt::AlignTop);
    line->addWidget(paragraph(QString::fromUtf8(text), 1.0, false, card), 1);
    lines->addLayout(line);
  }
  steps->addWidget(card);
  column->addWidget(instructions_);
  column->addStretch(1);
  // Both panels are in the layout by now; this leaves just one of them visible.
  showGuidance();
}

PluginStepView::~PluginStepView() {
  next_.cancel();
  // A check still running answers into nothing.
  ++generation_;
}

void PluginStepView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A second show event with no hide in between must not start another round of checks.
  if (watching_) return;
  watching_ = true;
  ++generation_;
  check();
}

void PluginStepView::hideEvent(QHideEvent* event) {
  watching_ = false;
  next_.cancel();
  ++generation_;
  // WizardView::refreshFooter disables the primary button while this guidance is set, so it must
  // not outlast the polling.
  if (models_.walkthrough.pluginInlineGuidance())
    models_.walkthrough.setPluginInlineGuidance(std::nullopt);
  QWidget::hideEvent(event);
}

void PluginStepView::check() {
  if (!watching_) return;
  // The step keeps nothing in memory; its check may run beside the
  // walkthrough's own.
  if (worker_.joinable()) worker_.join();
  QPointer<PluginStepView> self(this);
  // A probe started at generation 5 is stale once a hide makes it 6 and the next show 7: its
  // answer still arrives, but 5 no longer matches.
  const int generation = generation_;
  // The worker holds the step by reference, so the step must outlive it. generation_ is compared
  // only in the queued lambda, on the view's own thread.
  worker_ = std::jthread([self, generation, &step = step_] {
    StepOutcome outcome = step.probe();
    QMetaObject::invokeMethod(
        self.data(),
        [self, generation, outcome = std::move(outcome)] {
          if (self && self->generation_ == generation) self->answered(outcome);
        },
        Qt::QueuedConnection);
  });
}

void PluginStepView::answered(StepOutcome outcome) {
  if (outcome.kind == StepOutcome::Kind::satisfied) {
    // Ends the polling until the next showEvent. autoAdvance comes last because it can make
    // WizardView replace this step.
    watching_ = false;
    ++answers_;
    emit probed();
    models_.walkthrough.autoAdvance("plugin");
    return;
  }
  guidance_ =
      outcome.kind == StepOutcome::Kind::blocked ? std::optional(outcome.guidance) : std::nullopt;
  showGuidance();
  models_.walkthrough.setPluginInlineGuidance(guidance_);
  // Set only once an answer is in, so a slow probe delays the next check instead of piling up
  // more.
  next_ = clock_.after(kPollSeconds, [this] { check(); });
  ++answers_;
  emit probed();
}

void PluginStepView::showGuidance() {
  if (guidance_) callout_->setGuidance(QString::fromStdString(*guidance_));
  waiting_->setVisible(guidance_.has_value());
  instructions_->setVisible(!guidance_.has_value());
}

}  // namespace klovi::gui::walkthrough
