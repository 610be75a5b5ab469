/*
 * Runs a search field whose matches float in a list above it. Each text change goes through
 * queryChanged(), which reports the start and end of a search to the hooks and has refreshList()
 * rebuild one row per match. Rows and arrow keys share one highlight, and a click or Return ends
 * in choose(), which empties the field before it tells the owner. The rows read shown_ by index,
 * so shown_ and the rows must be replaced together. Losing focus empties the field one turn later,
 * unless the list is in use.
 */
#include "klovi/gui/kit/settings_search_bar.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/key_cap.h"
#include "klovi/gui/kit/mark.h"
#include "klovi/gui/kit/reduced_motion.h"

namespace klovi::gui::kit {
namespace {

constexpr int kListWidth = 300;
constexpr int kListGap = 6;
constexpr double kFocusSeconds = 0.12;

// Trims the white space of a line (spaces, tabs, other space characters)
// but not line breaks.
QString trimmed(const QString& query) {
  auto blank = [](QChar c) { return c.isSpace() && c != u'\n' && c != u'\r'; };
  qsizetype from = 0, to = query.size();
  while (from < to && blank(query[from])) ++from;
  while (to > from && blank(query[to - 1])) --to;
  return query.mid(from, to - from);
}

class ClearButton : public QAbstractButton {
 public:
  explicit ClearButton(QWidget* parent) : QAbstractButton(parent) {
    setAccessibleName(QStringLiteral("Clear search"));
    setFixedSize(16, 16);
    // Taking no focus keeps a press here from starting the field's focus-out clearing.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintMark(p, Mark::Clear, QRectF(2, 2, 12, 12), Brand::secondary(palette()));
  }
};

// The floating list: a rounded panel with a faint border.
class ListPanel : public QWidget {
 public:
  explicit ListPanel(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor border = Brand::secondary(palette());
    border.setAlphaF(0.25f);
    p.setPen(QPen(border, 0.5));
    p.setBrush(palette().color(QPalette::Base));
    // Insetting by 0.25, half the pen's width, keeps the whole stroke inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
  }
};

}  // namespace

// One match in the list. It keeps an index rather than a copy of its result, so it is valid only
// while shown_ is the list it was built from; refreshList() replaces both in one go.
class SettingsSearchBar::Row : public QAbstractButton {
 public:
  Row(SettingsSearchBar* bar, int index, QWidget* parent)
      : QAbstractButton(parent), bar_(bar), index_(index) {
    setAccessibleName(bar_->shown_[static_cast<size_t>(index)].spokenLabel);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setFixedWidth(kListWidth);
    setFixedHeight(fontMetrics().height() * 2 + 12);
    connect(this, &QAbstractButton::clicked, this,
            [this] { bar_->choose(bar_->shown_[static_cast<size_t>(index_)]); });
  }

 protected:
  bool event(QEvent* e) override {
    // Hovering moves the same highlight as the arrow keys, so after a hover the keys go on from
    // this row.
    if (e->type() == QEvent::HoverEnter) bar_->setHighlighted(index_);
    return QAbstractButton::event(e);
  }
  void mousePressEvent(QMouseEvent* e) override {
    // The press has already taken focus from the field; the list stays
    // until the click lands.
    bar_->choosing_ = true;
    QAbstractButton::mousePressEvent(e);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const bool lit = bar_->highlighted_ == index_;
    if (lit) {
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(palette().color(QPalette::Highlight));
      p.drawRoundedRect(QRectF(rect()).adjusted(2, 1, -2, -1), 6, 6);
    }
    const SearchResult& r = bar_->shown_[static_cast<size_t>(index_)];
    const QColor primary = lit ? QColor(Qt::white) : palette().color(QPalette::WindowText);
    QColor secondary = lit ? QColor(255, 255, 255, 217) : Brand::secondary(palette());
    const int line = fontMetrics().height();
    p.setPen(primary);
    p.drawText(QRect(10, 5, width() - 20, line), Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(r.label, Qt::ElideRight, width() - 20));
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    p.setFont(small);
    p.setPen(secondary);
    p.drawText(QRect(10, 6 + line, width() - 20, line), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(small).elidedText(r.breadcrumb, Qt::ElideRight, width() - 20));
  }

