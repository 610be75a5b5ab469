/*
 * Records a keyboard shortcut from the next key pressed. arm() suspends the hotkeys and watches
 * the whole application's events; eventFilter() passes keys to handle(), which proposes a shortcut
 * to the owner's commit hook. A refusal shakes the field and leaves it armed. An acceptance starts
 * a settling phase, in which keys are still swallowed, until the confirmation timer, a mouse press
 * or disarm() ends it. armed_ and settling_ are not both true once a method returns, and while
 * either is, the event filter and the suspension are held.
 */
#include "klovi/gui/kit/shortcut_recorder_field.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "kit/kept_pixmap.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/mark.h"
#include "klovi/gui/kit/reduced_motion.h"

namespace klovi::gui::kit {
namespace {

constexpr double kArmedSeconds = 120;
constexpr double kShakeSeconds = 0.3;
// The armed and hover looks come and go over this (an ease-out).
constexpr double kLookSeconds = 0.12;
// fieldFactory() knows a field by this name and FieldAccessible casts on the strength of it, so no
// other kind of widget may carry it.
const QString kObjectName = QStringLiteral("klovi-shortcut-recorder");

const QString kArmedText = QStringLiteral("Press keys · Backspace clears");
// Where no shortcut is set, the field says so in words: a lone modifier
// cap would read as a shortcut of its own.
const QString kUnsetText = QStringLiteral("Click to record");

// The field's frame at rest (not armed, not moving), the same for every
// field of a size and look: drawn once and copied, where an antialiased
// rounded frame cost as much as the rest of the field.
QPixmap restingFrame(QSize size, const QColor& base, const QColor& edge, qreal ratio) {
  // The key names all that the drawing depends on; anything new drawn from a variable must be
  // added, or fields would share a wrong picture.
  const QString key = QStringLiteral("klovi-recorder-frame:%1x%2:%3:%4:%5")
                          .arg(size.width())
                          .arg(size.height())
                          .arg(base.rgba())
                          .arg(edge.rgba())
                          .arg(ratio);
  return keptPixmap(key, size * ratio, ratio, [&](QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(base);
    p.setPen(QPen(edge, 1));
    p.drawRoundedRect(QRectF(QRect(QPoint(0, 0), size)).adjusted(2, 2, -2, -2), 4, 4);
  });
}

// The confirmation mark comes in on a spring (response 0.22 s, damping
// 0.6: it overshoots a little) and leaves on an ease-out of 0.33 s, scaled
// from 40% of its size and faded together.
constexpr double kSpringResponse = 0.22;
constexpr double kSpringDamping = 0.6;
constexpr double kSpringSeconds = 0.6;
constexpr double kLeaveSeconds = 0.33;
constexpr double kFrame = 1.0 / 60;

// The step response of a damped spring: 0 at the start, a peak of about 1.09 near 0.14 s, and
// within 0.0001 of 1 by 0.6 s, where kSpringSeconds stops the frames. The damping must stay below
// 1, or wd is no longer a positive number.
double spring(double t) {
  if (t <= 0) return 0;
  const double w0 = 2 * std::numbers::pi / kSpringResponse;
  const double wd = w0 * std::sqrt(1 - kSpringDamping * kSpringDamping);
  const double decay = std::exp(-kSpringDamping * w0 * t);
  return 1 - decay * (std::cos(wd * t) + kSpringDamping * w0 / wd * std::sin(wd * t));
}

class FieldAccessible : public QAccessibleWidget {
 public:
  explicit FieldAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) {}
  QString text(QAccessible::Text t) const override {
    // The value reaches a screen reader over AT-SPI only as the
    // description: Qt sends a value there only for numbers.
    if (t == QAccessible::Value || t == QAccessible::Description) {
      return static_cast<ShortcutRecorderField*>(widget())->accessibleValue();
    }
    return QAccessibleWidget::text(t);
  }
  int childCount() const override { return 0; }
};

QAccessibleInterface* fieldFactory(const QString&, QObject* object) {
  if (object->isWidgetType() && object->objectName() == kObjectName) {
    return new FieldAccessible(static_cast<QWidget*>(object));
  }
  return nullptr;
}

}  // namespace

