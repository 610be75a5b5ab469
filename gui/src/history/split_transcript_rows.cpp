/*
 * Draws the two kinds of row in the transcript list: a segment with its time, optional speaker and
 * wrapped text, and the boundary above a segment. A boundary takes one of three forms, chosen from
 * its cut: an offer to split, a found cut with a check box, or a manual cut with a remove button.
 * Clicks go to the editor model, and the result comes back through setCut, which updates the
 * control or replaces it. The control sits in the time column while the row paints the rest, so
 * place and paintEvent have to use the same offsets.
 */
#include "klovi/gui/history/split_transcript_rows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <algorithm>

#include "klovi/app/history/split_format.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/mark.h"
#include "klovi/gui/kit/symbols.h"

namespace klovi::gui::history {
namespace {

using klovi::app::SplitFormat;
using M = SplitRowMetrics;

QString q(const std::string& text) { return QString::fromStdString(text); }

bool darkAppearance(const QPalette& palette) {
  // Lightness runs from 0 to 255, so a window colour such as #202020, with 32, counts as dark.
  return palette.color(QPalette::Window).lightness() < 128;
}

QLabel* columnLabel(const QString& text, Qt::Alignment alignment, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Top alignment keeps the time and speaker level with the first line of a text that wraps.
  // Callers pass just the horizontal part.
  label->setAlignment(alignment | Qt::AlignTop);
  label->setAccessibleName(text);
  label->setPalette(kit::Brand::secondaryText(label->palette()));
  return label;
}

// The offer's button: the whole row, drawn by the row itself.
class OfferButton final : public QAbstractButton {
 public:
  explicit OfferButton(QWidget* parent) : QAbstractButton(parent) {
    setAccessibleName(QStringLiteral("Split here"));
    setToolTip(QStringLiteral("Split here"));
    // Reached by Tab but not by a click, so pressing an offer with the mouse does not leave the
    // focus band on it.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // A child is painted over its parent, so drawing nothing here lets the row's scissors and band
  // show through.
  void paintEvent(QPaintEvent*) override {}
};

// "xmark.circle.fill" in the secondary colour.
QIcon removeIcon(const QPalette& palette, qreal ratio) {
  const int size = 14;
  // The pixmap is sized in device pixels and then painted in logical ones: at a ratio of 1.5, 14
  // becomes 21 pixels and the mark stays sharp.
  QPixmap pixmap(qRound(size * ratio), qRound(size * ratio));
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  kit::paintMark(p, kit::Mark::Clear, QRectF(0, 0, size, size), kit::Brand::secondary(palette));
  return QIcon(pixmap);
}

}  // namespace

// ---- SplitSegmentRow ----

SplitSegmentRow::SplitSegmentRow(const klovi::app::SplitSegment& segment, bool speakerColumn,
                                 bool showsSpeaker, QWidget* parent)
    : QWidget(parent) {
  time_ = columnLabel(q(SplitFormat::clock(segment.start)), Qt::AlignRight, this);
  // The column exists for the whole transcript or not at all. A row that does not show its speaker
  // gets an empty label, which keeps its text in line with the other rows.
  if (speakerColumn) {
    speaker_ = columnLabel(showsSpeaker ? q(SplitFormat::speaker(segment.speaker)) : QString(),
                           Qt::AlignLeft, this);
  }
  text_ = new QLabel(q(segment.text), this);
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Text that happens to contain markup, such as <b>, is shown as it was written and not
  // interpreted.
  text_->setTextFormat(Qt::PlainText);
  text_->setAccessibleName(text_->text());
}

int SplitSegmentRow::textWidth(int width) const {
  // Must add up the same columns as resizeEvent, since heightForWidth measures the text at this
  // width and resizeEvent lays it out there. The floor of 40 keeps the wrap width positive in a
  // very narrow list.
  int used = 2 * M::kInset + M::kTimeColumn + M::kGap;
  if (speaker_ != nullptr) used += M::kSpeakerColumn + M::kGap;
  return std::max(40, width - used);
}

int SplitSegmentRow::heightForWidth(int width) const {
  const int line = time_->sizeHint().height();
  // The time label sets the least height, so a segment with little or no text still shows its time
  // in full.
  return std::max(line, text_->heightForWidth(textWidth(width))) + 2 * M::kPadding;
}

QSize SplitSegmentRow::sizeHint() const { return {480, heightForWidth(480)}; }

void SplitSegmentRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int h = height() - 2 * M::kPadding;
  int x = M::kInset;
  time_->setGeometry(x, M::kPadding, M::kTimeColumn, h);
  x += M::kTimeColumn + M::kGap;
  if (speaker_ != nullptr) {
    speaker_->setGeometry(x, M::kPadding, M::kSpeakerColumn, h);
    x += M::kSpeakerColumn + M::kGap;
  }
  text_->setGeometry(x, M::kPadding, textWidth(width()), h);
}

// ---- SplitDashLine ----

SplitDashLine::SplitDashLine(QWidget* parent) : QWidget(parent) {
  // The line lies on top of the offer's button, because it is created later. Without this it would
  // swallow the clicks meant for the button.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SplitDashLine::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QPen pen(kit::Brand::secondary(palette()), 1);
  // Dash lengths count in pen widths; with a pen of 1 that is three pixels drawn and three left
  // out.
  pen.setDashPattern({3, 3});
  p.setPen(pen);
  const double y = height() / 2.0;
  p.drawLine(QPointF(0, y), QPointF(width(), y));
}

// ---- SplitBoundaryRow ----

SplitBoundaryRow::SplitBoundaryRow(klovi::app::SplitEditorModel& editor, int index,
                                   std::optional<klovi::app::SplitCut> cut, QWidget* parent)
    : QWidget(parent), editor_(editor), index_(index), cut_(std::move(cut)) {
  setMouseTracking(true);
  build();
}

// No cut means an offer; otherwise the cut's origin decides between the two marker forms. The rest
// of the class relies on form_ matching cut_ in this way.
SplitBoundaryRow::Form SplitBoundaryRow::formOf(const std::optional<klovi::app::SplitCut>& cut) {
  if (!cut) return Form::offer;
  return cut->origin.isManual ? Form::manual : Form::found;
}

QSize SplitBoundaryRow::sizeHint() const { return {480, heightFor(cut_)}; }

bool SplitBoundaryRow::drawn() const {
  if (form_ != Form::offer) return true;
  // An offer stays blank until the pointer or the keyboard is on it, while markers are drawn at
  // all times.
  return hovering_ || (control_ != nullptr && control_->hasFocus());
}

// Creates the control for the present cut. Any earlier control and dash must be gone first, as
// setCut sees to, because the pointers are simply overwritten.
void SplitBoundaryRow::build() {
  form_ = formOf(cut_);
  setFixedHeight(heightFor(cut_));
  switch (form_) {
    case Form::offer: {
      control_ = new OfferButton(this);
      connect(control_, &QAbstractButton::clicked, this, [this] { editor_.clickBoundary(index_); });
      dash_ = new SplitDashLine(this);
      break;
    }
    case Form::found: {
      auto* box = new QCheckBox(this);
      box->setAccessibleName(
          q(SplitFormat::clock(cut_->t) + " " + SplitFormat::reason(cut_->origin.reason)));
      // Set before the signal is connected, so the starting state is not sent to the editor as if
      // the user had chosen it.
      box->setChecked(cut_->isOn);
      connect(box, &QCheckBox::toggled, this, [this](bool on) {
        if (cut_) editor_.setCut(cut_->id, on);
      });
      control_ = box;
      break;
    }
    case Form::manual: {
      auto* remove = new QToolButton(this);
      remove->setAutoRaise(true);
      remove->setAccessibleName(QStringLiteral("Remove"));
      remove->setToolTip(QStringLiteral("Remove"));
      remove->setIcon(removeIcon(palette(), devicePixelRatioF()));
      remove->setIconSize(QSize(14, 14));
      connect(remove, &QToolButton::clicked, this, [this] {
        // Reads the id at the time of the click. setCut keeps this button when one manual cut
        // replaces another, so an id captured here could be out of date.
        if (cut_) editor_.remove(cut_->id);
      });
      control_ = remove;
      break;
    }
  }
  // Focus events go to the control and not to the row, yet an offer's look depends on them. The
  // filter lets the row see them.
  control_->installEventFilter(this);
  place();
  syncOffer();
  // A child created after its parent became visible starts hidden, which is the case when setCut
  // swaps the control.
  control_->show();
  update();
}

void SplitBoundaryRow::setCut(std::optional<klovi::app::SplitCut> cut) {
  const Form form = formOf(cut);
  // The control is kept if the form is unchanged, but a check box must also belong to the same
  // cut. Going from one found cut to another therefore makes a new box with the right name, while
  // an offer or a remove button can be reused.
  const bool sameControl = form == form_ && (form != Form::found || (cut_ && cut_->id == cut->id));
  if (sameControl) {
    if (cut_ == cut) return;
    cut_ = std::move(cut);
    if (auto* box = qobject_cast<QCheckBox*>(control_); box != nullptr && cut_) {
      // This change comes from the model. Without the blocker, toggled would send it straight back
      // to the editor as an edit.
      const QSignalBlocker quiet(box);
      box->setChecked(cut_->isOn);
    }
    update();
    return;
  }
  cut_ = std::move(cut);
  // The old control may be the one whose press got here: it goes once its
  // event is over.
  const bool hadFocus = control_ != nullptr && control_->hasFocus();
  if (control_ != nullptr) {
    control_->removeEventFilter(this);
    control_->hide();
    control_->deleteLater();
    control_ = nullptr;
  }
  if (dash_ != nullptr) {
    dash_->deleteLater();
    dash_->hide();
    dash_ = nullptr;
  }
  build();
  if (hadFocus) control_->setFocus(Qt::OtherFocusReason);
}

void SplitBoundaryRow::place() {
  if (control_ == nullptr) return;
  if (form_ == Form::offer) {
    control_->setGeometry(rect());
    if (dash_ != nullptr) {
      // The dashes start where the text columns start, right of the scissors, while the button
      // covers the full row.
      const int x = M::kInset + M::kTimeColumn + M::kGap;
      dash_->setGeometry(x, 0, std::max(0, width() - x - M::kInset), height());
    }
    return;
  }
  // Marker controls end at the right edge of the time column and are centred in height: 16 pixels
  // in a row of 24 leave 4 above and below. The bound keeps a large style's control inside the
  // column and the row.
  const QSize hint = control_->sizeHint().boundedTo(QSize(M::kTimeColumn, height()));
  control_->setGeometry(M::kInset + M::kTimeColumn - hint.width(), (height() - hint.height()) / 2,
                        hint.width(), hint.height());
}

// Needed after every change to hover or focus, because drawn() is worked out from them and stores
// nothing itself.
void SplitBoundaryRow::syncOffer() {
  if (form_ != Form::offer) return;
  if (dash_ != nullptr) dash_->setVisible(drawn());
  update();
}

QColor SplitBoundaryRow::reasonColour() const {
  // The warm colour marks a cut that is on, with a lighter shade for dark windows; a cut that is
  // off steps back to the secondary colour.
  if (!cut_ || !cut_->isOn) return kit::Brand::secondary(palette());
  return kit::Brand::colorFromText(
      darkAppearance(palette()) ? QStringLiteral("#e89b5a") : QStringLiteral("#a8492f"),
      kit::Brand::secondary(palette()));
}

void SplitBoundaryRow::paintEvent(QPaintEvent*) {
  if (!drawn()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor secondary = kit::Brand::secondary(palette());
  if (form_ == Form::offer) {
    if (control_ != nullptr && control_->hasFocus()) {
      // The keyboard's place, as thin as the row, under its marks.
      QColor band = palette().color(QPalette::Highlight);
      band.setAlphaF(0.22f);
      p.setPen(Qt::NoPen);
      p.setBrush(band);
      p.drawRoundedRect(QRectF(rect()).adjusted(M::kInset / 2.0, 0, -M::kInset / 2.0, 0), 3, 3);
    }
    // A row lower than 10 pixels shrinks the symbol to its own height. It is set against the right
    // edge of the time column, where markers have their control.
    const int size = std::min(height(), 10);
    const QPixmap scissors = kit::tinted(kit::Symbol::Cut, size, secondary, devicePixelRatioF());
    if (!scissors.isNull()) {
      p.drawPixmap(QPointF(M::kInset + M::kTimeColumn - size, (height() - size) / 2.0), scissors);
    }
    return;
  }
  int x = M::kInset + M::kTimeColumn + M::kGap;
  if (form_ == Form::found) {
    QFont font = this->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    p.setFont(font);
    p.setPen(reasonColour());
    const QString reason = q(SplitFormat::reason(cut_->origin.reason));
    const int w = QFontMetrics(font).horizontalAdvance(reason);
    p.drawText(QRect(x, 0, w, height()), Qt::AlignVCenter | Qt::AlignLeft, reason);
    // The rule begins 6 pixels after the reason. A manual cut has no reason text, so its rule
    // starts right at the column.
    x += w + 6;
  }
  const bool on = cut_ && cut_->isOn;
  QColor rule = on ? kit::Brand::ember() : secondary;
  if (!on) rule.setAlphaF(0.45f);
  const double thickness = on ? 2 : 1;
  // Centred on the row: at a height of 24, a cut that is on fills 11 to 13, and one that is off is
  // a single faint pixel. The width stops at 0 when a long reason leaves no room.
  p.fillRect(
      QRectF(x, height() / 2.0 - thickness / 2, std::max(0, width() - M::kInset - x), thickness),
      rule);
}

void SplitBoundaryRow::mouseReleaseEvent(QMouseEvent* event) {
  // A marker's reason and rule toggle the cut; the control handles its own.
  if (form_ != Form::offer && event->button() == Qt::LeftButton &&
      event->position().x() >= M::kInset + M::kTimeColumn &&
      rect().contains(event->position().toPoint())) {
    // The same call an offer makes: it passes the boundary's index, not the cut's id. A release
    // outside the row does not get here, so a press can still be abandoned by dragging away.
    editor_.clickBoundary(index_);
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void SplitBoundaryRow::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  // Qt sends no leave event when the pointer moves on to a child, so this stays true while the
  // pointer is over the button that covers the row.
  hovering_ = true;
  syncOffer();
}

void SplitBoundaryRow::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  hovering_ = false;
  syncOffer();
}

void SplitBoundaryRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

bool SplitBoundaryRow::eventFilter(QObject* watched, QEvent* event) {
  // Compares with the present control, so late events from one that is being replaced are ignored.
  // The event is passed on and the control still handles it.
  if (watched == control_ &&
      (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    syncOffer();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace klovi::gui::history
