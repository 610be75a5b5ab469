/*
 * Shows the library in a dialog with a search field, status filters and a list that grows by
 * pages. Typing, filters and model signals lead to refresh(), which filters the model's rows into
 * positions, picks the loading, empty or list page, and calls layoutList() when the list needs it.
 * layoutList() reuses row widgets by entry id, and buildNearView() fills the deferred ones as they
 * come near the view. Without a stack there is no model, and the dialog holds a notice and a Close
 * button.
 */
#include "klovi/gui/history/recordings_history_sheet.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <string_view>

#include "klovi/app/settings/settings_model.h"
#include "klovi/gui/history/history_loading_indicator.h"
#include "klovi/gui/kit/eased_value.h"
#include "klovi/gui/kit/field_behaviour.h"
#include "klovi/gui/kit/key_cap.h"
#include "klovi/gui/kit/reading_order.h"
#include "klovi/gui/kit/return_key.h"
#include "klovi/gui/kit/status_chip.h"

namespace klovi::gui::history {
namespace {

using klovi::app::HistoryBrowse;
using klovi::app::HistoryListContent;

// These are positions in content_, so they must match the order in which build() adds its pages.
constexpr int kContentLoading = 0;
constexpr int kContentEmpty = 1;
constexpr int kContentRows = 2;
// The focus look's ease, the same as the settings search field's.
constexpr double kFocusSeconds = 0.12;
// Rows built with the page: more than the view shows at once.
constexpr std::size_t kRowsBuiltAtOnce = 10;

QFrame* divider(QWidget* parent, double opacity = 1.0) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  // A full-strength line goes without the effect, since a graphics effect draws its widget through
  // an extra step.
  if (opacity < 1.0) {
    auto* effect = new QGraphicsOpacityEffect(line);
    effect->setOpacity(opacity);
    line->setGraphicsEffect(effect);
  }
  return line;
}

// Holds a layout still while a batch of its widgets is shown, rebuilt or
// hidden, then lays it out once. A widget shown inside a visible parent
// lays out the parent's whole layout there and then, so a page of new rows
// shown one by one would lay the whole list out once for each of them.
class LayoutBatch {
 public:
  // Remembers whether the layout was enabled, so that in nested batches the inner one leaves the
  // layout still and the outermost does the work.
  explicit LayoutBatch(QLayout* layout) : layout_(layout), wasEnabled_(layout->isEnabled()) {
    layout_->setEnabled(false);
  }
  ~LayoutBatch() {
    if (!wasEnabled_) return;
    // The order matters: activate() does nothing on a disabled layout, and invalidate() first
    // drops the sizes cached before the batch.
    layout_->setEnabled(true);
    layout_->invalidate();
    layout_->activate();
  }
  LayoutBatch(const LayoutBatch&) = delete;
  LayoutBatch& operator=(const LayoutBatch&) = delete;

 private:
  QLayout* layout_;
  bool wasEnabled_;
};

QLabel* centredNote(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setAccessibleName(text);
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

}  // namespace

// The rounded box around the search field, drawing its border and glow from
// how far the focus look has come.
class RecordingsHistorySheet::SearchBox : public QFrame {
 public:
  // The eased value calls update() as it moves, and paintEvent() reads it back, so no other code
  // has to drive the repainting.
  SearchBox(kit::UiClock& clock, QWidget* parent)
      : QFrame(parent), focus_(clock, kFocusSeconds, [this] { update(); }) {}

  // The box itself follows the field's focus: while the box is being torn
  // down the field it holds loses focus, and only the box's own filter is
  // sure to be gone by then.
  void follow(QLineEdit* field) { field->installEventFilter(this); }
  void setReduceMotion(bool on) { reduceMotion_ = on; }
  double focus() const { return focus_.value(); }

