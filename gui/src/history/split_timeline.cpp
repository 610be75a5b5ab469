/*
 * Draws a recording as a horizontal bar with its cuts, pieces and visible part, and turns pointer
 * positions into times for the editor. The geometry functions convert between pixels and times for
 * both painting and input, so what is drawn and what is clicked agree. Mouse events only tell the
 * editor a time; its signals come back to takePlan() and followHover(), which refresh the plan,
 * the words bubble and the accessible description. The bubble is a child widget laid over the bar,
 * showing the words on either side of the hovered boundary.
 */
#include "klovi/gui/history/split_timeline.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "kit/text_label.h"
#include "klovi/app/history/split_bar_layout.h"
#include "klovi/app/history/split_format.h"
#include "klovi/gui/kit/brand.h"

namespace klovi::gui::history {
namespace {

using klovi::app::SplitFormat;

QString q(const std::string& text) { return QString::fromStdString(text); }

double clamp01(double v) {
  if (!(v > 0)) return 0;  // NaN too
  return std::min(v, 1.0);
}

// Keeps the divisions below away from zero: a duration of 0 or 0.4 is treated as 1.
double atLeastOne(double duration) { return std::max(duration, 1.0); }

// The bubble's insides: 6 across, 3 down, 5 between its three parts, the
// cut's mark 2 wide and 12 high.
constexpr int kBubblePadX = 6;
constexpr int kBubblePadY = 3;
constexpr int kBubbleGap = 5;
constexpr int kMarkWidth = 2;
constexpr int kMarkHeight = 12;

}  // namespace

// Time to pixels, held inside the bar. At duration 120 and width 480, time 30 lies at 120, and
// time 150 is held at 480.
double SplitTimelineGeometry::x(double t, double duration, double width) {
  return width * clamp01(t / atLeastOne(duration));
}

// The inverse of x(): pixel 120 of 480 at duration 120 gives 30. A pointer beyond either end gives
// the nearest end, and a bar without width gives 0 instead of dividing by it.
double SplitTimelineGeometry::t(double x, double duration, double width) {
  if (!(width > 0)) return 0;
  return atLeastOne(duration) * clamp01(x / width);
}

// Turns a reach in pixels into one in time, so a handle is equally easy to hit at any duration. 30
// pixels of 480 at duration 120 are 7.5.
double SplitTimelineGeometry::slop(double handleSlop, double duration, double width) {
  if (!(width > 0)) return 0;
  return atLeastOne(duration) * handleSlop / width;
}

// Returns the left edge and the width, at least 3 so that a short range stays visible. At duration
// 120 and width 480, 10 to 10.5 spans 40 to 42 and is widened to {40, 3}.
std::pair<double, double> SplitTimelineGeometry::band(double lo, double hi, double duration,
                                                      double width) {
  const double left = x(lo, duration, width);
  return {left, std::max(x(hi, duration, width), left + 3) - left};
}

SplitWordsBubble::SplitWordsBubble(const QString& before, const QString& after, QWidget* parent)
    : QWidget(parent), before_(before), after_(after) {
  // The bubble lies over the bar, so the pointer's moves have to pass through it to the timeline,
  // which drives the hover.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFont(kit::scaledFont(font(), 0.9));
}

void SplitWordsBubble::setWords(const QString& before, const QString& after) {
  // Hover updates often bring the same words; leaving early saves the layout and the repaint.
  if (before == before_ && after == after_) return;
  before_ = before;
  after_ = after;
  updateGeometry();
  update();
}

// An empty side takes neither text nor gap. With sides 30 and 40 wide the hint is 12 + 2 + 35 + 45
// = 94. sideWidths() must measure the same strings and gaps, or the text would be cut even at this
// width.
QSize SplitWordsBubble::sizeHint() const {
  const QFontMetrics metrics(font());
  int width = 2 * kBubblePadX + kMarkWidth;
  if (!before_.isEmpty()) {
    width += metrics.horizontalAdvance(QStringLiteral("\u2026") + before_) + kBubbleGap;
  }
  if (!after_.isEmpty()) {
    width += metrics.horizontalAdvance(after_ + QStringLiteral("\u2026")) + kBubbleGap;
  }
  return {width, std::max(metrics.height(), kMarkHeight) + 2 * kBubblePadY};
}

// Shares out the width the bubble really has, which may be less than its hint. In a room of 100,
// wishes of 30 and 90 become {30, 70}, while 80 and 90 become {50, 50}.
std::pair<int, int> SplitWordsBubble::sideWidths() const {
  const QFontMetrics metrics(font());
  const int wantBefore =
      before_.isEmpty() ? 0 : metrics.horizontalAdvance(QStringLiteral("\u2026") + before_);
  const int wantAfter =
      after_.isEmpty() ? 0 : metrics.horizontalAdvance(after_ + QStringLiteral("\u2026"));
  const int gaps = (before_.isEmpty() ? 0 : kBubbleGap) + (after_.isEmpty() ? 0 : kBubbleGap);
  const int room = std::max(0, width() - 2 * kBubblePadX - kMarkWidth - gaps);
  if (wantBefore + wantAfter <= room) return {wantBefore, wantAfter};
  // Each side gets half; a side that needs less leaves the rest to the other.
  const int half = room / 2;
  if (wantBefore <= half) return {wantBefore, room - wantBefore};
  if (wantAfter <= half) return {room - wantAfter, wantAfter};
  // The second side takes the odd pixel: a room of 101 splits into 50 and 51.
  return {half, room - half};
}

// Cut on the left, so the words next to the cut are the ones that remain; shownAfter() mirrors
// this on the right.
QString SplitWordsBubble::shownBefore() const {
  if (before_.isEmpty()) return {};
  return QFontMetrics(font()).elidedText(QStringLiteral("\u2026") + before_, Qt::ElideLeft,
                                         sideWidths().first);
}

QString SplitWordsBubble::shownAfter() const {
  if (after_.isEmpty()) return {};
  return QFontMetrics(font()).elidedText(after_ + QStringLiteral("\u2026"), Qt::ElideRight,
                                         sideWidths().second);
}

void SplitWordsBubble::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The bottom gives up 2 pixels instead of 1, as the shadow is the same box moved down by one.
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -2);
  // A light shadow under the label, then the label on the window's colour.
  QColor shadow(0, 0, 0, 30);
  p.setPen(Qt::NoPen);
  p.setBrush(shadow);
  p.drawRoundedRect(box.translated(0, 1), 6, 6);
  QColor outline = palette().color(QPalette::WindowText);
  outline.setAlphaF(0.18f);
  p.setPen(QPen(outline, 0.5));
  p.setBrush(palette().color(QPalette::Window));
  p.drawRoundedRect(box, 6, 6);

  const auto [beforeWidth, afterWidth] = sideWidths();
  const int middle = rect().height() / 2;
  // x walks from left to right past each part drawn. Skipping an empty side together with its gap
  // matches the sums in sizeHint() and sideWidths().
  int x = kBubblePadX;
  p.setPen(palette().color(QPalette::WindowText));
  if (!before_.isEmpty()) {
    p.drawText(QRect(x, 0, beforeWidth, rect().height()), Qt::AlignVCenter | Qt::AlignRight,
               shownBefore());
    x += beforeWidth + kBubbleGap;
  }
  p.fillRect(QRect(x, middle - kMarkHeight / 2, kMarkWidth, kMarkHeight), kit::Brand::ember());
  x += kMarkWidth + kBubbleGap;
  if (!after_.isEmpty()) {
    p.drawText(QRect(x, 0, afterWidth, rect().height()), Qt::AlignVCenter | Qt::AlignLeft,
               shownAfter());
  }
}

