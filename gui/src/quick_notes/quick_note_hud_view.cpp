/*
 * Builds, sizes and paints the floating status card of a quick note. Its widgets are made once in
 * the constructor, and each render() only changes their contents: handlers and indicator first,
 * then texts and visibility, then the width, and last the height which that width needs. That
 * order matters, because preferredWidth() reads sizes and visibility that render() has just set. A
 * click on the message, the dismiss button and the accessible press action all lead to the same
 * handler, which is empty while the notice cannot be dismissed.
 */
#include "klovi/gui/quick_notes/quick_note_hud_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "kit/plain_widget_accessible.h"
#include "kit/text_label.h"
#include "klovi/gui/kit/symbols.h"

namespace klovi::gui::quick_notes {
namespace {

using Indicator = klovi::voice::HUDViewState::Indicator;

// The constructor's margins and spacing and the sums in preferredWidth() and render() share these
// sizes, so change them here and not in one of the sums.
constexpr int kSidePadding = 14;
constexpr int kEndPadding = 10;
constexpr int kGap = 8;
constexpr int kDotSize = 10;
constexpr int kSpinnerSize = 16;
constexpr int kDismissSize = 22;
constexpr double kCornerRadius = 12;

QString text(const std::string& value) { return QString::fromStdString(value); }

// Red means recording, and an error line.
QColor recordRed() { return QColor(0xe0, 0x1b, 0x24); }
QColor errorRed() { return QColor(0xc0, 0x1c, 0x28); }

QColor secondary(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }

// The recording dot, or the spinner, which turns only while it shows.
class IndicatorView final : public QWidget {
 public:
  // Twelve ticks of 30 degrees make one turn, so at 80 ms a tick the spinner goes round in 960 ms.
  explicit IndicatorView(QWidget* parent) : QWidget(parent), timer_(this) {
    setFixedSize(kSpinnerSize, kSpinnerSize);
    timer_.setInterval(80);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      angle_ = (angle_ + 30) % 360;
      update();
    });
  }

  // The dot is smaller than the spinner, and preferredWidth() reads this widget's width, so
  // render() has to call this before it measures.
  void setIndicator(Indicator indicator) {
    indicator_ = indicator;
    setVisible(indicator != Indicator::none);
    setFixedSize(indicator == Indicator::recordDot ? QSize(kDotSize, kDotSize)
                                                   : QSize(kSpinnerSize, kSpinnerSize));
    setAccessibleName(indicator == Indicator::recordDot ? QStringLiteral("Recording")
                                                        : QStringLiteral("Working"));
    if (indicator == Indicator::spinner) {
      timer_.start();
    } else {
      timer_.stop();
    }
    update();
  }

 protected:
  // A hidden spinner needs no ticks. showEvent() starts them again, which matters when the widget
  // comes back without a new call to setIndicator().
  void hideEvent(QHideEvent*) override { timer_.stop(); }
  void showEvent(QShowEvent*) override {
    if (indicator_ == Indicator::spinner) timer_.start();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (indicator_ == Indicator::recordDot) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(recordRed());
      painter.drawEllipse(QRectF(rect()));
      return;
    }
    // Twelve strokes, the leading one darkest.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    // In a 16 pixel square the box is 14 wide, so the strokes run from 3.15 to 7 pixels from the
    // centre.
    const QPointF centre = box.center();
    const double outer = box.width() / 2;
    for (int i = 0; i < 12; ++i) {
      // Stroke i trails the leading one by i times 30 degrees. Opacity falls by a twelfth per
      // stroke; only the last one meets the floor of 0.15, as 1 - 11/12 is about 0.08.
      const double turn = (angle_ - i * 30) * M_PI / 180.0;
      QColor stroke = palette().color(QPalette::WindowText);
      stroke.setAlphaF(std::max(0.15, 1.0 - i / 12.0));
      painter.setPen(QPen(stroke, 1.6, Qt::SolidLine, Qt::RoundCap));
      const QPointF way(std::cos(turn), std::sin(turn));
      painter.drawLine(centre + way * outer * 0.45, centre + way * outer);
    }
  }

 private:
  Indicator indicator_ = Indicator::none;
  QTimer timer_;
  int angle_ = 0;
};

// The main line and the detail; one button while the notice can be
// dismissed.
class MessageArea final : public QWidget {
 public:
  explicit MessageArea(QWidget* parent) : QWidget(parent) {}

