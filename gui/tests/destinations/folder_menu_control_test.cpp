// The folder menu as a person meets it: real presses, keys and clicks on
// the menu's items through the window system's path, on the offscreen
// platform. The menu runs in its own event loop while open, so what a test
// does with an open menu is done from a timer that waits for it to show.
#include "klovi/gui/destinations/folder_menu_control.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "find_accessible.h"

namespace klovi::gui::destinations {
namespace {

using Menu = klovi::app::DestinationFolderMenu;
using Action = Menu::Action;
using Value = FolderMenuControl::Value;

constexpr int kGuardMs = 10000;

Menu vaults(std::optional<std::string> selected,
            std::vector<std::string> found = {"/v/Work", "/v/Home"}) {
  return Menu::vaults(found, selected, [](const std::string& path) { return "~" + path; });
}

// What the owner saw of the control.
struct Owner {
  std::vector<std::string> places;
  std::vector<Action> actions;
  int asked = 0;
  // When set, the owner takes every opening over and keeps the go-ahead.
  bool takesOver = false;
  FolderMenuControl::Reopen reopen;

  Value value(Menu menu) {
    Value v;
    v.menu = std::move(menu);
    v.accessibleName = QStringLiteral("Folder");
    v.onPlace = [this](const std::string& id) { places.push_back(id); };
    v.onAction = [this](Action action) { actions.push_back(action); };
    v.willOpen = [this](FolderMenuControl::Reopen go) {
      ++asked;
      if (takesOver) reopen = std::move(go);
      return takesOver;
    };
    return v;
  }
};

class FolderMenuControlTest : public ::testing::Test {
 protected:
  FolderMenuControl& control(Value value) {
    control_ = new FolderMenuControl(std::move(value), &window_);
    control_->move(10, 10);
    testing::showAndExpose(&window_);
    return *control_;
  }

  // Runs `open` (a press, a key, ...) and, once the menu shows, `inside`
  // with it, which must close it (or pick an item); returns whether the
  // menu showed.
  bool whileOpen(const std::function<void()>& open, const std::function<void(QMenu&)>& inside) {
    bool shown = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QMenu* menu = control_->menu();
      if (!menu || !menu->isVisible()) return;
      poll.stop();
      shown = true;
      EXPECT_TRUE(control_->isOpen());
      inside(*menu);
      if (menu->isVisible()) menu->hide();
    });
    poll.start();
    open();
    // A menu that shows only later (the owner's go-ahead) is waited for by
    // the caller; here one that shows at once has been handled.
    poll.stop();
    return shown;
  }
  void press() { QTest::mouseClick(control_, Qt::LeftButton, {}, control_->rect().center()); }
  static void pick(QMenu& menu, const QString& title) {
    for (QAction* item : menu.actions()) {
      if (item->text() == title) {
        QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(item).center());
        return;
      }
    }
    ADD_FAILURE() << "no item " << title.toStdString();
  }
  static QStringList titles(QMenu* menu) {
    QStringList out;
    for (QAction* item : menu->actions()) out << (item->isSeparator() ? "---" : item->text());
    return out;
  }

  QWidget window_;
  FolderMenuControl* control_ = nullptr;
  Owner owner_;
};

// Closed, the button reads the menu's own title; open, one item per row;
// a pick the owner does not adopt snaps the mark back to the model's
// choice, one it adopts moves it.
TEST_F(FolderMenuControlTest, TheMarkFollowsTheModelNeverTheClick) {
  FolderMenuControl& c = control(owner_.value(vaults("/v/Work")));
  EXPECT_EQ(c.text(), QStringLiteral("~/v/Work"));
  EXPECT_EQ(c.size(), QSize(300, FolderMenuControl::settledHeight()));
  EXPECT_EQ(titles(c.menu()), (QStringList{"~/v/Work", "~/v/Home", "---",
                                           QString::fromUtf8("Choose another vault\u2026")}));
  EXPECT_EQ(c.markedPlace(), std::optional<std::string>("/v/Work"));

  ASSERT_TRUE(whileOpen([&] { press(); }, [&](QMenu& m) { pick(m, "~/v/Home"); }));
  EXPECT_EQ(owner_.places, std::vector<std::string>{"/v/Home"});
  QCoreApplication::processEvents();
  EXPECT_EQ(c.markedPlace(), std::optional<std::string>("/v/Work"));
  EXPECT_EQ(c.text(), QStringLiteral("~/v/Work"));

  c.setValue(owner_.value(vaults("/v/Home")));
  EXPECT_EQ(c.markedPlace(), std::optional<std::string>("/v/Home"));
  EXPECT_EQ(c.text(), QStringLiteral("~/v/Home"));

  ASSERT_TRUE(
      whileOpen([&] { press(); },
                [&](QMenu& m) { pick(m, QString::fromUtf8("Choose another vault\u2026")); }));
  EXPECT_EQ(owner_.actions, std::vector<Action>{Action::chooseAnotherVault});
  QCoreApplication::processEvents();
  EXPECT_EQ(c.markedPlace(), std::optional<std::string>("/v/Home"));
}