// Dereferences the editor's plan, so it may only be built once there is one. The editor is kept by
// reference and has to outlive this widget.
SplitTimeline::SplitTimeline(klovi::app::SplitEditorModel& editor, Metrics metrics, QWidget* parent)
    : QWidget(parent),
      editor_(editor),
      metrics_(metrics),
      plan_(*editor.plan()),
      bubble_(new SplitWordsBubble({}, {}, this)) {
  // Without tracking, moves would arrive only while a button is held down.
  setMouseTracking(true);
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(QStringLiteral("Split timeline"));
  bubble_->hide();
  connect(&editor_, &klovi::app::SplitEditorModel::planChanged, this, &SplitTimeline::takePlan);
  connect(&editor_.hover(), &klovi::app::SplitHover::timeChanged, this,
          &SplitTimeline::followHover);
  // Scrolling the transcript moves only the band, which is worked out afresh in each paint, so a
  // repaint is enough.
  connect(&editor_.viewport(), &klovi::app::SplitViewport::visibleChanged, this,
          qOverload<>(&QWidget::update));
  describe();
}

QSize SplitTimeline::sizeHint() const { return {480, kHeight}; }

std::optional<double> SplitTimeline::hoverLine() const { return editor_.hoverBoundary(); }

// Empty when the viewport has no range for the plan, in which case no band is painted.
std::optional<std::pair<double, double>> SplitTimeline::band() const {
  const auto range = editor_.viewport().range(plan_);
  if (!range) return std::nullopt;
  return SplitTimelineGeometry::band(range->first, range->second, duration(), width());
}