  bool clickable() const { return static_cast<bool>(onClick_); }
  // An empty function makes the area plain again: the cursor, the mouse handlers and the
  // accessible role all follow from whether onClick_ holds something.
  void setOnClick(std::function<void()> onClick) {
    onClick_ = std::move(onClick);
    setCursor(clickable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }
  void click() {
    if (onClick_) onClick_();
  }

 protected:
  // Without a handler the base class ignores the press, so it travels up to QuickNoteHUDView,
  // which begins a window drag.
  void mousePressEvent(QMouseEvent* event) override {
    if (!clickable()) return QWidget::mousePressEvent(event);
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!clickable()) return QWidget::mouseReleaseEvent(event);
    const bool inside = rect().contains(event->position().toPoint());
    if (pressed_ && inside && event->button() == Qt::LeftButton) click();
    pressed_ = false;
    event->accept();
  }

 private:
  std::function<void()> onClick_;
  // While a handler is set, a left press sets this, and a press of another button or a release
  // clears it.
  bool pressed_ = false;
};

// Assistive technologies see the message area as a button with the press
// action while it dismisses, and as a plain group otherwise.
class MessageAreaAccessible final : public QAccessibleWidget {
 public:
  explicit MessageAreaAccessible(MessageArea* area)
      : QAccessibleWidget(area, QAccessible::Grouping) {}

  QAccessible::Role role() const override {
    return area()->clickable() ? QAccessible::Button : QAccessible::Grouping;
  }
  QStringList actionNames() const override {
    if (!area()->clickable()) return {};
    return {QAccessibleActionInterface::pressAction()};
  }
  // A press that arrives after the handler is gone does nothing, because click() checks for it.
  void doAction(const QString& name) override {
    if (name == QAccessibleActionInterface::pressAction()) area()->click();
  }

 private:
  MessageArea* area() const { return static_cast<MessageArea*>(widget()); }
};

QLabel* label(QWidget* parent, const QString& name) {
  auto* made = new QLabel(parent);
  made->setAccessibleName(name);
  made->setWordWrap(true);
  made->setTextInteractionFlags(Qt::NoTextInteraction);
  // Clicks reach the message area under it.
  made->setAttribute(Qt::WA_TransparentForMouseEvents);
  return made;
}

QToolButton* smallButton(QWidget* parent, const QString& title, kit::Symbol symbol,
                         const QString& tip) {
  auto* button = new QToolButton(parent);
  button->setText(title);
  button->setAccessibleName(title);
  button->setIcon(kit::symbol(symbol));
  button->setToolTip(tip);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::NoFocus);
  button->setFont(kit::scaledFont(button->font(), 0.85));
  const int glyph = QFontMetrics(button->font()).height();
  button->setIconSize(QSize(glyph, glyph));
  return button;
}

// `text` broken into lines `width` wide, cut after `lines` with an
// ellipsis on the last one kept.
QString atMostLines(const QString& text, const QFont& font, int width, int lines) {
  if (width <= 0 || text.isEmpty()) return text;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QList<QTextLine> made;
  for (;;) {
    // The width has to be set before the next line is created, as it decides how many characters
    // this line takes. An invalid line means the text is used up.
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    made.push_back(line);
  }
  layout.endLayout();
  if (made.size() <= lines) return text;
  // `lines` must be at least 1. With 5 lines made and 3 allowed, made[2] is the last one kept.
  const QTextLine last = made[lines - 1];
  const QString kept = text.left(last.textStart());
  // Everything from the last kept line on is squeezed to single spaces and cut to one width. The
  // added ellipsis marks the cut even if the squeezed rest would fit.
  const QString rest = text.mid(last.textStart()).simplified();
  return kept +
         QFontMetrics(font).elidedText(rest + QStringLiteral("\u2026"), Qt::ElideRight, width);
}

}  // namespace

LevelBar::LevelBar(QWidget* parent) : QWidget(parent) {
  setFixedSize(kWidth, kHeight);
  setAccessibleName(QStringLiteral("Input level"));
}

void LevelBar::setLevel(double level) {
  if (level == level_) return;
  level_ = level;
  setAccessibleDescription(QStringLiteral("%1 %").arg(std::lround(level_ * 100)));
  update();
}

// The floor keeps a stub of the bar in sight at level 0; level 1 gives the full kWidth.
double LevelBar::fillWidth() const { return std::max(kLeastFill, level_ * kWidth); }

void LevelBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QColor track = secondary(palette());
  track.setAlphaF(0.25);
  painter.setBrush(track);
  const double radius = kHeight / 2.0;
  painter.drawRoundedRect(QRectF(rect()), radius, radius);
  painter.setBrush(QColor(0x2e, 0xa0, 0x43));
  painter.drawRoundedRect(QRectF(0, 0, fillWidth(), kHeight), radius, radius);
}