ShortcutRecorderField::ShortcutRecorderField(ShortcutFieldOptions options,
                                             platform::HotkeySuspension& suspension,
                                             ShortcutArming& arming, UiClock& clock,
                                             QWidget* parent)
    : QAbstractButton(parent),
      options_(std::move(options)),
      suspension_(suspension),
      arming_(arming),
      clock_(clock),
      identity_(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      armedLook_(clock, kLookSeconds, [this] { update(); }),
      hoverLook_(clock, kLookSeconds, [this] { update(); }) {
  // The factory list belongs to the process, so a static installs it once however many fields are
  // made.
  static const bool installed = [] {
    QAccessible::installFactory(fieldFactory);
    return true;
  }();
  (void)installed;
  setObjectName(kObjectName);
  setFocusPolicy(Qt::StrongFocus);
  setFixedSize(options_.width, 30);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (armed_) {
      disarm();
    } else {
      arm();
    }
  });
  connect(&arming_, &ShortcutArming::armed, this, [this](const QString& who) {
    // Of the fields sharing this arming object one records at a time: when another announces
    // itself, this one gives way.
    if (armed_ && who != identity_) disarm();
  });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (armed_ && s != Qt::ApplicationActive) disarm();
  });
  refreshLabels();
}

ShortcutRecorderField::~ShortcutRecorderField() {
  // Ends a settling phase too: no filter and no suspension outlive it.
  disarm();
  confirmation_.cancel();
  deadline_.cancel();
  shakeFrame_.cancel();
  markFrame_.cancel();
}

// Changes only what is shown. handle() does not store an accepted shortcut, so the owner has to
// call this for the field to show it.
void ShortcutRecorderField::setBinding(std::optional<Hotkey> binding) {
  options_.binding = binding;
  refreshLabels();
  update();
}

QString ShortcutRecorderField::accessibleValue() const {
  if (armed_) {
    return refused_
               ? QStringLiteral("Shortcut rejected. Press a different key, or Escape to cancel")
               : QStringLiteral("Recording. Press a key, or Escape to cancel");
  }
  return options_.binding ? display(*options_.binding) : QStringLiteral("None");
}

QStringList ShortcutRecorderField::shownCaps() const {
  if (armed_ || !options_.binding) return {};
  return keyCaps(*options_.binding);
}

QString ShortcutRecorderField::shownText() const {
  if (armed_) return kArmedText;
  return options_.binding ? QString() : kUnsetText;
}

bool ShortcutRecorderField::reducesMotion() const { return reduceMotion_ || motionReduced(this); }

// How far the mark is in, from 0 to 1 and for a moment beyond while the spring overshoots. A
// negative markSince_ means no mark. On the way out it eases from where it stood: at half the
// time, 1 - 0.5 * 0.5 = 0.75 of the way is done, so a full mark is down to 0.25.
double ShortcutRecorderField::confirmationProgress() const {
  if (markSince_ < 0) return 0;
  const double t = clock_.now() - markSince_;
  if (reducesMotion()) return markShown_ ? 1 : 0;
  if (markShown_) return spring(t);
  const double eased = 1 - (1 - std::clamp(t / kLeaveSeconds, 0.0, 1.0)) *
                               (1 - std::clamp(t / kLeaveSeconds, 0.0, 1.0));
  return markFrom_ * (1 - eased);
}

double ShortcutRecorderField::confirmationScale() const {
  // Not clamped, so the overshoot shows as size: 0.4 at the start, 1 at rest, about 1.06 at the
  // peak.
  return 0.4 + 0.6 * confirmationProgress();
}

double ShortcutRecorderField::confirmationOpacity() const {
  return std::clamp(confirmationProgress(), 0.0, 1.0);
}

