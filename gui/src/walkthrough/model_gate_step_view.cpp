/*
 * Holds the user on a sample note while the models warm up, and moves on by itself when they are
 * ready. Showing the page asks the driver to start the warm-up and begins a timed poll of the
 * step; a satisfied probe ends the poll and tells the driver. Separately, each change of the
 * warm-up state calls refresh(), which picks between a ready line, a retry button and an
 * explanation with a link to cloud setup. Hiding the page stops the polling and leaves the warm-up
 * alone.
 */
#include "klovi/gui/walkthrough/model_gate_step_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "kit/text_label.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/focus_return.h"
#include "klovi/gui/kit/primary_button.h"
#include "klovi/gui/walkthrough/cloud_model_setup_sheet.h"
#include "klovi/gui/walkthrough/sample_note_text.h"
#include "walkthrough/glyphs.h"

namespace klovi::gui::walkthrough {
namespace {

using klovi::app::StepOutcome;
using klovi::app::WarmupState;

// The sample note's frame: the text background, a faint outline.
class NoteFrame : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Inset by half a pixel so the 1-pixel outline stays inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(shape, palette().color(QPalette::Base));
    QColor outline = kit::Brand::secondary(palette());
    outline.setAlphaF(0.25);
    p.setPen(QPen(outline, 1));
    p.drawPath(shape);
  }
};

QLabel* paragraph(const char* text, double scale, const QColor& colour, QWidget* parent) {
  QLabel* label = kit::textLabel(QString::fromUtf8(text), scale, parent);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

}  // namespace

