// menubar::StatusItem: the helper's one item in the desktop's panel: an
// image, a hover text and a menu, shown through a QSystemTrayIcon (a
// StatusNotifierItem on the session bus). The item is also its own model:
// what it shows, its title (a panel has no text beside the icon, so the
// title stays here) and whether a panel shows it.
//
// Until a panel that shows status items is there, the item is not made:
// Qt decides once per process how a tray icon is shown, so asking it before
// a panel runs would keep the item hidden for good. poll(), called on each
// of the helper's refreshes, makes and shows it once `trayPresent` says so.
//
// Threading: the application's main thread.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <string>

namespace klovi::menubar {

class StatusItem {
 public:
  // The name the item is remembered by, and its length (variable).
  static constexpr std::string_view kAutosaveName = "klovi";
  static constexpr double kVariableLength = -1;

  // `trayPresent`: whether a panel shows status items now. `menu` is the
  // item's menu. Requires: `menu` outlives the item.
  StatusItem(std::function<bool()> trayPresent, QMenu& menu);
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // What the item shows; a null icon is no image. Each setter passes a
  // change on to the panel, and only a change.
  void setImage(const QIcon& icon, const std::string& description);
  void setTitle(const std::string& title);
  void setToolTip(const std::string& toolTip);

  const QIcon& image() const { return image_; }
  bool hasImage() const { return !image_.isNull(); }
  const std::string& imageDescription() const { return imageDescription_; }
  const std::string& title() const { return title_; }
  const std::string& toolTip() const { return toolTip_; }

  // Whether a panel shows the item.
  bool visible() const { return tray_ != nullptr; }
  // The item's place on the screen as "{{x, y}, {w, h}}", or "<no window>"
  // while no panel shows it (or the panel does not tell).
  std::string frameText() const;

  // Makes and shows the item once a panel is there; nothing before, and
  // nothing once shown. Blocks for `trayPresent`.
  void poll();

 private:
  std::function<bool()> trayPresent_;
  QMenu& menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  QIcon image_;
  std::string imageDescription_;
  std::string title_;
  std::string toolTip_;
};

}  // namespace klovi::menubar
