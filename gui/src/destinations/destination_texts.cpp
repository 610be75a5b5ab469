/*
 * Builds and paints the small text pieces of the destination screens, and carries keyboard focus
 * across a rebuilt view. ToneLabel sets its size once but derives its colour again at each palette
 * change; ElidedLabel inherits that and paints a shortened text itself. MarkedLine reads the font
 * and colour of the label inside it while painting, so its mark follows the label's tone. For a
 * rebuild, parkFocus() must run while the old view still exists and placeFocus() once the new one
 * has its controls.
 */
#include "destinations/destination_texts.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "klovi/app/destinations/destination_draft.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/status_chip.h"

namespace klovi::gui::destinations::internal {
namespace {

// keepingLines() repeats this 5 as a literal to indent its advice under a marked sentence, so
// change the two together.
constexpr int kMarkGap = 5;

}  // namespace

// The factors are floating point, so fractional sizes survive: a base of 13 gives a callout of 12,
// a base of 10 about 9.23.
double pointSize(TextSize size, double base) {
  switch (size) {
    case TextSize::body:
      return base;
    case TextSize::callout:
      return base * 12.0 / 13.0;
    case TextSize::caption:
      return base * 11.0 / 13.0;
  }
  return base;
}

// Plain text keeps a name or path containing "<" from being read as markup. The colour is set here
// directly because setTone() returns early for the tone the label already has.
ToneLabel::ToneLabel(const QString& text, TextSize size, Tone tone, QWidget* parent, bool wraps)
    : kit::WrappedLabel(text, parent), tone_(tone) {
  setWordWrap(wraps);
  setTextFormat(Qt::PlainText);
  QFont f = font();
  f.setPointSizeF(pointSize(size, f.pointSizeF()));
  setFont(f);
  // A wrapping label's height follows its width (setting a policy would
  // drop that from the one QLabel sets).
  QSizePolicy policy(wraps ? QSizePolicy::Preferred : QSizePolicy::Maximum, QSizePolicy::Preferred);
  policy.setHeightForWidth(wraps);
  setSizePolicy(policy);
  recolour();
}

void ToneLabel::setTone(Tone tone) {
  if (tone_ == tone) return;
  tone_ = tone;
  recolour();
}

// Starts from the current font, so the size chosen at construction is kept.
void ToneLabel::setSemibold(bool on) {
  QFont f = font();
  f.setWeight(on ? QFont::DemiBold : QFont::Normal);
  setFont(f);
}

void ToneLabel::changeEvent(QEvent* event) {
  kit::WrappedLabel::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) recolour();
}

void ToneLabel::recolour() {
  // Setting the palette raises a palette change of its own.
  if (recolouring_) return;
  // setPalette() delivers its change event before it returns, and changeEvent() calls back in
  // here. The flag therefore has to stay up until after that call, or the two would recurse.
  recolouring_ = true;
  QPalette p = palette();
  // From the application's palette group by group, so that the text dims
  // with its row when the row is disabled.
  const auto takeText = [&p](const QPalette& from) {
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      p.setColor(group, QPalette::WindowText, from.color(group, QPalette::WindowText));
    }
  };
  switch (tone_) {
    case Tone::primary:
      // Starts from the application's palette, not the label's own, which still holds the colour
      // of the previous tone.
      takeText(QPalette());
      break;
    case Tone::secondary:
      takeText(kit::Brand::secondaryText(QPalette()));
      break;
    case Tone::warning:
      p.setColor(QPalette::WindowText, kit::Brand::warningText(p));
      break;
  }
  setPalette(p);
  recolouring_ = false;
}

ElidedLabel::ElidedLabel(const QString& text, TextSize size, Tone tone, QWidget* parent)
    : ToneLabel(QString(), size, tone, parent, false) {
  // Ignored lets a layout make the label narrower than its text, which is what makes eliding
  // happen at all.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setFullText(text);
}

// The text is also given to QLabel, though painting uses full_. The size hint is measured from
// full_, so the layout has to be told when it changes.
void ElidedLabel::setFullText(const QString& text) {
  full_ = text;
  setText(text);
  setToolTip(text);
  setAccessibleName(text);
  updateGeometry();
  update();
}