void ShortcutRecorderField::showMark(bool shown) {
  // Read before the fields below change, since the progress is worked out from them; a mark sent
  // off early then leaves from its present size without a jump.
  markFrom_ = confirmationProgress();
  markShown_ = shown;
  markSince_ = clock_.now();
  markFrame_.cancel();
  update();
  if (!reducesMotion()) markTick();
}

void ShortcutRecorderField::markTick() {
  const double length = markShown_ ? kSpringSeconds : kLeaveSeconds;
  if (clock_.now() - markSince_ >= length) {
    if (!markShown_) markSince_ = -1;
    update();
    return;
  }
  markFrame_ = clock_.after(kFrame, [this] {
    update();
    markTick();
  });
}

void ShortcutRecorderField::refreshLabels() {
  if (options_.binding) {
    setAccessibleName(options_.name.value_or(QStringLiteral("Shortcut")) + QStringLiteral(" ") +
                      display(*options_.binding));
    setToolTip(options_.changeHelp);
  } else {
    setAccessibleName(QStringLiteral("Record ") +
                      (options_.name ? options_.name->toLower() : QStringLiteral("shortcut")));
    setToolTip(options_.recordHelp);
  }
  setAccessibleDescription(armed_ ? QStringLiteral("Backspace clears this shortcut") : QString());
}

void ShortcutRecorderField::watch(bool on) {
  if (on == watching_) return;
  watching_ = on;
  if (on) {
    qApp->installEventFilter(this);
  } else {
    qApp->removeEventFilter(this);
  }
}

void ShortcutRecorderField::arm() {
  if (armed_) return;
  confirmation_.cancel();
  confirmed_ = false;
  // Arming again clears the mark at once.
  markFrame_.cancel();
  markShown_ = false;
  markSince_ = -1;
  settling_ = false;
  watch(false);
  // Suspended before the signal, because the signal makes another armed field call resume(); this
  // field's hold is in place by then.
  suspension_.suspend(identity_.toStdString());
  emit arming_.armed(identity_);
  armed_ = true;
  refused_ = false;
  lookTo();
  watch(true);
  deadline_.cancel();
  deadline_ = clock_.after(kArmedSeconds, [this] {
    if (armed_) disarm();
  });
  refreshLabels();
  update();
}

// May be called in any state. resume() is called only if the field was armed or settling, so a
// second call gives nothing back twice.
void ShortcutRecorderField::disarm() {
  const bool wasHolding = armed_ || settling_;
  armed_ = false;
  settling_ = false;
  lookTo();
  deadline_.cancel();
  watch(false);
  if (wasHolding) suspension_.resume(identity_.toStdString());
  refreshLabels();
  update();
}

void ShortcutRecorderField::endSettling() {
  // The timer, a mouse press and disarm() can each end the phase; the later ones find nothing to
  // do.
  if (!settling_) return;
  settling_ = false;
  watch(false);
  suspension_.resume(identity_.toStdString());
  update();
}

void ShortcutRecorderField::confirm() {
  confirmation_.cancel();
  confirmed_ = true;
  showMark(true);
  // 0.64 s lets the 0.6 s spring finish before the mark leaves. With reduced motion nothing moves
  // and the mark is simply up for 1 s. Keys are swallowed until then.
  confirmation_ = clock_.after(reducesMotion() ? 1.0 : 0.64, [this] {
    confirmed_ = false;
    showMark(false);
    endSettling();
  });
}

