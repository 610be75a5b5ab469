#include "klovi/gui/quick_notes/quick_notes_rail.h"

#include <QAbstractListModel>
#include <QAccessible>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>
#include <vector>

#include "kit/end_elision.h"
#include "kit/glyph_line.h"
#include "kit/kept_scroll_bar.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/voice/quick_notes/inbox_selection.h"
#include "quick_notes/note_dates.h"

namespace klovi::gui::quick_notes {

namespace chrome = QuickNotesChrome;

QuickNoteStateDot::State QuickNoteRailRow::state() const {
  using State = QuickNoteStateDot::State;
  if (sentTo) return State::sent(*sentTo);
  if (item.text && !item.text->empty()) return State::keptInKlovi();
  return State::textUnresolved();
}

std::string QuickNoteRailRow::firstLine(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t lf = text.find('\n', at);
    const std::size_t end = lf == std::string::npos ? text.size() : lf;
    if (end > at) return text.substr(at, end - at);
    at = end + 1;
  }
  return text;
}

QString QuickNotesRail::dayLabel(const voice::QuickNoteDaySection& section, platform::Instant now,
                                 const platform::TimeZone& zone, const QLocale& locale) {
  const auto label = voice::QuickNotesSelection::dayLabel(section, now, zone);
  if (!label) return {};
  switch (label->kind) {
    case voice::QuickNoteDayLabel::Kind::today:
      return QStringLiteral("Today");
    case voice::QuickNoteDayLabel::Kind::yesterday:
      return QStringLiteral("Yesterday");
    case voice::QuickNoteDayLabel::Kind::date:
      break;
  }
  return note_dates::abbreviatedDate(note_dates::wallClock(label->date, zone).date(), locale, true,
                                     false);
}

QString QuickNotesRail::timeText(platform::Instant at, const platform::TimeZone& zone,
                                 const QLocale& locale) {
  return note_dates::shortTime(note_dates::wallClock(at, zone).time(), locale);
}

// The rows of the list: each section's heading, then its notes.
class QuickNotesRail::Rows : public QAbstractListModel {
 public:
  enum Role { kHeading = Qt::UserRole + 1, kTime, kId };

  Rows(QuickNotesListModel& model, const Clock& clock, QObject* parent)
      : QAbstractListModel(parent), model_(model), clock_(clock) {}

  void rebuild() {
    beginResetModel();
    places_.clear();
    const auto& sections = model_.sections();
    for (int s = 0; s < static_cast<int>(sections.size()); ++s) {
      places_.push_back({s, -1});
      const auto& items = sections[static_cast<std::size_t>(s)].items;
      for (int i = 0; i < static_cast<int>(items.size()); ++i) places_.push_back({s, i});
    }
    endResetModel();
  }
  void marksChanged() {
    if (!places_.empty()) emit dataChanged(index(0), index(rowCount({}) - 1));
  }

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(places_.size());
  }
  bool isHeading(int row) const {
    return row >= 0 && row < static_cast<int>(places_.size()) && places_[row].item < 0;
  }
  // Looked up when the selection moves, which is rare beside the rebuilds
  // a change of the inbox makes.
  std::optional<int> rowOf(const std::optional<std::string>& id) const {
    if (!id) return std::nullopt;
    const auto& sections = model_.sections();
    for (int row = 0; row < static_cast<int>(places_.size()); ++row) {
      const Place& p = places_[static_cast<std::size_t>(row)];
      if (p.item >= 0 && sections[static_cast<std::size_t>(p.section)]
                                 .items[static_cast<std::size_t>(p.item)]
                                 .id == *id)
        return row;
    }
    return std::nullopt;
  }
  const voice::QuickNoteDaySection& section(int row) const {
    return model_.sections()[static_cast<std::size_t>(places_[row].section)];
  }
  QuickNoteRailRow railRow(int row) const {
    const auto& item = section(row).items[static_cast<std::size_t>(places_[row].item)];
    return QuickNoteRailRow{item, model_.sentDestination(item)};
  }
  QString heading(int row) const {
    return QuickNotesRail::dayLabel(section(row), clock_.now ? clock_.now() : platform::Instant{},
                                    clock_.zone, QLocale());
  }
  QString timeOf(const QuickNotesListModel::Item& item) const {
    return QuickNotesRail::timeText(item.capturedAt, clock_.zone, QLocale());
  }
  static QString lineOf(const QuickNoteRailRow& row) {
    if (row.item.text && !row.item.text->empty())
      return QString::fromStdString(QuickNoteRailRow::firstLine(row.item.text->str()));
    return QStringLiteral("Text unavailable");
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    if (isHeading(index.row())) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount({})) return {};
    const int row = index.row();
    if (isHeading(row)) {
      switch (role) {
        case kHeading:
          return true;
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
          return heading(row);
        default:
          return {};
      }
    }
    switch (role) {
      case kHeading:
        return false;
      case kId:
        return QString::fromStdString(railRow(row).item.id.str());
      case kTime:
        return timeOf(railRow(row).item);
      case Qt::DisplayRole:
        return lineOf(railRow(row));
      case Qt::AccessibleTextRole: {
        const QuickNoteRailRow r = railRow(row);
        return timeOf(r.item) + QStringLiteral(", ") + lineOf(r) + QStringLiteral(", ") +
               QuickNoteStateDot::accessibleLabel(r.state());
      }
      case Qt::ToolTipRole:
        return QuickNoteStateDot::tooltip(railRow(row).state());
      default:
        return {};
    }
  }

 private:
  struct Place {
    int section;
    int item;  // -1: the section's heading
  };
  QuickNotesListModel& model_;
  const Clock& clock_;
  std::vector<Place> places_;
};