// Worked out from the present width at each call, so a resize needs no bookkeeping. A text that
// fits comes back whole.
QString ElidedLabel::shownText() const {
  return fontMetrics().elidedText(full_, Qt::ElideMiddle, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const {
  return QSize(fontMetrics().horizontalAdvance(QStringLiteral("M\u2026M")), fontMetrics().height());
}

QSize ElidedLabel::sizeHint() const {
  return QSize(fontMetrics().horizontalAdvance(full_) + 2, fontMetrics().height());
}

// Does not call the base class, which would draw the uncut text underneath.
void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  p.setFont(font());
  p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

// Focus on old itself doesn't count, since isAncestorOf() is false for the widget itself. old may
// be null, as on a first build; then only focus already on holder counts.
bool parkFocus(QWidget* holder, QWidget* old) {
  QWidget* focused = QApplication::focusWidget();
  const bool parked = focused && (focused == holder || (old && old->isAncestorOf(focused)));
  if (parked) holder->setFocus(Qt::OtherFocusReason);
  return parked;
}

void placeFocus(QWidget* fresh) {
  for (QWidget* w : fresh->findChildren<QWidget*>()) {
    // Visibility is asked relative to fresh, so this also works before fresh has been shown.
    if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(fresh)) {
      w->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

Divider::Divider(QWidget* parent) : QWidget(parent) {
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QColor c = palette().color(QPalette::WindowText);
  c.setAlphaF(0.15f);
  p.fillRect(rect(), c);
}

// First looks backwards for the widget Tab should come from, then chains the container's reachable
// widgets after it one by one. With A before a container holding X and Y, it sets A to X, then X
// to Y.
void orderFocus(QWidget* container, QWidget* anchor) {
  if (!anchor) anchor = container;
  const auto reachable = [](QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) != 0; };
  QWidget* window = container->window();
  QWidget* before = nullptr;
  // The focus chain is a ring, so the walk ends on coming back to anchor, and also at the window
  // or at a widget of another window.
  for (QWidget* w = anchor->previousInFocusChain(); w && w != anchor;
       w = w->previousInFocusChain()) {
    if (w == window || w->window() != window) break;
    if (!anchor->isAncestorOf(w) && reachable(w)) {
      before = w;
      break;
    }
  }
  for (QWidget* w : container->findChildren<QWidget*>()) {
    if (!reachable(w) || w->window() != window) continue;
    // With nothing found before the anchor, the first reachable widget keeps its place and the
    // rest are lined up behind it.
    if (before) QWidget::setTabOrder(before, w);
    before = w;
  }
}

MarkedLine::MarkedLine(kit::Mark mark, const QString& text, TextSize size, Tone tone,
                       QWidget* parent)
    : MarkedLine(mark, std::nullopt, text, size, tone, parent) {}

MarkedLine::MarkedLine(kit::Symbol symbol, const QString& text, TextSize size, Tone tone,
                       QWidget* parent)
    : MarkedLine(std::nullopt, symbol, text, size, tone, parent) {}

// Both public constructors end here with exactly one of mark and symbol set, and paintEvent()
// draws whichever it is.
MarkedLine::MarkedLine(std::optional<kit::Mark> mark, std::optional<kit::Symbol> symbol,
                       const QString& text, TextSize size, Tone tone, QWidget* parent)
    : QWidget(parent), mark_(mark), symbol_(symbol) {
  auto* layout = new QHBoxLayout(this);
  label_ = new ToneLabel(text, size, tone, this);
  const int markSize = label_->fontMetrics().height();
  // The mark is painted, not laid out, so the left margin keeps its space free. With a font height
  // of 16 the text starts at 21.
  layout->setContentsMargins(markSize + kMarkGap, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(label_, 1);
  setAccessibleName(text);
}

void MarkedLine::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int s = label_->fontMetrics().height();
  // On the first line of the text, however many lines it wraps onto.
  const QRectF box(0, label_->y() + (label_->fontMetrics().height() - s) / 2.0, s, s);
  if (mark_) {
    kit::paintMark(p, *mark_, box.adjusted(1, 1, -1, -1),
                   label_->palette().color(QPalette::WindowText));
  } else if (symbol_) {
    // Tinted for the screen's pixel ratio, so the symbol stays sharp on high-density displays.
    const QPixmap pixmap = kit::tinted(*symbol_, s, label_->palette().color(QPalette::WindowText),
                                       devicePixelRatioF());
    p.drawPixmap(box.topLeft(), pixmap);
  }
}

QWidget* progressLine(const QString& message, kit::UiClock& clock, QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(new kit::OutcomeMark(std::nullopt, &clock, line), 0, Qt::AlignVCenter);
  layout->addWidget(new ToneLabel(message, TextSize::callout, Tone::secondary, line), 1,
                    Qt::AlignVCenter);
  line->setAccessibleName(message);
  return line;
}

QWidget* keepingLines(const klovi::app::CredentialKeeping& keeping, QWidget* parent) {
  auto* lines = new QWidget(parent);
  auto* column = new QVBoxLayout(lines);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  // Decides the tone of both sentences, so the advice never differs in colour from the line above
  // it.
  const bool attention = keeping.wantsAttention();
  const QString where = q(keeping.whereText());
  if (attention) {
    column->addWidget(
        new MarkedLine(kit::Mark::Warning, where, TextSize::caption, Tone::warning, lines));
  } else {
    // A plain label needs its accessible name set here, while MarkedLine gives itself one.
    auto* label = new ToneLabel(where, TextSize::caption, Tone::secondary, lines);
    label->setAccessibleName(where);
    column->addWidget(label);
  }
  if (const auto advice = keeping.adviceText()) {
    auto* label = new ToneLabel(q(*advice), TextSize::caption,
                                attention ? Tone::warning : Tone::secondary, lines);
    label->setAccessibleName(q(*advice));
    // Under the first sentence's text, past its mark.
    if (attention) label->setIndent(label->fontMetrics().height() + 5);
    column->addWidget(label);
  }
  return lines;
}

std::string abbreviateHome(const std::string& path, const std::string& home) {
  return klovi::app::DestinationDraft::abbreviate(path, home);
}

// With a home of /Users/me, a planned folder /Users/me/Klovi reads as ~/Klovi in the sentence.
std::string localHomeNotice(const klovi::app::DestinationStep& step) {
  return "Klovi also keeps a local folder for your recordings and for anything it can't "
         "deliver: " +
         abbreviateHome(step.plannedLocalHome(), step.env.home) + ".";
}

}  // namespace klovi::gui::destinations::internal
