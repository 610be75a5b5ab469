/*
 * Supplies the look of the quick notes: fonts and colours derived from the base ones, glass
 * frames, the reading body, path labels and the state dot of a note. Much of the code is there to
 * paint less. Frames and dots are drawn once into a pixmap and then copied, while paragraphs and
 * paths try a prepared painting before they fall back to the label's own. A kept image is found
 * again by what it was drawn from, so anything new that changes a drawing has to go into its key
 * as well.
 */
#include "klovi/gui/quick_notes/quick_notes_chrome.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "kit/kept_palette.h"
#include "kit/kept_pixmap.h"
#include "kit/label_document.h"
#include "kit/label_measure.h"
#include "kit/wrapped_label.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/voice/quick_notes/inbox_selection.h"

namespace klovi::gui::quick_notes {

namespace QuickNotesChrome {

namespace {

// The design's sizes in points over its body size of 13.
double scaleOf(TextSize size) {
  // A base font of 10 points gives a caption of about 7.7 and a title2 of about 13.1.
  switch (size) {
    case TextSize::body:
      return 1.0;
    case TextSize::callout:
      return 12.0 / 13.0;
    case TextSize::subheadline:
      return 11.0 / 13.0;
    case TextSize::caption:
      return 10.0 / 13.0;
    case TextSize::caption2:
      return 9.5 / 13.0;
    case TextSize::title2:
      return 17.0 / 13.0;
  }
  return 1.0;
}

// The glass surfaces drawn lately, newest last. Main thread only, as
// every paint.
struct DrawnSurface {
  QSize size;
  qreal ratio;
  double radius;
  QColor window, text;
  QPixmap pixmap;
};
std::vector<DrawnSurface>& drawnSurfaces() {
  static std::vector<DrawnSurface> drawn;
  return drawn;
}

// The pointer leads into the vector and holds only until the next keepSurface(), which may shift
// or move the entries; the caller copies the pixmap at once.
const QPixmap* drawnSurface(QSize size, qreal ratio, double radius, const QColor& window,
                            const QColor& text) {
  for (const DrawnSurface& d : drawnSurfaces()) {
    if (d.size == size && d.ratio == ratio && d.radius == radius && d.window == window &&
        d.text == text)
      return &d.pixmap;
  }
  return nullptr;
}

void keepSurface(QSize size, qreal ratio, double radius, const QColor& window, const QColor& text,
                 const QPixmap& pixmap) {
  // A few sizes: the toolbar at the window's widths a user moves between.
  constexpr std::size_t kKept = 4;
  auto& drawn = drawnSurfaces();
  // The entry drawn longest ago goes first. A lookup does not renew an entry, so one in steady use
  // can still fall out.
  if (drawn.size() == kKept) drawn.erase(drawn.begin());
  drawn.push_back({size, ratio, radius, window, text, pixmap});
}

// A paragraph of the reading body: its painted text laid out once per
// text and width (kit::LabelDocument).
class Paragraph : public kit::WrappedLabel {
 public:
  explicit Paragraph(QWidget* parent) : kit::WrappedLabel(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (!painted_.paint()) kit::WrappedLabel::paintEvent(event);
  }