// Returns true if the key is used up and must go no further.
bool ShortcutRecorderField::handle(int qtKey, int qtModifiers) {
  if (!armed_) return false;
  const std::uint32_t mask = modifierMaskOf(qtModifiers);
  const std::optional<int> code = keyCodeOf(qtKey);
  // Modifier keys alone, and keys the table does not know, change nothing.
  if (!code) return false;
  std::optional<Hotkey> proposal;
  if (*code == kTabKeyCode) {
    disarm();
    // False lets Tab go on and move the focus, while Escape below is swallowed.
    return false;
  }
  if (*code == kEscapeKeyCode) {
    disarm();
    return true;
  }
  // With no modifier these keys propose no shortcut, which asks for the binding to be cleared.
  // With one they are proposed like any other key.
  if ((*code == kDeleteKeyCode || *code == kForwardDeleteKeyCode) && mask == 0) {
    proposal = std::nullopt;
  } else {
    proposal = Hotkey{*code, mask};
  }
  const bool accepted = options_.commit ? options_.commit(proposal) : false;
  if (accepted) {
    // disarm() would drop the filter and the suspension at once, while the accepted key may still
    // be down and repeating; settling_ holds both until confirm()'s timer runs out.
    armed_ = false;
    lookTo();
    clearFocus();
    deadline_.cancel();
    settling_ = true;
    refreshLabels();
    confirm();
    return true;
  }
  refused_ = true;
  ++shakes_;
  shakeStart_ = clock_.now();
  shakeFrame_.cancel();
  shakeTick();
  refreshLabels();
  return true;
}

void ShortcutRecorderField::shakeTick() {
  update();
  if (clock_.now() - shakeStart_ < kShakeSeconds) {
    shakeFrame_ = clock_.after(1.0 / 60, [this] { shakeTick(); });
  }
}

bool ShortcutRecorderField::eventFilter(QObject* watched, QEvent* event) {
  // A key press also passes through the window object on its way to the widget; looking at widgets
  // alone keeps it from being handled twice.
  if (!watched->isWidgetType()) return false;
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (settling_) return true;
    // A shortcut override is the first sight of a key with a shortcut
    // bound; it is decided with the key press that follows.
    if (event->type() == QEvent::ShortcutOverride) {
      // Accepting makes Qt send the key as a plain press instead of running its shortcut. Tab is
      // left to its usual course.
      if (armed_ && keyCodeOf(key->key()) && key->key() != Qt::Key_Tab) key->accept();
      return false;
    }
    return handle(key->key(), static_cast<int>(key->modifiers()));
  }
  if (event->type() == QEvent::MouseButtonPress) {
    // A press the first widget ignores goes on to its parents: act on it
    // once.
    auto* mouse = static_cast<QMouseEvent*>(event);
    const auto press = std::make_pair(mouse->timestamp(), mouse->globalPosition().toPoint());
    if (press == lastPress_) return false;
    lastPress_ = press;
    if (settling_) {
      endSettling();
    } else if (armed_) {
      const QRect mine(mapToGlobal(QPoint(0, 0)), size());
      // A press on the field itself is left to clicked; disarming here would make that click arm
      // it again.
      if (!mine.contains(mouse->globalPosition().toPoint())) disarm();
    }
  }
  return false;
}

bool ShortcutRecorderField::event(QEvent* event) {
  // The window passes its going to the back on to its shown children as
  // WindowDeactivate; ActivationChange reaches the window alone.
  if (event->type() == QEvent::WindowDeactivate && armed_) disarm();
  return QAbstractButton::event(event);
}

void ShortcutRecorderField::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  lookTo();
  QAbstractButton::enterEvent(event);
}

void ShortcutRecorderField::leaveEvent(QEvent* event) {
  hovering_ = false;
  lookTo();
  QAbstractButton::leaveEvent(event);
}

void ShortcutRecorderField::lookTo() {
  armedLook_.moveTo(armed_ ? 1 : 0, reducesMotion());
  hoverLook_.moveTo(hovering_ ? 1 : 0, reducesMotion());
}

QSize ShortcutRecorderField::sizeHint() const { return QSize(options_.width, 30); }

