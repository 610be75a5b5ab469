/*
 * Keeps a main window whose content follows the model: the damaged-install view while there is no
 * stack, the walkthrough until the wizard is completed, and the home view after that. refresh
 * picks the content, replaces the central widget and sets which menu items are enabled; it runs at
 * the end of construction and again on wizardCompletedChanged. Menu items act through hooks that
 * are filled in from outside. Active sheets go through sheets_, except while the home view is up.
 */
#include "klovi/gui/app/main_window.h"

#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>
#include <utility>

#include "klovi/app/env/menubar_helper_launcher.h"
#include "klovi/app/notes_drain/notes_delivery_service.h"
#include "klovi/gui/app/active_sheet_view.h"
#include "klovi/gui/app/broken_install_view.h"
#include "klovi/gui/app/screen_parts.h"
#include "klovi/gui/app/walkthrough_screens.h"
#include "klovi/gui/home/active_sheet_host.h"
#include "klovi/gui/home/home_view.h"
#include "klovi/gui/kit/reading_order.h"
#include "klovi/gui/kit/reduced_motion.h"
#include "klovi/gui/walkthrough/wizard_view.h"

namespace klovi::gui::app {

MainWindow::MainWindow(AppModel& model, QWidget* parent)
    : MainWindow(model, std::make_unique<kit::EventLoopClock>(), nullptr, parent) {}

// The caller keeps ownership of the clock, which must outlive the window.
MainWindow::MainWindow(AppModel& model, kit::UiClock& clock, QWidget* parent)
    : MainWindow(model, nullptr, &clock, parent) {}

// The two constructors above each pass one clock and leave the other null. Without a given clock,
// clock_ points at the one ownClock_ has just taken over, so ownClock_ has to be declared before
// clock_: members are initialized in order of declaration.
MainWindow::MainWindow(AppModel& model, std::unique_ptr<kit::UiClock> ownClock, kit::UiClock* clock,
                       QWidget* parent)
    : QMainWindow(parent),
      model_(model),
      ownClock_(std::move(ownClock)),
      clock_(clock != nullptr ? clock : ownClock_.get()) {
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
  // While klovi-menubar is not installed, the item says so under it.
  helperMissing_ = help->addAction(QString::fromStdString(
      klovi::app::MenubarHelperLauncher::LaunchOutcome::helperMissing("").caption()));
  helperMissing_->setEnabled(false);
  helperMissing_->setVisible(false);
  actions_.append(helperMissing_);
  // The helper may come or go while the application runs.
  connect(help, &QMenu::aboutToShow, this, &MainWindow::refreshMenubarHelper);
  menus_ = {app, edit, help};
  connect(&model_, &AppModel::wizardCompletedChanged, this, &MainWindow::refresh);
  // While the home window shows, it presents the sheets over itself; over
  // the walkthrough and the damaged-install screen the window does.
  sheets_ = std::make_unique<home::ActiveSheetHost>(
      activeSheetParts(model_),
      [this](const general::ActiveSheet& sheet) {
        return makeActiveSheetView(
            model_, *clock_, sheet,
            [this](const std::string& artifactId, const std::string& profileId,
                   delivery::ConnectorType connector) {
              if (auto* drain = model_.notesDrain())
                drain->retryNow(artifactId, profileId, connector);
            },
            model_.reduceMotion(), this);
      },
      [this] { return isVisible() && shown_ != Content::home; });
  connect(&model_, &AppModel::activeSheetChanged, this, [this] { sheets_->follow(); });
  // Comes last because it looks up the menu items by title and uses sheets_.
  refresh();
}

MainWindow::~MainWindow() {
  // The host's callbacks read this window's members, so it goes while they are all still there.
  sheets_.reset();
  // The content's controls run on clock_, which may go before the children.
  delete takeCentralWidget();
}

// Adds an item that runs one of the hooks and records it for action(). The hook is passed as a
// pointer to the member, not as its present value; while that member is empty a click does
// nothing.
QAction* MainWindow::add(QMenu* menu, const char* title, std::function<void()> Hooks::*hook) {
  QAction* item = menu->addAction(QString::fromUtf8(title));
  // The hook is read at the time of the click, so the shell may replace it.
  connect(item, &QAction::triggered, this, [this, hook] {
    if (hooks.*hook) (hooks.*hook)();
  });
  actions_.append(item);
  return item;
}

// Without the home content, the icon item is disabled and the note stays hidden. With it, either
// the helper is installed and the item is enabled, or the item is disabled and the note appears.
void MainWindow::refreshMenubarHelper() {
  const bool home = model_.stack().has_value() && model_.wizardCompleted();
  const bool installed = home && model_.menubarHelperInstalled();
  action(QStringLiteral("Show menu bar icon"))->setEnabled(installed);
  helperMissing_->setVisible(home && !installed);
}

QMenu* MainWindow::menu(const QString& title) const {
  for (QMenu* menu : menus_) {
    if (menu->title() == title) return menu;
  }
  return nullptr;
}

// Matches the whole text, ellipsis included. refresh and refreshMenubarHelper find items by the
// titles given in the constructor, so a renamed item must be renamed there too, or they get null.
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
  refreshMenubarHelper();

