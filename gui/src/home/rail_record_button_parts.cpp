/*
 * Draws the record button's parts and gives each a voice for screen readers. The transport paints
 * a face it is handed and remembers which action that painting stood for, so a click reports what
 * was visible and not what has changed since. The caption and the warning buttons open the details
 * popup through the owner, and the popup's own buttons call back into it. The spoken status
 * travels as a dynamic property on each widget, which a shared accessibility interface reads.
 * Hiding the popup, by whatever route, tells the owner to let go of it.
 */
#include "home/rail_record_button_parts.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "klovi/gui/home/rail_control_style.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/mark.h"

namespace klovi::gui::home {
namespace {

using Status = klovi::app::RailRecordStatus;
using Action = klovi::app::RailRecordControl::Action;

// The object name is how the factory below recognises these widgets, so it must not be changed on
// one of them. The two properties carry what the accessibility interface reads.
constexpr const char* kElementName = "klovi-rail-record-element";
constexpr const char* kValueProperty = "kloviAccessibleValue";
constexpr const char* kButtonProperty = "kloviAccessibleButton";

// The system red of the recording wash and ring.
QColor systemRed() { return QColor(0xff, 0x3b, 0x30); }

// Presents a widget as a single button or static text, with its value and role read from the
// widget's properties.
class ElementAccessible : public QAccessibleWidget {
 public:
  explicit ElementAccessible(QWidget* w) : QAccessibleWidget(w) {}
  // Read each time: a caption is a button only while a press opens the
  // details.
  QAccessible::Role role() const override {
    return widget()->property(kButtonProperty).toBool() ? QAccessible::Button
                                                        : QAccessible::StaticText;
  }
  QString text(QAccessible::Text t) const override {
    const QString value = widget()->property(kValueProperty).toString();
    if (t == QAccessible::Value) return value;
    // A screen reader over AT-SPI gets a value only for numbers: the
    // spoken status leads the description.
    if (t == QAccessible::Description) {
      const QString own = QAccessibleWidget::text(t);
      // A value equal to the name is left out so that it isn't spoken twice. Otherwise a value
      // "Recording" and a description "Stop" are joined as "Recording. Stop".
      if (value.isEmpty() || value == widget()->accessibleName()) return own;
      return own.isEmpty() ? value : value + QStringLiteral(". ") + own;
    }
    return QAccessibleWidget::text(t);
  }
  // Children are drawn parts of this one element.
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
};

// Qt asks this for any object that needs an interface. Returning null for the others lets Qt go on
// to its remaining factories.
QAccessibleInterface* elementFactory(const QString&, QObject* object) {
  if (object->isWidgetType() && object->objectName() == QLatin1String(kElementName)) {
    return new ElementAccessible(static_cast<QWidget*>(object));
  }
  return nullptr;
}

// The face's layers, centred on `c`, at `t` seconds into breathing.
void paintFace(QPainter& p, const QPointF& c, const TransportFace& face, double t,
               const QPalette& palette) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Applies to all the layers below, so a dimmed face fades as a whole.
  p.setOpacity(face.dimmed ? 0.5 : 1.0);
  if (face.ring != Status::Ring::none) {
    const Status::RingFrame frame = face.breathing ? Status::breath(t) : Status::kStaticRing;
    QColor red = systemRed();
    red.setAlphaF(static_cast<float>(frame.opacity));
    // A 2-wide border inside the circle's edge.
    p.setPen(QPen(red, 2));
    p.setBrush(Qt::NoBrush);
    // The radius stops 1 short because the pen is 2 wide and centred on its path. A diameter of 48
    // gives a radius of 23, and the border then covers 22 to 24.
    const double r = frame.diameter / 2 - 1;
    p.drawEllipse(c, r, r);
  }
  if (face.wash == Status::Wash::recording) {
    p.setPen(Qt::NoPen);
    p.setBrush(systemRed());
    p.drawEllipse(c, 19.0, 19.0);
  }
  // The ink is the normal text colour unless the wash says otherwise: white on the red disc, the
  // palette's disabled colour on a disabled face.
  QColor ink = palette.color(QPalette::WindowText);
  if (face.wash == Status::Wash::recording) ink = Qt::white;
  if (face.wash == Status::Wash::disabled) {
    ink = palette.color(QPalette::Disabled, QPalette::WindowText);
  }
  if (face.glyph == Status::Glyph::stop) {
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRoundedRect(QRectF(c.x() - 6.5, c.y() - 6.5, 13, 13), 2.5, 2.5);
  } else {
    const RailControlStyle::Glyph g = RailControlStyle::kRecordGlyph;
    const double stroke = g.stroke();
    p.setPen(QPen(ink, stroke));
    p.setBrush(Qt::NoBrush);
    // Pulled in by half the stroke so that the ring's outer edge matches the symbol's size. For
    // size 20 and stroke 2 the radius is 9 and the edge lies at 10.
    const double outer = g.size / 2.0 - stroke / 2;
    p.drawEllipse(c, outer, outer);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    const double inner = g.size * 0.26;
    p.drawEllipse(c, inner, inner);
  }
  p.restore();
}

}  // namespace