  // Watches without consuming: the event still reaches the field, which needs it for its cursor.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
      focus_.moveTo(event->type() == QEvent::FocusIn ? 1 : 0, reduceMotion_);
    }
    return QFrame::eventFilter(watched, event);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double focus = focus_.value();
    // Inset so the glow outside the border stays inside the box.
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.setBrush(palette().color(QPalette::Base));
    // The border's width follows the focus value: 1 at rest, 1.5 halfway and 2 in full focus. The
    // glow below is skipped at 0 and has an opacity of 0.14 halfway.
    p.setPen(QPen(kit::mix(QColor(128, 128, 128, 64), palette().color(QPalette::Highlight), focus),
                  1 + focus));
    p.drawRoundedRect(box, 4, 4);
    if (focus > 0) {
      QColor glow = palette().color(QPalette::Highlight);
      glow.setAlphaF(static_cast<float>(0.28 * focus));
      p.setPen(QPen(glow, 3));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(box.adjusted(-1, -1, 1, 1), 5.5, 5.5);
    }
  }

 private:
  kit::EasedValue focus_;
  bool reduceMotion_ = false;
};

// With no stack the constructor stops after the notice, leaving model_ empty; the event handlers
// test for that. Otherwise the model comes before build(), and the first refresh() last, once the
// widgets it changes exist.
RecordingsHistorySheet::RecordingsHistorySheet(const Stack* stack,
                                               klovi::app::RecordingsActivityModel* activity,
                                               RecordingsHistoryModel::NotesRetry notesRetry,
                                               HistoryRowHost host, kit::UiClock& clock,
                                               QWidget* parent)
    : QDialog(parent), activity_(activity), host_(std::move(host)), clock_(clock) {
  // The rows' sheets time on the sheet's clock unless the host gave one.
  if (host_.clock == nullptr) host_.clock = &clock_;
  setWindowTitle("All recordings");
  setAccessibleName("All recordings");
  setWindowModality(Qt::WindowModal);
  setFixedSize(kWidth, kHeight);
  if (stack == nullptr) {
    buildUnavailable();
    return;
  }
  model_ = std::make_unique<RecordingsHistoryModel>(stack->env, stack->store, activity,
                                                    std::move(notesRetry), stack->shared);
  build();
  // The finder was gathered from the old rows, so it is dropped before the refresh. New rows need
  // the list laid out again; a change of state normally does not, because the row views listen to
  // stateChanged themselves.
  connect(model_.get(), &RecordingsHistoryModel::rowsChanged, this, [this] {
    finder_.reset();
    refresh(true);
  });
  connect(model_.get(), &RecordingsHistoryModel::stateChanged, this, [this] {
    finder_.reset();
    refresh(false);
  });
  auto* find = new QShortcut(QKeySequence::Find, this);
  connect(find, &QShortcut::activated, this, [this] { focusSearch(); });
  refresh(true);
}

// Members are destroyed before a QObject's children. Left to Qt, model_ would be gone while the
// rows still held a reference to it.
RecordingsHistorySheet::~RecordingsHistorySheet() {
  // The rows observe the model: they go first.
  delete content_;
  content_ = nullptr;
}

void RecordingsHistorySheet::buildUnavailable() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(12);
  layout->addStretch();
  layout->addWidget(
      centredNote("Recordings are unavailable. Klovi couldn't resolve its environment.", this));
  auto* close = new QPushButton("Close", this);
  close->setAccessibleName("Close");
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(close, 0, Qt::AlignHCenter);
  layout->addStretch();
}

