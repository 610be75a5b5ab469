// klovi-menubar: the menu-bar helper. main picks the real seams and the
// system log, and hands them to runHelper.
#include <syslog.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <string>

#include "klovi/menubar/helper_program.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/session_bus_watch.h"
#include "klovi/platform/termination_signals.h"
#include "klovi/platform/time_zone.h"

namespace {

// The system log's channel: the helper's identifier and the status item.
constexpr const char* kLogIdent = "com.brenlow.klovi.menubar";
// How long a panel's watcher may take to answer whether it shows items.
constexpr std::chrono::milliseconds kTrayQuestion{500};

}  // namespace

int main(int argc, char** argv) {
  using namespace klovi;
  // Before the first thread (Qt starts some): the signals become bytes to
  // read, so that a SIGTERM ends the event loop, and the helper, cleanly.
  const auto termination = platform::TerminationSignals::install();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("klovi-menubar"));

  auto& fs = platform::FileSystem::posix();
  auto& env = platform::Environment::process();
  const std::string ownProgram = fs.realPath("/proc/self/exe").value_or(std::string(argv[0]));
  auto bus = platform::SessionBusWatch::open(env.get("DBUS_SESSION_BUS_ADDRESS").value_or(""));

  ::openlog(kLogIdent, LOG_PID, LOG_USER);
  // Standard error, for whoever started the helper by hand: one write a
  // line, so that no other writer tears it.
  const auto trace = [](std::string_view line) {
    const std::string text = "[menubar] " + std::string(line) + "\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
  };
  menubar::HelperSystem system{
      .fs = fs,
      .env = env,
      .clock = platform::Clock::real(),
      .processes = platform::ProcessTable::system(),
      .zone = platform::TimeZone::system(env),
      .ownProgram = ownProgram,
      .resourceRoot = platform::parentPath(platform::parentPath(ownProgram)) + "/share/klovi",
      .installResourceRoot = KLOVI_INSTALL_RESOURCE_ROOT,
      .display = env.get("DISPLAY").value_or(""),
      .bus = bus->connected() ? bus.get() : nullptr,
      .trayPresent = [&bus] { return bus->statusNotifierHostRegistered(kTrayQuestion); },
      .log =
          [trace](std::string_view line) {
            const std::string text(line);
            ::syslog(LOG_NOTICE, "status-item: %s", text.c_str());
            trace(line);
          },
      .trace = trace,
      .terminationFd = termination ? *termination : -1,
  };
  return menubar::runHelper(app, system);
}
