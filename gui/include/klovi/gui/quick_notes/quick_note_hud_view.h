// gui::quick_notes::QuickNoteHUDView: the content of the heads-up display,
// drawn from one voice::HUDViewState alone: one row (8 apart, padded 14 at
// the sides and 10 above and below, 120 to 360 wide) of the indicator (a
// red 10 dot while recording, a small turning spinner while working), the
// text column (the main line, red for an error, and the detail of at most
// four lines, together the message area; below them the kept recording's
// row), the level bar and the dismiss button, on a rounded translucent
// surface (radius 12, a hairline border).
//
// A dismissible state with a dismiss callback makes the message area one
// button ("Dismisses this notice") and shows the dismiss button ("Dismiss
// notice"). The kept recording's row shows the path on one line, elided in
// the middle (selectable, the whole path as its tooltip), "Copy" (which
// reads "Copied" once the path went to the clipboard, for as long as the
// row shows that path) and, with an import callback, "Import". Nothing in
// it takes the keyboard focus. Dragging the surface moves the window.
//
// Accessibility names: "Recording" or "Working" (the indicator), "Status
// text" and "Status detail" (each described by the text it shows), the
// message area by its text, "Input level" (described by its percentage),
// "Kept recording" (described by the path), "Copy" / "Copied", "Import",
// "Dismiss notice".
//
// Threading: main thread only.
#pragma once

#include <QPoint>
#include <QWidget>
#include <functional>
#include <string>

#include "klovi/platform/clipboard.h"
#include "klovi/voice/capture/hud_view_state.h"

class QLabel;
class QToolButton;

namespace klovi::gui::quick_notes {

// The microphone level: 44 x 5, a faint capsule track and a green capsule
// over it, level x 44 wide but at least 2 (a silent live microphone still
// shows). The level is used as given (the machine keeps it within 0 to 1).
class LevelBar : public QWidget {
 public:
  static constexpr int kWidth = 44;
  static constexpr int kHeight = 5;
  static constexpr double kLeastFill = 2;

  explicit LevelBar(QWidget* parent = nullptr);
  void setLevel(double level);
  double level() const { return level_; }
  // The green capsule's width now.
  double fillWidth() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double level_ = 0;
};

// The kept recording's row: path, Copy and Import.
class KeptAudioPathRow : public QWidget {
 public:
  // `clipboard` must outlive the row.
  KeptAudioPathRow(platform::Clipboard& clipboard, QWidget* parent = nullptr);

  // Shows `path`; a path other than the one shown starts the row over (its
  // Copy reads "Copy" again). `onImport` empty: no Import button.
  void show(const std::string& path, std::function<void(const std::string&)> onImport);
  bool copied() const { return copied_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();
  void setCopied(bool copied);

  platform::Clipboard& clipboard_;
  std::string path_;
  bool copied_ = false;
  std::function<void(const std::string&)> onImport_;
  QLabel* pathLabel_;
  QToolButton* copy_;
  QToolButton* import_;
};

class QuickNoteHUDView : public QWidget {
 public:
  static constexpr int kMinWidth = 120;
  static constexpr int kMaxWidth = 360;
  static constexpr int kDetailLines = 4;

  // `clipboard` must outlive the view.
  explicit QuickNoteHUDView(platform::Clipboard& clipboard, QWidget* parent = nullptr);

  // Draws `state` with these callbacks (either may be empty) and takes the
  // width it needs, from kMinWidth to kMaxWidth.
  void render(const klovi::voice::HUDViewState& state, std::function<void()> onDismiss,
              std::function<void(const std::string&)> onImport);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  int preferredWidth(const klovi::voice::HUDViewState& state) const;

  QWidget* indicator_;
  QWidget* message_;
  QLabel* text_;
  QLabel* detail_;
  KeptAudioPathRow* kept_;
  LevelBar* level_;
  QToolButton* dismiss_;
  std::function<void()> onDismiss_;
  std::string detailText_;
  QPoint dragFrom_;
};

}  // namespace klovi::gui::quick_notes
