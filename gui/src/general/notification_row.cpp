/*
 * Shows the state of the notification permission as one settings row: a drawn symbol, a title, a
 * status chip, a recheck button and a line on how to fix it. refresh() asks the host for the
 * status and derives every part from that one value, so the parts cannot disagree. A click on
 * recheck marks the row busy, hands the host a completion callback, and refreshes again when that
 * callback runs.
 */
#include "klovi/gui/general/notification_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "general/busy_face.h"
#include "kit/wrapped_label.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/settings_row_shell.h"
#include "klovi/gui/kit/status_chip.h"

namespace klovi::gui::general {
namespace {

using klovi::app::NotifAuthStatus;

QColor yellow() { return QColor(0xff, 0xcc, 0x00); }

// The row's status symbol: a filled circle with a check or a cross, or a
// filled triangle with an exclamation mark, in its colour.
class StatusSymbol : public QWidget {
 public:
  // The drawing code below uses fixed coordinates made for this 16 by 16 size, so changing the
  // size means changing those points as well.
  explicit StatusSymbol(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }
  void setSymbol(NotificationRow::Symbol symbol) {
    symbol_ = symbol;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawing one pixel in from each side leaves a 14 by 14 circle whose smoothed edge is not cut
    // off by the widget's border.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPen mark(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (symbol_) {
      case NotificationRow::Symbol::check:
        p.setPen(Qt::NoPen);
        p.setBrush(kit::Brand::systemGreen());
        p.drawEllipse(box);
        p.setPen(mark);
        p.drawPolyline(QPolygonF({QPointF(4.5, 8.2), QPointF(7, 10.6), QPointF(11.5, 5.6)}));
        break;
      case NotificationRow::Symbol::cross:
        p.setPen(Qt::NoPen);
        p.setBrush(kit::Brand::systemOrange());
        p.drawEllipse(box);
        p.setPen(mark);
        p.drawLine(QPointF(5.3, 5.3), QPointF(10.7, 10.7));
        p.drawLine(QPointF(10.7, 5.3), QPointF(5.3, 10.7));
        break;
      case NotificationRow::Symbol::triangle: {
        QPainterPath shape;
        shape.moveTo(8, 1.5);
        shape.lineTo(15, 14.5);
        shape.lineTo(1, 14.5);
        shape.closeSubpath();
        // The outline has the fill's colour; its width and round joins are there to soften the
        // triangle's corners.
        p.setPen(QPen(yellow(), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(yellow());
        p.drawPath(shape);
        mark.setColor(Qt::black);
        mark.setWidthF(1.6);
        p.setPen(mark);
        p.drawLine(QPointF(8, 6), QPointF(8, 9.8));
        // A single point drawn with a round-capped pen comes out as a dot as wide as the pen,
        // which makes the foot of the exclamation mark.
        p.drawPoint(QPointF(8, 12.3));
        break;
      }
    }
  }

 private:
  NotificationRow::Symbol symbol_ = NotificationRow::Symbol::cross;
};

}  // namespace

// This wording serves as the chip's text and as part of the accessible names. refresh() also
// compares it with the chip on show to decide whether a new chip is needed.
QString NotificationRow::note(NotifAuthStatus status) {
  switch (status) {
    case NotifAuthStatus::authorized:
    case NotifAuthStatus::ephemeral:
      return QStringLiteral("enabled");
    case NotifAuthStatus::provisional:
      return QStringLiteral("quiet delivery, no banners");
    case NotifAuthStatus::denied:
      return QStringLiteral("denied");
    case NotifAuthStatus::notDetermined:
      return QStringLiteral("not requested yet");
    case NotifAuthStatus::unknown:
      break;
  }
  return QStringLiteral("not checked yet");
}

NotificationRow::Symbol NotificationRow::symbol(NotifAuthStatus status) {
  // Whether banners are delivered is asked first and settles the check mark. Of the remaining
  // states only provisional gets the triangle, since it still delivers quietly; the others get the
  // cross.
  if (klovi::app::deliversBanners(status)) return Symbol::check;
  if (status == NotifAuthStatus::provisional) return Symbol::triangle;
  return Symbol::cross;
}

QString NotificationRow::fix(NotifAuthStatus status) {
  // Without an answer nothing turned banners off: the service is missing.
  if (status == NotifAuthStatus::unknown) return QString::fromUtf8(kNoServiceFix);
  return QString::fromUtf8(kSettingsFix);
}

NotificationRow::NotificationRow(Host host, kit::UiClock& clock, QWidget* parent)
    : QWidget(parent), host_(std::move(host)), clock_(clock) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  shell_ = new kit::SettingsRowShell(Qt::AlignVCenter, kit::RowHeight::Single, this);
  mark_ = new StatusSymbol(shell_);
  shell_->addItem(mark_);
  auto* title = new QLabel(QString::fromUtf8(kTitle), shell_);
  title->setTextFormat(Qt::PlainText);
  shell_->addItem(title);
  shell_->addSpace(8);
  auto* chipPlace = new QWidget(shell_);
  chipPlace->setObjectName(QStringLiteral("chipPlace"));
  auto* chipLayout = new QHBoxLayout(chipPlace);
  chipLayout->setContentsMargins(0, 0, 0, 0);
  shell_->addItem(chipPlace);
  recheck_ = new QPushButton(shell_);
  recheck_->setToolTip(QString::fromUtf8(kRecheckTip));
  busy_ = new internal::BusyFace(*recheck_, QString::fromUtf8(kRecheck), QString(), clock_);
  shell_->addItem(recheck_);
  column->addWidget(shell_);

