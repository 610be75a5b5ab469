// The rows of the split sheet's transcript list (SplitTranscriptList):
//
// history::SplitSegmentRow: one transcript segment: its start time
// ("m:ss" or "h:mm:ss", right-aligned in a 54-point column), when the
// recording has speakers the speaker's name in a 46-point column (written
// only where the speaker changes, the column kept on every row), then the
// words, wrapped and selectable with the mouse.
//
// history::SplitBoundaryRow: the place between two segments where a cut
// may go, in one of two forms:
//   - offer (8 high): scissors and a dashed line, drawn only while the
//     pointer is over the row or the keyboard is on it; a click anywhere
//     on it places a cut there. It is one button for assistive
//     technologies, "Split here", and the keyboard presses it with Space or
//     Return.
//   - marker (24 high), the cut that is there: a found cut's check box
//     (its hidden label, which screen readers read, the cut's time and
//     reason, "12:05 40s silence") or a manual cut's "Remove" button, then
//     the reason of a found cut and a rule across the rest of the row, in
//     the brand's colours while the cut is on and the secondary colour
//     while it is off; a click on the reason or the rule toggles the cut (a
//     manual one goes).
// The row asks the editor to change the cut and keeps no state of its own
// but the pointer's; the list gives it the new cut whenever the editor
// publishes a plan. When its control changes form while the keyboard is on
// it, the keyboard stays on the row's new control.
//
// history::SplitDashLine: a dashed line across its rectangle at half its
// height (3 points on, 3 off, 1 point wide) in the secondary colour.
//
// Threading: main thread.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>

#include "klovi/app/history/split_editor_model.h"
#include "klovi/app/history/split_plan.h"

class QAbstractButton;
class QLabel;

namespace klovi::gui::history {

// The columns the segment rows and the boundary rows share.
struct SplitRowMetrics {
  static constexpr int kInset = 14;
  static constexpr int kTimeColumn = 54;
  static constexpr int kSpeakerColumn = 46;
  static constexpr int kGap = 8;
  static constexpr int kPadding = 3;
  static constexpr int kOfferHeight = 8;
  static constexpr int kMarkerHeight = 24;
};

class SplitSegmentRow : public QWidget {
 public:
  SplitSegmentRow(const klovi::app::SplitSegment& segment, bool speakerColumn, bool showsSpeaker,
                  QWidget* parent = nullptr);

  QLabel* timeLabel() const { return time_; }
  // Null without the speaker column.
  QLabel* speakerLabel() const { return speaker_; }
  QLabel* textLabel() const { return text_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int textWidth(int width) const;

  QLabel* time_;
  QLabel* speaker_ = nullptr;
  QLabel* text_;
};

class SplitDashLine : public QWidget {
 public:
  explicit SplitDashLine(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class SplitBoundaryRow : public QWidget {
 public:
  // `index`: the segment below the boundary. Requires: `editor` outlives
  // the row.
  SplitBoundaryRow(klovi::app::SplitEditorModel& editor, int index,
                   std::optional<klovi::app::SplitCut> cut, QWidget* parent = nullptr);

  int index() const { return index_; }
  const std::optional<klovi::app::SplitCut>& cut() const { return cut_; }
  // Shows `cut` (the plan's cut at this boundary now, if any).
  void setCut(std::optional<klovi::app::SplitCut> cut);
  // The row's one keyboard stop: "Split here", the found cut's check box or
  // "Remove".
  QAbstractButton* control() const { return control_; }
  bool hovering() const { return hovering_; }
  // Whether the offer is drawn now (hovered or the keyboard on it); a
  // marker is always drawn.
  bool drawn() const;

  static int heightFor(const std::optional<klovi::app::SplitCut>& cut) {
    return cut ? SplitRowMetrics::kMarkerHeight : SplitRowMetrics::kOfferHeight;
  }

  QSize sizeHint() const override;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Form { offer, found, manual };
  static Form formOf(const std::optional<klovi::app::SplitCut>& cut);
  void build();
  void place();
  void syncOffer();
  QColor reasonColour() const;

  klovi::app::SplitEditorModel& editor_;
  int index_;
  std::optional<klovi::app::SplitCut> cut_;
  Form form_ = Form::offer;
  QAbstractButton* control_ = nullptr;
  SplitDashLine* dash_ = nullptr;
  bool hovering_ = false;
};

}  // namespace klovi::gui::history
