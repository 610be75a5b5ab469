/*
 * Shows a split plan as a scrolling list of entries and builds widgets just for the part near the
 * view, so that a long transcript stays cheap. Row heights start as guesses and turn into measured
 * ones once an entry is built; offsets_ is their running sum, which maps a scroll value to an
 * entry. Scrolling, resizing, showing and a new plan end in layoutEntries, which builds, measures,
 * places and frees entries and tells the editor what is on screen. A new editor focus glides the
 * list, and keyboard focus inside it scrolls its entry into view.
 */
#include "klovi/gui/history/split_transcript_list.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "klovi/gui/history/split_transcript_rows.h"

namespace klovi::gui::history {
namespace {

using M = SplitRowMetrics;

constexpr double kGlideSeconds = 0.2;

}  // namespace

// One segment's place in the list: its boundary row (not for the first
// segment) above its row.
class SplitTranscriptList::Entry final : public QWidget {
 public:
  Entry(int id, klovi::app::SplitEditorModel& editor, const klovi::app::SplitPlan& plan,
        std::optional<klovi::app::SplitCut> cut, QWidget* parent)
      : QWidget(parent), id_(id) {
    // Segment 0 has no boundary above it, so boundary_ stays null there and callers have to check
    // it.
    if (id > 0) boundary_ = new SplitBoundaryRow(editor, id, std::move(cut), this);
    segment_ = new SplitSegmentRow(plan.segments()[static_cast<std::size_t>(id)],
                                   plan.hasSpeakers(), plan.showsSpeaker(id), this);
  }

  int id() const { return id_; }
  SplitBoundaryRow* boundary() const { return boundary_; }
  SplitSegmentRow* segment() const { return segment_; }

  // Gives the boundary its own height and the segment what is left. The floor at 0 covers an entry
  // that is still shorter than its boundary.
  void place() {
    int y = 0;
    if (boundary_ != nullptr) {
      y = SplitBoundaryRow::heightFor(boundary_->cut());
      boundary_->setGeometry(0, 0, width(), y);
    }
    segment_->setGeometry(0, y, width(), std::max(0, height() - y));
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    place();
  }

 private:
  int id_;
  SplitBoundaryRow* boundary_ = nullptr;
  SplitSegmentRow* segment_ = nullptr;
};

// The editor must already hold a plan, because it is dereferenced here. Copying the current focus
// too keeps followFocus from gliding to a place that was set before the list existed.
SplitTranscriptList::SplitTranscriptList(klovi::app::SplitEditorModel& editor, kit::UiClock& clock,
                                         QWidget* parent)
    : QAbstractScrollArea(parent),
      editor_(editor),
      clock_(clock),
      plan_(*editor.plan()),
      cuts_(plan_.cutsBySegment()),
      focus_(editor.focus()),
      rowHeights_(plan_.segments().size(), 0),
      measured_(plan_.segments().size(), 0),
      glide_(
          clock, kGlideSeconds, [this] { glideFrame(); }, 0, kit::EasedValue::Curve::inOut) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A bar that is there for short transcripts too keeps the viewport's width from changing when
  // the content starts to overflow, which would throw away the measured heights.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setAccessibleName(QStringLiteral("Transcript"));
  verticalScrollBar()->setSingleStep(20);
  connect(&editor_, &klovi::app::SplitEditorModel::planChanged, this,
          &SplitTranscriptList::takePlan);
  connect(&editor_, &klovi::app::SplitEditorModel::focusChanged, this,
          &SplitTranscriptList::followFocus);
  focusWatch_ = connect(qApp, &QApplication::focusChanged, this,
                        [this](QWidget*, QWidget* now) { keepInView(now); });
}

SplitTranscriptList::~SplitTranscriptList() {
  // Deleting the child widgets can move the keyboard focus, and the base class deletes them after
  // this class's members are gone. Without the disconnect, keepInView could still be called then.
  disconnect(focusWatch_);
  // The entries go with the viewport; nothing is reported for them.
  built_.clear();
}

SplitSegmentRow* SplitTranscriptList::segmentRow(int id) const {
  // Null is a normal answer for a valid id too: its entry may be too far from the view to be
  // built.
  const auto found = built_.find(id);
  return found == built_.end() ? nullptr : found->second->segment();
}

SplitBoundaryRow* SplitTranscriptList::boundaryRow(int id) const {
  const auto found = built_.find(id);
  return found == built_.end() ? nullptr : found->second->boundary();
}