// An unchanged value is dropped, so frequent renders don't send a screen reader the same news
// again. The property is written before the event goes out, because a reader may ask for it in
// response.
void setAccessibleValue(QWidget& widget, const QString& value) {
  if (widget.property(kValueProperty).toString() == value) return;
  widget.setProperty(kValueProperty, value);
  QAccessibleValueChangeEvent event(&widget, value);
  QAccessible::updateAccessibility(&event);
}

// May be called again on the same widget to change its role, as the caption does. It overwrites
// the object name, so that name isn't free for other uses.
void makeAccessibleElement(QWidget& widget, bool button) {
  // The static initialiser runs once in the process, which keeps the factory from being installed
  // for each widget.
  static const bool installed = [] {
    QAccessible::installFactory(elementFactory);
    return true;
  }();
  (void)installed;
  widget.setObjectName(QLatin1String(kElementName));
  widget.setProperty(kButtonProperty, button);
}

// --- Transport -------------------------------------------------------------

RailRecordButton::Transport::Transport(RailRecordButton& owner)
    : QAbstractButton(&owner), owner_(owner), style_(*this) {
  // The face's click area, size and timer are set up here; the timer stays idle until set()
  // receives a breathing face.
  makeAccessibleElement(*this, true);
  setFixedSize(160, 48);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  frames_.setTimerType(Qt::PreciseTimer);
  frames_.setInterval(kRingFrameMs);
  // Repaints only the face's square, not the full width of the button.
  connect(&frames_, &QTimer::timeout, this, [this] { update(faceBox().toAlignedRect()); });
  uptime_.start();
  connect(this, &QAbstractButton::clicked, this, [this] { clicked(); });
}

// A square of 48 in the middle of the widget. At 160 by 48 it starts at x = 56 and y = 0.
QRectF RailRecordButton::Transport::faceBox() const {
  return QRectF(width() / 2.0 - 24, height() / 2.0 - 24, 48, 48);
}

// Stores the action and marker only as the next ones to draw. They become what a click means in
// paintEvent(), once they are really painted.
void RailRecordButton::Transport::set(const TransportFace& face, Action action,
                                      std::optional<std::string> marker) {
  const bool breathe = face.breathing;
  // The timer's own state tells whether breathing has just begun, so repeated calls with a
  // breathing face don't restart the rhythm.
  if (breathe && !frames_.isActive()) {
    // Each spell of breathing starts from the ring's smallest, faintest.
    origin_ = uptime_.elapsed();
    frames_.start();
  } else if (!breathe && frames_.isActive()) {
    frames_.stop();
  }
  next_ = {action, std::move(marker)};
  // A face that looks the same but means another click is painted again,
  // so that what a click aims at is always what was last on screen.
  if (face != face_ || next_.action != drawn_.action || next_.marker != drawn_.marker) {
    face_ = face;
    update();
  }
}

void RailRecordButton::Transport::paintEvent(QPaintEvent*) {
  ++paints_;
  // From here on a click stands for this action and marker, because this is the paint that shows
  // them.
  drawn_ = next_;
  QPainter p(this);
  const QRectF box = faceBox();
  style_.paint(p, box, palette(), isEnabled(), isDown());
  // Milliseconds since the breathing began, turned into seconds for paintFace().
  const double t = static_cast<double>(uptime_.elapsed() - origin_) / 1000.0;
  paintFace(p, box.center(), face_, t, palette());
  ring_.paint(p, palette(), box, 24, 2, 2);
}

void RailRecordButton::Transport::mousePressEvent(QMouseEvent* event) {
  // Kept from the press to the release, as a repaint in between may replace drawn_. If Stop was
  // pressed for one recording and another is painted before the release, the first marker is still
  // the one handed to the owner.
  pressed_ = drawn_;
  QAbstractButton::mousePressEvent(event);
  update(faceBox().toAlignedRect());
}