  const Content wanted = !stack ? Content::broken : home ? Content::home : Content::walkthrough;
  // The item states above are updated each time, but unchanged content is left alone, since
  // rebuilding it would throw away what the user has in progress there.
  if (wanted == shown_) return;
  shown_ = wanted;
  // Both refer to the content about to be replaced; contentFor sets the one that the new content
  // needs.
  home_ = nullptr;
  motionUnsettled_ = nullptr;
  // The home window shows the active sheet itself once it is on screen.
  if (shown_ == Content::home && sheets_) sheets_->close();
  setCentralWidget(contentFor());
  adjustSize();
  if (sheets_) sheets_->follow();
}

QWidget* MainWindow::contentFor() {
  switch (shown_) {
    case Content::broken:
      return new BrokenInstallView(this);
    case Content::home: {
      const HomeLaunch& launch = model_.launch();
      home_ =
          new home::HomeView(homeModels(model_), *clock_,
                             home::HomeView::Params{.initialTab = launch.tab,
                                                    .openHistorySheetOnAppear = launch.historySheet,
                                                    .initialSetting = launch.setting,
                                                    .reduceMotion = model_.reduceMotion()},
                             this);
      return home_;
    }
    case Content::walkthrough:
    case Content::none:
      break;
  }
  auto* walkthrough = new walkthrough::WizardView(walkthroughModels(model_), *clock_, this);
  // The steps' controls and the sheets they open follow the mark. Nothing
  // in the first frame moves, so the desktop's answer, read once that
  // frame is drawn, may come later.
  motionUnsettled_ = walkthrough;
  // If the desktop has not answered yet, motionUnsettled_ stays set for a later settleMotion call.
  if (model_.reduceMotionKnown()) settleMotion();
  return walkthrough;
}

void MainWindow::settleMotion() {
  // Taking the pointer out makes a second call do nothing, and the guard covers a walkthrough
  // destroyed in the meantime.
  QPointer<QWidget> walkthrough = std::exchange(motionUnsettled_, nullptr);
  if (walkthrough && model_.reduceMotion()) kit::reduceMotionWithin(*walkthrough);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (hooks.appeared) hooks.appeared();
  // The condition given to sheets_ is false while the window is hidden, so a sheet activated
  // before then gets another chance here.
  sheets_->follow();
}

bool MainWindow::focusNextPrevChild(bool next) {
  // Qt's own tab chain is the fallback when the reading order reports no move.
  return kit::focusNextInReadingOrder(this, next) || QMainWindow::focusNextPrevChild(next);
}

QDialog* MainWindow::sheet() const { return sheets_->sheet(); }

}  // namespace klovi::gui::app
