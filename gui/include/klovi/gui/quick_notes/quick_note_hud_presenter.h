// gui::quick_notes::QuickNoteHUDPresenter: the heads-up display of a quick note or
// a dictation: a small frameless tool window that stays above the others,
// near the top centre of the screen, and draws one voice::HUDViewState: a
// red dot while recording or a turning spinner while working, the text (in
// the warning colour for an error), the detail, the input level meter, the
// path of a kept recording, and the close and Import actions when the
// state offers them. It never takes the keyboard focus from the
// application the user is typing into. The presenter decides nothing: the
// session machine hands it each state.
//
// Accessibility names: "Quick note status" (the window), "Recording" or
// "Working" (the indicator), "Status text", "Status detail", "Input level",
// "Kept recording", "Import", "Close".
//
// Threading: main thread only (the thread of the QApplication).
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "klovi/voice/capture/hud_view_state.h"

class QWidget;

namespace klovi::gui::quick_notes {

class QuickNoteHUDPresenter : public QObject {
  Q_OBJECT

 public:
  explicit QuickNoteHUDPresenter(QObject* parent = nullptr);
  ~QuickNoteHUDPresenter() override;

  // The close action of a dismissible state.
  std::function<void()> onDismiss;
  // The Import action, with the state's kept recording.
  std::function<void(const std::string& path)> onImport;

  // Draws `state` and shows the window (made at the first state), or hides
  // it for none. A state equal to the one shown changes nothing.
  void render(const std::optional<klovi::voice::HUDViewState>& state);

  // The window; none before the first state. Owned by the presenter.
  QWidget* window() const;
  const std::optional<klovi::voice::HUDViewState>& shown() const { return shown_; }

 private:
  struct Panel;
  std::unique_ptr<Panel> panel_;
  std::optional<klovi::voice::HUDViewState> shown_;
};

}  // namespace klovi::gui::quick_notes
