/*
 * Draws the picker's choices and presents them to assistive technology as radio buttons. The
 * checked state of the ChoiceButton is what the painting, the marker, the icon's colour and the
 * accessible state all follow; they keep no decision of their own. A card paints its background
 * and ring and leaves icon, texts and marker to child widgets, whereas a vault row paints
 * everything itself; both draw the marker with paintMarker(). The accessible side comes from a
 * factory that is installed when the first button is made.
 */
#include "destinations/destination_kind_card.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "destinations/destination_texts.h"
#include "klovi/gui/kit/brand.h"

namespace klovi::gui::destinations::internal {
namespace {

// Room around the card for its focus ring (2.5 outside the edge, 2 wide).
constexpr double kRingRoom = 5;
constexpr double kRadius = 10;
constexpr int kInset = 12;
constexpr int kMarker = 16;

QColor accent(const QPalette& palette) { return palette.color(QPalette::Highlight); }

QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(static_cast<float>(alpha));
  return colour;
}

// The marker beside a card's texts.
class Marker : public QWidget {
 public:
  explicit Marker(QWidget* parent) : QWidget(parent) {
    setFixedSize(kMarker, kMarker);
    // Clicks go through to the card underneath, as they do for its icon and labels, so that the
    // whole card acts as one button and hitButton() alone decides what counts.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setSelected(bool on) {
    selected_ = on;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintMarker(p, QRectF(rect()), selected_, accent(palette()));
  }

 private:
  bool selected_ = false;
};

// What a screen reader reads of a choice: a radio button, checked when
// selected, named and described as the button is.
class ChoiceAccessible : public QAccessibleWidget {
 public:
  explicit ChoiceAccessible(ChoiceButton* button)
      : QAccessibleWidget(button, QAccessible::RadioButton) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = button()->isChecked();
    return s;
  }
  // A name set explicitly wins; only when there is none does the button's text stand in, so that
  // the choice is not read out nameless.
  QString text(QAccessible::Text t) const override {
    const QString own = QAccessibleWidget::text(t);
    if (t == QAccessible::Name && own.isEmpty()) return button()->text();
    return own;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  // A press goes through click(), so the picker hears of it exactly as it does of a mouse click,
  // and it is still the picker that changes the selection. Other actions and disabled buttons are
  // ignored.
  void doAction(const QString& action) override {
    if (action == pressAction() && button()->isEnabled()) button()->click();
  }

 private:
  ChoiceButton* button() const { return static_cast<ChoiceButton*>(widget()); }
};

// Qt offers objects of all sorts to an installed factory; null means that this one is not ours and
// leaves it to the others. The cast also accepts subclasses, so cards and vault rows are both
// covered.
QAccessibleInterface* choiceAccessible(const QString&, QObject* object) {
  if (auto* button = qobject_cast<ChoiceButton*>(object)) return new ChoiceAccessible(button);
  return nullptr;
}

}  // namespace

ChoiceButton::ChoiceButton(QWidget* parent) : QAbstractButton(parent) {
  // A static initialiser runs once, so the factory is installed with the first button and not
  // again with each later one.
  static const bool installed = [] {
    QAccessible::installFactory(choiceAccessible);
    return true;
  }();
  (void)installed;
  setCheckable(true);
  setFocusPolicy(Qt::StrongFocus);
}