// Draws a heading or a note's row: time, first line, flexible space, dot.
class QuickNotesRail::Delegate : public QStyledItemDelegate {
 public:
  Delegate(const Rows& rows, QObject* parent) : QStyledItemDelegate(parent), rows_(rows) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QSize(QuickNotesRail::kPreferredWidth,
                 heightOf(rows_.isHeading(index.row()), option.font));
  }
  // A heading's height or a note row's, in the list's font.
  int heightOf(bool heading, const QFont& font) const {
    const Fonts& f = fonts(font);
    return heading ? f.headingHeight : f.rowHeight;
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const Fonts& f = fonts(option.font);
    const QRect box = option.rect.adjusted(10, 0, -10, 0);
    if (rows_.isHeading(index.row())) {
      p->save();
      p->setFont(f.heading);
      p->setPen(chrome::secondary(option.palette));
      p->drawText(box.adjusted(0, 6, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                  chrome::sectionHeaderText(index.data(Qt::DisplayRole).toString()));
      p->restore();
      return;
    }
    // The selection highlight, hover and focus as the style draws them;
    // a row with none of them and no background of its own has nothing to
    // draw there. The row's texts are drawn below, so the style is handed
    // none of the model's roles: asking them would build the row's texts
    // once more.
    constexpr QStyle::State kMarked =
        QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus;
    if ((option.state & kMarked) || option.backgroundBrush.style() != Qt::NoBrush ||
        (option.features & QStyleOptionViewItem::Alternate)) {
      QStyleOptionViewItem base = option;
      base.index = index;
      option.widget->style()->drawControl(QStyle::CE_ItemViewItem, &base, p, option.widget);
    }
    const bool selected = option.state & QStyle::State_Selected;
    const QuickNoteRailRow row = rows_.railRow(index.row());
    p->save();
    const QColor ink = selected ? option.palette.color(QPalette::HighlightedText)
                                : option.palette.color(QPalette::Text);
    // Time, in caption size: a fixed column so that consecutive rows line up.
    p->setPen(selected ? ink : chrome::secondary(option.palette));
    f.timeGlyphs.draw(*p, QRect(box.left(), box.top(), f.timeWidth, box.height()),
                      rows_.timeOf(row.item));
    // The dot at the trailing edge, at least 4 from the line.
    const int dot = QuickNoteStateDot::kSize;
    const QRectF dotBox(box.right() - dot, box.center().y() - dot / 2.0, dot, dot);
    if (selected) {
      // On the highlight the kept mark takes the highlight's ink, as the
      // row's texts do: the text colour's shade of it is dark on blue.
      QPalette onHighlight = option.palette;
      onHighlight.setColor(QPalette::WindowText, ink);
      QuickNoteStateDot::paint(*p, dotBox, row.state(), onHighlight, option.font);
    } else {
      QuickNoteStateDot::paint(*p, dotBox, row.state(), option.palette, option.font);
    }
    const QRect lineBox(box.left() + f.timeWidth + 8, box.top(),
                        box.width() - f.timeWidth - 8 - dot - 4, box.height());
    const bool hasText = row.item.text && !row.item.text->empty();
    p->setPen(hasText || selected ? ink : chrome::secondary(option.palette));
    p->setFont(hasText ? f.line : f.missing);
    p->drawText(lineBox, Qt::AlignLeft | Qt::AlignVCenter,
                (hasText ? f.lineCut : f.missingCut).cut(Rows::lineOf(row), lineBox.width()));
    p->restore();
  }

 private:
  // What the rows are drawn with, worked out once per font: the list asks
  // every row's size whenever it lays out.
  struct Fonts {
    explicit Fonts(const QFont& base)
        : base(base),
          heading(chrome::sectionHeaderFont(base)),
          time(chrome::font(chrome::TextSize::caption, base)),
          line(chrome::font(chrome::TextSize::subheadline, base)),
          missing(italic(line)),
          lineMetrics(line),
          timeGlyphs(time),
          lineCut(line),
          missingCut(missing),
          timeWidth(QFontMetrics(time).horizontalAdvance(QStringLiteral("00:00 PM")) + 2),
          // A heading stands apart from the rows above it; a row has 1
          // above and below its line, plus the list's own padding.
          headingHeight(QFontMetrics(heading).height() + 14),
          rowHeight(lineMetrics.height() + 10) {}
    static QFont italic(QFont f) {
      f.setItalic(true);
      return f;
    }
    QFont base, heading, time, line, missing;
    QFontMetrics lineMetrics;
    kit::GlyphLine timeGlyphs;
    kit::EndElision lineCut, missingCut;
    int timeWidth, headingHeight, rowHeight;
  };
  const Fonts& fonts(const QFont& base) const {
    if (!fonts_ || fonts_->base != base) fonts_.emplace(base);
    return *fonts_;
  }

  const Rows& rows_;
  mutable std::optional<Fonts> fonts_;
};

