// gui::app::AppShell: keeps the application resident and wires its window
// to the model. Closing the window or Ctrl+Q ("Close Windows") leaves the
// process running; a second start shows the window again (two within 2 s
// open it once); the process ends only on a quit request (SIGTERM, SIGINT,
// a hang-up's SIGHUP, the session's log-out, or the desktop entry's Quit
// action) once the quit gates let it. A quit from the desktop entry also
// ends every klovi-menubar copy of this desktop session (the same session
// bus): SIGTERM, then SIGKILL for those still running 1 s later.
//
// Until the home window lands, the window stands in for its rail: while
// it is on screen the record bar and the Recordings badge are followed, and
// each change of either is a line, as is each reload of the library.
//
// One diagnostic line per event on standard error, "[app] ...", which the
// tests read.
//
// Threading: main thread only.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "klovi/gui/app/app_bus.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/gui/app/banner_relay.h"
#include "klovi/gui/app/main_window.h"
#include "klovi/gui/app/quit_gates.h"
#include "klovi/gui/general/updater.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/process_table.h"

class QSocketNotifier;

namespace klovi::gui::app {

class AppShell : public QObject {
  Q_OBJECT

 public:
  enum class QuitSender { other, desktopEntry };

  // The title of the alert that says why a link could not be opened.
  static constexpr char kLinkAlertTitle[] = "Klovi";

  // Every reference must outlive the shell. `signalFd` is the read end of
  // platform::TerminationSignals (negative: none); `sessionBus` the
  // session's DBUS_SESSION_BUS_ADDRESS (empty: every copy of this user).
  AppShell(AppModel& model, platform::ProcessTable& processes, platform::Clock& clock, int signalFd,
           std::string sessionBus, QObject* parent = nullptr);
  ~AppShell() override;

  MainWindow& window() { return *window_; }
  QuitGates& gates() { return *gates_; }

  // Serves the bus's requests from now on.
  void attach(AppBus& bus);
  // Routes the clicks on the banners `relay` posts for klovi-recorder: a
  // link goes to `openLink` (the desktop's opener), a note opens as a
  // notification's open-note link does, and "recordings" shows the window
  // on the Recordings tab. `relay` must outlive the shell.
  void attach(BannerRelay& relay, std::function<bool(const std::string&)> openLink);
  // "Check for Updates…" runs `updater`'s check, is disabled while the
  // updater cannot check (a check runs, or no feed address is stored: read
  // again each time the Klovi menu opens), and shows the result in a
  // window-modal dialog. `updater` must outlive the shell.
  void attach(general::Updater& updater);

  // A second start, or a click on the desktop entry.
  void reopen();
  // Runs `work` once, a turn of the event loop after the window is first
  // on screen (its first frame drawn): start-up work the first frame does
  // not need. Work queued so runs in the order queued, a turn each.
  void afterFirstExposure(std::function<void()> work);
  // The start-up's steps that the first frame does not need (the model's
  // services, the updater), queued after the window's first exposure as
  // afterFirstExposure's work is; `windowShown` false (a start that leaves
  // the window hidden): from the event loop's first turn instead. A window
  // shown but not exposed within kFirstFrameWait starts them all the same.
  // Input that reaches the window before the first step ran waits for it
  // to run. A quit drops the steps not run yet; a cancelled one lets them
  // go on. When the window shows, its launch tasks (the plug-in sync,
  // klovi-menubar, the model download sweep, the warm-up; from then on run
  // at each appearance) follow the last step, a turn each; `done`, when
  // given, comes last of all. Once only.
  void startAfterFirstFrame(std::vector<std::function<void()>> steps, bool windowShown,
                            std::function<void()> done = nullptr);
  static constexpr std::chrono::milliseconds kFirstFrameWait{1000};
  // Ctrl+Q: closes the windows (not panels, not the alerts' sheets); the
  // process goes on.
  void closeWindows();
  // Runs the quit gates; quits the event loop (exit status 0) when they
  // allow it.
  void requestQuit(QuitSender sender);

 protected:
  // Notes the window's first exposure ("[app] window exposed") and the
  // first key press that reaches it after that ("[app] first key press
  // taken"); runs the start-up's first step before any input it gets ahead
  // of that step.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showWindow();
  void appeared();
  // The launch tasks of the window's appearance, in their order.
  std::vector<std::function<void()>> launchTasks();
  // The queue of work after the first frame: it begins (at the first
  // exposure, or at once), and its next item runs a turn later.
  void beginQueue();
  void runQueuedSoon();
  void runNextQueued();
  void runFirstStep();
  void startDone();
  void watchWindowHandle();
  void quitCancelled();
  // The "Apple Notes" alert and the "Klovi" alert of a refused link follow
  // the model's messages; dismissing one clears its message.
  void showAppleNotesAlert();
  void showLinkRefusalAlert();
  // One window-modal alert titled `title` showing `message` (one is kept
  // open and its text replaced; none closes it); `dismissed` runs when the
  // user closes it.
  void followAlert(QPointer<QMessageBox>& alert, const QString& title,
                   const std::optional<std::string>& message, std::function<void()> dismissed);
  // Logs the record bar's and the Recordings badge's changes, and each
  // reload of the library.
  void followRecordings();
  // Both are read while the window is on screen.
  void setRecordingsShown(bool shown);
  void terminate(bool endHelpers);
  void endMenubarHelpers();

  AppModel& model_;
  platform::ProcessTable& processes_;
  platform::Clock& clock_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<QuitGates> gates_;
  QSocketNotifier* signals_ = nullptr;
  int signalFd_ = -1;
  std::string sessionBus_;
  std::optional<std::chrono::steady_clock::time_point> pendingOpenSince_;
  bool quitting_ = false;
  bool exposedOnce_ = false;
  bool keyNoted_ = false;
  bool handleWatched_ = false;
  // The work after the first frame, run a turn each; whether the next turn
  // is asked for, and whether the queue has begun to run.
  std::deque<std::function<void()>> queued_;
  bool runScheduled_ = false;
  bool queueBegun_ = false;
  // The start-up's first step until it has run, whether its last has, and
  // what comes after it.
  std::function<void()> firstStep_;
  bool startPending_ = false;
  std::function<void()> startDone_;
  QPointer<QMessageBox> appleNotesAlert_;
  QPointer<QMessageBox> linkRefusalAlert_;
  bool recordingsShown_ = false;
  klovi::app::RecordBarState::Kind lastRecordBarKind_ = klovi::app::RecordBarState::Kind::idle;
  std::string lastBadge_ = "none";
};

}  // namespace klovi::gui::app
