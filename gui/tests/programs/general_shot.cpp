// The home window's General tab as klovi-app shows it once the walkthrough
// is done, grabbed to a PNG for the screenshot smoke test:
//
//   klovi-gui-general-shot DIR   writes DIR/general_tab.png: the whole tab
//       at its full height (not only the part the window scrolls to),
//       once the home window's first probes are in; the install is the one
//       named by KLOVI_DEV_REPO. Prints the setup rows' outcomes as the
//       home window holds them ("probes: destination plugin models") and
//       "refresh: done" after a refresh pressed on the tab has ended.
//       Exits 0, or 1 when the window does not show or the PNG is not
//       written.
#include <QApplication>
#include <QDir>
#include <QTest>
#include <QToolButton>
#include <cstdio>
#include <string>

#include "klovi/gui/general/general_tab.h"
#include "klovi/gui/home/home_view.h"
#include "shot_home.h"
#include "shot_program.h"

using namespace klovi;

namespace {

// The longest the program waits for the probes; a guard against a hang.
constexpr int kGuardMs = 30'000;

const char* word(const std::map<std::string, app::StepOutcome>& results, const char* key) {
  const auto found = results.find(key);
  if (found == results.end()) return "absent";
  switch (found->second.kind) {
    case app::StepOutcome::Kind::satisfied:
      return "satisfied";
    case app::StepOutcome::Kind::blocked:
      return "blocked";
    case app::StepOutcome::Kind::needsWork:
      break;
  }
  return "needs-work";
}

int run(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fputs("usage: klovi-gui-general-shot DIR\n", stderr);
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  gui::shots::ShotHome shot(61);
  gui::home::HomeView* opened = shot.open();
  if (opened == nullptr) return 1;
  gui::home::HomeView& home = *opened;
  home.setSelectedTab(gui::home::HomeTab::general);
  if (!QTest::qWaitFor([&] { return !home.refreshing() && home.results().size() == 3; },
                       kGuardMs)) {
    return 1;
  }
  gui::general::GeneralTab& tab = home.generalTab();
  auto* refresh = tab.findChild<QToolButton*>(QStringLiteral("setupRefresh"));
  if (refresh == nullptr) return 1;
  refresh->click();
  // The refresh pauses between its probes on the real clock.
  const bool refreshed =
      QTest::qWaitFor([&] { return !home.refreshing() && home.results().size() == 3; }, kGuardMs);
  std::printf("probes: %s %s %s\n", word(home.results(), "destination"),
              word(home.results(), "plugin"), word(home.results(), "models"));
  if (refreshed) std::puts("refresh: done");
  std::fflush(stdout);
  return gui::shots::saveShot(tab, dir, "general_tab") ? 0 : 1;
}

const klovi::gui::shots::ShotProgram program{"klovi-gui-general-shot", run};

}  // namespace
