// general::StartupUpdatesSection: the General tab's "Startup & updates"
// block: whether Klovi starts at login (the login item, an XDG autostart
// entry here), whether the update check runs by itself once a day with a
// button that checks at once, and whether that check carries anonymous
// analytics. Each control reads and writes its service object and keeps no
// state of its own; every switch shows what its service publishes, never
// the flip that asked for it.
//
// Under the login switch, the login item's caption (a failed wish, or the
// system waiting for approval) with "Open Autostart Folder", which shows the
// login item's place (the autostart folder) in the file manager. The
// update switch
// and button are disabled while the updater cannot check (no feed address
// stored, or a check running); their info button and the analytics switch
// stay usable.
//
// The section does not refresh the services: the tab calls
// LoginItemModel::refresh() and Updater::refreshSharesAnalytics() when it
// is shown. The updater announces no stored feed, so the section reads
// canCheckForUpdates() again at each showing and at refresh().
//
// Threading: main thread.
#pragma once

#include <QWidget>

#include "klovi/app/env/login_item_model.h"
#include "klovi/gui/general/updater.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/setting_anchor.h"
#include "klovi/gui/kit/ui_clock.h"

class QLabel;
class QPushButton;

namespace klovi::gui::kit {
class SwitchButton;
}

namespace klovi::gui::general {

class StartupUpdatesSection : public QWidget {
 public:
  static constexpr const char* kTitle = "Startup & updates";
  static constexpr const char* kLaunchAtLogin = "Launch Klovi at login";
  static constexpr const char* kLaunchAtLoginInfo =
      "Start Klovi when you log in, so the menu bar icon, the dictation and quick-note hotkeys and "
      "meeting detection are live without launching it first.";
  static constexpr const char* kOpenLoginItems = "Open Autostart Folder";
  static constexpr const char* kAutoUpdate = "Automatically check for updates";
  static constexpr const char* kAutoUpdateInfo =
      "Check for Klovi updates daily in the background. Klovi only reads the update feed you "
      "set; new versions come from where you got this one.";
  static constexpr const char* kCheckForUpdates = "Check for Updates\u2026";
  static constexpr const char* kCheckForUpdatesTip = "Check right now for a new version of Klovi.";

  // What the section stands on in its window; every reference must outlive
  // the section.
  struct Host {
    kit::InfoHintPresenter& hints;
    // The window's settings-search focus requests, for the rows' ids.
    kit::SettingsFocusChannel& channel;
    kit::UiClock& clock;
    // Motion off: the switches' knobs jump rather than slide.
    bool reduceMotion = false;
  };

  // `loginItem` and `updater` must outlive the section.
  StartupUpdatesSection(klovi::app::LoginItemModel& loginItem, Updater& updater, Host host,
                        QWidget* parent = nullptr);

  kit::SwitchButton* launchAtLogin() const { return login_; }
  // The caption line under it and its button.
  QWidget* captionLine() const { return captionLine_; }
  QLabel* caption() const { return caption_; }
  QPushButton* openLoginItems() const { return openLoginItems_; }
  kit::SwitchButton* automaticUpdates() const { return autoUpdate_; }
  QPushButton* checkForUpdates() const { return check_; }
  kit::SwitchButton* sharesAnalytics() const { return analytics_; }

  // Shows the services' values again.
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* switchWithInfo(kit::SwitchButton* toggle, const QString& info);
  // Shows `on` without taking it for the user's flip.
  void showChecked(kit::SwitchButton* toggle, bool on);

  klovi::app::LoginItemModel& loginItem_;
  Updater& updater_;
  Host host_;
  kit::SwitchButton* login_;
  QWidget* captionLine_;
  QLabel* caption_;
  QPushButton* openLoginItems_;
  kit::SwitchButton* autoUpdate_;
  QPushButton* check_;
  kit::SwitchButton* analytics_;
  bool syncing_ = false;
};

}  // namespace klovi::gui::general
