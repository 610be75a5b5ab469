// klovi-app: the desktop application. Its main picks the real seams and
// hands over to runApp (klovi/gui/app/app_main.h says what it does).
#include <cstdio>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "klovi/app/env/app_environment.h"
#include "klovi/gui/app/app_main.h"
#include "klovi/platform/calendar.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/motion_preference.h"
#include "klovi/platform/process_runner.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/random.h"
#include "klovi/platform/termination_signals.h"
#include "klovi/platform/thread_placement.h"
#include "klovi/platform/time_zone.h"

int main(int argc, char** argv) {
  using namespace klovi;
  // Before any thread starts, so that every thread leaves the signals
  // to the handler.
  const auto signalFd = platform::TerminationSignals::install();
  if (!signalFd) {
    std::fprintf(stderr, "klovi-app: %s\n", signalFd.error().toString().c_str());
  }
  platform::Clock& clock = platform::Clock::real();
  platform::Environment& environment = platform::Environment::process();
  platform::FileSystem& fs = platform::FileSystem::posix();
  const auto http = platform::makeHttpClient(clock);
  std::map<std::string, std::string> variables = environment.variables();
  // The first zone lookup loads ICU's zone data, and the first date read in
  // it the calendar's (the walkthrough's first screen reads one), each a
  // quarter of a millisecond: looked up beside the application's making
  // (TZ from a copy of the environment) where nothing changes the
  // environment meanwhile, else as the model is made.
  const auto lookUp = [variables, &clock] {
    platform::FixedEnvironment copy(variables);
    platform::TimeZone found = platform::TimeZone::system(copy);
    (void)platform::dateComponents(clock.now(), found);
    return found;
  };
  std::optional<platform::Aside<platform::TimeZone>> aside;
  std::shared_future<platform::TimeZone> zone;
  if (gui::app::environmentStaysWhileQtStarts(variables)) {
    zone = aside.emplace(lookUp).answer();
  } else {
    zone = std::async(std::launch::deferred, lookUp).share();
  }
  // The kernel's source, as secure: the application draws a few bytes at a
  // time, and seeding OpenSSL's generator at its first draw (a settings
  // file written as the window is made) would delay the window.
  platform::Services sys{
      fs, environment, clock, *http, platform::Random::kernel(), &platform::ProcessRunner::posix()};
  return gui::app::runApp(
      argc, argv,
      gui::app::AppMainSeams{
          .sys = sys,
          .processes = platform::ProcessTable::system(),
          .zone = zone,
          .executablePath =
              app::AppEnvironment::ownExecutable(fs).value_or(argc > 0 ? argv[0] : ""),
          .environment = std::move(variables),
          .makeHttpClient = [&clock] { return platform::makeHttpClient(clock); },
          .signalFd = signalFd.value_or(-1),
          // Read on a thread of its own, begun as the application says.
          .makeMotion = [&environment, &fs] {
            return platform::makeDesktopMotionPreference(environment, fs,
                                                         platform::MotionRead::whenBegun);
          }});
}