// Covers built entries, so the result changes as the list scrolls. layoutEntries calls
// stopsChanged_ after it has built or freed entries, which is the moment to ask again.
std::vector<QAbstractButton*> SplitTranscriptList::keyboardStops() const {
  std::vector<QAbstractButton*> stops;
  for (const auto& [id, entry] : built_) {
    if (entry->boundary() != nullptr && entry->boundary()->control() != nullptr) {
      stops.push_back(entry->boundary()->control());
    }
  }
  return stops;
}

int SplitTranscriptList::entryTop(int id) const {
  // Before the first layout there are no offsets and the answer is 0. Afterwards offsets_ has one
  // element more than there are segments, so an id past the end yields the total height.
  if (offsets_.empty()) return 0;
  return offsets_[static_cast<std::size_t>(
      std::clamp(id, 0, static_cast<int>(offsets_.size()) - 1))];
}

int SplitTranscriptList::boundaryHeight(int id) const {
  if (id <= 0) return 0;
  // Worked out from cuts_ and not from a widget, so that entries which are not built have a height
  // as well.
  return cuts_.contains(id) ? M::kMarkerHeight : M::kOfferHeight;
}

int SplitTranscriptList::entryHeight(int id) const {
  return boundaryHeight(id) + rowHeights_[static_cast<std::size_t>(id)];
}

// A cheap guess at a row's height from the length of its text: the rows far
// from the view are never laid out, and each one built corrects its guess.
void SplitTranscriptList::estimateAll(int width) {
  // For example, 100 characters of 7 pixels make 700 pixels; in a text width of 300 that is 2.33,
  // rounded up to 3 lines. The widths taken off here must match SplitSegmentRow::textWidth, or the
  // guesses drift from the measured heights.
  const QFontMetrics metrics(font());
  int used = 2 * M::kInset + M::kTimeColumn + M::kGap;
  if (plan_.hasSpeakers()) used += M::kSpeakerColumn + M::kGap;
  const double textWidth = std::max(40, width - used);
  const double charWidth = metrics.averageCharWidth();
  const int line = metrics.lineSpacing();
  const auto& segments = plan_.segments();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const double advance = static_cast<double>(segments[i].text.size()) * charWidth;
    const int lines = std::max(1, static_cast<int>(std::ceil(advance / textWidth)));
    rowHeights_[i] = lines * line + 2 * M::kPadding;
    // The old measurement belonged to another width, so built entries have to be measured again
    // too.
    measured_[i] = 0;
  }
}

void SplitTranscriptList::computeOffsets() {
  const std::size_t n = plan_.segments().size();
  // Entry heights of 30, 50 and 20 give 0, 30, 80, 100: the top of each entry, then the total
  // height, which the scroll range and the bottom of the last entry are read from.
  offsets_.assign(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    offsets_[i + 1] = offsets_[i] + entryHeight(static_cast<int>(i));
  }
}

int SplitTranscriptList::indexAt(int y) const {
  const int n = static_cast<int>(plan_.segments().size());
  if (n == 0) return 0;
  // Finds the last entry whose top is at or above y. With offsets 0, 30, 80, 100, a y of 30 gives
  // entry 1 and a y of 500 gives entry 2, since the total is left out of the search. A negative y
  // is clamped to entry 0. computeOffsets must have run first.
  const auto after = std::upper_bound(offsets_.begin(), offsets_.end() - 1, y);
  return std::clamp(static_cast<int>(after - offsets_.begin()) - 1, 0, n - 1);
}

SplitTranscriptList::Entry* SplitTranscriptList::build(int id) {
  std::optional<klovi::app::SplitCut> cut;
  if (const auto found = cuts_.find(id); found != cuts_.end()) cut = found->second;
  // The viewport owns the entry through Qt's parent link; built_ just points to it. It stays
  // hidden until layoutEntries has given it a place.
  auto* entry = new Entry(id, editor_, plan_, std::move(cut), viewport());
  built_[id] = entry;
  return entry;
}

