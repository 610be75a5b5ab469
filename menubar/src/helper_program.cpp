#include "klovi/menubar/helper_program.h"

#include <QSocketNotifier>
#include <memory>

#include "klovi/menubar/alerts.h"
#include "klovi/menubar/helper_defaults.h"
#include "klovi/menubar/menubar_controller.h"
#include "klovi/menubar/process_facts.h"
#include "klovi/menubar/state_directory.h"
#include "klovi/menubar/status_icons.h"
#include "klovi/menubar/workspace.h"
#include "klovi/platform/termination_signals.h"

namespace klovi::menubar {

int runHelper(QApplication& app, HelperSystem& system) {
  // The helper has no window; closing a dialog must not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  std::unique_ptr<QSocketNotifier> termination;
  if (system.terminationFd >= 0) {
    termination = std::make_unique<QSocketNotifier>(system.terminationFd, QSocketNotifier::Read);
    QObject::connect(termination.get(), &QSocketNotifier::activated, &app, [&] {
      if (platform::TerminationSignals::drain(system.terminationFd) > 0) app.quit();
    });
  }
  ProcessFacts processes(system.processes);
  HelperDefaults defaults(system.fs, HelperDefaults::path(StateDirectory::home(system.env)));
  Workspace workspace(system.processes, system.fs, system.env);
  StatusIcons icons(system.resourceRoot + "/MenuBarIcon.png");
  Alerts alerts(system.trace);
  MenuBarController controller(ControllerSetup{
      .fs = system.fs,
      .env = system.env,
      .clock = system.clock,
      .zone = system.zone,
      .processes = processes,
      .defaults = defaults,
      .workspace = workspace,
      .icons = icons,
      .alerts = alerts,
      .trayPresent = system.trayPresent,
      .log = system.log,
      .ownProgram = system.ownProgram,
      .resourceRoot = system.resourceRoot,
      .installResourceRoot = system.installResourceRoot,
      .display = system.display,
      .bus = system.bus,
      .quit = [&app] { app.quit(); },
  });
  app.exec();
  return 0;
}

}  // namespace klovi::menubar