KeptAudioPathRow::KeptAudioPathRow(platform::Clipboard& clipboard, QWidget* parent)
    : QWidget(parent), clipboard_(clipboard) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 2, 0, 0);
  row->setSpacing(6);
  pathLabel_ = new QLabel(this);
  pathLabel_->setAccessibleName(QStringLiteral("Kept recording"));
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(font().pointSizeF() * 0.8);
  pathLabel_->setFont(mono);
  pathLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  pathLabel_->setFocusPolicy(Qt::NoFocus);
  // The label's own width hint is ignored, so a long path cannot widen the row; the label takes
  // what the buttons leave and elide() fits the path to it.
  pathLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QPalette muted = pathLabel_->palette();
  muted.setColor(QPalette::WindowText, secondary(muted));
  pathLabel_->setPalette(muted);
  row->addWidget(pathLabel_, 1);
  copy_ = smallButton(this, QStringLiteral("Copy"), kit::Symbol::Copy,
                      QStringLiteral("Copy the path to the kept recording"));
  row->addWidget(copy_);
  import_ = smallButton(this, QStringLiteral("Import"), kit::Symbol::Import,
                        QStringLiteral("Turn the kept recording into a note"));
  row->addWidget(import_);
  // path_ is read when the button is clicked, so one connection serves every path that show()
  // sets.
  QObject::connect(copy_, &QToolButton::clicked, this, [this] {
    // The toolkit's clipboard takes any text it is handed.
    clipboard_.setText(path_);
    setCopied(true);
  });
  QObject::connect(import_, &QToolButton::clicked, this, [this] {
    if (onImport_) onImport_(path_);
  });
}

void KeptAudioPathRow::show(const std::string& path,
                            std::function<void(const std::string&)> onImport) {
  // "Copied" stays on the button while the same path is rendered again, and goes back to "Copy"
  // once the path differs.
  if (path != path_) {
    path_ = path;
    setCopied(false);
  }
  onImport_ = std::move(onImport);
  import_->setVisible(static_cast<bool>(onImport_));
  pathLabel_->setToolTip(text(path_));
  pathLabel_->setAccessibleDescription(text(path_));
  elide();
}

void KeptAudioPathRow::setCopied(bool copied) {
  copied_ = copied;
  const QString title = copied ? QStringLiteral("Copied") : QStringLiteral("Copy");
  copy_->setText(title);
  copy_->setAccessibleName(title);
  copy_->setIcon(kit::symbol(copied ? kit::Symbol::Copied : kit::Symbol::Copy));
}

void KeptAudioPathRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  elide();
}

// Starts from the full path each time, so widening the row brings characters back. Cutting the
// middle keeps the start of the path and its end in view.
void KeptAudioPathRow::elide() {
  pathLabel_->setText(QFontMetrics(pathLabel_->font())
                          .elidedText(text(path_), Qt::ElideMiddle, pathLabel_->width()));
}

QuickNoteHUDView::QuickNoteHUDView(platform::Clipboard& clipboard, QWidget* parent)
    : QWidget(parent) {
  kit::exposeAccessible<MessageArea, MessageAreaAccessible>();
  setAttribute(Qt::WA_TranslucentBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kSidePadding, kEndPadding, kSidePadding, kEndPadding);
  row->setSpacing(kGap);
  indicator_ = new IndicatorView(this);
  row->addWidget(indicator_, 0, Qt::AlignVCenter);

  auto* column = new QVBoxLayout();
  column->setSpacing(2);
  // The two text lines sit inside the message area, while the kept recording's row stays outside
  // it, so its buttons and its selectable path do not dismiss the notice.
  message_ = new MessageArea(this);
  auto* lines = new QVBoxLayout(message_);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(2);
  text_ = label(message_, QStringLiteral("Status text"));
  QFont main = font();
  main.setWeight(QFont::Medium);
  text_->setFont(main);
  lines->addWidget(text_);
  detail_ = label(message_, QStringLiteral("Status detail"));
  detail_->setFont(kit::scaledFont(font(), 0.9));
  QPalette muted = detail_->palette();
  muted.setColor(QPalette::WindowText, secondary(muted));
  detail_->setPalette(muted);
  lines->addWidget(detail_);
  column->addWidget(message_);
  kept_ = new KeptAudioPathRow(clipboard, this);
  column->addWidget(kept_);
  row->addLayout(column, 1);

  level_ = new LevelBar(this);
  row->addWidget(level_, 0, Qt::AlignVCenter);
  dismiss_ = new QToolButton(this);
  dismiss_->setIcon(kit::symbol(kit::Symbol::Dismiss));
  dismiss_->setToolTip(QStringLiteral("Dismiss notice"));
  dismiss_->setAccessibleName(QStringLiteral("Dismiss notice"));
  dismiss_->setAutoRaise(true);
  dismiss_->setFocusPolicy(Qt::NoFocus);
  dismiss_->setFixedSize(kDismissSize, kDismissSize);
  dismiss_->setIconSize(QSize(10, 10));
  row->addWidget(dismiss_, 0, Qt::AlignVCenter);
  QObject::connect(dismiss_, &QToolButton::clicked, this, [this] {
    if (onDismiss_) onDismiss_();
  });
}

