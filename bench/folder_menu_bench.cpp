// Opening the destination rows' folder menu with 2,000 Apple Notes folders
// in 20 accounts (a header per account, the folders under it, "Reload
// folders" after a divider), against a plain QMenu of the same items, in
// interleaved rounds on the offscreen platform. Goal: within 2x of the
// plain menu.
//
// Two pairs are timed, each from the press to the open menu painted:
//   - fresh contents: the owner has just given a new menu value (the
//     folders were read again; the chosen folder moved), so the items are
//     built and then shown; the plain menu is built anew with the same
//     items and shown;
//   - same contents: the menu the control built last is shown again; the
//     plain menu, built once, is shown again by Qt's own pop-up button,
//     pressed the same way.
// Knobs: KLOVI_BENCH_ROUNDS (default 21).
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_services.h"
#include "interleaved_rounds.h"
#include "klovi/app/notes/destination_folder_menu.h"
#include "klovi/gui/destinations/folder_menu_control.h"

namespace {

using klovi::app::DestinationFolderMenu;
using klovi::app::NotesFolderGroup;
using klovi::gui::destinations::FolderMenuControl;
using Clock = std::chrono::steady_clock;

constexpr int kAccounts = 20;
constexpr int kFoldersEach = 100;

std::vector<NotesFolderGroup> folders() {
  std::vector<NotesFolderGroup> groups;
  for (int a = 0; a < kAccounts; ++a) {
    NotesFolderGroup group;
    group.account = {"account-" + std::to_string(a), "Account " + std::to_string(a + 1)};
    for (int f = 0; f < kFoldersEach; ++f) {
      const std::string name = "Projects / Folder " + std::to_string(f + 1);
      group.folders.push_back({"folder-" + std::to_string(a) + "-" + std::to_string(f), name,
                               group.account.id, f % 10 == 0, name});
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

// Runs `open` (which shows `menu` in its own event loop) and answers the
// seconds from the start until the menu was on screen and painted.
double timeOpening(QMenu& menu, const std::function<void()>& before,
                   const std::function<void()>& open) {
  Clock::time_point start;
  Clock::time_point shown;
  bool painted = false;
  QObject context;
  QObject::connect(&menu, &QMenu::aboutToShow, &context, [&] {
    // After the show has been handled: paint it at once, note, close.
    QTimer::singleShot(0, &context, [&] {
      menu.repaint();
      shown = Clock::now();
      painted = true;
      menu.hide();
    });
  });
  start = Clock::now();
  before();
  open();
  if (!painted) return -1;
  return std::chrono::duration<double>(shown - start).count();
}

// The same items as the control's, in a menu of Qt's own.
void fill(QMenu& menu, const DestinationFolderMenu& model) {
  for (const auto& row : model.rows) {
    if (const auto* place = std::get_if<DestinationFolderMenu::Place>(&row)) {
      menu.addAction(QString::fromStdString(place->label));
    } else if (const auto* header = std::get_if<DestinationFolderMenu::Header>(&row)) {
      menu.addAction(QString::fromStdString(header->label))->setEnabled(false);
    } else if (const auto* action = std::get_if<DestinationFolderMenu::Action>(&row)) {
      menu.addAction(QString::fromUtf8(DestinationFolderMenu::title(*action).data()));
    } else {
      menu.addSeparator();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rounds = static_cast<int>(klovi::bench::positiveSetting("KLOVI_BENCH_ROUNDS", 21));

  const auto groups = folders();
  const DestinationFolderMenu first =
      DestinationFolderMenu::appleNotes(std::nullopt, groups, std::string("folder-3-7"), false);
  const DestinationFolderMenu second =
      DestinationFolderMenu::appleNotes(std::nullopt, groups, std::string("folder-12-40"), false);
  std::size_t items = 0;
  for (const auto& row : first.rows)
    items += std::holds_alternative<DestinationFolderMenu::Divider>(row) ? 0 : 1;

  QWidget window;
  window.resize(600, 200);
  FolderMenuControl::Value value;
  value.menu = first;
  value.accessibleName = QStringLiteral("Folder");
  value.onPlace = [](const std::string&) {};
  value.onAction = [](DestinationFolderMenu::Action) {};
  auto* control = new FolderMenuControl(value, &window);
  control->move(20, 20);
  window.show();
  (void)QTest::qWaitForWindowExposed(&window);

  bool flip = false;
  const auto press = [control] {
    QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
  };
  // Qt's own pop-up button over a plain menu, pressed the same way.
  auto* plainButton = new QToolButton(&window);
  plainButton->setPopupMode(QToolButton::InstantPopup);
  plainButton->move(20, 80);
  plainButton->resize(300, control->height());
  plainButton->show();
  QMenu pressed;
  fill(pressed, first);
  plainButton->setMenu(&pressed);
  const std::vector<klovi::bench::TimedCommand> commands = {
      {"folder menu, fresh contents",
       [&] {
         return timeOpening(
             *control->menu(),
             [&] {
               flip = !flip;
               FolderMenuControl::Value next = value;
               next.menu = flip ? second : first;
               control->setValue(next);
             },
             press);
       }},
      {"plain QMenu, fresh contents",
       [&] {
         QMenu plain;
         return timeOpening(
             plain, [&] { fill(plain, flip ? second : first); },
             [&] { plain.exec(control->mapToGlobal(control->rect().bottomLeft())); });
       }},
      {"folder menu, same contents",
       [&] {
         return timeOpening(
             *control->menu(), [] {}, press);
       }},
      {"plain QMenu, same contents",
       [&] {
         return timeOpening(
             pressed, [] {},
             [&] {
               QTest::mouseClick(plainButton, Qt::LeftButton, {}, plainButton->rect().center());
             });
       }},
  };
  // One untimed round: first-use costs (fonts, style caches).
  for (const auto& command : commands) command.run();
  const auto figures = klovi::bench::runInterleaved(commands, rounds, false);
  std::printf("folder menu, %zu items (%d accounts of %d folders), %d interleaved rounds:\n", items,
              kAccounts, kFoldersEach, rounds);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    std::printf("  %-30s %.2f ms (%.2f-%.2f)\n", commands[i].label.c_str(), figures[i].median * 1e3,
                figures[i].low * 1e3, figures[i].high * 1e3);
  }
  for (std::size_t i = 0; i + 1 < commands.size(); i += 2) {
    const double ratio = figures[i + 1].median > 0 ? figures[i].median / figures[i + 1].median : 0;
    std::printf("  %s: %.2fx the plain menu (goal: at most 2x)\n",
                i == 0 ? "fresh contents" : "same contents", ratio);
  }
  return 0;
}