 private:
  // measure() belongs to the base class, which is complete before this member is built.
  kit::LabelDocument painted_{*this, measure()};
};

}  // namespace

QFont font(TextSize size, const QFont& base) {
  QFont f = base;
  // A font set in pixels reports a point size of -1, so 10 points stand in for it.
  const double points = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
  f.setPointSizeF(points * scaleOf(size));
  return f;
}

QColor secondary(const QPalette& palette) { return kit::Brand::secondary(palette); }

QColor tertiary(const QPalette& palette) {
  QColor c = palette.color(QPalette::WindowText);
  c.setAlphaF(0.35);
  return c;
}

GlassFrame::GlassFrame(GlassRole role, double radius, QWidget* parent)
    : QFrame(parent), role_(role), radius_(radius) {
  setFrameShape(QFrame::NoFrame);
}

void GlassFrame::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  // A backdrop leaves its content exactly as it is.
  if (role_ != GlassRole::surface) return;
  const qreal ratio = devicePixelRatioF();
  const QColor window = palette().color(QPalette::Window);
  const QColor text = palette().color(QPalette::WindowText);
  // The shape is drawn once per size and colours, for every surface of the
  // application alike (a window opened again finds its toolbar's): an
  // antialiased translucent path costs more than the rest of a toolbar's
  // paint.
  if (surface_.size() != size() * ratio || surfaceWindow_ != window || surfaceText_ != text) {
    // Taking over a shared surface also records its colours, so the next paint at this size skips
    // both the lookup and the drawing.
    if (const QPixmap* drawn = drawnSurface(size(), ratio, radius_, window, text)) {
      surface_ = *drawn;
      surfaceWindow_ = window;
      surfaceText_ = text;
      QPainter(this).drawPixmap(0, 0, surface_);
      return;
    }
    // The pixmap counts device pixels: 200 by 40 at a ratio of 1.5 takes 300 by 60. With the ratio
    // set before the painter opens, the drawing below works in logical pixels.
    surface_ = QPixmap(size() * ratio);
    surface_.setDevicePixelRatio(ratio);
    surface_.fill(Qt::transparent);
    QPainter p(&surface_);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, radius_, radius_);
    // The ultra-thin material: the window's colour, mostly see-through.
    QColor fill = window;
    fill.setAlphaF(0.72);
    p.fillPath(shape, fill);
    QColor hairline = text;
    hairline.setAlphaF(0.12);
    p.setPen(QPen(hairline, 1.0));
    p.drawPath(shape);
    surfaceWindow_ = window;
    surfaceText_ = text;
    keepSurface(size(), ratio, radius_, window, text, surface_);
  }
  QPainter(this).drawPixmap(0, 0, surface_);
}

void glassButton(QAbstractButton& button, GlassRole) {
  // The role does not change the look.
  if (auto* tool = qobject_cast<QToolButton*>(&button)) tool->setAutoRaise(false);
  if (auto* push = qobject_cast<QPushButton*>(&button)) push->setFlat(false);
}

void ToolButton::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionToolButton option;
  initStyleOption(&option);
  option.palette = kit::keptPalette(option.palette);
  p.drawComplexControl(QStyle::CC_ToolButton, option);
}

QFont sectionHeaderFont(const QFont& base) {
  QFont f = font(TextSize::caption, base);
  f.setWeight(QFont::DemiBold);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  return f;
}

QString sectionHeaderText(const QString& title) { return title.toUpper(); }

QLabel* sectionHeader(const QString& title, QWidget* parent) {
  auto* label = new QLabel(sectionHeaderText(title), parent);
  label->setFont(sectionHeaderFont(label->font()));
  label->setPalette(kit::Brand::secondaryText(label->palette()));
  // The title as written, so a screen reader does not meet the capitals of the shown text.
  label->setAccessibleName(title);
  return label;
}

ReadingBody::ReadingBody(QWidget* parent) : QWidget(parent) {
  setAccessibleName(QStringLiteral("Note text"));
  setMaximumWidth(kReadingWidth);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(14);
  // Most notes are one paragraph: its label is ready before the first.
  addParagraph()->hide();
}

// Appends to the layout and to labels_ together, so a label's index is its place on the page and
// the number in its object name.
QLabel* ReadingBody::addParagraph() {
  auto* label = new Paragraph(this);
  label->setObjectName(QStringLiteral("paragraph-%1").arg(labels_.size()));
  label->setTextFormat(Qt::RichText);
  label->setFont(QuickNotesChrome::font(TextSize::body, QWidget::font()));
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  layout()->addWidget(label);
  labels_.push_back(label);
  return label;
}

void ReadingBody::setText(const std::string& text) {
  const QFont body = QuickNotesChrome::font(TextSize::body, QWidget::font());
  // 7 pt between the lines of a paragraph, as a share of the line.
  const double lineHeight = QFontMetricsF(body).height();
  const double extra = 7.0 * logicalDpiY() / 72.0;
  const int percent = static_cast<int>(std::lround((lineHeight + extra) / lineHeight * 100.0));
  const std::vector<std::string> paragraphs = voice::QuickNoteTextLayout::paragraphs(text);
  // The labels stay from one note to the next; only their texts change.
  while (labels_.size() < paragraphs.size()) addParagraph();
  // Runs over the labels, not the paragraphs, so that those left over from a longer note are
  // hidden and lose their old accessible name.
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    QLabel* label = labels_[i];
    if (i >= paragraphs.size()) {
      label->hide();
      label->setAccessibleName(QString());
      continue;
    }
    const QString plain = QString::fromStdString(paragraphs[i]);
    // Escaping comes before the line breaks go in, or the break tags would be escaped along with
    // the note's own angle brackets.
    QString html = plain.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    // The percentage is filled in first and the note last, so a note that contains %1 or %2 is not
    // taken for a placeholder.
    label->setText(
        QStringLiteral("<div style=\"line-height:%1%\">%2</div>").arg(percent).arg(html));
    // paragraphs() reads the plain text back from here, as the label's own text is markup.
    label->setAccessibleName(plain);
    label->show();
  }
}

