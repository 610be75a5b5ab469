// history::SplitTimeline: the split sheet's bar over the whole recording.
// Back to front: the muted track; a band over the stretch of the recording
// that the transcript list shows now; one handle per cut (the brand colour
// while on, the secondary colour at 55 % while off); the hover line, which
// snaps to the boundary nearest the pointer, with the words either side of
// it in a SplitWordsBubble; and the length of every piece the cuts that are
// on make, with "0:00" and the recording's length below.
//
// It edits nothing itself: the pointer sets the editor's hover time, and a
// click asks the editor to toggle the cut within reach (6 points by
// default) or to place one at the nearest boundary. It takes a copy of the
// plan each time the editor publishes one, and redraws, alone, when the
// hover time or the visible transcript rows change.
//
// A screen reader reads it as "Split timeline", its description naming the
// pieces' lengths and the recording's (what the labels under the bar
// show), and the hovered boundary's words while there is one.
//
// history::SplitWordsBubble: the small rounded label of the words before
// and after a boundary, "…" and the words before (cut at the head when too
// long), a bar in the brand colour where the cut would go, then the words
// after and "…" (cut at the tail); a side with no words shows nothing.
//
// Threading: main thread.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <utility>

#include "klovi/app/history/split_editor_model.h"
#include "klovi/app/history/split_plan.h"

namespace klovi::gui::history {

// Where things stand on a timeline `width` points wide for a plan of
// `duration` seconds; a duration of 1 s or less counts as 1 s.
struct SplitTimelineGeometry {
  // width × clamp(t / duration, 0, 1).
  static double x(double t, double duration, double width);
  // duration × clamp(x / width, 0, 1); 0 for a width of 0.
  static double t(double x, double duration, double width);
  // The seconds `handleSlop` points stand for; 0 for a width of 0.
  static double slop(double handleSlop, double duration, double width);
  // The band over lo...hi: its left edge and width, never narrower than 3.
  static std::pair<double, double> band(double lo, double hi, double duration, double width);
};

class SplitWordsBubble : public QWidget {
 public:
  SplitWordsBubble(const QString& before, const QString& after, QWidget* parent = nullptr);

  void setWords(const QString& before, const QString& after);
  const QString& before() const { return before_; }
  const QString& after() const { return after_; }
  // The two sides as drawn within the bubble's present width.
  QString shownBefore() const;
  QString shownAfter() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The width each side may take at the bubble's present size.
  std::pair<int, int> sideWidths() const;

  QString before_;
  QString after_;
};

class SplitTimeline : public QWidget {
 public:
  struct Metrics {
    double handleSlop = 6;
    double trackThickness = 10;
    double trackTop = 30;
  };
  static constexpr int kHeight = 76;

  // Requires: `editor` has a plan and outlives the timeline.
  SplitTimeline(klovi::app::SplitEditorModel& editor, Metrics metrics, QWidget* parent = nullptr);

  // The plan as last copied from the editor.
  const klovi::app::SplitPlan& plan() const { return plan_; }
  // The bubble over the hovered boundary; hidden while there is none.
  SplitWordsBubble* bubble() const { return bubble_; }
  // The time the hover line stands at, if any.
  std::optional<double> hoverLine() const;
  // The band's left edge and width, while the transcript shows rows.
  std::optional<std::pair<double, double>> band() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void takePlan();
  void followHover();
  void describe();
  double duration() const { return plan_.duration(); }

  klovi::app::SplitEditorModel& editor_;
  Metrics metrics_;
  klovi::app::SplitPlan plan_;
  SplitWordsBubble* bubble_;
};

}  // namespace klovi::gui::history
