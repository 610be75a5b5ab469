#include "klovi/gui/app/main_window.h"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

#include "klovi/gui/app/broken_install_view.h"
#include "klovi/gui/home/home_view.h"

namespace klovi::gui::app {
namespace {

// A screen that has not landed yet: its name, where it will be.
QWidget* placeholder(const QString& name, QWidget* parent) {
  auto* slot = new QWidget(parent);
  slot->setAccessibleName(name);
  slot->setMinimumSize(640, 420);
  auto* column = new QVBoxLayout(slot);
  auto* label = new QLabel(name, slot);
  label->setAlignment(Qt::AlignCenter);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 1.5);
  label->setFont(font);
  column->addWidget(label);
  return slot;
}

}  // namespace

MainWindow::MainWindow(AppModel& model, QWidget* parent)
    : QMainWindow(parent), model_(model), clock_(std::make_unique<kit::EventLoopClock>()) {
  setObjectName(QStringLiteral("main"));
  setWindowTitle(QStringLiteral("Klovi"));
  QMenu* app = menuBar()->addMenu(QStringLiteral("Klovi"));
  add(app, "Check for Updates\u2026", &Hooks::checkForUpdates);
  add(app, "Re-run Walkthrough\u2026", &Hooks::rerunWalkthrough);
  add(app, "Open quick notes", &Hooks::openQuickNotes);
  app->addSeparator();
  add(app, "Close Windows", &Hooks::closeWindows)
      ->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
  QMenu* edit = menuBar()->addMenu(QStringLiteral("Edit"));
  add(edit, "Find Setting", &Hooks::findSetting)
      ->setShortcut(QKeySequence(QStringLiteral("Ctrl+F")));
  QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
  add(help, "Send Feedback\u2026", &Hooks::sendFeedback);
  add(help, "Copy My Usage Summary", &Hooks::copyUsageSummary);
  add(help, "Show menu bar icon", &Hooks::showMenubarIcon);
  connect(&model_, &AppModel::wizardCompletedChanged, this, &MainWindow::refresh);
  refresh();
}

MainWindow::~MainWindow() {
  // The content's controls run on clock_, which goes before the children.
  delete takeCentralWidget();
}

QAction* MainWindow::add(QMenu* menu, const char* title, std::function<void()> Hooks::*hook) {
  QAction* item = menu->addAction(QString::fromUtf8(title));
  // The hook is read at the time of the click, so the shell may replace it.
  connect(item, &QAction::triggered, this, [this, hook] {
    if (hooks.*hook) (hooks.*hook)();
  });
  actions_.append(item);
  return item;
}

QAction* MainWindow::action(const QString& title) const {
  for (QAction* item : actions_) {
    if (item->text() == title) return item;
  }
  return nullptr;
}

void MainWindow::refresh() {
  const bool stack = model_.stack().has_value();
  const bool home = stack && model_.wizardCompleted();
  action(QStringLiteral("Re-run Walkthrough\u2026"))->setEnabled(stack);
  action(QStringLiteral("Copy My Usage Summary"))->setEnabled(stack);
  action(QStringLiteral("Open quick notes"))->setEnabled(home);
  action(QStringLiteral("Find Setting"))->setEnabled(home);
  action(QStringLiteral("Show menu bar icon"))->setEnabled(home);

  const Content wanted = !stack ? Content::broken : home ? Content::home : Content::walkthrough;
  if (wanted == shown_) return;
  shown_ = wanted;
  home_ = nullptr;
  setCentralWidget(contentFor());
  adjustSize();
}

QWidget* MainWindow::contentFor() {
  switch (shown_) {
    case Content::broken:
      return new BrokenInstallView(this);
    case Content::home: {
      const HomeLaunch& launch = model_.launch();
      home_ =
          new home::HomeView(model_, *clock_,
                             home::HomeView::Params{.initialTab = launch.tab,
                                                    .openHistorySheetOnAppear = launch.historySheet,
                                                    .initialSetting = launch.setting},
                             this);
      return home_;
    }
    case Content::walkthrough:
    case Content::none:
      break;
  }
  return placeholder(QStringLiteral("Walkthrough"), this);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (hooks.appeared) hooks.appeared();
}

}  // namespace klovi::gui::app