// The list: single selection, the arrow keys stepping over headings.
//
// Its rows are placed here, not by QListView's own layout: that asks the
// delegate the size of every row (ten thousand of them) before it draws any,
// where a rail knows its two heights, a heading's and a note's, and adds
// them up. QListView stays the base for its accessible table, its keys and
// its selection handling; every place that would read its own layout is
// answered here.
class QuickNotesRail::List : public QListView {
 public:
  List(const Rows& rows, QWidget* parent)
      : QListView(parent), rows_(rows), delegate_(new Delegate(rows, this)) {
    setItemDelegate(delegate_);
    // Ten thousand notes leave the bar at rest most of the time, and a
    // window opened again shows it where it was.
    auto* bar = new kit::KeptScrollBar(Qt::Vertical, this);
    setVerticalScrollBar(bar);
    // The scroll area moves its own slots to a new bar, not the view's.
    connect(bar, &QScrollBar::actionTriggered, this, &List::verticalScrollbarAction);
    connect(bar, &QScrollBar::valueChanged, this, &List::verticalScrollbarValueChanged);
  }

  QRect visualRect(const QModelIndex& index) const override {
    if (!placed(index)) return {};
    const auto row = static_cast<std::size_t>(index.row());
    return {0, tops_[row] - verticalOffset(), viewport()->width(), tops_[row + 1] - tops_[row]};
  }

  QModelIndex indexAt(const QPoint& point) const override {
    const int row = rowAt(point.y() + verticalOffset());
    if (row < 0 || point.x() < 0 || point.x() >= viewport()->width()) return {};
    return model()->index(row, 0, rootIndex());
  }