// Sets out the header, then the stack of three pages. The third holds the search bar above a stack
// of its own, with the list at index 0 and the "no match" note at 1, the numbers layoutList()
// uses.
void RecordingsHistorySheet::build() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  header_ = new QWidget(this);
  auto* header = new QHBoxLayout(header_);
  header->setContentsMargins(16, 16, 16, 16);
  auto* title = new QLabel("All recordings", header_);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  header->addWidget(title);
  header->addStretch();
  retryAll_ = new QPushButton("Retry all failed", header_);
  retryAll_->setAccessibleName("Retry all failed");
  retryAll_->setToolTip("Retry every failed summary in this list, one at a time.");
  connect(retryAll_, &QPushButton::clicked, this, [this] {
    // A copy: the batch's first step changes the model, which filters anew.
    const std::vector<klovi::app::HistoryEntry> offered = filtered();
    model_->retryAllFailed(offered, vault_);
  });
  header->addWidget(retryAll_);
  auto* close = new QPushButton("Close", header_);
  close->setAccessibleName("Close");
  // Return closes the sheet while no button has the keyboard; a focused
  // button takes Return itself (a row's tool buttons too), as in every
  // sheet.
  close->setDefault(true);
  kit::returnPressesFocusedButton(*this);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  header->addWidget(close);
  layout->addWidget(header_);
  layout->addWidget(divider(this));

  content_ = new QStackedWidget(this);
  loading_ = new HistoryLoadingIndicator(clock_, content_);
  content_->addWidget(loading_);
  content_->addWidget(
      centredNote("Your recordings will appear here after your first recording.", content_));

  rowsPage_ = new QWidget(content_);
  auto* rowsLayout = new QVBoxLayout(rowsPage_);
  rowsLayout->setContentsMargins(0, 0, 0, 0);
  rowsLayout->setSpacing(0);
  rowsLayout->addWidget(buildSearchBar());
  rowsLayout->addWidget(divider(rowsPage_));
  listOrNone_ = new QStackedWidget(rowsPage_);
  scroll_ = new QScrollArea(listOrNone_);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Made without a parent because setWidget() below hands it to the scroll area, which then owns
  // it.
  listBody_ = new QWidget();
  listLayout_ = new QVBoxLayout(listBody_);
  listLayout_->setContentsMargins(16, 16, 16, 16);
  listLayout_->setSpacing(8);
  // Keeps a short list at the top instead of spreading its rows over the view.
  listLayout_->addStretch();
  scroll_->setWidget(listBody_);
  // Scrolling brings other rows near the view, and so can a change in the list's length, so both
  // signals ask for a pass.
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { buildNearView(); });
  connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this,
          [this] { buildNearView(); });
  listOrNone_->addWidget(scroll_);
  listOrNone_->addWidget(centredNote("No matching recordings.", listOrNone_));
  rowsLayout->addWidget(listOrNone_, 1);
  content_->addWidget(rowsPage_);
  layout->addWidget(content_, 1);
}

// Reads rowsPage_ as its parent, so build() makes that page first. The field gets two event
// filters: the box's, for the border and glow, and the sheet's, for the key hint.
QWidget* RecordingsHistorySheet::buildSearchBar() {
  auto* bar = new QWidget(rowsPage_);
  auto* rows = new QVBoxLayout(bar);
  rows->setContentsMargins(16, 10, 16, 10);
  rows->setSpacing(8);

  auto* box = new SearchBox(clock_, bar);
  box->setReduceMotion(reduceMotion_);
  searchBox_ = box;
  box->setMinimumHeight(30);
  auto* line = new QHBoxLayout(box);
  line->setContentsMargins(11, 8, 11, 8);
  line->setSpacing(5);
  auto* glass = new QLabel("\u2315", box);
  glass->setForegroundRole(QPalette::PlaceholderText);
  line->addWidget(glass);
  search_ = new QLineEdit(box);
  search_->setPlaceholderText("Search recordings");
  search_->setAccessibleName("Search recordings");
  search_->setFrame(false);
  kit::FieldBehaviour::attach(search_, {.revert = false, .onCommit = {}});
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { setQuery(text); });
  line->addWidget(search_, 1);
  auto* clear = new QToolButton(box);
  clear->setText("\u2715");
  clear->setAutoRaise(true);
  clear->setAccessibleName("Clear search");
  clear->setToolTip("Clear search");
  // clear() emits textChanged, so setQuery() runs and hides this button. The keyboard is then
  // given back to the field.
  connect(clear, &QToolButton::clicked, this, [this] {
    search_->clear();
    search_->setFocus(Qt::OtherFocusReason);
  });
  clearSearch_ = clear;
  line->addWidget(clear);
  keyCap_ = new kit::KeyCap("Ctrl+F", box);
  line->addWidget(keyCap_);
  rows->addWidget(box);
  search_->installEventFilter(this);
  box->follow(search_);

  auto* filters = new QHBoxLayout();
  filters->setSpacing(0);
  filterGroup_ = new QButtonGroup(bar);
  filterGroup_->setExclusive(true);
  for (const auto filter : HistoryBrowse::kStatusFilters) {
    const auto label = HistoryBrowse::label(filter);
    auto* segment = new QPushButton(QString::fromUtf8(label.data(), label.size()), bar);
    segment->setCheckable(true);
    segment->setAccessibleName(segment->text());
    segment->setChecked(filter == filter_);
    // The filter's own value serves as the button id, and the handler below casts it back.
    filterGroup_->addButton(segment, static_cast<int>(filter));
    filters->addWidget(segment);
  }
  connect(filterGroup_, &QButtonGroup::idClicked, this,
          [this](int id) { setFilter(static_cast<HistoryBrowse::StatusFilter>(id)); });
  filters->addStretch();
  rows->addLayout(filters);
  // Called once by hand, so the clear button starts hidden for an empty field.
  updateSearchDecor();
  return bar;
}