// When the editor has no plan, the last one stays on show. plan_ is replaced first because the
// description and the painting read from it.
void SplitTimeline::takePlan() {
  if (!editor_.plan()) return;
  plan_ = *editor_.plan();
  followHover();
  describe();
  update();
}

// The bubble needs both a boundary and the words around it. The hover line is painted from the
// boundary alone, so it can show without the bubble.
void SplitTimeline::followHover() {
  const auto boundary = editor_.hoverBoundary();
  const auto context = editor_.hoverContext();
  if (boundary && context) {
    bubble_->setWords(q(context->before), q(context->after));
    // Never wider than the bar; when this cuts the hint short, sideWidths() shortens the words to
    // fit.
    const int w = std::min(bubble_->sizeHint().width(), std::max(width(), 0));
    const double centre = SplitTimelineGeometry::x(*boundary, duration(), width());
    const double left = klovi::app::SplitBarLayout::leading(centre, w, width());
    bubble_->setGeometry(static_cast<int>(std::lround(left)), 0, w, bubble_->sizeHint().height());
    bubble_->show();
  } else {
    bubble_->hide();
  }
  // Has to follow the show or hide above, since describe() looks at whether the bubble is visible.
  describe();
  update();
}

// Puts into words what the bar shows: the number of notes, their lengths, the total time and,
// while the bubble is up, the words on both sides of the cut.
void SplitTimeline::describe() {
  QStringList lengths;
  const auto pieces = plan_.pieces();
  for (const auto& piece : pieces) lengths.append(q(SplitFormat::length(piece.duration)));
  QString text = (pieces.size() == 1 ? QStringLiteral("1 note: ")
                                     : QStringLiteral("%1 notes: ").arg(pieces.size())) +
                 lengths.join(QStringLiteral(", ")) + QStringLiteral(". From 0:00 to ") +
                 q(SplitFormat::clock(duration())) + QStringLiteral(".");
  if (const auto context = bubble_->isVisible() ? editor_.hoverContext() : std::nullopt) {
    text += QStringLiteral(" Cut between \u201c") + q(context->before) +
            QStringLiteral("\u201d and \u201c") + q(context->after) + QStringLiteral("\u201d.");
  }
  // Set only when it differs, so that pointer moves that change nothing are not announced as
  // changes.
  if (accessibleDescription() != text) setAccessibleDescription(text);
}