void ShortcutRecorderField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Three left-right swings of at most 4 over 0.3 s per refusal.
  if (shakeStart_ >= 0) {
    const double t = std::clamp((clock_.now() - shakeStart_) / kShakeSeconds, 0.0, 1.0);
    // After the shake t stays clamped at 1, where the sine of 6π is 0, so the field stands still
    // without a reset.
    p.translate(4 * std::sin(t * std::numbers::pi * 6), 0);
  }
  const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
  const QColor accent = palette().color(QPalette::Highlight);
  const QColor base = palette().color(QPalette::Base);
  const double armedLook = armedLook_.value();
  const double hoverLook = hoverLook_.value();
  QColor border = Brand::secondary(palette());
  border.setAlphaF(static_cast<float>(0.25 + 0.30 * hoverLook));
  const QColor edge = mix(border, accent, armedLook);
  // Only looks that last are kept: an edge colour halfway through a fade would add a picture for
  // each frame.
  if (armedLook == 0 && (hoverLook == 0 || hoverLook == 1) && shakeStart_ < 0) {
    p.drawPixmap(0, 0, restingFrame(size(), base, edge, devicePixelRatioF()));
  } else {
    p.setBrush(base);
    p.setPen(QPen(edge, 1 + 0.5 * armedLook));
    p.drawRoundedRect(box, 4, 4);
  }
  if (armedLook > 0) {
    QColor glow = accent;
    glow.setAlphaF(static_cast<float>(0.28 * armedLook));
    p.setPen(QPen(glow, 3));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(-1, -1, 1, 1), 5.5, 5.5);
  }
  if (armed_) {
    // On one line, shrinking to 75% before it is cut short.
    const QRectF line = box.adjusted(6, 0, -6, 0);
    QFont f = font();
    const double fits = line.width() / std::max(1, fontMetrics().horizontalAdvance(shownText()));
    if (fits < 1) f.setPointSizeF(f.pointSizeF() * std::max(0.75, fits));
    p.setFont(f);
    p.setPen(accent);
    p.drawText(
        line, Qt::AlignCenter,
        QFontMetrics(f).elidedText(shownText(), Qt::ElideRight, static_cast<int>(line.width())));
    p.setFont(font());
  } else if (!options_.binding) {
    p.setPen(Brand::secondary(palette()));
    p.drawText(
        box.adjusted(6, 0, -6, 0), Qt::AlignCenter,
        fontMetrics().elidedText(shownText(), Qt::ElideRight, static_cast<int>(box.width()) - 12));
  } else {
    const QStringList labels = shownCaps();
    const QFontMetrics fm = fontMetrics();
    std::vector<int> widths;
    int total = 0;
    for (const QString& l : labels) {
      // Caps are at least 22 wide, with 3 between them: widths 22, 22 and 30 make 74 + 6 = 80, so
      // in a field 160 wide the first starts at 40.
      widths.push_back(std::max(22, fm.horizontalAdvance(l) + 12));
      total += widths.back();
    }
    total += 3 * (static_cast<int>(labels.size()) - 1);
    double x = (width() - total) / 2.0;
    for (qsizetype i = 0; i < labels.size(); ++i) {
      const QRectF cap(x, (height() - fm.height() - 2) / 2.0, widths[static_cast<size_t>(i)],
                       fm.height() + 2);
      QColor fill = palette().color(QPalette::WindowText);
      fill.setAlphaF(0.07f);
      QColor edge = palette().color(QPalette::WindowText);
      edge.setAlphaF(0.1f);
      p.setBrush(fill);
      p.setPen(QPen(edge, 0.5));
      p.drawRoundedRect(cap, 3, 3);
      p.setPen(palette().color(QPalette::WindowText));
      p.drawText(cap, Qt::AlignCenter, labels[i]);
      x += widths[static_cast<size_t>(i)] + 3;
    }
  }
  const double opacity = confirmationOpacity();
  if (opacity > 0) {
    // The mark grows about a fixed centre, 12.5 from the right edge: 13 wide at rest, 5.2 at scale
    // 0.4.
    const double side = 13 * confirmationScale();
    const QPointF centre(width() - 6 - 6.5, height() / 2.0);
    p.setOpacity(opacity);
    paintMark(p, Mark::Check, QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side));
    p.setOpacity(1);
  }
}

}  // namespace klovi::gui::kit