 private:
  SettingsSearchBar* bar_;
  int index_;
};

SettingsSearchBar::SettingsSearchBar(SearchBarHooks hooks, UiClock& clock, QWidget* parent)
    : QWidget(parent),
      hooks_(std::move(hooks)),
      clock_(clock),
      focus_(clock, kFocusSeconds, [this] { update(); }) {
  auto* layout = new QHBoxLayout(this);
  // The extra 16 on the left clears the search mark, which paintEvent() draws from 9 to 20, so the
  // text starts at 25.
  layout->setContentsMargins(9 + 16, 6, 9, 6);
  layout->setSpacing(5);
  setMinimumHeight(26);
  field_ = new QLineEdit(this);
  field_->setFrame(false);
  field_->setPlaceholderText(QStringLiteral("Search"));
  field_->setAccessibleName(QStringLiteral("Search settings"));
  field_->installEventFilter(this);
  layout->addWidget(field_, 1);
  cap_ = new KeyCap(QStringLiteral("Ctrl+F"), this);
  hint_ = cap_;
  layout->addWidget(hint_);
  clear_ = new ClearButton(this);
  clear_->hide();
  layout->addWidget(clear_);
  connect(static_cast<QAbstractButton*>(clear_), &QAbstractButton::clicked, this, [this] {
    field_->clear();
    field_->setFocus(Qt::OtherFocusReason);
  });
  connect(field_, &QLineEdit::textChanged, this, [this](const QString& q) { queryChanged(q); });

  // The list floats over the window's other controls, so it belongs to the
  // window, not to the bar's own (small) rectangle.
  list_ = new ListPanel(window());
  list_->setAccessibleName(QStringLiteral("Search results"));
  list_->setFixedWidth(kListWidth);
  list_->installEventFilter(this);
  list_->setAttribute(Qt::WA_Hover);
  auto* rows = new QVBoxLayout(list_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  list_->hide();
}

SettingsSearchBar::~SettingsSearchBar() {
  // The pending callback uses this object, so it must not run after it. The list is the window's
  // child and would outlive the bar unless deleted here.
  leave_.cancel();
  delete list_;
}

QWidget* SettingsSearchBar::hint() const { return hint_; }

void SettingsSearchBar::requestFocus() { field_->setFocus(Qt::ShortcutFocusReason); }

double SettingsSearchBar::focusStrength() const { return focus_.value(); }

bool SettingsSearchBar::reducesMotion() const { return reduceMotion_ || motionReduced(this); }

// Asks the hook afresh at each call. A blank query gives no results without asking; any other is
// passed on untrimmed. The limit is applied again here in case the hook returns more than it was
// asked for.
std::vector<SearchResult> SettingsSearchBar::results() const {
  if (trimmed(field_->text()).isEmpty() || !hooks_.results) return {};
  auto found = hooks_.results(field_->text(), kLimit);
  if (found.size() > static_cast<size_t>(kLimit)) found.resize(kLimit);
  return found;
}

// Begin and end are reported only when the query changes between blank and not blank: typing a,
// then b, then clearing gives one begin and one end.
void SettingsSearchBar::queryChanged(const QString& query) {
  highlighted_ = 0;
  const bool blank = trimmed(query).isEmpty();
  if (!blank && !searching_) {
    searching_ = true;
    if (hooks_.beginSearch) hooks_.beginSearch();
  } else if (blank && searching_) {
    searching_ = false;
    if (hooks_.endSearch) hooks_.endSearch();
  }
  // These two test the raw text: a single space starts no search but still shows the clear button
  // in place of the hint.
  clear_->setVisible(!query.isEmpty());
  hint_->setVisible(query.isEmpty());
  refreshList();
  update();
}

void SettingsSearchBar::refreshList() {
  shown_ = results();
  auto* rows = static_cast<QVBoxLayout*>(list_->layout());
  // takeAt() hands over the layout item but not its widget, so the two are disposed of separately.
  while (QLayoutItem* item = rows->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // A row may be the one whose click is running: it goes later, and
      // leaves the list now.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  int total = 0;
  for (size_t i = 0; i < shown_.size(); ++i) {
    auto* row = new Row(this, static_cast<int>(i), list_);
    rows->addWidget(row);
    total += row->height();
  }
  if (shown_.empty()) {
    list_->hide();
    listHovered_ = false;
    return;
  }
  list_->setFixedHeight(total);
  placeList();
  list_->show();
  list_->raise();
}

void SettingsSearchBar::placeList() {
  // mapTo() needs an ancestor of the bar, so the list first follows the bar if it has moved to
  // another window.
  if (list_->parentWidget() != window()) list_->setParent(window());
  const QPoint topLeft = mapTo(list_->parentWidget(), QPoint(0, 0));
  // The list's bottom edge sits 6 above the bar: with the bar at 400 and a list 132 high, its top
  // is at 262.
  list_->move(topLeft.x(), topLeft.y() - kListGap - list_->height());
}

// Does no range check; callers pass an index within the current results. All rows repaint because
// the old one must lose the highlight as the new one gains it.
void SettingsSearchBar::setHighlighted(int index) {
  highlighted_ = index;
  for (QWidget* w : list_->findChildren<QWidget*>()) w->update();
}

bool SettingsSearchBar::commitHighlighted() {
  // Checks the highlight against fresh results, as the hook may answer with fewer than when the
  // list was built. With none, nothing is chosen.
  const auto found = results();
  if (highlighted_ < 0 || highlighted_ >= static_cast<int>(found.size())) return false;
  choose(found[static_cast<size_t>(highlighted_)]);
  return true;
}

void SettingsSearchBar::choose(const SearchResult& result) {
  // The argument may refer into shown_, which clearing the field empties through queryChanged(),
  // so a copy is taken first.
  const SearchResult chosen = result;
  choosing_ = false;
  field_->clear();
  highlighted_ = 0;
  listHovered_ = false;
  field_->clearFocus();
  // Called last: by now the search has ended and the list is hidden, so the hook finds the bar at
  // rest.
  if (hooks_.choose) hooks_.choose(chosen);
}

bool SettingsSearchBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_) {
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::Enter) listHovered_ = true;
    if (event->type() == QEvent::HoverLeave || event->type() == QEvent::Leave) listHovered_ = false;
    return false;
  }
  if (watched != field_) return false;
  switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
      cap_->setDimmed(event->type() == QEvent::FocusIn);
      focus_.moveTo(event->type() == QEvent::FocusIn ? 1 : 0, reducesMotion());
      if (event->type() == QEvent::FocusOut) {
        // Decided on the next turn: a press on a row takes focus first and
        // lands its click after.
        leave_.cancel();
        leave_ = clock_.after(0, [this] {
          if (!field_->hasFocus() && !listHovered_ && !choosing_) field_->clear();
        });
      }
      return false;
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      const int n = static_cast<int>(results().size());
      switch (key->key()) {
        case Qt::Key_Down:
          if (n == 0) return false;
          setHighlighted((highlighted_ + 1 + n) % n);
          return true;
        case Qt::Key_Up:
          if (n == 0) return false;
          // Adding n keeps the left side of % from going negative: with three rows, 0 goes to (0 -
          // 1 + 3) % 3 = 2.
          setHighlighted((highlighted_ - 1 + n) % n);
          return true;
        case Qt::Key_Escape:
          field_->clear();
          field_->clearFocus();
          return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
          if (commitHighlighted()) return true;
          key->ignore();
          return false;
        default:
          return false;
      }
    }
    default:
      return false;
  }
}

void SettingsSearchBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double focus = focusStrength();
  const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
  p.setBrush(palette().color(QPalette::Base));
  QColor border = Brand::secondary(palette());
  border.setAlphaF(0.25f);
  // The frame changes with focus: halfway, the pen is 1.25 wide and the glow's alpha is 0.14.
  p.setPen(QPen(mix(border, palette().color(QPalette::Highlight), focus), 1 + 0.5 * focus));
  p.drawRoundedRect(box, 4, 4);
  if (focus > 0) {
    QColor glow = palette().color(QPalette::Highlight);
    glow.setAlphaF(static_cast<float>(0.28 * focus));
    p.setPen(QPen(glow, 3));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(-1, -1, 1, 1), 5.5, 5.5);
  }
  paintMark(p, Mark::Search, QRectF(9, (height() - 11) / 2.0, 11, 11), Brand::secondary(palette()));
}

void SettingsSearchBar::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // The list is outside the bar's layout, so it has to be moved along by hand.
  placeList();
}

void SettingsSearchBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeList();
}

}  // namespace klovi::gui::kit