std::vector<QString> ReadingBody::paragraphs() const {
  std::vector<QString> shown;
  for (const QLabel* label : labels_) {
    // isHidden() is about the label itself, so this also works while the body is not on screen.
    if (!label->isHidden()) shown.push_back(label->accessibleName());
  }
  return shown;
}

QWidget* readingBody(const std::string& text, QWidget* parent) {
  auto* body = new ReadingBody(parent);
  body->setText(text);
  return body;
}

QLabel* metaText(const QString& text, QWidget* parent) {
  auto* label = new kit::WrappedLabel(text, parent);
  label->setFont(font(TextSize::caption, label->font()));
  label->setPalette(kit::Brand::secondaryText(label->palette()));
  label->setWordWrap(true);
  label->setAccessibleName(text);
  return label;
}

// painted_ is built from *measure_, so measure_ has to be declared before it in the class. Both
// come before setFont() in the body, which already leads to changeEvent().
PathText::PathText(const QString& path, QWidget* parent)
    : QLabel(parent),
      path_(path),
      measure_(std::make_unique<kit::LabelMeasure>(*this)),
      painted_(std::make_unique<kit::LabelDocument>(*this, *measure_)) {
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(QuickNotesChrome::font(TextSize::caption2, this->font()).pointSizeF());
  setFont(mono);
  setPalette(kit::Brand::secondaryText(this->palette()));
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  setToolTip(path_);
  setAccessibleName(path_);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setText(path_);
}

void PathText::setPath(const QString& path) {
  if (path == path_) return;
  path_ = path;
  setToolTip(path_);
  setAccessibleName(path_);
  setText(path_);
  elide();
}

PathText::~PathText() = default;

QSize PathText::sizeHint() const {
  // Polishing applies the style's font first; a size measured earlier could be that of another
  // font.
  ensurePolished();
  return measure_->applies() ? measure_->sizeHint() : QLabel::sizeHint();
}

QSize PathText::minimumSizeHint() const {
  ensurePolished();
  const int line =
      (measure_->applies() ? measure_->minimumSizeHint() : QLabel::minimumSizeHint()).height();
  return QSize(QFontMetrics(font()).horizontalAdvance(QStringLiteral("\u2026")) * 3, line);
}

void PathText::changeEvent(QEvent* event) {
  // Forgotten before the base class reacts, so nothing it asks for is answered from sizes of the
  // old font or style.
  measure_->forget();
  QLabel::changeEvent(event);
}

void PathText::paintEvent(QPaintEvent* event) {
  if (!painted_->paint()) QLabel::paintEvent(event);
}

void PathText::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void PathText::elide() {
  // Cut from path_ each time, not from the shown text, so a wider label gets its characters back.
  const QString shown = QFontMetrics(font()).elidedText(path_, Qt::ElideMiddle, width());
  if (shown != text()) setText(shown);
}

}  // namespace QuickNotesChrome

QuickNoteStateDot::QuickNoteStateDot(State state, QWidget* parent)
    : QWidget(parent), state_(state) {
  setToolTip(tooltip(state_));
  setAccessibleName(accessibleLabel(state_));
  setFixedSize(kSize, kSize);
}

QString QuickNoteStateDot::tooltip(const State& state) {
  switch (state.kind) {
    case State::Kind::sent:
      return QString::fromStdString(state.sentTo ? state.sentTo->sentLabel() : std::string());
    case State::Kind::keptInKlovi:
      return QStringLiteral("Kept in Klovi");
    case State::Kind::textUnresolved:
      return QStringLiteral("This note's text couldn't be matched in its month file");
  }
  return {};
}

QString QuickNoteStateDot::accessibleLabel(const State& state) {
  if (state.kind == State::Kind::textUnresolved) return QStringLiteral("Text unavailable");
  return tooltip(state);
}