// Later steps paint over earlier ones, so handles lie above the band and the hover line above the
// handles.
void SplitTimeline::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double w = width();
  const double top = metrics_.trackTop;
  const double thick = metrics_.trackThickness;
  const QPalette& pal = palette();
  const QColor secondary = kit::Brand::secondary(pal);

  // 1. The track.
  QColor muted = pal.color(QPalette::WindowText);
  muted.setAlphaF(0.12f);
  p.setPen(Qt::NoPen);
  p.setBrush(muted);
  p.drawRoundedRect(QRectF(0, top, w, thick), 3, 3);

  // 2. The band over what the transcript shows.
  if (const auto b = band()) {
    QColor fill = kit::Brand::ember();
    fill.setAlphaF(0.16f);
    QColor edge = kit::Brand::ember();
    edge.setAlphaF(0.7f);
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    // The band stands out 3 pixels above and below the track. The inset of 0.5 puts its one pixel
    // outline on pixel centres, which keeps the edges sharp.
    p.drawRoundedRect(
        QRectF(b->first, top - 3, b->second, thick + 6).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  }

  // 3. A handle per cut.
  p.setPen(Qt::NoPen);
  for (const auto& cut : plan_.cuts()) {
    QColor colour = kit::Brand::ember();
    if (!cut.isOn) {
      colour = secondary;
      colour.setAlphaF(0.55f);
    }
    p.setBrush(colour);
    const double x = SplitTimelineGeometry::x(cut.t, duration(), w);
    // 4 wide and starting 2 to the left, so the handle is centred on its cut.
    p.drawRoundedRect(QRectF(x - 2, top - 6, 4, 22), 2, 2);
  }

  // 4. The hover line at the boundary nearest the pointer.
  if (const auto boundary = editor_.hoverBoundary()) {
    const double x = SplitTimelineGeometry::x(*boundary, duration(), w);
    QPen dash(pal.color(QPalette::WindowText), 1);
    // Counted in pen widths, here two pixels drawn and two left out.
    dash.setDashPattern({2, 2});
    p.setPen(dash);
    p.drawLine(QPointF(x, top - 8), QPointF(x, top + thick + 8));
  }

  // 5. The pieces' lengths, then both ends' times.
  p.setFont(kit::scaledFont(font(), 0.85));
  p.setPen(secondary);
  const QFontMetrics metrics(p.font());
  const auto centred = [&](const QString& text, double cx, double cy) {
    const int tw = metrics.horizontalAdvance(text);
    p.drawText(QRectF(cx - tw / 2.0, cy - metrics.height() / 2.0, tw, metrics.height()),
               Qt::AlignCenter, text);
  };
  for (const auto& piece : plan_.pieces()) {
    // A piece without an end runs to the end of the recording. At duration 120 and width 480, a
    // piece from 30 to 90 spans 120 to 360 and has its length written at 240.
    const double mid = (SplitTimelineGeometry::x(piece.start, duration(), w) +
                        SplitTimelineGeometry::x(piece.end.value_or(duration()), duration(), w)) /
                       2;
    centred(q(SplitFormat::length(piece.duration)), mid, top + thick + 12);
  }
  centred(QStringLiteral("0:00"), 12, top + thick + 28);
  // Centred 16 pixels in from the right end; on a bar narrower than 32 it stays at 16, so it does
  // not slide off to the left.
  centred(q(SplitFormat::clock(duration())), std::max(w - 16, 16.0), top + thick + 28);
}

void SplitTimeline::mouseMoveEvent(QMouseEvent* event) {
  // Nothing is drawn here: the editor takes the time, and its hover signal leads back to
  // followHover().
  editor_.setHoverTime(SplitTimelineGeometry::t(event->position().x(), duration(), width()));
  QWidget::mouseMoveEvent(event);
}

void SplitTimeline::mouseReleaseEvent(QMouseEvent* event) {
  // Dragging off the bar before letting go calls the click off, as with a button.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  const double x = event->position().x();
  // Position and reach are both handed over as times, so the editor needs to know nothing of the
  // bar's width.
  editor_.clickBar(SplitTimelineGeometry::t(x, duration(), width()),
                   SplitTimelineGeometry::slop(metrics_.handleSlop, duration(), width()));
  event->accept();
}

void SplitTimeline::leaveEvent(QEvent* event) {
  // Clears the hover, which through followHover() takes down the bubble and the line.
  editor_.setHoverTime(std::nullopt);
  QWidget::leaveEvent(event);
}

void SplitTimeline::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The bubble is placed in pixels worked out from the width, so it has to be placed again.
  followHover();
}

}  // namespace klovi::gui::history
