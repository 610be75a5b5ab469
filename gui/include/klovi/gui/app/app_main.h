// gui::app::runApp: the whole of klovi-app below its main. A start that
// finds the application running hands its request over the session bus and
// ends (0; 1 when the running one does not answer); `--quit` with none
// running ends at once (0). Otherwise it takes the state folder's instance
// lock (app::InstanceLock) before any service starts: held by a copy it
// could not reach on a bus (none, or another bus), it says "[app] Klovi is
// already running (process <pid>)." and ends (0; 1 when the lock cannot be
// taken for another reason). Then this process becomes the application: it
// builds the model and the window, takes its own URLs, starts what the
// window's first frame does not draw once that frame is on screen (the
// quick-note and dictation runtimes, the updater, then the rest of the
// model's services, then the window's launch tasks; "[app] ready" once
// they have started), and runs until a quit request passes the gates (0).
//
//   klovi-app [URL ...] [--tab T] [--sheet history] [--setting ID]
//             [--launched-at-login] [--quit]
//
// Threading: call once, from the process's main thread.
#pragma once

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "klovi/platform/http_client.h"
#include "klovi/platform/motion_preference.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/services.h"
#include "klovi/platform/time_zone.h"

namespace klovi::gui::app {

struct AppMainSeams {
  platform::Services& sys;
  platform::ProcessTable& processes;
  // The host's time zone, taken as the model is made: its lookup (ICU
  // loads its zone data at the first) may run beside the application's
  // making.
  std::shared_future<platform::TimeZone> zone;
  std::string executablePath;
  std::map<std::string, std::string> environment;
  // A fresh HTTP client for each Notion session, relay and sign-in exchange.
  std::function<std::unique_ptr<platform::HttpClient>()> makeHttpClient = nullptr;
  // The read end of platform::TerminationSignals; negative: none.
  int signalFd = -1;
  // The desktop's reduce-motion preference; none: motion allowed.
  platform::MotionPreference* motion = nullptr;
  // Without `motion`: makes the preference once Qt has loaded its platform
  // plug-ins (a read beside that loading, GIO and its settings backend,
  // takes turns with it at the dynamic loader). Its read (begin()) starts
  // at once when the home window will show, which takes the answer as it
  // is built, and after the first frame for the walkthrough: beside the
  // font database's reading it holds that frame back.
  std::function<std::unique_ptr<platform::MotionPreference>()> makeMotion = nullptr;
};

int runApp(int argc, char** argv, AppMainSeams seams);

// Whether Qt's making of the application leaves the process's environment
// (`environment`, a copy of it) as it is: its X platform takes
// DESKTOP_STARTUP_ID out as it connects, its Wayland platform
// XDG_ACTIVATION_TOKEN, and a read of the environment on another thread
// meanwhile could miss the variable after the one taken out. Only then does
// other work that reads it run beside that making.
bool environmentStaysWhileQtStarts(const std::map<std::string, std::string>& environment);

}  // namespace klovi::gui::app
