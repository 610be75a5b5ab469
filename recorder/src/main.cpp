// klovi-recorder: runs the notification modes itself, with the real file
// system, environment, clock, notification center and standard streams;
// every other mode is klovi-recorder-capture's, which it becomes (same
// process, same arguments) so that posting a banner never loads the audio
// libraries.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app_handover.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/notification_center.h"
#include "klovi/platform/random.h"
#include "notify_entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!klovi::recorder::isNotificationMode(arguments)) {
    char self[PATH_MAX];
    std::string capture = "klovi-recorder-capture";
    if (::realpath("/proc/self/exe", self) != nullptr) {
      std::string dir(self);
      capture = dir.substr(0, dir.rfind('/') + 1) + capture;
    }
    ::execv(capture.c_str(), argv);
    std::cerr << "klovi-recorder: cannot start " << capture << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  auto& env = klovi::platform::Environment::process();
  auto exitNow = [](int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(status);
  };
  const std::string busAddress = env.get("DBUS_SESSION_BUS_ADDRESS").value_or("");
  klovi::recorder::NotifyServices services{
      klovi::platform::FileSystem::posix(), env, klovi::platform::Clock::real(),
      klovi::platform::Random::kernel(), exitNow,
      [&busAddress](const std::string& stateDir) {
        return klovi::platform::makeDesktopNotificationCenter(busAddress, stateDir);
      },
      // Longer than the application's own wait for the desktop, so that a
      // slow desktop ends in its answer rather than in a second banner.
      klovi::recorder::handToAppOnBus(busAddress, std::chrono::seconds(15))};
  services.notificationServerAnswers = [&busAddress](std::chrono::milliseconds timeout) {
    return klovi::platform::notificationServerAnswers(busAddress, timeout);
  };
  exitNow(klovi::recorder::runNotificationMode(arguments, services, {std::cout, std::cerr}));
}
