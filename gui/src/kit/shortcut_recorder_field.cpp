#include "klovi/gui/kit/shortcut_recorder_field.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QUuid>
#include <cmath>
#include <numbers>

#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/mark.h"

namespace klovi::gui::kit {
namespace {

constexpr double kArmedSeconds = 120;
constexpr double kShakeSeconds = 0.3;
const QString kObjectName = QStringLiteral("klovi-shortcut-recorder");

// The caps of a shortcut's display text: one per leading modifier glyph,
// then the rest as one cap, so "Space" or "F12" stays whole.
QStringList caps(const Hotkey& hotkey) {
  const QString text = display(hotkey);
  QStringList out;
  qsizetype i = 0;
  for (; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c != u'⌃' && c != u'⌥' && c != u'⇧' && c != u'⌘') break;
    out << QString(c);
  }
  if (i < text.size()) out << text.mid(i);
  return out;
}

class FieldAccessible : public QAccessibleWidget {
 public:
  explicit FieldAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) {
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
      identity_(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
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
}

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
  setAccessibleDescription(armed_ ? QStringLiteral("Delete clears this shortcut") : QString());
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
  settling_ = false;
  watch(false);
  suspension_.suspend(identity_.toStdString());
  emit arming_.armed(identity_);
  armed_ = true;
  refused_ = false;
  watch(true);
  deadline_.cancel();
  deadline_ = clock_.after(kArmedSeconds, [this] {
    if (armed_) disarm();
  });
  refreshLabels();
  update();
}

void ShortcutRecorderField::disarm() {
  const bool wasHolding = armed_ || settling_;
  armed_ = false;
  settling_ = false;
  deadline_.cancel();
  watch(false);
  if (wasHolding) suspension_.resume(identity_.toStdString());
  refreshLabels();
  update();
}

void ShortcutRecorderField::endSettling() {
  if (!settling_) return;
  settling_ = false;
  watch(false);
  suspension_.resume(identity_.toStdString());
  update();
}

void ShortcutRecorderField::confirm() {
  confirmation_.cancel();
  confirmed_ = true;
  update();
  confirmation_ = clock_.after(reduceMotion_ ? 1.0 : 0.64, [this] {
    confirmed_ = false;
    endSettling();
    update();
  });
}

bool ShortcutRecorderField::handle(int qtKey, int qtModifiers) {
  if (!armed_) return false;
  const std::uint32_t mask = modifierMaskOf(qtModifiers);
  const std::optional<int> code = keyCodeOf(qtKey);
  // Modifier keys alone, and keys the table does not know, change nothing.
  if (!code) return false;
  std::optional<Hotkey> proposal;
  if (*code == kTabKeyCode) {
    disarm();
    return false;
  }
  if (*code == kEscapeKeyCode) {
    disarm();
    return true;
  }
  if ((*code == kDeleteKeyCode || *code == kForwardDeleteKeyCode) && mask == 0) {
    proposal = std::nullopt;
  } else {
    proposal = Hotkey{*code, mask};
  }
  const bool accepted = options_.commit ? options_.commit(proposal) : false;
  if (accepted) {
    armed_ = false;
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
  if (!watched->isWidgetType()) return false;
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (settling_) return true;
    // A shortcut override is the first sight of a key with a shortcut
    // bound; it is decided with the key press that follows.
    if (event->type() == QEvent::ShortcutOverride) {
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
      if (!mine.contains(mouse->globalPosition().toPoint())) disarm();
    }
  }
  return false;
}

void ShortcutRecorderField::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && armed_ && !isActiveWindow()) disarm();
}

void ShortcutRecorderField::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void ShortcutRecorderField::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

QSize ShortcutRecorderField::sizeHint() const { return QSize(options_.width, 30); }

void ShortcutRecorderField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Three left-right swings of at most 4 over 0.3 s per refusal.
  if (shakeStart_ >= 0) {
    const double t = std::clamp((clock_.now() - shakeStart_) / kShakeSeconds, 0.0, 1.0);
    p.translate(4 * std::sin(t * std::numbers::pi * 6), 0);
  }
  const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
  const QColor accent = palette().color(QPalette::Highlight);
  p.setBrush(palette().color(QPalette::Base));
  QColor border = Brand::secondary(palette());
  border.setAlphaF(hovering_ ? 0.55f : 0.25f);
  p.setPen(armed_ ? QPen(accent, 1.5) : QPen(border, 1));
  p.drawRoundedRect(box, 4, 4);
  if (armed_) {
    QColor glow = accent;
    glow.setAlphaF(0.28f);
    p.setPen(QPen(glow, 3));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(-1, -1, 1, 1), 5.5, 5.5);
    p.setPen(accent);
    p.drawText(box.adjusted(6, 0, -6, 0), Qt::AlignCenter,
               fontMetrics().elidedText(QStringLiteral("Press keys · ⌫ clears"), Qt::ElideRight,
                                        static_cast<int>(box.width()) - 12));
  } else {
    const QStringList labels = options_.binding ? caps(*options_.binding) : QStringList{"⌘"};
    const QFontMetrics fm = fontMetrics();
    std::vector<int> widths;
    int total = 0;
    for (const QString& l : labels) {
      widths.push_back(std::max(22, fm.horizontalAdvance(l) + 12));
      total += widths.back();
    }
    total += 3 * (static_cast<int>(labels.size()) - 1);
    double x = (width() - total) / 2.0;
    if (!options_.binding) p.setOpacity(0.45);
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
    p.setOpacity(1);
  }
  if (confirmed_) {
    paintMark(p, Mark::Check, QRectF(width() - 6 - 13, (height() - 13) / 2.0, 13, 13));
  }
}

}  // namespace klovi::gui::kit