TEST_F(FolderMenuControlTest, AnEqualValueBuildsNothingAgain) {
  FolderMenuControl& c = control(owner_.value(vaults("/v/Work")));
  const int builds = c.builds();
  QPointer<QAction> first = c.menu()->actions().front();
  c.setValue(owner_.value(vaults("/v/Work")));
  EXPECT_EQ(c.builds(), builds);
  EXPECT_FALSE(first.isNull());
  c.setValue(owner_.value(vaults("/v/Home")));
  EXPECT_EQ(c.builds(), builds + 1);
}

// No selected id, or one that names no place: nothing is marked, and the
// closed button still reads the menu's title.
TEST_F(FolderMenuControlTest, NoSelectionOrAnUnknownOneMarksNothing) {
  FolderMenuControl& c = control(owner_.value(vaults(std::nullopt)));
  EXPECT_EQ(c.markedPlace(), std::nullopt);
  EXPECT_EQ(c.text(), QString::fromUtf8("Choose\u2026"));
  Menu unknown = vaults("/v/Work");
  unknown.selectedId = "/v/Elsewhere";
  c.setValue(owner_.value(unknown));
  EXPECT_EQ(c.markedPlace(), std::nullopt);
  EXPECT_EQ(c.text(), QStringLiteral("~/v/Work"));
}

TEST_F(FolderMenuControlTest, ReadingOrSavingDisablesTheButton) {
  struct Case {
    bool reading;
    bool disabled;
    bool enabled;
  } cases[] = {
      {false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
  FolderMenuControl& c = control(owner_.value(vaults(std::nullopt)));
  for (const Case& k : cases) {
    Value v = owner_.value(vaults(std::nullopt));
    v.menu.isReading = k.reading;
    v.disabled = k.disabled;
    c.setValue(v);
    EXPECT_EQ(c.isEnabled(), k.enabled) << k.reading << k.disabled;
  }
  // A disabled button never asks its owner or opens.
  EXPECT_FALSE(whileOpen([&] { press(); }, [](QMenu&) {}));
  EXPECT_EQ(owner_.asked, 0);
}

TEST_F(FolderMenuControlTest, AnOwnerThatDoesNotTakeOverSeesTheMenuOpenAtTheFirstPress) {
  Value v = owner_.value(vaults("/v/Work"));
  v.willOpen = nullptr;
  control(v);
  EXPECT_TRUE(whileOpen([&] { press(); }, [](QMenu&) {}));
  EXPECT_FALSE(control_->isOpen());
}

// The owner takes the opening over (it reads the folders first): a second
// press meanwhile is nothing; its go-ahead "no" leaves the menu closed and
// the next press asks again; "yes" opens it with the live contents.
TEST_F(FolderMenuControlTest, AnOpeningTheOwnerTookOverWaitsForItsGoAhead) {
  owner_.takesOver = true;
  Value v = owner_.value(vaults("/v/Work"));
  int live = 0;
  v.liveMenu = [&] {
    ++live;
    return vaults("/v/Work", {"/v/Work", "/v/Home", "/v/New"});
  };
  FolderMenuControl& c = control(v);
  EXPECT_FALSE(whileOpen([&] { press(); }, [](QMenu&) {}));
  EXPECT_EQ(owner_.asked, 1);
  EXPECT_TRUE(c.openingTakenOver());
  EXPECT_FALSE(whileOpen([&] { press(); }, [](QMenu&) {}));
  EXPECT_EQ(owner_.asked, 1);

  owner_.reopen(false);
  EXPECT_FALSE(c.openingTakenOver());
  EXPECT_FALSE(c.menu()->isVisible());
  EXPECT_EQ(live, 0);
  EXPECT_FALSE(whileOpen([&] { press(); }, [](QMenu&) {}));
  EXPECT_EQ(owner_.asked, 2);

  QStringList shown;
  EXPECT_TRUE(whileOpen([&] { owner_.reopen(true); }, [&](QMenu& m) { shown = titles(&m); }));
  EXPECT_EQ(live, 1);
  EXPECT_EQ(shown, (QStringList{"~/v/Work", "~/v/Home", "~/v/New", "---",
                                QString::fromUtf8("Choose another vault\u2026")}));
  // A go-ahead that comes after the control is gone does nothing.
  FolderMenuControl::Reopen late = owner_.reopen;
  EXPECT_FALSE(whileOpen([&] { press(); }, [](QMenu&) {}));
  delete control_;
  control_ = nullptr;
  owner_.reopen(true);
  (void)late;
}

// A press, Space, F4, Alt+Down, click() and an assistive technology's
// press all meet the owner first.
TEST_F(FolderMenuControlTest, EveryWayOfOpeningAsksTheOwnerFirst) {
  owner_.takesOver = true;
  FolderMenuControl& c = control(owner_.value(vaults("/v/Work")));
  c.setFocus(Qt::TabFocusReason);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&c);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->actionInterface(), nullptr);
  const std::vector<std::pair<const char*, std::function<void()>>> ways = {
      {"press", [&] { press(); }},
      {"Space", [&] { QTest::keyClick(&c, Qt::Key_Space); }},
      {"F4", [&] { QTest::keyClick(&c, Qt::Key_F4); }},
      {"Alt+Down", [&] { QTest::keyClick(&c, Qt::Key_Down, Qt::AltModifier); }},
      {"click()", [&] { c.click(); }},
      {"accessible show menu",
       [&] { a->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction()); }},
      {"accessible press",
       [&] { a->actionInterface()->doAction(QAccessibleActionInterface::pressAction()); }},
  };
  EXPECT_TRUE(
      a->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
  EXPECT_EQ(a->role(), QAccessible::ButtonMenu);
  int asked = 0;
  for (const auto& [way, open] : ways) {
    SCOPED_TRACE(way);
    EXPECT_FALSE(whileOpen(open, [](QMenu&) {}));
    EXPECT_EQ(owner_.asked, ++asked);
    owner_.reopen(false);
  }
}