// Needs the indicator's size and the dismiss button's visibility already set for this state. A
// text 150 wide with spinner and dismiss button gives 28 + 150 + 1 + 24 + 30 = 233, which is then
// held between kMinWidth and kMaxWidth.
int QuickNoteHUDView::preferredWidth(const klovi::voice::HUDViewState& state) const {
  int column = QFontMetrics(text_->font()).horizontalAdvance(text(state.text));
  if (state.detail) {
    column = std::max(column, QFontMetrics(detail_->font()).horizontalAdvance(text(*state.detail)));
  }
  // The path itself is not measured, as it can be shortened; its row just asks for a column of at
  // least 240.
  if (state.keptAudioPath) column = std::max(column, 240);
  int width = 2 * kSidePadding + column + 1;
  if (state.indicator != Indicator::none) width += indicator_->width() + kGap;
  if (state.level) width += LevelBar::kWidth + kGap;
  // isHidden() tells what was asked for. isVisible() would be false until the window is first
  // shown, and the first width would leave out the button.
  if (!dismiss_->isHidden()) width += kDismissSize + kGap;
  return std::clamp(width, kMinWidth, kMaxWidth);
}

void QuickNoteHUDView::render(const klovi::voice::HUDViewState& state,
                              std::function<void()> onDismiss,
                              std::function<void(const std::string&)> onImport) {
  // The flag alone is not enough: without a handler the click and the button would have nothing to
  // do.
  const bool dismissible = state.isDismissible && static_cast<bool>(onDismiss);
  onDismiss_ = dismissible ? std::move(onDismiss) : std::function<void()>();
  static_cast<IndicatorView*>(indicator_)->setIndicator(state.indicator);

  auto* area = static_cast<MessageArea*>(message_);
  area->setOnClick(onDismiss_);
  area->setAccessibleName(dismissible ? text(state.text) : QString());
  area->setAccessibleDescription(dismissible ? QStringLiteral("Dismisses this notice") : QString());
  area->setToolTip(dismissible ? QStringLiteral("Dismisses this notice") : QString());

  text_->setText(text(state.text));
  text_->setAccessibleDescription(text(state.text));
  // Built anew from the view's palette, so the red of one error does not stay on for the next
  // state.
  QPalette textPalette = palette();
  if (state.isError) textPalette.setColor(QPalette::WindowText, errorRed());
  text_->setPalette(textPalette);
  detail_->setVisible(state.detail.has_value());
  level_->setVisible(state.level.has_value());
  level_->setLevel(state.level.value_or(0));
  kept_->setVisible(state.keptAudioPath.has_value());
  if (state.keptAudioPath) {
    kept_->show(*state.keptAudioPath, state.offersImport
                                          ? std::move(onImport)
                                          : std::function<void(const std::string&)>());
  }
  dismiss_->setVisible(dismissible);

  const int width = preferredWidth(state);
  if (state.detail) {
    // What is left for the detail once the other parts have their share, by the same amounts as in
    // preferredWidth(). A width of 300 with spinner and dismiss button leaves 300 - 28 - 24 - 30 =
    // 218.
    int column = width - 2 * kSidePadding;
    if (state.indicator != Indicator::none) column -= indicator_->width() + kGap;
    if (state.level) column -= LevelBar::kWidth + kGap;
    if (dismissible) column -= kDismissSize + kGap;
    const QString detail = atMostLines(text(*state.detail), detail_->font(), column, kDetailLines);
    detail_->setText(detail);
    // The uncut detail, so that a screen reader gets what the ellipsis hides.
    detail_->setAccessibleDescription(text(*state.detail));
  }
  setFixedWidth(width);
  // The height comes last: wrapped lines need more of it the narrower the view is, and hidden
  // parts take none.
  setFixedHeight(layout()->totalHeightForWidth(width));
}

void QuickNoteHUDView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in, so the 1 pixel border falls on whole pixels and is not clipped at the edge.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor fill = palette().color(QPalette::Window);
  fill.setAlphaF(0.96);
  QColor border = palette().color(QPalette::WindowText);
  border.setAlphaF(0.12);
  painter.setPen(QPen(border, 1));
  painter.setBrush(fill);
  painter.drawRoundedRect(box, kCornerRadius, kCornerRadius);
}

void QuickNoteHUDView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // The pointer's offset within the window: pressing at (130, 60) in a window at (100, 50) keeps
  // (30, 10), and a move to (200, 100) then puts the window at (170, 90).
  dragFrom_ = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
  event->accept();
}

void QuickNoteHUDView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
  // Moves the whole window; the presenter's place() returns it to its corner at the next render()
  // with a state.
  window()->move(event->globalPosition().toPoint() - dragFrom_);
  event->accept();
}

}  // namespace klovi::gui::quick_notes