void SplitTranscriptList::layoutEntries() {
  const int n = static_cast<int>(plan_.segments().size());
  // Changing the bar below calls scrollContentsBy, which comes back here. The laying_ flag stops
  // that inner call from working on half-updated offsets.
  if (laying_ || n == 0) return;
  laying_ = true;
  const int width = viewport()->width();
  const int viewHeight = std::max(1, viewport()->height());
  if (width != measuredWidth_) {
    measuredWidth_ = width;
    estimateAll(width);
  }
  bool builtSome = false;
  // Replaces a guess with the real height, once per entry and width, and returns true if the
  // offsets are now out of date.
  const auto measure = [&](int id, Entry* entry) {
    auto& seen = measured_[static_cast<std::size_t>(id)];
    if (seen) return false;
    seen = 1;
    const int h = entry->segment()->heightForWidth(width);
    auto& height = rowHeights_[static_cast<std::size_t>(id)];
    if (h == height) return false;
    height = h;
    return true;
  };
  bool changed = false;
  // The call to measure stands first in the expression: the other way round, the first change
  // would short-circuit it and leave the remaining entries unmeasured.
  for (const auto& [id, entry] : built_) changed = measure(id, entry) || changed;
  computeOffsets();
  int scroll = verticalScrollBar()->value();
  // The entry at the top of the view stays where it is while the guesses
  // above and around it turn into measured heights.
  const int anchor = indexAt(scroll);
  // Example: with scroll 250 and the anchor's top at 240, 10 pixels are kept. If rows above turn
  // out taller and the top moves to 300, scroll becomes 310 and the view does not jump.
  const int intoAnchor = scroll - offsets_[static_cast<std::size_t>(anchor)];
  // Covers the view plus one view height on either side. Measured rows can be shorter than guessed
  // and let further entries into that band, so it is searched again until nothing changes, at most
  // four times.
  for (int pass = 0; pass < 4; ++pass) {
    const int from = indexAt(std::max(0, scroll - viewHeight));
    const int to = indexAt(scroll + 2 * viewHeight);
    bool grew = false;
    for (int id = from; id <= to; ++id) {
      auto found = built_.find(id);
      Entry* entry = found != built_.end() ? found->second : nullptr;
      if (entry == nullptr) {
        entry = build(id);
        builtSome = true;
      }
      grew = measure(id, entry) || grew;
    }
    if (!grew && !changed) break;
    changed = false;
    computeOffsets();
    if (scroll > 0) scroll = offsets_[static_cast<std::size_t>(anchor)] + intoAnchor;
  }
  QScrollBar* bar = verticalScrollBar();
  // The range has to be set before the value, because the bar clamps the value to it. The value is
  // then read back, so entries are placed by what the bar really holds.
  bar->setRange(0, std::max(0, offsets_.back() - viewHeight));
  bar->setPageStep(viewHeight);
  bar->setValue(scroll);
  scroll = bar->value();
  for (const auto& [id, entry] : built_) {
    entry->setGeometry(0, offsets_[static_cast<std::size_t>(id)] - scroll, width, entryHeight(id));
    if (!entry->isVisible()) entry->show();
  }
  const std::size_t before = built_.size();
  // The band kept is wider than the band built, so scrolling a little back and forth does not free
  // and rebuild the same entries.
  freeFar(indexAt(std::max(0, scroll - 3 * viewHeight)), indexAt(scroll + 4 * viewHeight));
  report(scroll, viewHeight);
  laying_ = false;
  // Comes after laying_ is cleared, so a callback that causes another layout is not turned away.
  if ((builtSome || built_.size() != before) && stopsChanged_) stopsChanged_();
}

void SplitTranscriptList::freeFar(int from, int to) {
  // An entry holding the keyboard focus is kept however far away it is, since hiding it would take
  // the focus from its control.
  QWidget* focused = QApplication::focusWidget();
  for (auto it = built_.begin(); it != built_.end();) {
    Entry* entry = it->second;
    const bool far = it->first < from || it->first > to;
    if (!far || (focused != nullptr && entry->isAncestorOf(focused))) {
      ++it;
      continue;
    }
    // A press inside it may be what got here: it goes once that is over.
    entry->hide();
    entry->deleteLater();
    it = built_.erase(it);
  }
}

void SplitTranscriptList::report(int scroll, int viewHeight) {
  std::set<int> now;
  const int first = indexAt(scroll);
  // The last visible pixel is scroll + viewHeight - 1. With scroll 100 and a view of 50 that is
  // 149, so an entry starting at 150 does not count.
  const int last = indexAt(scroll + viewHeight - 1);
  for (int id = first; id <= last; ++id) {
    const int top = offsets_[static_cast<std::size_t>(id)];
    const int bottom = offsets_[static_cast<std::size_t>(id) + 1];
    if (top < scroll + viewHeight && bottom > scroll) now.insert(id);
  }
  if (now == onScreen_) return;
  const std::set<int> was = std::move(onScreen_);
  onScreen_ = now;
  // This local name hides the widget's own viewport(): below, it is the editor's object.
  // Departures are reported before arrivals, and entries that stayed are not reported again.
  auto& viewport = editor_.viewport();
  for (int id : was) {
    if (!now.contains(id)) viewport.disappeared(id);
  }
  for (int id : now) {
    if (!was.contains(id)) viewport.appeared(id);
  }
}