// The open menu is never rebuilt: what the owner gives meanwhile shows once
// it has closed.
TEST_F(FolderMenuControlTest, AValueGivenWhileTheMenuIsOpenShowsOnceItHasClosed) {
  FolderMenuControl& c = control(owner_.value(vaults("/v/Work")));
  QStringList whileOpenTitles;
  ASSERT_TRUE(whileOpen([&] { press(); },
                        [&](QMenu& m) {
                          c.setValue(owner_.value(vaults("/v/Home", {"/v/Home"})));
                          whileOpenTitles = titles(&m);
                        }));
  EXPECT_EQ(whileOpenTitles.size(), 4);
  QCoreApplication::processEvents();
  EXPECT_EQ(titles(c.menu()),
            (QStringList{"~/v/Home", "---", QString::fromUtf8("Choose another vault\u2026")}));
  EXPECT_EQ(c.markedPlace(), std::optional<std::string>("/v/Home"));
}

// Apple Notes folders under their accounts' headers, which cannot be
// picked; a name with "&" is shown as it is, never as a mnemonic.
TEST_F(FolderMenuControlTest, HeadersAreNotPickableAndNamesAreShownAsTheyAre) {
  using Group = klovi::app::NotesFolderGroup;
  const std::vector<Group> groups = {
      {{"a1", "iCloud"}, {{"f1", "R&D", "a1", false, "R&D"}, {"f2", "Team", "a1", true, "Team"}}},
      {{"a2", "On My Computer"}, {{"f3", "Notes", "a2", false, "Notes"}}}};
  FolderMenuControl& c =
      control(owner_.value(Menu::appleNotes(std::nullopt, groups, std::string("f2"), false)));
  const QList<QAction*> items = c.menu()->actions();
  ASSERT_EQ(items.size(), 7);
  EXPECT_EQ(items[0]->text(), QStringLiteral("iCloud"));
  EXPECT_FALSE(items[0]->isEnabled());
  EXPECT_EQ(items[1]->text(), QStringLiteral("R&&D"));
  EXPECT_TRUE(items[1]->shortcut().isEmpty());
  EXPECT_EQ(items[2]->text(), QStringLiteral("Team  (shared)"));
  EXPECT_EQ(c.markedPlace(), std::optional<std::string>("f2"));
  ASSERT_TRUE(whileOpen([&] { press(); }, [&](QMenu& m) { pick(m, "iCloud"); }));
  EXPECT_TRUE(owner_.places.empty());
  ASSERT_TRUE(whileOpen([&] { press(); }, [&](QMenu& m) { pick(m, "R&&D"); }));
  EXPECT_EQ(owner_.places, std::vector<std::string>{"f1"});
  ASSERT_TRUE(whileOpen([&] { press(); }, [&](QMenu& m) { pick(m, "Reload folders"); }));
  EXPECT_EQ(owner_.actions, std::vector<Action>{Action::reloadFolders});
}

// A screen reader reads the button by its label with the closed title as
// its description; a title too long for the button is cut in the middle
// on screen and whole in the tooltip.
TEST_F(FolderMenuControlTest, AScreenReaderReadsTheLabelAndTheChosenPlace) {
  const std::string longPath = "/v/" + std::string(120, 'x') + "/Meetings";
  FolderMenuControl& c = control(owner_.value(vaults(longPath, {longPath})));
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&c);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Folder"));
  EXPECT_EQ(a->text(QAccessible::Description), QString::fromStdString("~" + longPath));
  EXPECT_TRUE(c.shownTitle().contains(QChar(0x2026)));
  EXPECT_TRUE(c.shownTitle().endsWith(QStringLiteral("Meetings")));
  EXPECT_EQ(c.toolTip(), QString::fromStdString("~" + longPath));
  EXPECT_EQ(testing::findByAccessibleName(&window_, QStringLiteral("Folder")), &c);
}

}  // namespace
}  // namespace klovi::gui::destinations