void paintMarker(QPainter& p, const QRectF& box, bool selected, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF ring = box.adjusted(1, 1, -1, -1);
  p.setPen(QPen(colour, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(ring);
  if (selected) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const double d = ring.width() * 0.5;
    p.drawEllipse(QRectF(ring.center().x() - d / 2, ring.center().y() - d / 2, d, d));
  }
  p.restore();
}

DestinationKindCard::DestinationKindCard(kit::Symbol icon, const QString& title,
                                         const QString& subtitle, QWidget* parent)
    : ChoiceButton(parent), symbol_(icon) {
  setText(title);
  setAccessibleName(title);
  setAccessibleDescription(subtitle);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // An explicit minimum, here 10 + 2 * 5 = 20, replaces the one that the layout would derive from
  // the labels, so a card can be made narrower than its texts.
  setMinimumWidth(10 + 2 * static_cast<int>(kRingRoom));

  auto* layout = new QHBoxLayout(this);
  // The content keeps its inset from the visible outline, not from the widget's edge: 5 + 12 = 17
  // on each side.
  const int margin = static_cast<int>(kRingRoom) + kInset;
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(10);
  icon_ = new QLabel(this);
  icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(icon_, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  texts->setContentsMargins(0, 0, 0, 0);
  auto* titleLabel = new ToneLabel(title, TextSize::callout, Tone::primary, this, false);
  titleLabel->setSemibold(true);
  auto* subtitleLabel = new ToneLabel(subtitle, TextSize::caption, Tone::secondary, this);
  // The two lines stay together, centred, however tall the row is.
  texts->addStretch(1);
  for (QLabel* label : {static_cast<QLabel*>(titleLabel), static_cast<QLabel*>(subtitleLabel)}) {
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(label);
  }
  texts->addStretch(1);
  layout->addLayout(texts, 1);
  auto* marker = new Marker(this);
  layout->addWidget(marker, 0, Qt::AlignVCenter);
  // toggled comes only when the state really changes. Marker and button both start unselected, so
  // they agree from the beginning.
  connect(this, &QAbstractButton::toggled, marker, &Marker::setSelected);
  connect(this, &QAbstractButton::toggled, this, [this] { repaintIcon(); });
}

QRectF DestinationKindCard::outline() const {
  return QRectF(rect()).adjusted(kRingRoom, kRingRoom, -kRingRoom, -kRingRoom);
}

// The room for the ring does not take clicks: in a widget of 200 by 80 only the 190 by 70 from (5,
// 5) does.
bool DestinationKindCard::hitButton(const QPoint& pos) const { return outline().contains(pos); }

// A toggle or palette change before polishing can be skipped without loss, since the Polish event
// draws the icon with the state of that moment. The size follows the font: a height of 16 gives an
// icon of 20.
void DestinationKindCard::repaintIcon() {
  if (!testAttribute(Qt::WA_WState_Polished)) return;
  const int size = qRound(fontMetrics().height() * 1.25);
  const QColor colour = isChecked() ? accent(palette()) : kit::Brand::secondary(palette());
  icon_->setPixmap(kit::tinted(symbol_, size, colour, devicePixelRatioF()));
  icon_->setFixedSize(size, size);
}

// The base class must go first: its handling of Polish sets the attribute that repaintIcon()
// tests. The other way round, the icon would stay blank until the next toggle or palette change.
bool DestinationKindCard::event(QEvent* event) {
  const bool taken = ChoiceButton::event(event);
  if (event->type() == QEvent::Polish) repaintIcon();
  return taken;
}

// The colour is fixed in the pixmap, so a new palette needs a new pixmap; the background and
// border read the palette whenever they are painted.
void DestinationKindCard::changeEvent(QEvent* event) {
  ChoiceButton::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) repaintIcon();
}

// The ring is told the reason for the focus, which is what separates the keyboard from the mouse,
// before the repaint is asked for.
void DestinationKindCard::focusInEvent(QFocusEvent* event) {
  ring_.focusIn(event->reason());
  ChoiceButton::focusInEvent(event);
  update();
}

void DestinationKindCard::focusOutEvent(QFocusEvent* event) {
  ring_.focusOut();
  ChoiceButton::focusOutEvent(event);
  update();
}

void DestinationKindCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = outline();
  const bool on = isChecked();
  p.setBrush(withAlpha(palette().color(QPalette::WindowText), on ? 0.06 : 0.03));
  p.setPen(QPen(
      on ? withAlpha(accent(palette()), 0.7) : withAlpha(kit::Brand::secondary(palette()), 0.25),
      1));
  p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  ring_.paint(p, palette(), card, kRadius, 3.5, 2);
}

VaultRow::VaultRow(const QString& path, QWidget* parent) : ChoiceButton(parent), path_(path) {
  setText(path);
  setAccessibleName(path);
  setToolTip(path);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// paintEvent() uses 3 + 16 + 6 before the text and 3 after it, 28 in all, and this allows 30, so a
// row at its hinted width shows the path uncut. Change the numbers in both places together.
QSize VaultRow::sizeHint() const {
  return QSize(kMarker + 6 + fontMetrics().horizontalAdvance(path_) + 8,
               std::max(kMarker, fontMetrics().height()) + 6);
}

// Leaves room for a letter, the ellipsis and another letter. A narrower row than the hint cuts the
// path, which the tooltip still gives in full.
QSize VaultRow::minimumSizeHint() const {
  return QSize(kMarker + 6 + fontMetrics().horizontalAdvance(QStringLiteral("M\u2026M")) + 8,
               sizeHint().height());
}

void VaultRow::focusInEvent(QFocusEvent* event) {
  ring_.focusIn(event->reason());
  ChoiceButton::focusInEvent(event);
  update();
}

void VaultRow::focusOutEvent(QFocusEvent* event) {
  ring_.focusOut();
  ChoiceButton::focusOutEvent(event);
  update();
}

void VaultRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double cy = height() / 2.0;
  paintMarker(p, QRectF(3, cy - kMarker / 2.0, kMarker, kMarker), isChecked(), accent(palette()));
  // The text is cut to the present width at each paint, so it follows resizing. A row 200 wide has
  // it start at 25 with 172 to fill.
  const QRect text(3 + kMarker + 6, 0, width() - (3 + kMarker + 6) - 3, height());
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
             fontMetrics().elidedText(path_, Qt::ElideMiddle, text.width()));
  ring_.paint(p, palette(), QRectF(rect()).adjusted(2, 2, -2, -2), 5, 0, 2);
}

}  // namespace klovi::gui::destinations::internal