  void scrollTo(const QModelIndex& index, ScrollHint hint) override {
    if (!placed(index)) return;
    const auto row = static_cast<std::size_t>(index.row());
    const int top = tops_[row], bottom = tops_[row + 1], height = viewport()->height();
    const int value = verticalOffset();
    int to = value;
    switch (hint) {
      case PositionAtTop:
        to = top;
        break;
      case PositionAtBottom:
        to = bottom - height;
        break;
      case PositionAtCenter:
        to = (top + bottom - height) / 2;
        break;
      case EnsureVisible:
        if (top < value)
          to = top;
        else if (bottom > value + height)
          to = std::min(top, bottom - height);
        break;
    }
    verticalScrollBar()->setValue(to);
  }

  void doItemsLayout() override {
    const int rows = model() != nullptr ? model()->rowCount(rootIndex()) : 0;
    tops_.assign(static_cast<std::size_t>(rows) + 1, 0);
    const int heading = delegate_->heightOf(true, font());
    const int note = delegate_->heightOf(false, font());
    for (int row = 0; row < rows; ++row) {
      tops_[static_cast<std::size_t>(row) + 1] =
          tops_[static_cast<std::size_t>(row)] + (rows_.isHeading(row) ? heading : note);
    }
    // Skips QListView's own layout: its timers, geometry and repaint.
    QAbstractItemView::doItemsLayout();
  }