void SplitTranscriptList::takePlan() {
  const auto& fresh = editor_.plan();
  if (!fresh) return;
  // Compares the address of the segments and not their content. While it is the same, built
  // entries and measured heights are kept and just the cuts are refreshed.
  if (&fresh->segments() != &plan_.segments()) {
    // Another transcript: everything starts again.
    for (const auto& [id, entry] : built_) {
      entry->hide();
      entry->deleteLater();
    }
    built_.clear();
    plan_ = *fresh;
    rowHeights_.assign(plan_.segments().size(), 0);
    measured_.assign(plan_.segments().size(), 0);
    // No real width is -1, so the next layout makes fresh guesses.
    measuredWidth_ = -1;
  } else {
    plan_ = *fresh;
  }
  cuts_ = plan_.cutsBySegment();
  for (const auto& [id, entry] : built_) {
    if (entry->boundary() == nullptr) continue;
    const auto found = cuts_.find(id);
    // A boundary without a cut gets an empty optional, which turns it back into an offer. Its
    // height may differ then, so place divides the entry again.
    entry->boundary()->setCut(found == cuts_.end() ? std::nullopt : std::optional(found->second));
    entry->place();
  }
  layoutEntries();
}

int SplitTranscriptList::centredValue(int id) const {
  const int viewHeight = viewport()->height();
  // An entry at 1000 with height 60 in a view of 400 gives 1000 + 30 - 200 = 830. Near either end
  // the clamp wins and the entry sits off centre.
  const int value = entryTop(id) + entryHeight(id) / 2 - viewHeight / 2;
  return std::clamp(value, 0, verticalScrollBar()->maximum());
}

void SplitTranscriptList::centre(int id) {
  const int n = static_cast<int>(plan_.segments().size());
  if (n == 0) return;
  id = std::clamp(id, 0, n - 1);
  // Setting the value runs layoutEntries before it returns, so the second call already works with
  // the measured heights.
  verticalScrollBar()->setValue(centredValue(id));
  // What was guessed near it is measured now: centre once more.
  verticalScrollBar()->setValue(centredValue(id));
}

void SplitTranscriptList::followFocus() {
  const auto& focus = editor_.focus();
  // An unchanged focus does not scroll, so the place the user has scrolled to is left alone. A
  // cleared focus is just remembered.
  if (!focus || focus == focus_) {
    focus_ = focus;
    return;
  }
  focus_ = focus;
  glideTo(std::clamp(focus->segment, 0, static_cast<int>(plan_.segments().size()) - 1));
}

void SplitTranscriptList::glideTo(int id) {
  // While gliding_ is empty glideFrame does nothing, so bringing glide_ to the bar's present
  // position cannot move the list or end the new glide early.
  gliding_.reset();
  glide_.moveTo(verticalScrollBar()->value(), true);
  gliding_ = id;
  glide_.moveTo(centredValue(id), false);
  // With no distance to cover there is no glide to finish, so the state is cleared here.
  if (glide_.value() == glide_.target()) gliding_.reset();
}

void SplitTranscriptList::glideFrame() {
  if (!gliding_) return;
  verticalScrollBar()->setValue(static_cast<int>(std::lround(glide_.value())));
  if (glide_.value() != glide_.target()) return;
  // Arrived: the heights measured on the way may have moved the entry.
  const int id = *gliding_;
  gliding_.reset();
  centre(id);
}

void SplitTranscriptList::keepInView(QWidget* now) {
  if (now == nullptr || !viewport()->isAncestorOf(now)) return;
  // Climbs from the focused control to the viewport's direct child, which is the entry. It then
  // scrolls as little as needed: with the bar at 100, a view of 300 and an entry from 380 to 430,
  // the bar goes to 130.
  QWidget* w = now;
  while (w != nullptr && w->parentWidget() != viewport()) w = w->parentWidget();
  auto* entry = dynamic_cast<Entry*>(w);
  if (entry == nullptr) return;
  const int id = entry->id();
  const int top = entryTop(id);
  const int bottom = top + entryHeight(id);
  const int viewHeight = viewport()->height();
  QScrollBar* bar = verticalScrollBar();
  if (top < bar->value()) {
    bar->setValue(top);
  } else if (bottom > bar->value() + viewHeight) {
    bar->setValue(bottom - viewHeight);
  }
}

// The deltas are not needed, as layoutEntries places every built entry afresh from the bar's
// value.
void SplitTranscriptList::scrollContentsBy(int, int) { layoutEntries(); }

void SplitTranscriptList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  layoutEntries();
}

void SplitTranscriptList::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  layoutEntries();
}

}  // namespace klovi::gui::history