ModelGateStepView::ModelGateStepView(const WalkthroughModels& models,
                                     klovi::app::ModelGateStep& step, kit::UiClock& clock,
                                     QWidget* parent)
    : QWidget(parent), models_(models), step_(step), clock_(clock) {
  setAccessibleName(QStringLiteral("Models step"));
  const QColor secondary = kit::Brand::secondary(palette());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  QLabel* title = paragraph(kTitle, 1.5, palette().color(QPalette::WindowText), this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  column->addWidget(title);
  column->addWidget(paragraph(kLead, 0.95, secondary, this));

  auto* frame = new NoteFrame(this);
  auto* framed = new QVBoxLayout(frame);
  // One pixel of margin keeps the scroll area off the outline that NoteFrame paints.
  framed->setContentsMargins(1, 1, 1, 1);
  auto* scroller = new QScrollArea(frame);
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroller->viewport()->setAutoFillBackground(false);
  auto* padded = new QWidget(scroller);
  padded->setAutoFillBackground(false);
  auto* padding = new QVBoxLayout(padded);
  padding->setContentsMargins(14, 14, 14, 14);
  padding->addWidget(new SampleNoteText(padded));
  scroller->setWidget(padded);
  framed->addWidget(scroller);
  // The note takes the height the rest leaves, never its own preference:
  // with the explanation and the link under it, the step would otherwise
  // outgrow the window and push them out of sight.
  frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  frame->setMinimumHeight(120);
  // With the only stretch factor in the column, the note takes the spare height and gives it up
  // first, down to 120.
  column->addWidget(frame, 1);

  ready_ = new QWidget(this);
  auto* readyRow = new QHBoxLayout(ready_);
  readyRow->setContentsMargins(0, 0, 0, 0);
  readyRow->setSpacing(6);
  readyRow->addWidget(
      new internal::GlyphMark(internal::Glyph::check, 14, kit::Brand::systemGreen(), ready_));
  readyRow->addWidget(
      paragraph(klovi::app::ModelGateStep::kReadinessCopy, 0.95, kit::Brand::systemGreen(), ready_),
      1);
  column->addWidget(ready_);
  retry_ = new kit::PrimaryButton(QStringLiteral("Retry"), this);
  retry_->setAccessibleName(retry_->text());
  connect(retry_, &QPushButton::clicked, this, [this] {
    // The warm-up runs on its own; the handle is the step's to keep.
    (void)step_.startBackgroundWarmup();
  });
  column->addWidget(retry_, 0, Qt::AlignLeft);
  explanation_ = paragraph(kExplanation, 0.95, secondary, this);
  column->addWidget(explanation_);
  cloudLink_ = new QPushButton(QString::fromUtf8(kCloudLink), this);
  cloudLink_->setAccessibleName(cloudLink_->text());
  cloudLink_->setFlat(true);
  cloudLink_->setCursor(Qt::PointingHandCursor);
  QFont linkFont = cloudLink_->font();
  linkFont.setPointSizeF(linkFont.pointSizeF() * 0.95);
  cloudLink_->setFont(linkFont);
  QPalette linkPalette = cloudLink_->palette();
  linkPalette.setColor(QPalette::ButtonText, linkPalette.color(QPalette::Link));
  cloudLink_->setPalette(linkPalette);
  connect(cloudLink_, &QPushButton::clicked, this, [this] { openCloudSetup(); });
  column->addWidget(cloudLink_, 0, Qt::AlignLeft);

  // The warm-up may have ended before this view exists, hence the direct refresh() after
  // connecting.
  connect(&step_.warmupState(), &WarmupState::changed, this, [this] { refresh(); });
  refresh();
}

ModelGateStepView::~ModelGateStepView() { next_.cancel(); }

CloudModelSetupSheet* ModelGateStepView::cloudSetup() const { return cloudSetup_.data(); }

void ModelGateStepView::openCloudSetup() {
  // The sheet works over a stack, so without one nothing opens, and a sheet still open is not
  // doubled. The pointer clears itself when the sheet is deleted on close, which allows the next
  // opening.
  if (!models_.stack || cloudSetup_) return;
  // A sheet of its own each time, over the stack current now; it goes with
  // the step when the walkthrough moves on under it.
  CloudModelSetupSheet* sheet = models_.makeCloudSetup(clock_, this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  kit::returnFocusWhenClosed(*sheet, cloudLink_);
  cloudSetup_ = sheet;
  sheet->open();
}

void ModelGateStepView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Asked on each show event, ahead of the polling_ guard; only the poll is limited to one chain.
  models_.walkthrough.kickOffWarmupIfNeeded();
  if (polling_) return;
  polling_ = true;
  poll();
}

void ModelGateStepView::hideEvent(QHideEvent* event) {
  polling_ = false;
  next_.cancel();
  QWidget::hideEvent(event);
}

// Each pass schedules the next one itself, so passes cannot overlap; the check on entry stops a
// pass that arrives after hiding.
void ModelGateStepView::poll() {
  if (!polling_) return;
  // A running Continue owns the steps; the next pass asks.
  if (!models_.walkthrough.isAdvancing() && step_.probe().kind == StepOutcome::Kind::satisfied) {
    // Cleared first, so that if the view survives the call a later showing can start a new poll.
    polling_ = false;
    // May replace this view: nothing of it is touched afterwards.
    models_.walkthrough.modelsBecameReady();
    return;
  }
  next_ = clock_.after(kPollSeconds, [this] { poll(); });
}

// Exactly one of three displays applies: ready, retry, or the explanation. The last covers a
// warm-up still running and also a failure that is not retryable, so the cloud link can be offered
// in both cases.
void ModelGateStepView::refresh() {
  const auto terminal = step_.warmupState().terminal();
  const bool ready = terminal && terminal->kind == WarmupState::Terminal::Kind::ready;
  const bool retry =
      terminal && terminal->kind == WarmupState::Terminal::Kind::failed && terminal->retryable;
  ready_->setVisible(ready);
  retry_->setVisible(retry);
  explanation_->setVisible(!ready && !retry);
  // openCloudSetup() does nothing without a stack, so the link is hidden then.
  cloudLink_->setVisible(!ready && !retry && (models_.stack != nullptr));
}

}  // namespace klovi::gui::walkthrough
