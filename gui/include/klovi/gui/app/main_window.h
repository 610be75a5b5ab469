// gui::app::MainWindow: the application's one window and its menu bar. The
// content slot shows the damaged-install screen without a stack, else the
// walkthrough (walkthrough::WizardView) until it has been completed, else
// the home window with the start's launch options,
// and follows the model.
//
// Menu (the action of each is a hook the shell installs; an absent hook
// does nothing):
//   Klovi: Check for Updates…, Re-run Walkthrough…, Open quick notes,
//          Close Windows (Ctrl+Q)
//   Edit:  Find Setting (Ctrl+F)
//   Help:  Send Feedback…, Copy My Usage Summary, Show menu bar icon
// The items that need the stack are disabled without one; Find Setting,
// Open quick notes and Show menu bar icon also until the walkthrough is
// completed. Show menu bar icon is disabled too while klovi-menubar is not
// installed, and a disabled line under it says so ("Menu bar helper
// missing from the app bundle"); both are read again whenever the Help
// menu opens.
//
// The model's active sheet shows over whichever content stands: the home
// window presents it over itself, the window over the walkthrough and the
// damaged-install screen (so "Send Feedback…" opens its sheet there too).
// Where the desktop asks for reduced motion (the model's reduceMotion()),
// the home window, the walkthrough and every sheet are drawn without
// animation. The walkthrough, whose first frame does not animate, is built
// without waiting for the answer: it follows it once known, at the latest
// at settleMotion().
//
// Threading: main thread only.
#pragma once

#include <QAction>
#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

#include "klovi/gui/app/app_model.h"
#include "klovi/gui/kit/ui_clock.h"

namespace klovi::gui::home {
class ActiveSheetHost;
class HomeView;
}  // namespace klovi::gui::home

namespace klovi::gui::app {

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  struct Hooks {
    std::function<void()> closeWindows;
    std::function<void()> findSetting;
    std::function<void()> checkForUpdates;
    std::function<void()> rerunWalkthrough;
    std::function<void()> openQuickNotes;
    std::function<void()> sendFeedback;
    std::function<void()> copyUsageSummary;
    std::function<void()> showMenubarIcon;
    // Runs whenever the window comes on screen (the first time and after
    // every reopen).
    std::function<void()> appeared;
  };

  // `model` must outlive the window. Its content and sheets time their
  // motion and short timers on the event loop's clock.
  explicit MainWindow(AppModel& model, QWidget* parent = nullptr);
  // The same on `clock`, which must outlive the window: a clock a test
  // moves by hand.
  MainWindow(AppModel& model, kit::UiClock& clock, QWidget* parent = nullptr);
  ~MainWindow() override;

  Hooks hooks;

  // The menu item titled `title`; null when there is none.
  QAction* action(const QString& title) const;
  // The menu of the menu bar titled `title` ("Klovi", "Edit", "Help"); null
  // when there is none.
  QMenu* menu(const QString& title) const;
  // Re-reads the model: content and which items are enabled.
  void refresh();
  // The walkthrough built before the desktop's answer on motion takes it
  // now, waiting for the read if need be; nothing otherwise.
  void settleMotion();
  // The home window while the content slot shows it; else null.
  home::HomeView* home() const { return home_; }
  // The sheet the window itself presents over the walkthrough or the
  // damaged-install screen, or null (the home window presents its own).
  QDialog* sheet() const;

 protected:
  void showEvent(QShowEvent* event) override;
  // Tab and Backtab follow the reading order of the window's content.
  bool focusNextPrevChild(bool next) override;

 private:
  QAction* add(QMenu* menu, const char* title, std::function<void()> Hooks::*hook);
  QWidget* contentFor();
  void refreshMenubarHelper();

  enum class Content { none, broken, walkthrough, home };
  MainWindow(AppModel& model, std::unique_ptr<kit::UiClock> ownClock, kit::UiClock* clock,
             QWidget* parent);

  AppModel& model_;
  std::unique_ptr<kit::UiClock> ownClock_;  // none when the clock was given
  kit::UiClock* clock_;
  home::HomeView* home_ = nullptr;
  Content shown_ = Content::none;
  QList<QAction*> actions_;
  QList<QMenu*> menus_;
  QAction* helperMissing_ = nullptr;
  std::unique_ptr<home::ActiveSheetHost> sheets_;
  // The walkthrough still waiting for the answer on motion.
  QPointer<QWidget> motionUnsettled_;
};

}  // namespace klovi::gui::app