  fix_ = new kit::WrappedLabel(this);
  fix_->setTextFormat(Qt::PlainText);
  fix_->setWordWrap(true);
  // The card's row padding below the last line.
  fix_->setContentsMargins(0, 0, 0, 7);
  QFont caption = fix_->font();
  caption.setPointSizeF(caption.pointSizeF() * 0.9);
  fix_->setFont(caption);
  fix_->setPalette(kit::Brand::secondaryText(fix_->palette()));
  column->addWidget(fix_);

  connect(recheck_, &QPushButton::clicked, this, [this] {
    // rechecking_ is set before the host is called, so a host that answers at once clears it again
    // rather than leaving the row busy. The refresh in between shows the busy state while the host
    // works.
    if (rechecking_ || !host_.recheckNotifications) return;
    rechecking_ = true;
    refresh();
    // The answer may come after the row is gone. QPointer turns null when the row is deleted, and
    // the callback then does nothing.
    QPointer<NotificationRow> self(this);
    host_.recheckNotifications([self] {
      if (!self) return;
      self->rechecking_ = false;
      self->refresh();
    });
  });
  refresh();
}

void NotificationRow::refresh() {
  // A host without a status callback is treated as unknown, which leads to the fix text for a
  // missing service.
  const NotifAuthStatus status = host_.status ? host_.status() : NotifAuthStatus::unknown;
  const bool banners = klovi::app::deliversBanners(status);
  // mark_ is held as a plain QWidget because StatusSymbol is private to this source file. The
  // constructor puts nothing else there, so the cast holds.
  static_cast<StatusSymbol*>(mark_)->setSymbol(symbol(status));
  const QString text = note(status);
  if (chip_ == nullptr || chip_->text() != text ||
      chip_->tone() != (banners ? kit::StatusTone::Ok : kit::StatusTone::Warning)) {
    // A chip is drawn from its values once: a new status is a new chip.
    delete chip_;
    auto* place = shell_->findChild<QWidget*>(QStringLiteral("chipPlace"));
    chip_ =
        new kit::StatusChip(text, banners ? kit::StatusTone::Ok : kit::StatusTone::Warning, place);
    place->layout()->addWidget(chip_);
  }
  shell_->setAccessibleName(QString::fromUtf8(kTitle) + QStringLiteral(": ") + text);
  mark_->setAccessibleName(text);
  // When a recheck finds banners allowed, the button stays until the recheck has finished, so its
  // busy face does not vanish halfway.
  recheck_->setVisible(!banners || rechecking_);
  recheck_->setEnabled(!rechecking_);
  busy_->setBusy(rechecking_);
  fix_->setText(banners ? QString() : fix(status));
  fix_->setVisible(!banners);
}

}  // namespace klovi::gui::general
