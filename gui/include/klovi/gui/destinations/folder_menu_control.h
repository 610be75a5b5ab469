// destinations::FolderMenuControl: the one pop-up menu through which the
// destination rows choose a place (an Obsidian vault, an Apple Notes
// folder, a Notion page): a tool button drawn as a pop-up button, with a
// menu of its own built from a DestinationFolderMenu.
//
// What sets it apart from a plain pop-up list:
//   - the closed button always reads the menu's own title (`current`), and
//     the check mark always follows the model's selected id, never the last
//     click: after every pick the mark is set again from the menu value the
//     owner holds then, so a pick the owner ignores snaps back;
//   - the owner may take an opening over (willOpen), refresh the menu's
//     contents first (for Apple Notes, a re-read of the folders) and then
//     open it (through showMenu(), after liveMenu gave the freshest
//     contents) or leave it closed;
//   - the open menu is never rebuilt; a value given meanwhile is shown from
//     the moment it has closed. Open means between the menu's aboutToShow
//     and aboutToHide.
//
// The owner gives a fresh Value at every refresh (setValue); an equal menu
// (all four fields) leaves the built menu, its marks and its open state
// untouched. Every opening (a press, Space, F4 or Alt+Down, click(), an
// assistive technology's press) passes the same gate: nothing while
// disabled or while an opening the owner took over is under way.
//
// A screen reader reads the button as its accessibleName ("Folder",
// "Page") with the closed title as its description. No menu item has a
// key equivalent or a mnemonic.
//
// Threading: main thread. The menu runs in a nested event loop while open
// (QToolButton::showMenu), as Qt's pop-up buttons do.
#pragma once

#include <QString>
#include <QToolButton>
#include <functional>
#include <optional>
#include <string>

#include "klovi/app/notes/destination_folder_menu.h"

class QMenu;

namespace klovi::gui::destinations {

class FolderMenuControl : public QToolButton {
  Q_OBJECT

 public:
  using Menu = klovi::app::DestinationFolderMenu;
  // The owner's go-ahead for an opening it took over: true opens the menu
  // now, false leaves it closed. Does nothing once the control is gone.
  using Reopen = std::function<void(bool go)>;

  struct Value {
    Menu menu;
    // The control's fixed width; the destination rows give 300.
    int width = 300;
    // The owner's controls are disabled (a destination change is saving).
    bool disabled = false;
    // "Folder" for vaults and Apple Notes folders, "Page" for Notion.
    QString accessibleName;
    // Asked at each opening with the go-ahead; true: the owner takes the
    // opening over and calls the go-ahead itself (later, on the main
    // thread). Empty: never taken over.
    std::function<bool(Reopen reopen)> willOpen;
    // Asked for fresh contents right before an opening the owner took over
    // goes ahead; empty: the contents stay as they are.
    std::function<Menu()> liveMenu;
    // A place picked, by its id; an action picked.
    std::function<void(const std::string& id)> onPlace;
    std::function<void(Menu::Action action)> onAction;
  };

  explicit FolderMenuControl(Value value, QWidget* parent = nullptr);

  // The owner's newest value: enabled unless disabled or the menu reads;
  // the menu is rebuilt unless it is open (then once it has closed) or the
  // menu equals the one built.
  void setValue(Value value);
  const Value& value() const { return value_; }

  // Between the menu's aboutToShow and aboutToHide.
  bool isOpen() const { return isOpen_; }
  // An opening the owner took over, not yet answered.
  bool openingTakenOver() const { return opening_; }
  // The menu value the items were last built from; none before the first.
  const std::optional<Menu>& built() const { return built_; }
  // How often the items were built; an equal value builds nothing.
  int builds() const { return builds_; }
  // The id of the item that carries the check mark; none when none does.
  std::optional<std::string> markedPlace() const;
  // The closed title as drawn at the present width (cut in the middle
  // when too long; the whole title is then the tooltip).
  const QString& shownTitle() const { return shownTitle_; }

  // The natural height of a pop-up button holding one item "Folder",
  // measured once per process. Requires: a QApplication exists.
  static int settledHeight();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void requestOpen();
  void reopen(bool go);
  void rebuild(const Menu& menu);
  void restoreSelection();
  void picked(QAction* item);
  void refreshTitle();

  Value value_;
  QMenu* menu_;
  std::optional<Menu> built_;
  int builds_ = 0;
  bool isOpen_ = false;
  bool opening_ = false;
  bool inPick_ = false;
  QString shownTitle_;
};

}  // namespace klovi::gui::destinations
