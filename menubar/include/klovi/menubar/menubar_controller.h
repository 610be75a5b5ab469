// menubar::MenuBarController: the helper's spine. It owns the status item
// and its menu, reads the state directory once a second (and whenever an
// action asks), shows what it found, and handles the menu's actions.
//
// The menu, in this order: the status line ("Idle", never enabled), a
// separator, "Start recording", "Stop recording", "Open transcription log",
// "Show recording timer" (checkable), a separator, "Open Klovi", "Quit
// Klovi" (Ctrl+Q; "Stop recording and quit Klovi" while a recording is
// live).
//
// Threading: the application's main thread: the poll timer, the actions
// and every call.
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/menubar/helper_defaults.h"
#include "klovi/menubar/helper_state.h"
#include "klovi/menubar/pipeline_status.h"
#include "klovi/menubar/process_facts.h"
#include "klovi/menubar/recording_state.h"
#include "klovi/menubar/status_icons.h"
#include "klovi/menubar/status_item.h"
#include "klovi/menubar/workspace.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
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
  // Whether a panel shows status items now (StatusItem).
  std::function<bool()> trayPresent;
  // One line for the system log, without a line feed.
  std::function<void(std::string_view)> log;
  // The helper's own program, links resolved.
  std::string ownProgram;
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

  // One poll: reads the state directory and shows the result.
  void refresh();

  // The menu's actions that start nothing.
  void toggleRecordingTimer();
  void openTranscriptionLog();
  void openKlovi();

  StatusItem& item() { return item_; }
  QMenu& menu() { return menu_; }
  // What the last refresh found.
  const std::optional<RecordingInfo>& lastRecording() const { return lastRecording_; }
  const HelperState& lastState() const { return lastState_; }

 private:
  QAction* addAction(std::string_view title, void (MenuBarController::*handler)());
  void render(const HelperState& state, const std::optional<PipelineStatusRecord>& pipeline,
              std::chrono::system_clock::time_point now);
  void logStatusItemVisibility();
  void quit();
  void startRecording() {}
  void stopRecording() {}

  ControllerSetup setup_;
  QMenu menu_;
  StatusItem item_;
  QAction* statusLine_ = nullptr;
  QAction* start_ = nullptr;
  QAction* stop_ = nullptr;
  QAction* timerToggle_ = nullptr;
  QAction* quit_ = nullptr;
  QTimer pollTimer_;
  std::optional<RecordingInfo> lastRecording_;
  HelperState lastState_;
};

}  // namespace klovi::menubar
