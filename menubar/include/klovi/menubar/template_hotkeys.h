// menubar::TemplateHotkeys: the template roster in the helper's menu and on
// the keyboard. With templates, "Start recording" becomes a submenu:
// "Default template", a separator, one row per template; and each hotkey of
// the roster (the plain start's, each template's) is grabbed on the X
// display. A press reaches the helper as the template it starts (none for
// the plain start).
//
// The registered set is a function of the roster and of whether the
// application holds the hotkeys down (the suspension marker): it is made
// anew whenever either changes, never patched. A combination another
// program holds is skipped without a word; its row still starts from the
// menu. Without an X display (Wayland alone, none) no hotkey registers; a
// later change tries again.
//
// Threading: the application's main thread.
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "klovi/menubar/shortcut_roster.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/x11/x_hotkeys.h"

namespace klovi::menubar {

class TemplateHotkeys : public QObject {
 public:
  struct Setup {
    platform::FileSystem& fs;
    platform::Environment& env;
    // The X display's name (DISPLAY); empty: none.
    std::string display;
    // The "Start recording" row, which the submenu hangs from.
    QAction& startRow;
    // A row of the submenu was chosen: none for "Default template".
    std::function<void(std::optional<std::string> templateId)> chosen;
    // A hotkey was pressed: none for the plain start's.
    std::function<void(std::optional<std::string> templateId)> pressed;
  };

  // Every reference must outlive the object.
  explicit TemplateHotkeys(Setup setup);
  ~TemplateHotkeys() override;

  // Reads the roster again when its file changed (always the first time),
  // rebuilds the submenu and the registrations. Blocks on the file and, on
  // a change, on the X server.
  void sync();
  // Holds every hotkey down (true) or brings the roster's back (false); a
  // call that changes nothing does nothing.
  void setSuspended(bool suspended);

  bool suspended() const { return suspended_; }
  const std::optional<ShortcutRoster>& roster() const { return roster_; }
  // How many hotkeys are grabbed now.
  std::size_t registered() const { return grabs_.size(); }

 private:
  void rebuildStartRow();
  void applyRegistrations();
  bool connectDisplay();
  void grab(const RosterHotkey& hotkey, std::optional<std::string> templateId);

  Setup setup_;
  std::optional<std::string> signature_ = std::string("never-read");
  std::optional<ShortcutRoster> roster_;
  bool suspended_ = false;
  std::unique_ptr<QMenu> submenu_;
  std::unique_ptr<platform::x11::XHotkeys> hotkeys_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::map<int, std::optional<std::string>> grabs_;
};

}  // namespace klovi::menubar
