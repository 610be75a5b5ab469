// gui::quick_notes::QuickNoteHUDPresenter: the heads-up display of a quick
// note or a dictation: a small frameless tool window above the others, in
// the top-right corner of the screen's available area (16 in from its top
// and right edges, placed again at every render, so a window dragged away
// comes back at the next update), on every desktop of an X11 session
// (_NET_WM_STATE_STICKY; under Wayland the compositor places it). It never
// takes the keyboard focus from the application the user is typing into.
// It draws one voice::HUDViewState through QuickNoteHUDView and hides for
// none; it decides nothing: the session machine hands it each state.
//
// Accessibility names: "Quick note status" (the window); the content's are
// in quick_note_hud_view.h.
//
// Threading: main thread only (the thread of the QApplication).
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "klovi/platform/clipboard.h"
#include "klovi/voice/capture/hud_view_state.h"

class QWidget;

namespace klovi::gui::quick_notes {

class QuickNoteHUDView;

class QuickNoteHUDPresenter : public QObject {
  Q_OBJECT

 public:
  // How far in from the available area's top-right corner the window sits.
  static constexpr int kInset = 16;

  // `clipboard` takes the kept recording's path; none: the application's
  // (kit::QtClipboard). It must outlive the presenter.
  explicit QuickNoteHUDPresenter(platform::Clipboard* clipboard = nullptr,
                                 QObject* parent = nullptr);
  ~QuickNoteHUDPresenter() override;

  // Set by the owner once, after creation: the dismiss action of a
  // dismissible state and the Import action of a kept recording. Empty:
  // the display offers neither.
  std::function<void()> onDismiss;
  std::function<void(const std::string& path)> onImport;

  // Draws `state` and shows the window (made at the first state, then kept)
  // in its corner, or hides it for none. A state equal to the one shown
  // only places the window again. After dismantle(), does nothing.
  void render(const std::optional<klovi::voice::HUDViewState>& state);

  // Hides the window for good and drops it and the callbacks; every later
  // render is ignored.
  void dismantle();
  bool dismantled() const { return dismantled_; }

  // The window; none before the first state and after dismantle(). Owned
  // by the presenter.
  QWidget* window() const;
  const std::optional<klovi::voice::HUDViewState>& shown() const { return shown_; }

 private:
  void place();

  platform::Clipboard& clipboard_;
  std::unique_ptr<QWidget> window_;
  QuickNoteHUDView* view_ = nullptr;
  std::optional<klovi::voice::HUDViewState> shown_;
  bool dismantled_ = false;
};

}  // namespace klovi::gui::quick_notes