  // Placed at once, not a turn of the event loop later: the rows then
  // show in the same paint as the rest of the window.
  void reset() override {
    QListView::reset();
    doItemsLayout();
  }

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
    (void)modifiers;
    const int rows = model()->rowCount(rootIndex());
    if (rows == 0) return {};
    const QModelIndex current = currentIndex();
    int row = 0;
    if (current.isValid()) {
      row = current.row();
      const int page = viewport()->height();
      switch (action) {
        case MoveUp:
        case MovePrevious:
          row -= 1;
          break;
        case MoveDown:
        case MoveNext:
          row += 1;
          break;
        case MovePageUp:
          row = rowAt(std::max(0, tops_[static_cast<std::size_t>(row)] - page));
          break;
        case MovePageDown:
          row = rowAt(std::min(tops_.back() - 1, tops_[static_cast<std::size_t>(row)] + page));
          break;
        case MoveHome:
          row = 0;
          break;
        case MoveEnd:
          row = rows - 1;
          break;
        case MoveLeft:
        case MoveRight:
          break;
      }
      row = std::clamp(row, 0, rows - 1);
    }
    if (!rows_.isHeading(row)) return model()->index(row, 0, rootIndex());
    // Onto a heading: on to the nearest note the way the key goes, else
    // the other way (a heading at the top goes to its first note).
    const bool back = action == MoveUp || action == MovePrevious || action == MovePageUp ||
                      action == MoveLeft || action == MoveEnd;
    const int step = back ? -1 : 1;
    for (const int direction : {step, -step}) {
      for (int at = row; at >= 0 && at < rows; at += direction) {
        if (!rows_.isHeading(at)) return model()->index(at, 0, rootIndex());
      }
    }
    return current;
  }

  int horizontalOffset() const override { return 0; }
  int verticalOffset() const override { return verticalScrollBar()->value(); }

  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override {
    const QRect area = rect.normalized();
    const int first = rowAt(std::max(0, area.top() + verticalOffset()));
    const int last = rowAt(std::max(0, area.bottom() + verticalOffset()));
    QItemSelection selection;
    if (first >= 0) {
      for (int row = first; row <= (last < 0 ? first : last); ++row) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        if (model()->flags(index) & Qt::ItemIsSelectable) selection.select(index, index);
      }
    }
    selectionModel()->select(selection, command);
  }

  QRegion visualRegionForSelection(const QItemSelection& selection) const override {
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
      if (!range.isValid() || range.parent() != rootIndex()) continue;
      const QRect top = visualRect(model()->index(range.top(), 0, rootIndex()));
      const QRect bottom = visualRect(model()->index(range.bottom(), 0, rootIndex()));
      region += top.united(bottom).intersected(viewport()->rect());
    }
    return region;
  }

  void updateGeometries() override {
    const int height = viewport()->height();
    verticalScrollBar()->setSingleStep(
        tops_.size() > 1 ? std::max(1, tops_.back() / static_cast<int>(tops_.size() - 1)) : 1);
    verticalScrollBar()->setPageStep(height);
    verticalScrollBar()->setRange(0, std::max(0, tops_.back() - height));
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
  }

  void paintEvent(QPaintEvent* event) override {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QPainter painter(viewport());
    const QRect area = event->rect();
    const int first = rowAt(std::max(0, area.top() + verticalOffset()));
    if (first < 0) return;
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const QStyle::State state = option.state;
    const bool enabled = (state & QStyle::State_Enabled) != 0;
    const int rows = model()->rowCount(rootIndex());
    for (int row = first; row < rows; ++row) {
      if (tops_[static_cast<std::size_t>(row)] - verticalOffset() > area.bottom()) break;
      const QModelIndex index = model()->index(row, 0, rootIndex());
      option.rect = visualRect(index);
      option.state = state;
      if (selectionModel()->isSelected(index)) option.state |= QStyle::State_Selected;
      if (enabled) {
        const bool itemEnabled = (model()->flags(index) & Qt::ItemIsEnabled) != 0;
        if (!itemEnabled) option.state &= ~QStyle::State_Enabled;
        option.palette.setCurrentColorGroup(itemEnabled ? QPalette::Normal : QPalette::Disabled);
      }
      if (focus && current == index) option.state |= QStyle::State_HasFocus;
      option.state.setFlag(QStyle::State_MouseOver, index == hover_);
      itemDelegateForIndex(index)->paint(&painter, option, index);
    }
  }

  bool viewportEvent(QEvent* event) override {
    switch (event->type()) {
      case QEvent::HoverEnter:
      case QEvent::HoverMove:
        hoverOver(indexAt(static_cast<QHoverEvent*>(event)->position().toPoint()));
        break;
      case QEvent::HoverLeave:
        hoverOver({});
        break;
      default:
        break;
    }
    return QListView::viewportEvent(event);
  }

  // QListView tells a screen reader the row's place in its own layout,
  // which is not made here: the place is the row.
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
    QAbstractItemView::currentChanged(current, previous);
    if (QAccessible::isActive() && current.isValid() && hasFocus()) {
      QAccessibleEvent focused(this, QAccessible::Focus);
      focused.setChild(current.row());
      QAccessible::updateAccessibility(&focused);
    }
  }
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override {
    if (QAccessible::isActive()) {
      for (const auto& [indexes, kind] : {std::pair{selected.indexes(), QAccessible::SelectionAdd},
                                          {deselected.indexes(), QAccessible::SelectionRemove}}) {
        if (indexes.isEmpty()) continue;
        QAccessibleEvent changed(this, kind);
        changed.setChild(indexes.first().row());
        QAccessible::updateAccessibility(&changed);
      }
    }
    QAbstractItemView::selectionChanged(selected, deselected);
  }

 private:
  bool placed(const QModelIndex& index) const {
    return index.isValid() && index.model() == model() && index.parent() == rootIndex() &&
           index.row() + 1 < static_cast<int>(tops_.size());
  }
  // The row under the content position `y`, -1 past the last row.
  int rowAt(int y) const {
    if (tops_.size() < 2 || y < 0 || y >= tops_.back()) return -1;
    const auto above = std::upper_bound(tops_.begin(), tops_.end(), y);
    return static_cast<int>(above - tops_.begin()) - 1;
  }
  void hoverOver(const QModelIndex& index) {
    if (index == hover_) return;
    viewport()->update(visualRect(hover_));
    hover_ = index;
    viewport()->update(visualRect(hover_));
  }

  const Rows& rows_;
  Delegate* delegate_;
  // Each row's top in the content, then the content's height.
  std::vector<int> tops_{0};
  QPersistentModelIndex hover_;
};

