// klovi-recorder-capture: klovi-recorder's capture modes (and every mode
// but the notification ones, which klovi-recorder runs itself before it
// would load the audio libraries). Picks the real file system, environment,
// clock, sound server and standard streams, and hands the arguments to the
// entry.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "klovi/platform/audio_system.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/notification_center.h"
#include "klovi/platform/random.h"
#include "recorder_entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto& env = klovi::platform::Environment::process();
  auto audio = klovi::platform::makePulseAudioSystem(
      klovi::platform::pulseServerFor(env.get("PULSE_SERVER").value_or(""),
                                      env.get("XDG_RUNTIME_DIR").value_or("")),
      "klovi-recorder");
  // Capture threads still run when the process ends: leave without running
  // destructors under them.
  auto exitNow = [](int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(status);
  };
  klovi::recorder::EntryServices services{klovi::platform::FileSystem::posix(), env,
                                          klovi::platform::Clock::real(), *audio, exitNow};
  services.makeNotificationCenter = [&env](const std::string& stateDir) {
    return klovi::platform::makeDesktopNotificationCenter(
        env.get("DBUS_SESSION_BUS_ADDRESS").value_or(""), stateDir);
  };
  services.random = &klovi::platform::Random::secure();
  services.notificationServerAnswers = [&env](std::chrono::milliseconds timeout) {
    return klovi::platform::notificationServerAnswers(
        env.get("DBUS_SESSION_BUS_ADDRESS").value_or(""), timeout);
  };
  klovi::recorder::EntryIo io{std::cout, std::cerr};
  const int status = klovi::recorder::run(arguments, services, io);
  exitNow(status);
}
