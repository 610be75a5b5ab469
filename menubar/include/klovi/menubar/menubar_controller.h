// menubar::MenuBarController: the helper's spine. It owns the status item
// and its menu, reads the state directory once a second (and whenever an
// action asks), shows what it found, and handles the menu's actions.
//
// The menu, in this order: the status line ("Idle", never enabled), a
// separator, "Start recording" (a submenu with the roster's templates),
// "Stop recording", "Open transcription log", "Show recording timer"
// (checkable), a separator, "Open Klovi", "Quit Klovi" (Ctrl+Q; "Stop
// recording and quit Klovi" while a recording is live). While a recorder
// script runs, neither recording row is enabled.
//
// Menu rows act from the event loop after the click returns, so a panel's
// click never waits for an alert.
//
// Threading: the application's main thread: the poll timer, the actions
// and every call.
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/menubar/alerts.h"
#include "klovi/menubar/helper_defaults.h"
#include "klovi/menubar/helper_state.h"
#include "klovi/menubar/pipeline_status.h"
#include "klovi/menubar/process_facts.h"
#include "klovi/menubar/quit_sequence.h"
#include "klovi/menubar/recorder_scripts.h"
#include "klovi/menubar/recording_state.h"
#include "klovi/menubar/status_icons.h"
#include "klovi/menubar/status_item.h"
#include "klovi/menubar/template_hotkeys.h"
#include "klovi/menubar/workspace.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/session_bus_watch.h"
#include "klovi/platform/time_zone.h"

namespace klovi::menubar {

// What the controller stands on. Every reference must outlive it.
struct ControllerSetup {
  platform::FileSystem& fs;
  platform::Environment& env;
  platform::Clock& clock;
  platform::TimeZone zone;
  const ProcessFacts& processes;
  HelperDefaults& defaults;
  Workspace& workspace;
  StatusIcons& icons;
  Alerts& alerts;
  // Whether a panel shows status items now (StatusItem).
  std::function<bool()> trayPresent;
  // One line for the system log, without a line feed.
  std::function<void(std::string_view)> log;
  // The helper's own program, links resolved.
  std::string ownProgram;
  // Where the recorder scripts are looked for after the user's wrappers:
  // the resource root the helper ships in, then the install prefix's.
  std::string resourceRoot;
  std::string installResourceRoot;
  // The X display for global hotkeys (DISPLAY); empty: none.
  std::string display;
  // The session bus, for the hotkey suspension's announcement; none: the
  // marker is polled alone.
  platform::SessionBusWatch* bus = nullptr;
  // Ends the helper (the event loop).
  std::function<void()> quit;
  // The poll's period; zero: no timer (refresh() is then called by hand).
  std::chrono::milliseconds pollInterval{1000};
};

class MenuBarController : public QObject {
 public:
  static constexpr std::string_view kStartTitle = "Start recording";
  static constexpr std::string_view kStopTitle = "Stop recording";
  static constexpr std::string_view kQuitTitle = "Quit Klovi";
  static constexpr std::string_view kStopAndQuitTitle = "Stop recording and quit Klovi";

  // Builds the item and its menu, refreshes once, writes the one log line
  // about the item (logStatusItemVisibility), then starts the poll.
  explicit MenuBarController(ControllerSetup setup);
  ~MenuBarController() override;

  // One tick of the poll: the recorder scripts' deadlines, then refresh().
  void poll();
  // Reads the state directory (and the template roster) and shows the
  // result.
  void refresh();

  // The menu's actions.
  void startRecording(std::optional<std::string> templateId = std::nullopt);
  void stopRecording();
  void toggleRecordingTimer();
  void openTranscriptionLog();
  void openKlovi();
  void quit();
  // A global hotkey's press: stops a live recording, else starts one with
  // `templateId` (none: the plain start), unless a script runs or a start
  // is under way.
  void hotkeyPressed(const std::optional<std::string>& templateId);
  // Reads the suspension marker again (its announcement on the bus).
  void syncHotkeySuspension();

  StatusItem& item() { return item_; }
  QMenu& menu() { return menu_; }
  RecorderScripts& scripts() { return scripts_; }
  TemplateHotkeys& hotkeys() { return *hotkeys_; }
  QuitSequence& quitSequence() { return quitSequence_; }
  // What the last refresh found.
  const std::optional<RecordingInfo>& lastRecording() const { return lastRecording_; }
  const HelperState& lastState() const { return lastState_; }

 private:
  QAction* addAction(std::string_view title, std::function<void()> handler);
  void render(const HelperState& state, const std::optional<PipelineStatusRecord>& pipeline,
              std::chrono::system_clock::time_point now);
  void logStatusItemVisibility();
  std::string stateDir();
  bool recordingLive();
  bool launchInProgress();

  ControllerSetup setup_;
  QMenu menu_;
  StatusItem item_;
  QAction* statusLine_ = nullptr;
  QAction* start_ = nullptr;
  QAction* stop_ = nullptr;
  QAction* timerToggle_ = nullptr;
  QAction* quit_ = nullptr;
  RecorderScripts scripts_;
  // Made once the "Start recording" row it hangs the templates from exists.
  std::unique_ptr<TemplateHotkeys> hotkeys_;
  QuitSequence quitSequence_;
  QTimer pollTimer_;
  std::unique_ptr<QSocketNotifier> busNotifier_;
  std::optional<RecordingInfo> lastRecording_;
  HelperState lastState_;
};

}  // namespace klovi::menubar
