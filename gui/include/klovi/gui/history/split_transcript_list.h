// history::SplitTranscriptList: the split sheet's transcript below the
// timeline: one entry per segment, in order, each the boundary row above
// it (for every segment but the first) and the segment's row
// (split_transcript_rows.h), in a vertical scroll view.
//
// Entries are built lazily: only those within a screenful of what the
// view shows exist, the others stand in at an estimated height until they
// come near, and those that move far away are freed again (never the one
// the keyboard is on), so a transcript of thousands of segments opens and
// scrolls without building every row. The entries on screen are told to
// the editor's viewport as they come and go, which moves the timeline's
// band. When the editor asks to reveal a segment, the list scrolls until
// that entry is in the middle of the view (0.2 s, easing in and out, on the
// kit's clock), each time it asks, also for the same segment; the focus the
// editor holds when the list is made is not a request.
//
// Each plan the editor publishes is shown at once: every built boundary
// row gets its new cut (the plan's cutsBySegment, computed once per plan).
// A keyboard stop that comes into focus is scrolled into view; the entries
// near it are then built, so Tab walks on past the ones built so far.
//
// Threading: main thread.
#pragma once

#include <QAbstractScrollArea>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "klovi/app/history/split_editor_model.h"
#include "klovi/app/history/split_plan.h"
#include "klovi/gui/kit/eased_value.h"
#include "klovi/gui/kit/ui_clock.h"

class QAbstractButton;

namespace klovi::gui::history {

class SplitBoundaryRow;
class SplitSegmentRow;

class SplitTranscriptList : public QAbstractScrollArea {
 public:
  // Requires: `editor` has a plan; `editor` and `clock` outlive the list.
  SplitTranscriptList(klovi::app::SplitEditorModel& editor, kit::UiClock& clock,
                      QWidget* parent = nullptr);
  ~SplitTranscriptList() override;

  const klovi::app::SplitPlan& plan() const { return plan_; }
  // How many entries exist now, and the rows of segment `id` while its
  // entry exists (null otherwise; no boundary row for the first segment).
  int builtCount() const { return static_cast<int>(built_.size()); }
  SplitSegmentRow* segmentRow(int id) const;
  SplitBoundaryRow* boundaryRow(int id) const;
  // The entries on screen now, by segment id.
  const std::set<int>& onScreen() const { return onScreen_; }
  // The boundary rows' keyboard stops of the built entries, in order.
  std::vector<QAbstractButton*> keyboardStops() const;
  // Called whenever the set of built entries (and so keyboardStops())
  // changed.
  void setOnStopsChanged(std::function<void()> changed) { stopsChanged_ = std::move(changed); }
  // Where the entry of segment `id` starts in the list, in points.
  int entryTop(int id) const;
  // Scrolls the entry of `id` into the middle of the view at once.
  void centre(int id);

 protected:
  void scrollContentsBy(int dx, int dy) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  class Entry;

  void takePlan();
  void followFocus();
  void keepInView(QWidget* now);
  void layoutEntries();
  void computeOffsets();
  int boundaryHeight(int id) const;
  int entryHeight(int id) const;
  void estimateAll(int width);
  int indexAt(int y) const;
  Entry* build(int id);
  void freeFar(int from, int to);
  void report(int scroll, int viewHeight);
  void glideTo(int id);
  void glideFrame();
  int centredValue(int id) const;

  klovi::app::SplitEditorModel& editor_;
  kit::UiClock& clock_;
  klovi::app::SplitPlan plan_;
  std::map<int, klovi::app::SplitCut> cuts_;
  std::optional<klovi::app::SplitFocus> focus_;
  // Per segment: the height of its row (measured once built, estimated
  // until then) and whether it was measured at the present width.
  std::vector<int> rowHeights_;
  std::vector<char> measured_;
  std::vector<int> offsets_;  // entry tops, and the total height at the end
  int measuredWidth_ = -1;
  std::map<int, Entry*> built_;
  std::set<int> onScreen_;
  bool laying_ = false;
  std::function<void()> stopsChanged_;
  kit::EasedValue glide_;
  std::optional<int> gliding_;
  QMetaObject::Connection focusWatch_;
};

}  // namespace klovi::gui::history
