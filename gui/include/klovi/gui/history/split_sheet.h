// history::SplitSheet: cuts one recording of the library into several
// notes. A window-modal dialog over the main window (at least 640 x 440,
// 760 x 560 when it opens, at most 1100 x 860): the note's name, then the
// recording as a timeline over its transcript (split_timeline.h,
// split_transcript_list.h), where the user switches the engine's proposed
// cuts on and off and places or removes cuts of their own; below, the
// archive check box for the note a split may archive, "Cancel" and
// "Split into N".
//
// The sheet owns one split editor, made the first time it is shown over
// the target the opener gives and the history model's actions; its load
// (the engine's candidates, else the transcript file) starts then and is
// abandoned when the sheet goes. Until the plan has come it shows a
// spinner; a transcript that cannot be read says "This recording's
// transcript couldn't be read." and one without a boundary "Nothing to
// split in this recording.", with "Cancel" alone below.
//
// "Split into N" (Return, unless a focused button takes it: "Split here",
// "Remove", Cancel) is enabled while the cuts that are on make at
// least two notes; it hands the cut times and the archive choice to the
// history model's split and closes at once: the split runs in the
// background, its progress and any failure shown on the recording's row.
// "Cancel" and Escape close the sheet and change nothing. The keyboard
// goes from the transcript's boundaries to the archive check box, "Cancel"
// and "Split into N".
//
// Threading: main thread.
#pragma once

#include <QDialog>
#include <memory>
#include <optional>
#include <string>

#include "klovi/app/history/history_entry.h"
#include "klovi/app/history/recordings_history_model.h"
#include "klovi/app/history/split_editor_model.h"
#include "klovi/app/history/split_target.h"
#include "klovi/gui/kit/ui_clock.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace klovi::gui::history {

class SplitTimeline;
class SplitTranscriptList;

class SplitSheet : public QDialog {
 public:
  static constexpr QSize kMinimumSize{640, 440};
  static constexpr QSize kIdealSize{760, 560};
  static constexpr QSize kMaximumSize{1100, 860};

  // Requires: `history` and `clock` outlive the sheet.
  SplitSheet(klovi::app::HistoryEntry entry, klovi::app::SplitTarget target, const QString& title,
             std::optional<std::string> vault, klovi::app::RecordingsHistoryModel& history,
             kit::UiClock& clock, QWidget* parent = nullptr);
  ~SplitSheet() override;

  // Null until the sheet is first shown.
  klovi::app::SplitEditorModel* editor() const { return editor_.get(); }
  // Null until the plan is there.
  SplitTimeline* timeline() const { return timeline_; }
  SplitTranscriptList* transcript() const { return list_; }
  QPushButton* splitButton() const { return split_; }
  QCheckBox* archiveBox() const;
  QPushButton* cancelButton() const { return cancel_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void followPhase();
  void followPlan();
  void chainKeyboard();
  void confirm();

  klovi::app::HistoryEntry entry_;
  klovi::app::SplitTarget target_;
  std::optional<std::string> vault_;
  klovi::app::RecordingsHistoryModel& history_;
  kit::UiClock& clock_;
  std::unique_ptr<klovi::app::SplitEditorModel> editor_;
  QStackedWidget* content_ = nullptr;
  QWidget* ready_ = nullptr;
  SplitTimeline* timeline_ = nullptr;
  SplitTranscriptList* list_ = nullptr;
  QWidget* archive_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* split_ = nullptr;
};

}  // namespace klovi::gui::history
