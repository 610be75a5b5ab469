// gui::quick_notes::QuickNotesWindowController and QuickNotesReaderWindow:
// the application's one Quick notes window. The application model keeps
// one controller for its lifetime; show() opens the window, or brings the
// open one forward (restored when minimised, raised, activated). A new
// window ("Quick notes", 760 x 480, at least 620 x 360 of content) comes
// back where the last one was: its frame is kept in the user defaults
// under "KloviQuickNotesWindow" (Qt's saveGeometry(), base64) after every
// move or resize and when it closes; without a saved frame it opens
// centred on the screen. Escape closes it; closing drops the window, its
// content and its list model, so the next show() starts afresh.
//
// The work a window's list model leaves in flight (a send, a delete) runs
// on the controller's pool and ends before the controller does.
//
// Threading: main thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/gui/quick_notes/quick_notes_view.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/clipboard.h"
#include "klovi/platform/services.h"
#include "klovi/platform/time_zone.h"
#include "klovi/voice/quick_notes/quick_note_promoter.h"
#include "klovi/voice/quick_notes/quick_note_store.h"

namespace klovi::gui::quick_notes {

class QuickNotesReaderWindow : public QWidget {
 public:
  static constexpr int kWidth = 760;
  static constexpr int kHeight = 480;

  // `closing` runs once, when the window closes.
  QuickNotesReaderWindow(QuickNotesView::Parts parts, std::function<void()> closing,
                         QWidget* parent = nullptr);
  ~QuickNotesReaderWindow() override;

  QuickNotesView& view() const { return *view_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class QuickNotesWindowController;
  QuickNotesView* view_ = nullptr;
  std::function<void()> closing_;
  std::function<void()> moved_;
};

class QuickNotesWindowController : public QObject {
 public:
  static constexpr const char* kFrameKey = "KloviQuickNotesWindow";
  // Moves and resizes are saved once they have rested this long.
  static constexpr double kFrameSaveDelay = 0.5;

  struct Parts {
    platform::Services& sys;
    library::RefusalLog& refusals;
    // The frame, the Notion flag.
    klovi::app::UserDefaults& defaults;
    // The process environment: setting overrides and the destinations'.
    std::map<std::string, std::string> processEnv = {};
    platform::TimeZone zone = platform::TimeZone::utc();
    // The application's quick-note store and the promoter over its
    // deliverer; both must outlive the controller. A null store: show()
    // opens nothing.
    const voice::QuickNoteStore* store = nullptr;
    voice::QuickNotePromoter* promoter = nullptr;
    // Opens an Apple Notes note (blocking; run on the pool).
    std::function<klovi::app::NotesOpenOutcome(const klovi::app::NoteOpener::AppleNotesTarget&,
                                               const library::DeliveryJoin&)>
        openNote = {};
    // The desktop's opener of links and files (xdg-open).
    std::function<bool(const std::string&)> openLink = {};
    // Shows a file selected in the file manager.
    std::function<void(const std::string&)> showInFileManager = {};
    platform::Clipboard* clipboard = nullptr;
    // The interface timers; none: the event loop's.
    kit::UiClock* clock = nullptr;
  };

  explicit QuickNotesWindowController(Parts parts, QObject* parent = nullptr);
  // Closes an open window and drops a closed one not yet gone, then waits
  // for the work their models left.
  ~QuickNotesWindowController() override;

  void show(const klovi::app::AppEnvironment& env);
  QuickNotesReaderWindow* window() const { return window_; }
  // What a window over `env` is made of: a fresh inbox over the store and
  // promoter, the list model's other dependencies on the controller's
  // pool and clock, and the view's services.
  QuickNotesView::Parts viewParts(const klovi::app::AppEnvironment& env);

 private:
  void windowWillClose();
  void saveFrame();
  void restoreFrame(QuickNotesReaderWindow& window);

  Parts parts_;
  std::unique_ptr<kit::UiClock> ownClock_;
  kit::UiClock* clock_ = nullptr;
  QThreadPool pool_;
  QThreadPool loadLane_;
  QPointer<QuickNotesReaderWindow> window_;
  // Closed windows whose deferred deletion has not run yet.
  std::vector<QPointer<QuickNotesReaderWindow>> closed_;
  kit::UiTimer frameSave_;
};

}  // namespace klovi::gui::quick_notes