void RecordingsHistorySheet::focusSearch() {
  if (search_ != nullptr) search_->setFocus(Qt::ShortcutFocusReason);
}

// Reads 0 when there is no search box, as in a sheet without a stack.
double RecordingsHistorySheet::searchFocusStrength() const {
  return searchBox_ == nullptr ? 0 : searchBox_->focus();
}

void RecordingsHistorySheet::setReduceMotion(bool on) {
  reduceMotion_ = on;
  if (searchBox_ != nullptr) searchBox_->setReduceMotion(on);
}

std::vector<HistoryRowView*> RecordingsHistorySheet::rowViews() const { return rows_; }

// Copies the matching entries out of the model on first use and keeps them until refresh() resets
// them. The reference holds until then, so a caller that may set off a refresh takes a copy.
// Positions in matched_ refer to the rows they were found in, which is why both are renewed
// together.
const std::vector<klovi::app::HistoryEntry>& RecordingsHistorySheet::filtered() const {
  if (!filtered_) {
    filtered_.emplace();
    if (model_) {
      const auto& rows = model_->rows();
      filtered_->reserve(matched_.size());
      for (const std::size_t i : matched_) filtered_->push_back(rows[i]);
    }
  }
  return *filtered_;
}

// A new query starts again from the first page. The scroll position is reset after the refresh,
// once the list has its new contents.
void RecordingsHistorySheet::setQuery(const QString& query) {
  query_ = query.toStdString();
  visibleCount_ = HistoryBrowse::kPageSize;
  updateSearchDecor();
  refresh(true);
  scroll_->verticalScrollBar()->setValue(0);
}

void RecordingsHistorySheet::setFilter(HistoryBrowse::StatusFilter filter) {
  // Clicking the segment already chosen leaves the pages opened and the scroll position alone.
  if (filter == filter_) return;
  filter_ = filter;
  visibleCount_ = HistoryBrowse::kPageSize;
  refresh(true);
  scroll_->verticalScrollBar()->setValue(0);
}

// Pass true when the rows on show or what they are given may have changed. With false the matches
// and the retry control are renewed, and the list is laid out just when the page to show differs
// from the last. visibleCount_ is untouched, so pages opened with "Show more" stay open.
void RecordingsHistorySheet::refresh(bool list) {
  if (!model_) return;
  // The whole library is filtered on every keystroke, into positions in
  // the model's rows; the texts a query is looked in are gathered once for
  // what the model holds and kept until it changes.
  if (!finder_) finder_.emplace(model_->rows());
  matched_ = finder_->filter(query_, filter_);
  filtered_.reset();
  const auto state = klovi::app::historyListContent(model_->rows(), model_->hasLoaded());
  content_->setCurrentIndex(state == HistoryListContent::loading ? kContentLoading
                            : state == HistoryListContent::empty ? kContentEmpty
                                                                 : kContentRows);
  if (list || state != shownContent_) layoutList();
  shownContent_ = state;
  updateRetryControl();
}