QuickNotesRail::QuickNotesRail(QuickNotesListModel& model, Clock clock, QWidget* parent)
    : QWidget(parent), model_(model), clock_(std::move(clock)) {
  setMinimumWidth(kMinimumWidth);
  setMaximumWidth(kMaximumWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  rows_ = new Rows(model_, clock_, this);
  list_ = new List(*rows_, this);
  list_->setAccessibleName(QStringLiteral("Quick notes"));
  list_->setModel(rows_);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // The sidebar look: the list on the window's colour. A palette rather
  // than a style sheet, which would hand each row's painting to the style
  // sheet's style.
  list_->viewport()->setAutoFillBackground(false);
  QPalette clear = list_->palette();
  clear.setColor(QPalette::Base, Qt::transparent);
  list_->setPalette(clear);
  column->addWidget(list_);

  empty_ = new QWidget(list_->viewport());
  empty_->setObjectName(QStringLiteral("empty"));
  empty_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* note = new QVBoxLayout(empty_);
  note->setContentsMargins(20, 0, 20, 0);
  note->setSpacing(8);
  note->addStretch();
  auto* mark = new QLabel(empty_);
  const int markSize = QFontMetrics(chrome::font(chrome::TextSize::title2, font())).height();
  mark->setPixmap(
      QIcon::fromTheme(QStringLiteral("audio-x-generic")).pixmap(markSize, QIcon::Disabled));
  mark->setAlignment(Qt::AlignCenter);
  note->addWidget(mark);
  auto* title = new QLabel(QStringLiteral("No quick notes yet"), empty_);
  title->setFont(chrome::font(chrome::TextSize::callout, font()));
  title->setPalette(kit::Brand::secondaryText(title->palette()));
  title->setAlignment(Qt::AlignCenter);
  title->setAccessibleName(title->text());
  note->addWidget(title);
  auto* detail =
      new QLabel(QStringLiteral("Voice captures you keep in Klovi collect here."), empty_);
  detail->setFont(chrome::font(chrome::TextSize::caption, font()));
  QPalette palette = detail->palette();
  palette.setColor(QPalette::WindowText, chrome::tertiary(palette));
  detail->setPalette(palette);
  detail->setAlignment(Qt::AlignCenter);
  detail->setWordWrap(true);
  detail->setAccessibleName(detail->text());
  note->addWidget(detail);
  note->addStretch();
  empty_->hide();

  connect(&model_, &QuickNotesListModel::sectionsChanged, this, [this] {
    following_ = true;
    rows_->rebuild();
    following_ = false;
    followSelection();
    refreshEmptyState();
  });
  connect(&model_, &QuickNotesListModel::rowsChanged, this, [this] { rows_->marksChanged(); });
  connect(&model_, &QuickNotesListModel::selectionChanged, this, &QuickNotesRail::followSelection);
  connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &QuickNotesRail::userSelected);
  rows_->rebuild();
  followSelection();
  refreshEmptyState();
}

QuickNotesRail::~QuickNotesRail() = default;

void QuickNotesRail::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  refreshEmptyState();
}

bool QuickNotesRail::showsEmptyState() const { return empty_->isVisibleTo(this); }

void QuickNotesRail::focusList() { list_->setFocus(Qt::OtherFocusReason); }

void QuickNotesRail::refreshEmptyState() {
  const bool show = model_.loaded() && model_.sections().empty();
  empty_->setGeometry(list_->viewport()->rect());
  empty_->setVisible(show);
  if (show) empty_->raise();
}

void QuickNotesRail::followSelection() {
  following_ = true;
  const auto row = rows_->rowOf(model_.selectedID());
  if (row) {
    const QModelIndex index = rows_->index(*row);
    list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    list_->scrollTo(index);
  } else {
    list_->selectionModel()->clearSelection();
    list_->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  }
  following_ = false;
}

void QuickNotesRail::userSelected() {
  if (following_) return;
  const QModelIndex current = list_->currentIndex();
  if (!current.isValid() || rows_->isHeading(current.row())) {
    // A click on a heading selects nothing; the view clears its highlight
    // once this returns, so the selected note's comes back after it.
    QTimer::singleShot(0, this, &QuickNotesRail::followSelection);
    return;
  }
  model_.setSelectedID(current.data(Rows::kId).toString().toStdString());
}

}  // namespace klovi::gui::quick_notes
