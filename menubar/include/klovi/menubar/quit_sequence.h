// menubar::QuitSequence: "Quit Klovi" (or "Stop recording and quit
// Klovi"). A live recording is stopped first (its running stop adopted, a
// running start waited for), then the running application is asked to quit
// (once no start is under way and nothing records), and the helper ends once
// the application has gone. A quit that cannot finish within 30 s gives up
// without a word and leaves the helper running; so does one that finds a
// new copy of the application running.
//
// Threading: the application's main thread; the watch ticks every 0.25 s
// on its event loop.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <vector>

#include "klovi/menubar/recorder_scripts.h"
#include "klovi/menubar/workspace.h"
#include "klovi/platform/clock.h"

namespace klovi::menubar {

class QuitSequence : public QObject {
 public:
  static constexpr std::chrono::seconds kDeadline{30};
  static constexpr std::chrono::milliseconds kTick{250};

  struct Setup {
    platform::Clock& clock;
    RecorderScripts& scripts;
    Workspace& workspace;
    // Whether a meeting recording is live, and whether a start is under way.
    std::function<bool()> recordingLive;
    std::function<bool()> launchInProgress;
    // Ends the helper.
    std::function<void()> quit;
  };

  // Every reference must outlive the object.
  explicit QuitSequence(Setup setup);

  // Begins (or begins again) the quit.
  void begin();
  // One step of the watch; the timer calls it.
  void tick();
  bool watching() const { return timer_.isActive(); }

 private:
  void advanceStop();
  void requestCompanionTermination();
  bool settled();
  void stopWatching();

  Setup setup_;
  QTimer timer_;
  bool stopIssued_ = false;
  bool terminationRequested_ = false;
  std::vector<Workspace::Companion> companions_;
  std::chrono::system_clock::time_point deadline_;
};

}  // namespace klovi::menubar