// Moves the rows still wanted from slots_ into kept, makes deferred ones for new entries, and
// discards what remains in slots_. The layout is refilled if the order or the "Show more" button
// changes, so an update that alters entries in place costs little.
void RecordingsHistorySheet::layoutList() {
  const LayoutBatch batch(listLayout_);
  std::unordered_map<std::string, Slot> kept;
  std::vector<HistoryRowView*> order;
  const auto& rows = model_->rows();
  // With 120 matches and a visible count of 50, 50 rows are wanted and "Show more" appears. A
  // negative count is taken as 0 before the cast, which would turn it into a huge number.
  const std::size_t shown =
      std::min(matched_.size(), static_cast<std::size_t>(std::max(visibleCount_, 0)));
  order.reserve(shown);
  const int rowWidth = listLayout_->contentsRect().width();
  for (std::size_t i = 0; i < shown; ++i) {
    const klovi::app::HistoryEntry& entry = rows[matched_[i]];
    // One row per entry, whatever the list holds twice.
    if (kept.contains(entry.id())) continue;
    Slot slot{};
    if (const auto found = slots_.find(entry.id()); found != slots_.end()) {
      slot = found->second;
      slots_.erase(found);
      // Does nothing for an entry that is unchanged, and an unbuilt row just stores it. The
      // build() below covers a row that has moved up into the first ten, and returns at once if it
      // was built before.
      slot.row->setEntry(entry, vault_, retentionDays_);
      if (i < kRowsBuiltAtOnce) slot.row->build();
    } else {
      slot = {new HistoryRowView(HistoryRowView::Deferred{}, entry, *model_, vault_, retentionDays_,
                                 host_, 0, listBody_),
              divider(listBody_, 0.35)};
      // Built at the width the list gives it: at a new widget's default
      // width its wrapping captions would be measured for a column a few
      // words wide first, and then again.
      if (rowWidth > 0) slot.row->resize(rowWidth, slot.row->sizeHint().height());
      if (i < kRowsBuiltAtOnce) slot.row->build();
    }
    kept.emplace(entry.id(), slot);
    order.push_back(slot.row);
  }
  // What is left has gone from the page. A click inside one of them may
  // be what got here: each goes once that click is over.
  for (const auto& [id, slot] : slots_) {
    slot.row->hide();
    slot.divider->hide();
    slot.row->deleteLater();
    slot.divider->deleteLater();
  }
  // Has to be tested before slots_ and rows_ are replaced below: at this point slots_ holds the
  // rows that left the page and rows_ the previous order.
  const bool sameOrder = slots_.empty() && order == rows_;
  slots_ = std::move(kept);
  rows_ = std::move(order);

  const bool more = matched_.size() > shown;
  if (!sameOrder || more != (showMore_ != nullptr)) {
    // Laid out again in page order; the widgets stay as they are.
    while (QLayoutItem* item = listLayout_->takeAt(0)) delete item;
    for (HistoryRowView* row : rows_) {
      listLayout_->addWidget(row);
      // The lookup relies on a row's entry keeping the id it is stored under. A reused row is
      // found by that same id, so setEntry() does not break this.
      listLayout_->addWidget(slots_.at(row->entry().id()).divider);
    }
    if (more && showMore_ == nullptr) {
      showMore_ = new QWidget(listBody_);
      auto* line = new QHBoxLayout(showMore_);
      line->setContentsMargins(0, 6, 0, 6);
      auto* button = new QPushButton("Show more", showMore_);
      button->setAccessibleName("Show more");
      connect(button, &QPushButton::clicked, this, [this] {
        visibleCount_ += HistoryBrowse::kPageSize;
        refresh(true);
      });
      line->addStretch();
      line->addWidget(button);
      line->addStretch();
    } else if (!more && showMore_ != nullptr) {
      // Its own click may be what got here.
      showMore_->hide();
      showMore_->deleteLater();
      // Cleared at once, though the widget goes later, so the next call sees that there is no
      // button and can make another.
      showMore_ = nullptr;
    }
    if (showMore_ != nullptr) listLayout_->addWidget(showMore_);
    listLayout_->addStretch();
  }
  // New widgets under a visible parent stay hidden until shown. The batch is still holding the
  // layout, so showing them here leads to one layout at the end.
  for (HistoryRowView* row : rows_) {
    row->show();
    slots_.at(row->entry().id()).divider->show();
  }
  if (showMore_ != nullptr) showMore_->show();
  listOrNone_->setCurrentIndex(matched_.empty() ? 1 : 0);
  // The first ten are built already, so a shorter list has nothing left to build.
  if (rows_.size() > kRowsBuiltAtOnce) buildNearView();
}

// Many scroll and range signals may arrive before the event loop turns; the flag folds them into
// one queued pass.
void RecordingsHistorySheet::buildNearView() {
  if (buildNearPending_) return;
  buildNearPending_ = true;
  // Queued: the rows' places are known only once the list is laid out.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the work, so a range change caused by building these rows can queue
        // another pass. Built rows may be taller than their placeholders.
        buildNearPending_ = false;
        if (rows_.size() <= kRowsBuiltAtOnce) return;
        // Brings the rows' geometry up to date before the batch below stops the layout.
        listLayout_->activate();
        const int top = scroll_->verticalScrollBar()->value();
        const int height = scroll_->viewport()->height();
        const LayoutBatch batch(listLayout_);
        for (HistoryRowView* row : rows_) {
          if (row->isBuilt()) continue;
          const QRect place = row->geometry();
          // Covers one view's height above and one below what is visible. At a scroll position of
          // 1000 with a view 600 high, rows that touch 400 to 2200 are built, so a small scroll
          // meets finished rows.
          if (place.bottom() >= top - height && place.top() <= top + 2 * height) row->build();
        }
      },
      Qt::QueuedConnection);
}