void QuickNoteStateDot::paint(QPainter& p, const QRectF& box, const State& state,
                              const QPalette& palette, const QFont& base) {
  const QTransform& transform = p.transform();
  // A scaled or rotated painter would resample an image made for device pixels, so the mark is
  // drawn directly there, as it is for a painter without a device.
  if (transform.type() > QTransform::TxTranslate || p.device() == nullptr) {
    drawMark(p, box, state, palette, base);
    return;
  }
  const qreal ratio = p.device()->devicePixelRatioF();
  const QPointF translation(transform.dx(), transform.dy());
  // The image is laid on whole device pixels, with room for a stroke or a
  // glyph that leans past the box; the box keeps its place within a pixel,
  // so the antialiased edges fall as they would drawn in place.
  constexpr int kMargin = 2;
  // A box at (10.3, 4) with a ratio of 1.5 and no translation is at (15.45, 6) on the device. The
  // corner becomes (13, 4) and `within` (2.45, 2): the margin plus the part of a pixel by which
  // the box starts off the grid.
  const QPointF device = (box.topLeft() + translation) * ratio;
  const QPointF corner(std::floor(device.x()) - kMargin, std::floor(device.y()) - kMargin);
  const QPointF within = device - corner;
  // The colour is part of the key, so a changed palette leads to a new image. Each case has to
  // name the colour that drawMark() uses for that kind.
  QColor ink;
  switch (state.kind) {
    case State::Kind::sent:
      ink = kit::Brand::ember();
      break;
    case State::Kind::keptInKlovi:
      ink = QuickNotesChrome::secondary(palette);
      break;
    case State::Kind::textUnresolved:
      ink = kit::Brand::systemOrange();
      break;
  }
  // The key in whole 64ths, written in one go: the list asks it for every
  // row it paints.
  char text[160] = "klovi-note-state";
  char* at = text + std::strlen(text);
  char* const end = text + sizeof text;
  // Rounding to 64ths lets nearly equal offsets share an image: 2.45 times 64 is 156.8 and becomes
  // 157.
  for (const long long part :
       {static_cast<long long>(state.kind), static_cast<long long>(ink.rgba()),
        std::llround(box.width() * 64), std::llround(box.height() * 64), std::llround(ratio * 64),
        std::llround(within.x() * 64), std::llround(within.y() * 64)}) {
    *at++ = '-';
    at = std::to_chars(at, end, part).ptr;
  }
  QString key = QString::fromLatin1(text, at - text);
  // Only the question mark is text, so only its image depends on the font.
  if (state.kind == State::Kind::textUnresolved) key += base.key();
  // A box 16 wide at a ratio of 1.5 gives 24, plus 4 for the margins and 1 for the part of a pixel
  // in `within`: 29.
  const QSize pixels(static_cast<int>(std::ceil(box.width() * ratio)) + 2 * kMargin + 1,
                     static_cast<int>(std::ceil(box.height() * ratio)) + 2 * kMargin + 1);
  // The painter adds its translation again, so it is taken off here once the corner is back in
  // logical pixels.
  p.drawPixmap(corner / ratio - translation,
               kit::keptPixmap(key, pixels, ratio, [&](QPainter& painter) {
                 drawMark(painter, QRectF(within / ratio, box.size()), state, palette, base);
               }));
}

void QuickNoteStateDot::drawMark(QPainter& p, const QRectF& box, const State& state,
                                 const QPalette& palette, const QFont& base) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c = box.center();
  switch (state.kind) {
    case State::Kind::sent: {
      // An arrow up and to the trailing side, bold, in the accent colour.
      const double r = std::min(box.width(), box.height()) * 0.32;
      QPen pen(kit::Brand::ember(), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
      p.setPen(pen);
      // y grows downwards, so this runs from lower left to upper right. In a box of 16, r is 5.12
      // and the two strokes of the head are 6.14 long.
      const QPointF from(c.x() - r, c.y() + r), to(c.x() + r, c.y() - r);
      p.drawLine(from, to);
      p.drawLine(to, QPointF(to.x() - r * 1.2, to.y()));
      p.drawLine(to, QPointF(to.x(), to.y() + r * 1.2));
      break;
    }
    case State::Kind::keptInKlovi: {
      QColor fill = QuickNotesChrome::secondary(palette);
      fill.setAlphaF(fill.alphaF() * 0.4);
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
      p.drawEllipse(c, 3.0, 3.0);
      break;
    }
    case State::Kind::textUnresolved: {
      QFont f = QuickNotesChrome::font(QuickNotesChrome::TextSize::caption2, base);
      f.setBold(true);
      p.setFont(f);
      p.setPen(kit::Brand::systemOrange());
      p.drawText(box, Qt::AlignCenter, QStringLiteral("?"));
      break;
    }
  }
  p.restore();
}

void QuickNoteStateDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, QRectF(rect()), state_, palette(), font());
}

}  // namespace klovi::gui::quick_notes
