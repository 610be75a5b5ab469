// home::HomeRail: the home window's leading column, 180 wide: the tab list
// (the kit's SettingsRail, with the Recordings badge and its count), the
// place of the import target, which takes the free height, the place of
// the record button, a divider, and the footer with the settings search
// field and the version line.
//
// The rail keeps no state of its own: the home window hands it the items
// and the selection, and hears the rows it is asked to select through the
// callback. The two places start empty ("importTargetSlot",
// "recordButtonSlot"); the controls that live there are put in later.
//
// Threading: main thread.
#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "klovi/gui/home/home_version.h"
#include "klovi/gui/kit/settings_rail.h"
#include "klovi/gui/kit/settings_search_bar.h"
#include "klovi/gui/kit/ui_clock.h"

class QLabel;
class QVBoxLayout;

namespace klovi::gui::home {

class HomeRail : public QWidget {
 public:
  static constexpr int kWidth = 180;

  // `clock` must outlive the rail.
  HomeRail(kit::UiClock& clock, std::function<void(const QString& tag)> select,
           kit::SearchBarHooks search, VersionLine version, QWidget* parent = nullptr);

  kit::SettingsRail& tabs() const { return *tabs_; }
  kit::SettingsSearchBar& search() const { return *search_; }
  QLabel& versionLabel() const { return *version_; }
  QWidget& importTargetSlot() const { return *importSlot_; }
  QWidget& recordButtonSlot() const { return *recordSlot_; }

  // Puts a control into its place, taking ownership; one that was there
  // before is deleted. Null empties the place.
  void setImportTarget(QWidget* target);
  void setRecordButton(QWidget* button);

 private:
  void fill(QWidget& slot, QWidget* content);

  kit::SettingsRail* tabs_;
  QWidget* importSlot_;
  QWidget* recordSlot_;
  kit::SettingsSearchBar* search_;
  QLabel* version_;
};

}  // namespace klovi::gui::home