// The button and the progress chip take turns: both need the failed-summary filter and at least
// one match, and a batch under way swaps the button for the chip. The chip is made afresh each
// time, with the label of the moment.
void RecordingsHistorySheet::updateRetryControl() {
  const bool offered = filter_ == HistoryBrowse::StatusFilter::failedSummary && !matched_.empty();
  const auto& progress = model_->retryAllProgress();
  retryAll_->setVisible(offered && !progress);
  delete retryChip_;
  retryChip_ = nullptr;
  if (offered && progress) {
    const QString label = QString::fromStdString(progress->label());
    auto* chip = new kit::StatusChip(label, kit::StatusTone::Busy, header_);
    chip->setAccessibleName(label);
    // Index 2 comes after the title and the stretch, so the chip stands where the hidden button
    // would.
    static_cast<QHBoxLayout*>(header_->layout())->insertWidget(2, chip);
    retryChip_ = chip;
  }
}

// The clear button and the key hint take turns by whether the field holds text. The hint fades to
// 0.35 while the field has focus, and its effect is made once and then reused.
void RecordingsHistorySheet::updateSearchDecor() {
  if (search_ == nullptr) return;
  const bool empty = search_->text().isEmpty();
  clearSearch_->setVisible(!empty);
  keyCap_->setVisible(empty);
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(keyCap_->graphicsEffect());
  if (effect == nullptr) {
    effect = new QGraphicsOpacityEffect(keyCap_);
    keyCap_->setGraphicsEffect(effect);
  }
  effect->setOpacity(search_->hasFocus() ? 0.35 : 1.0);
}

// Reads the notes folder and the retention days again on each showing, so changed settings take
// effect when the sheet reopens. The closing refresh passes both to the rows through layoutList(),
// and an empty folder becomes no vault.
void RecordingsHistorySheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!model_) return;
  model_->screenAppeared();
  if (activity_ != nullptr) activity_->recordingsAppeared();
  platform::Services sys = model_->services();
  klovi::app::SettingsModel settings(sys, model_->refusals());
  const klovi::app::KloviSettings loaded = settings.load(model_->env().configEnvPath);
  vault_ = loaded.notesDir.empty() ? std::nullopt : std::optional<std::string>(loaded.notesDir);
  retentionDays_ = static_cast<int>(loaded.audioRetentionDays);
  refresh(true);
}

// Undoes the two notices given in showEvent(), so the model and the activity each hear of both
// ends.
void RecordingsHistorySheet::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (!model_) return;
  model_->screenDisappeared();
  if (activity_ != nullptr) activity_->recordingsDisappeared();
}

bool RecordingsHistorySheet::focusNextPrevChild(bool next) {
  // What the list shows first (the search, the filters, the rows in their
  // order, one row's controls after another), then the header's buttons.
  const QList<QWidget*> roots =
      content_ != nullptr ? QList<QWidget*>{content_, header_} : QList<QWidget*>{};
  // When this finds no stop to move to, or a sheet without a stack gives it no roots, the dialog's
  // own Tab order takes over.
  if (kit::focusNextInReadingOrder(this, next, roots)) return true;
  return QDialog::focusNextPrevChild(next);
}

// By the time these events arrive hasFocus() has changed, so updateSearchDecor() can read it. The
// event is passed on to the field.
bool RecordingsHistorySheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_ &&
      (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    updateSearchDecor();
  }
  return QDialog::eventFilter(watched, event);
}

void RecordingsHistorySheet::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // The same event comes when the window loses activation, so isActiveWindow() narrows it to the
  // return. The store is then asked to check its contents again, as they may have changed
  // meanwhile.
  if (model_ && event->type() == QEvent::ActivationChange && isActiveWindow()) {
    model_->store().revalidate();
  }
}

}  // namespace klovi::gui::history
