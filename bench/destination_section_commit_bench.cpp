// A save from the General tab's destination section, from the vault
// picked in its menu to the destinations and settings files written and
// the section redrawn (its saved signal), beside DestinationsModel's commit
// of the same choice alone, in interleaved rounds over real files in a
// scratch home. Each round switches between two vaults, so every save
// writes. Prints each one's median and the ratio (goal: under 1.5).
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_services.h"
#include "destinations_world.h"
#include "interleaved_rounds.h"
#include "klovi/app/destinations/destinations_model.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/gui/destinations/destination_section.h"
#include "klovi/gui/destinations/folder_menu_control.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/ui_clock.h"
#include "offscreen_app.h"

using namespace klovi;

namespace {

constexpr int kRounds = 30;

// Converting to a double-based duration keeps the fraction: 2,500 microseconds come out as 0.0025,
// where a cast to whole seconds would give 0.
double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Declared before the application because QApplication keeps referring to argc and argv for as
  // long as it lives.
  bench::OffscreenArguments qt(argc > 0 ? argv[0] : "destination_section_commit_bench");
  QApplication app(qt.argc, qt.argv);

  // The process id keeps two runs at the same time out of each other's folder.
  const std::string root = bench::scratchParent() + "/klovi-section-bench-" +
                           std::to_string(static_cast<long>(::getpid()));
  std::filesystem::create_directories(root);
  // Lives outside the block below, so the exit code outlasts the window, the model and the world.
  int status = 0;
  {
    gui::testing::DestinationsWorld world(root, "/nonexistent/klovi-notes-helper");
    const std::string a = world.makeVault("A");
    const std::string b = world.makeVault("B");
    world.listVaults({{a, 1767000200, true}, {b, 1767000100, false}});
    app::UserDefaults defaults(world.sys().fs, world.home() + "/.config/klovi/user-defaults.json");
    app::DestinationsModel model(
        world.env(), world.variables(),
        app::DestinationsModel::Seams{world.sys().fs, world.sys().env, world.sys().clock,
                                      platform::TimeZone::utc(), world.refusals()},
        [] {
          // An engaged optional around an empty snapshot, which is a different answer from
          // nullopt.
          return std::optional<app::DestinationsModel::OutboxSnapshot>(
              app::DestinationsModel::OutboxSnapshot{});
        },
        &defaults);
    auto walkthrough = world.step(false);
    auto notes = world.notesSetup();
    gui::kit::EventLoopClock clock;
    gui::kit::InfoHintPresenter hints(clock);
    // Declared after the model, hints and clock, so it is destroyed first and takes its child
    // section with it while those still exist.
    QWidget window;
    auto* section = new gui::destinations::DestinationSection(
        gui::destinations::DestinationSection::Parts{model, *walkthrough, *notes, nullptr, nullptr,
                                                     world.sys(), world.refusals(), &defaults,
                                                     platform::TimeZone::utc(), hints, clock},
        &window);
    window.resize(720, 400);
    window.show();
    // Handles the events that show() queued, so they don't land in the first timed save.
    QCoreApplication::processEvents();
    gui::destinations::FolderMenuControl* menu = nullptr;
    // isVisible() is true only once the ancestors are shown too, so the search has to follow
    // show(). If several controls are visible, the last one found is used.
    for (auto* control : window.findChildren<gui::destinations::FolderMenuControl*>()) {
      if (control->isVisible()) menu = control;
    }
    if (!menu) {
      std::fprintf(stderr, "no vault menu\n");
      return 1;
    }

    bool flip = false;
    // Times one save through the section. The flag turns before use, so the first call picks b,
    // the second a, the third b. A failed save returns -1 in place of a time.
    const auto fromSection = [&]() -> double {
      flip = !flip;
      QEventLoop loop;
      bool written = false;
      // Connected before the clock starts and before the pick. The slot holds references to this
      // call's locals, so it must be disconnected before they go out of scope.
      auto connection =
          QObject::connect(section, &gui::destinations::DestinationSection::saved, [&](bool ok) {
            written = ok;
            loop.quit();
          });
      const auto start = std::chrono::steady_clock::now();
      // Calls the menu's callback directly, so opening the popup is not in the figure. The saved
      // signal has to arrive while exec() runs, since quit() has no effect on a loop that is not
      // running yet.
      menu->value().onPlace(flip ? b : a);
      loop.exec();
      const double took = seconds(std::chrono::steady_clock::now() - start);
      QObject::disconnect(connection);
      return written ? took : -1;
    };
    bool modelFlip = false;
    const auto modelAlone = [&]() -> double {
      modelFlip = !modelFlip;
      // The step and its draft are made before the clock starts, which leaves commit() and its
      // answer as the timed part.
      auto step = world.step(false);
      step->selectedKind = app::DestinationStep::Kind::obsidian;
      step->vault.selectedVault = modelFlip ? b : a;
      const auto draft = model.captureDraft(*step);
      if (!draft) return -1;
      QEventLoop loop;
      // Two flags, because written being false could mean either refused or still pending.
      bool written = false, answered = false;
      const auto start = std::chrono::steady_clock::now();
      model.commit(*draft, world.sys(), nullptr, [&](app::DestinationsModel::CommitResult r) {
        written = r.has_value();
        answered = true;
        loop.quit();
      });
      // A refusal answers before commit() returns.
      if (!answered) loop.exec();
      const double took = seconds(std::chrono::steady_clock::now() - start);
      return written ? took : -1;
    };
    // The results are read by position below: 0 is the section, 1 the model.
    const auto figures =
        bench::runInterleaved({{"section: press to files written and rows redrawn", fromSection},
                               {"DestinationsModel::commit alone", modelAlone}},
                              kRounds, false, bench::RoundOrder::rotated);
    std::printf("section save: %s\n", figures[0].text(true).c_str());
    std::printf("model commit: %s\n", figures[1].text(true).c_str());
    // Also keeps a zero median from becoming the divisor. The goal itself is only printed: medians
    // of 6 ms and 3 ms give 2.00 and still exit with 0.
    if (figures[0].rounds == 0 || figures[1].rounds == 0 || figures[1].median <= 0) {
      status = 1;
    } else {
      const double ratio = figures[0].median / figures[1].median;
      std::printf("ratio: %.2f (goal: under 1.5)\n", ratio);
    }
  }
  // Runs after the block has closed, when the objects working on these files are gone.
  std::filesystem::remove_all(root);
  return status;
}