// The full 160 by 48 area takes the press, not just the round face.
bool RailRecordButton::Transport::hitButton(const QPoint& pos) const {
  return rect().contains(pos);
}

void RailRecordButton::Transport::clicked() {
  // A press aims at what was on screen when it went down; a key at what
  // is on screen now.
  const Drawn aimed = pressed_.value_or(drawn_);
  pressed_.reset();
  owner_.act(aimed.action, aimed.marker);
}

void RailRecordButton::Transport::enterEvent(QEnterEvent* event) {
  // The style is told whether motion is allowed, so the hover effect follows the reduced motion
  // setting too.
  style_.setHovering(true, animates_);
  QAbstractButton::enterEvent(event);
}

void RailRecordButton::Transport::leaveEvent(QEvent* event) {
  style_.setHovering(false, animates_);
  QAbstractButton::leaveEvent(event);
}

void RailRecordButton::Transport::focusInEvent(QFocusEvent* event) {
  ring_.focusIn(event->reason());
  QAbstractButton::focusInEvent(event);
  update();
}

void RailRecordButton::Transport::focusOutEvent(QFocusEvent* event) {
  ring_.focusOut();
  QAbstractButton::focusOutEvent(event);
  update();
}

// --- Caption ---------------------------------------------------------------

// A small painted symbol of the caption: a warning triangle or a chevron.
class RailRecordButton::Caption::Glyph : public QWidget {
 public:
  enum class Kind { warning, chevron };
  Glyph(Kind kind, int size, QWidget* parent) : QWidget(parent), kind_(kind) {
    setFixedSize(size, size);
    // Lets presses fall through to the caption, which is the actual button.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setColour(const QColor& colour) {
    if (colour_ == colour) return;
    colour_ = colour;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    if (kind_ == Kind::warning) {
      // The mark is painted without being given a colour, so a tint other than orange can only be
      // shown by fading it.
      if (colour_ != kit::Brand::systemOrange()) p.setOpacity(0.6);
      kit::paintMark(p, kit::Mark::Warning, box);
      return;
    }
    p.setPen(QPen(colour_, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath chevron;
    // Fractions of the box: at size 9 the chevron runs from (2.7, 1.08) to its point at (6.48,
    // 4.5) and back to (2.7, 7.92).
    chevron.moveTo(box.width() * 0.3, box.height() * 0.12);
    chevron.lineTo(box.width() * 0.72, box.height() * 0.5);
    chevron.lineTo(box.width() * 0.3, box.height() * 0.88);
    p.drawPath(chevron);
  }

 private:
  Kind kind_;
  QColor colour_;
};

RailRecordButton::Caption::Caption(RailRecordButton& owner, QWidget* parent)
    : QAbstractButton(parent) {
  makeAccessibleElement(*this, false);
  setFocusPolicy(Qt::NoFocus);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(2, 0, 2, 0);
  row->setSpacing(4);
  spinner_ = new kit::RecordSpinner(12, this);
  glyph_ = new Glyph(Glyph::Kind::warning, 12, this);
  text_ = new QLabel(this);
  text_->setFont(RailControlStyle::caption());
  // Like the symbols, the label must not catch the mouse, or a press on the text would never reach
  // the button.
  text_->setAttribute(Qt::WA_TransparentForMouseEvents);
  chevron_ = new Glyph(Glyph::Kind::chevron, 9, this);
  row->addWidget(spinner_);
  row->addWidget(glyph_);
  row->addWidget(text_);
  row->addWidget(chevron_);
  // The symbols start hidden and appear only when set() asks for them.
  spinner_->hide();
  glyph_->hide();
  chevron_->hide();
  connect(this, &QAbstractButton::clicked, &owner, [&owner] { owner.setShowingDetails(true); });
}

void RailRecordButton::Caption::set(const Status::Caption& c, const QString& spokenValue) {
  // Done before the early return below, because the spoken value can change while the visible
  // caption stays the same.
  setAccessibleValue(*this, spokenValue);
  if (shown_ == c) return;
  shown_ = c;
  clickable_ = c.action == Status::Caption::Action::details;
  makeAccessibleElement(*this, clickable_);
  // Keyboard focus only, and only where a press does something.
  setFocusPolicy(clickable_ ? Qt::TabFocus : Qt::NoFocus);
  setCursor(clickable_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
  const QString text = c.text ? QString::fromStdString(*c.text) : QString();
  setAccessibleName(text);
  // When a warning opens the details, a separate warning button stands beside the caption, so the
  // caption gives up its own leading symbol.
  const bool lead = !c.warningOpensDetails;
  spinner_->setVisible(lead && c.showsProgress);
  // Progress wins over a symbol: a caption with both shows only the spinner.
  glyph_->setVisible(lead && !c.showsProgress && c.glyph.has_value());
  glyph_->setColour(c.tint == Status::Caption::Tint::orange ? kit::Brand::systemOrange()
                                                            : kit::Brand::secondary(palette()));
  text_->setVisible(c.text.has_value());
  text_->setText(text);
  // The application's font has tabular digits, so a running clock keeps
  // its width whether or not `monospacedDigits` asks for it.
  QPalette ink = text_->palette();
  ink.setColor(QPalette::WindowText, c.ink == Status::Caption::Ink::primary
                                         ? palette().color(QPalette::WindowText)
                                         : kit::Brand::secondary(palette()));
  text_->setPalette(ink);
  chevron_->setVisible(clickable_);
  chevron_->setColour(kit::Brand::secondary(palette()));
  // The text may now be wider or narrower, so the row has to lay itself out again to keep the
  // caption centred.
  updateGeometry();
  update();
}

// A caption without an action refuses every press, so clicked() isn't emitted for it by the mouse.
bool RailRecordButton::Caption::hitButton(const QPoint& pos) const {
  return clickable_ && rect().contains(pos);
}

void RailRecordButton::Caption::paintEvent(QPaintEvent*) {
  // Only the focus ring is drawn here; the child widgets paint the caption itself.
  QPainter p(this);
  ring_.paint(p, palette(), QRectF(rect()).adjusted(2, 2, -2, -2), 4, 2, 2);
}

void RailRecordButton::Caption::focusInEvent(QFocusEvent* event) {
  ring_.focusIn(event->reason());
  QAbstractButton::focusInEvent(event);
  update();
}

void RailRecordButton::Caption::focusOutEvent(QFocusEvent* event) {
  ring_.focusOut();
  QAbstractButton::focusOutEvent(event);
  update();
}

// --- WarningButton ---------------------------------------------------------

RailRecordButton::WarningButton::WarningButton(QWidget* parent) : QAbstractButton(parent) {
  // Always a button to a screen reader, unlike the caption, whose role changes.
  makeAccessibleElement(*this, true);
  setAccessibleName(QStringLiteral("Needs attention"));
  setToolTip(QStringLiteral("Open what needs attention."));
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(15, 15);
}

// The reason is passed on as the spoken value, while the name and tooltip stay fixed.
void RailRecordButton::WarningButton::setReason(const QString& reason) {
  setAccessibleValue(*this, reason);
}

void RailRecordButton::WarningButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The mark is 11 wide with 2 left free on each side, which fills the 15 of the widget.
  kit::paintMark(p, kit::Mark::Warning, QRectF(2, 2, 11, 11));
  ring_.paint(p, palette(), QRectF(rect()).adjusted(2, 2, -2, -2), 4, 2, 2);
}

void RailRecordButton::WarningButton::focusInEvent(QFocusEvent* event) {
  ring_.focusIn(event->reason());
  QAbstractButton::focusInEvent(event);
  update();
}

void RailRecordButton::WarningButton::focusOutEvent(QFocusEvent* event) {
  ring_.focusOut();
  QAbstractButton::focusOutEvent(event);
  update();
}

// --- Details ---------------------------------------------------------------

RailRecordButton::Details::Details(RailRecordButton& owner)
    : QFrame(&owner, Qt::Popup), owner_(owner) {
  setFrameShape(QFrame::StyledPanel);
  setAccessibleName(QStringLiteral("Details"));
  setFixedWidth(300);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(10);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Longer reports scroll inside this height, so the popup can't grow without limit.
  scroll->setMaximumHeight(240);
  auto* inner = new QWidget(scroll);
  groups_ = new QVBoxLayout(inner);
  groups_->setContentsMargins(0, 0, 0, 0);
  groups_->setSpacing(10);
  scroll->setWidget(inner);
  column->addWidget(scroll);
  buttonRow_ = new QWidget(this);
  auto* buttons = new QHBoxLayout(buttonRow_);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(8);
  buttons->addStretch();
  // Makes one button of the row. Its click closes the popup first and only then calls the given
  // method of the owner.
  const auto button = [this, buttons](const QString& text, void (RailRecordButton::*then)()) {
    auto* b = new QPushButton(text, buttonRow_);
    b->setAccessibleName(text);
    b->setAutoDefault(false);
    // The handler holds the owner and not the popup, since the popup is on its way out before the
    // method runs.
    RailRecordButton* owner = &owner_;
    connect(b, &QPushButton::clicked, owner, [owner, then] {
      owner->setShowingDetails(false);
      (owner->*then)();
    });
    buttons->addWidget(b);
    return b;
  };
  openGeneral_ = button(QStringLiteral("Open General"), &RailRecordButton::openGeneral);
  openLog_ = button(QStringLiteral("Open log"), &RailRecordButton::openLog);
  dismiss_ = button(QStringLiteral("Dismiss"), &RailRecordButton::dismiss);
  buttons->addStretch();
  column->addWidget(buttonRow_);
}

// Buttons are updated on each call, but the text is rebuilt only if the groups changed. A render
// that brings nothing new thus keeps the scroll position and any text the user has selected.
void RailRecordButton::Details::fill(const Status& status, bool dismissEnabled) {
  openGeneral_->setVisible(status.offersOpenGeneral);
  openLog_->setVisible(status.offersOpenLog);
  dismiss_->setVisible(status.offersDismiss);
  dismiss_->setEnabled(dismissEnabled);
  buttonRow_->setVisible(status.offersOpenGeneral || status.offersOpenLog || status.offersDismiss);
  if (shown_ == status.details) {
    adjustSize();
    return;
  }
  shown_ = status.details;
  // A taken item belongs to the caller, and deleting it doesn't delete its widget, so both are
  // freed. The closing stretch has no widget, and deleting null does nothing.
  while (QLayoutItem* item = groups_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  QWidget* inner = groups_->parentWidget();
  const auto label = [inner](const QString& text, bool title) {
    auto* l = new QLabel(text, inner);
    l->setAccessibleName(text);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setPixelSize(12);
    if (title) f.setWeight(QFont::DemiBold);
    l->setFont(f);
    if (!title) {
      l->setPalette(kit::Brand::secondaryText(l->palette()));
      // Messages can be selected, for example to copy an error; titles can't.
      l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    return l;
  };
  if (status.details.empty()) {
    QLabel* nothing = label(QStringLiteral("Nothing to report."), false);
    groups_->addWidget(nothing);
    nothing->show();
  }
  for (const Status::DetailGroup& group : status.details) {
    auto* block = new QWidget(inner);
    auto* lines = new QVBoxLayout(block);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    lines->addWidget(label(QString::fromStdString(group.title), true));
    lines->addWidget(label(QString::fromStdString(group.message), false));
    groups_->addWidget(block);
    // A widget added to a visible parent starts out hidden, and a layout skips hidden widgets.
    // Showing it now makes the size worked out below count it.
    block->show();
  }
  groups_->addStretch();
  // Forces the layout to be computed at once, so adjustSize() measures the new content.
  groups_->activate();
  adjustSize();
}

// Takes the anchor in global coordinates and sizes the popup first, because each step below uses
// its width or height.
void RailRecordButton::Details::place(const QRect& anchor) {
  adjustSize();
  // Beside the caption, centred on it, moved up as far as the window's
  // foot (where the rail puts the button) needs, and kept on the screen.
  QPoint at(anchor.right() + 1 + 8, anchor.center().y() - height() / 2);
  const QWidget* top = owner_.window();
  const QRect window(top->mapToGlobal(QPoint(0, 0)), top->size());
  // Keeps the popup's foot at or above the window's. If the window ends at 800 and the popup is
  // 100 high, y is at most 700.
  at.setY(std::min(at.y(), window.bottom() + 1 - height()));
  if (const QScreen* screen = owner_.screen()) {
    const QRect room = screen->availableGeometry();
    // The inner max keeps the upper bound from falling below the lower one when the popup is
    // larger than the screen, as std::clamp requires. The left and top edges win in that case.
    at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - width())));
    at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() + 1 - height())));
  }
  move(at);
}

void RailRecordButton::Details::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Closing hides the popup, so the hide event below informs the owner and nothing more is
    // needed here.
    close();
    return;
  }
  QFrame::keyPressEvent(event);
}

void RailRecordButton::Details::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  // Closed by a press outside, Escape or a button: the state goes with it.
  owner_.detailsClosed();
}

}  // namespace klovi::gui::home
