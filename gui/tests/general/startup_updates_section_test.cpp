// The "Startup & updates" block over real parts: the login item is the XDG
// autostart entry in a temporary configuration folder, the update check
// asks a feed server the test starts on loopback, and the analytics switch
// writes the user-defaults document of a temporary home.
#include "klovi/gui/general/startup_updates_section.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <memory>
#include <vector>

#include "find_accessible.h"
#include "klovi/app/env/xdg_login_item.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/kit/switch_button.h"
#include "klovi/json/json_value.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/http_client.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::gui::general {
namespace {

namespace fs = std::filesystem;
using klovi::app::LoginItemModel;
using klovi::app::XdgLoginItem;

// One user's world: a home, an XDG configuration folder of its own, an
// installation whose information file holds the analytics default.
class StartupWorld {
 public:
  // Without a default no information file is written at all, which is a case of its own: the
  // analytics switch then starts on. With false the file holds {"SUSendProfileInfo":false}.
  explicit StartupWorld(std::optional<bool> analyticsDefault = false) {
    fs::create_directories(dir_ / "home/.config/klovi");
    fs::create_directories(dir_ / "config");
    fs::create_directories(dir_ / "root");
    fs::create_directories(dir_ / "state");
    if (analyticsDefault) {
      klovi::testing::writeFile(
          dir_ / "root/app-info.json",
          std::string("{\"SUSendProfileInfo\":") + (*analyticsDefault ? "true" : "false") + "}");
    }
  }

  std::string configHome() const { return dir_ / "config"; }
  std::string autostart() const { return dir_ / "config/autostart"; }
  std::string path(const std::string& relative) const { return dir_ / relative; }
  // The files in the autostart folder, by name.
  std::vector<std::string> autostartEntries() const {
    std::vector<std::string> names;
    if (!fs::is_directory(autostart())) return names;
    for (const auto& entry : fs::directory_iterator(autostart()))
      names.push_back(entry.path().filename());
    return names;
  }

  klovi::app::UserDefaults& defaults() { return defaults_; }
  // The updater is handed this world's system, HTTP client and user defaults, so the world must
  // outlive it. The tests declare the world first for that reason.
  std::unique_ptr<Updater> makeUpdater() {
    return std::make_unique<Updater>(Updater::Params{
        .fs = platform::FileSystem::posix(),
        .system = system_,
        .clock = platform::Clock::real(),
        .http = *http_,
        .defaults = defaults_,
        .env = klovi::app::AppEnvironment(dir_ / "root", dir_ / "state", dir_ / "home")});
  }

 private:
  klovi::testing::TempDir dir_;
  platform::FixedEnvironment system_{
      {{"HOME", dir_ / "home"}, {"XDG_CONFIG_HOME", dir_ / "config"}, {"PATH", "/usr/bin:/bin"}},
      dir_ / "home"};
  // The preferences live under home/.config although XDG_CONFIG_HOME names dir_/config. Autostart
  // entries and preferences therefore never share a folder, and the autostart folder lies outside
  // the home.
  klovi::app::UserDefaults defaults_{platform::FileSystem::posix(),
                                     dir_ / "home/.config/klovi/user-defaults.json"};
  std::unique_ptr<platform::HttpClient> http_ = platform::makeHttpClient(platform::Clock::real());
};

// Each test puts together a StartupWorld, a login item with its model, an updater and the section,
// in that order, since each is used by those after it. The loopback server is ready before the
// test body runs, but a world knows of it only once storeFeed() has written its address.
class StartupUpdatesSectionTest : public ::testing::Test {
 protected:
  StartupUpdatesSectionTest() {
    // The route is set before the server starts. The feed is well formed but lists no release,
    // which is enough for a check to end as loaded.
    server_.server().Get("/appcast.xml", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel/></rss>",
                      "application/rss+xml");
    });
    server_.start();
  }

  // The section works on the caller's login item model and updater, so both must outlive it.
  // Motion is reduced so that the switch's knob is at its end position right after a click, with
  // no need to advance the clock.
  std::unique_ptr<StartupUpdatesSection> makeSection(LoginItemModel& loginItem, Updater& updater) {
    auto section = std::make_unique<StartupUpdatesSection>(
        loginItem, updater,
        StartupUpdatesSection::Host{
            .hints = hints_, .channel = channel_, .clock = clock_, .reduceMotion = true});
    section->resize(640, section->sizeHint().height());
    gui::testing::showAndExpose(section.get());
    return section;
  }
  static void grab(QWidget& widget, const QString& name) {
    const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR) + "/general";
    ASSERT_TRUE(QDir().mkpath(dir));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(widget.grab().save(dir + "/" + name));
  }
  // Tells whether the widget would show inside the section, which stays meaningful whatever the
  // state of the section's window.
  static bool shown(QWidget* widget, QWidget& root) { return widget->isVisibleTo(&root); }
  // The stored address is what turns the update controls on. The section is not told of the write,
  // so this has to come before the section is built, or the section has to be shown again
  // afterwards.
  void storeFeed(StartupWorld& world) {
    ASSERT_TRUE(world.defaults().set(Updater::kFeedAddressKey,
                                     json::JSONValue::string(server_.url("/appcast.xml"))));
  }

  // Declared before the hints, which are built on it and must go first.
  kit::ManualUiClock clock_;
  kit::InfoHintPresenter hints_{clock_};
  kit::SettingsFocusChannel channel_{[](int) {}};
  klovi::testing::LoopbackServer server_;
};

// The switch goes on, off, on, and the folder is read after each step, so a second entry or one
// left behind would show. The last count stays 0 because the callback belongs to the caption's
// button, which appears only after a refusal.
TEST_F(StartupUpdatesSectionTest, TheLoginSwitchWritesAndRemovesExactlyOneAutostartEntry) {
  StartupWorld world;
  int settingsOpened = 0;
  XdgLoginItem item(platform::FileSystem::posix(), world.configHome(), "/opt/klovi/bin/klovi-app",
                    [&](const std::string&) { ++settingsOpened; });
  LoginItemModel loginItem(item);
  auto updater = world.makeUpdater();
  auto section = makeSection(loginItem, *updater);
  kit::SwitchButton* login = section->launchAtLogin();
  EXPECT_FALSE(login->isChecked());
  EXPECT_FALSE(shown(section->captionLine(), *section));
  EXPECT_TRUE(world.autostartEntries().empty());
  grab(*section, QStringLiteral("startup_updates.png"));

  QTest::mouseClick(login, Qt::LeftButton);
  EXPECT_TRUE(login->isChecked());
  // The position is checked apart from the checked state, because the knob is drawn from a value
  // of its own.
  EXPECT_EQ(login->knobPosition(), 1.0);
  ASSERT_EQ(world.autostartEntries(), std::vector<std::string>{"com.brenlow.klovi.desktop"});
  // The whole entry is compared, so any change to it has to be made here too. The program path is
  // quoted in Exec, and the flag after it marks a start made by the login.
  EXPECT_EQ(klovi::testing::readFile(world.autostart() + "/com.brenlow.klovi.desktop"),
            "[Desktop Entry]\nType=Application\nName=Klovi\nComment=Meeting notes and "
            "dictation\nExec=\"/opt/klovi/bin/klovi-app\" --launched-at-login\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_FALSE(shown(section->captionLine(), *section));

  // Off from the keyboard: the switch takes the focus by Tab and flips on
  // Space, as a click does.
  login->setFocus(Qt::TabFocusReason);
  QTest::keyClick(login, Qt::Key_Space);
  EXPECT_FALSE(login->isChecked());
  EXPECT_TRUE(world.autostartEntries().empty());
  QTest::mouseClick(login, Qt::LeftButton);
  EXPECT_EQ(world.autostartEntries().size(), 1u);
  EXPECT_EQ(settingsOpened, 0);
}

// The obstacle stays in place for the whole case. The switch must therefore fall back to off by
// itself, and the caption has to go on a refresh even though nothing has been repaired.
TEST_F(StartupUpdatesSectionTest, AWishTheSystemRefusesShowsItsCaptionUntilTheStatusIsReadAgain) {
  const struct {
    const char* what;
    // Puts something in the way of the entry.
    std::function<void(const StartupWorld&)> block;
    // What "Open Autostart Folder" shows, under the world's folder.
    const char* shown;
  } cases[] = {
      {"the autostart folder is a file",
       [](const StartupWorld& w) { klovi::testing::writeFile(w.autostart(), "not a folder"); },
       "config/autostart"},
      {"a folder stands where the entry goes",
       [](const StartupWorld& w) {
         // The inner folder keeps the blocking one from being empty, so a plain remove cannot
         // clear it, and a file cannot be moved over a folder.
         fs::create_directories(w.autostart() + "/com.brenlow.klovi.desktop/inside");
       },
       "config/autostart"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StartupWorld world;
    // The obstacle is set before the login item and the section exist, so the first status they
    // read already meets it.
    c.block(world);
    std::vector<std::string> shownPaths;
    XdgLoginItem item(platform::FileSystem::posix(), world.configHome(), "/opt/klovi/bin/klovi-app",
                      [&](const std::string& path) { shownPaths.push_back(path); });
    LoginItemModel loginItem(item);
    auto updater = world.makeUpdater();
    auto section = makeSection(loginItem, *updater);
    // A state that cannot be told shows the switch off and no caption.
    EXPECT_EQ(loginItem.state(), klovi::app::LoginItemState::unknown);
    EXPECT_FALSE(section->launchAtLogin()->isChecked());
    EXPECT_FALSE(shown(section->captionLine(), *section));

    QTest::mouseClick(section->launchAtLogin(), Qt::LeftButton);
    // Off as read back, and drawn off: the knob went back with it.
    EXPECT_FALSE(section->launchAtLogin()->isChecked());
    // The click moved the knob towards on; a switch that only reset its checked state would still
    // be drawn there.
    EXPECT_EQ(section->launchAtLogin()->knobPosition(), 0.0);
    ASSERT_TRUE(shown(section->captionLine(), *section));
    // Its configuration folder lies outside its home: the place is written
    // whole.
    EXPECT_EQ(section->caption()->text().toStdString(),
              "This computer wouldn\u2019t add Klovi to the programs started at login. Add it in "
              "the autostart "
              "folder, " +
                  world.autostart() + ".");
    ASSERT_TRUE(shown(section->openLoginItems(), *section));
    // This works because c is a reference into the array; with a copy the addresses would never
    // match. One picture is enough, as both cases show the same caption.
    if (&c == &cases[0]) grab(*section, QStringLiteral("startup_updates_refused.png"));
    QTest::mouseClick(section->openLoginItems(), Qt::LeftButton);
    // The button shows the autostart folder's path and not the entry's, in both cases, even where
    // that path is a file.
    EXPECT_EQ(shownPaths, std::vector<std::string>{world.path(c.shown)});

    // Showing the tab again reads the status again: the failure is gone.
    loginItem.refresh();
    EXPECT_FALSE(shown(section->captionLine(), *section));
    EXPECT_FALSE(section->launchAtLogin()->isChecked());
  }
}

// The test walks through three states: no feed, a feed stored while the section exists, and a
// finished check. The server's request list shows at each stage whether a click really went out.
TEST_F(StartupUpdatesSectionTest, UpdateControlsWaitForAFeedAndThenCheckItOnLoopback) {
  StartupWorld world;
  XdgLoginItem item(platform::FileSystem::posix(), world.configHome(), "/opt/klovi/bin/klovi-app");
  LoginItemModel loginItem(item);
  auto updater = world.makeUpdater();
  // Connected before the first click, so the count of 0 further down covers the clicks on the
  // disabled controls as well.
  QSignalSpy finished(updater.get(), &Updater::checkFinished);
  auto section = makeSection(loginItem, *updater);

  // As built no feed is set: both update controls are off and do nothing,
  // while their info button and the analytics switch still respond.
  EXPECT_FALSE(section->automaticUpdates()->isEnabled());
  EXPECT_FALSE(section->checkForUpdates()->isEnabled());
  QTest::mouseClick(section->checkForUpdates(), Qt::LeftButton);
  QTest::mouseClick(section->automaticUpdates(), Qt::LeftButton);
  EXPECT_FALSE(section->automaticUpdates()->isChecked());
  // The key must be absent and not just false: a disabled switch may not write a preference.
  EXPECT_FALSE(world.defaults().object(Updater::kAutomaticChecksKey).has_value());
  // The info button has no accessor of its own here. It is found through the parent it shares with
  // the switch.
  auto* info = section->automaticUpdates()->parentWidget()->findChild<kit::InfoHint*>();
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->isEnabled());
  QTest::mouseClick(info, Qt::LeftButton);
  ASSERT_NE(info->panel(), nullptr);
  EXPECT_TRUE(info->panel()->isVisible());
  EXPECT_EQ(info->hintText(), QString::fromUtf8(StartupUpdatesSection::kAutoUpdateInfo));
  QTest::keyClick(info->panel(), Qt::Key_Escape);
  EXPECT_TRUE(section->sharesAnalytics()->isEnabled());
  EXPECT_EQ(finished.count(), 0);
  EXPECT_TRUE(server_.requests().empty());

  // A feed stored since: the section reads the updater again when shown.
  storeFeed(world);
  section->hide();
  gui::testing::showAndExpose(section.get());
  ASSERT_TRUE(section->checkForUpdates()->isEnabled());
  ASSERT_TRUE(section->automaticUpdates()->isEnabled());

  QTest::mouseClick(section->checkForUpdates(), Qt::LeftButton);
  // While the check runs neither control can start another.
  EXPECT_FALSE(section->checkForUpdates()->isEnabled());
  EXPECT_FALSE(section->automaticUpdates()->isEnabled());
  // This runs the event loop until the check ends, for 30 s at most, so the busy state had to be
  // checked before it.
  ASSERT_TRUE(finished.wait(30000));
  // The first front() is the first emission and the second its first argument, the outcome.
  EXPECT_EQ(finished.front().front().value<Updater::Outcome>(), Updater::Outcome::loaded);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests().front().path, "/appcast.xml");
  EXPECT_TRUE(section->checkForUpdates()->isEnabled());

  // Automatic checks on: the updater's own preference, and the check just
  // made counts, so none more is due.
  QTest::mouseClick(section->automaticUpdates(), Qt::LeftButton);
  EXPECT_TRUE(section->automaticUpdates()->isChecked());
  EXPECT_EQ(world.defaults().object(Updater::kAutomaticChecksKey)->boolValue(),
            std::optional(true));
  EXPECT_EQ(server_.requests().size(), 1u);
  QTest::mouseClick(section->automaticUpdates(), Qt::LeftButton);
  EXPECT_FALSE(section->automaticUpdates()->isChecked());
  // Off is stored as an explicit false and the key is not removed, unlike the analytics switch,
  // which drops its key when the choice equals a default of on.
  EXPECT_EQ(world.defaults().object(Updater::kAutomaticChecksKey)->boolValue(),
            std::optional(false));
}

// Switching off always stores false, even where the default is off already. Switching on stores
// true only against a default of off; otherwise the key is removed and the default applies again.
// With the default on, the clicks therefore give false, no key, false.
TEST_F(StartupUpdatesSectionTest, TheAnalyticsSwitchStoresTheChoiceAgainstTheInstallsDefault) {
  const struct {
    const char* what;
    std::optional<bool> bundleDefault;
    bool shownAtFirst;
    // The stored value once switched on; none: the key is removed.
    std::optional<bool> storedWhenOn;
  } cases[] = {
      {"default off", false, false, true},
      {"default on", true, true, std::nullopt},
      {"no information file", std::nullopt, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StartupWorld world(c.bundleDefault);
    XdgLoginItem item(platform::FileSystem::posix(), world.configHome(),
                      "/opt/klovi/bin/klovi-app");
    LoginItemModel loginItem(item);
    auto updater = world.makeUpdater();
    auto section = makeSection(loginItem, *updater);
    kit::SwitchButton* analytics = section->sharesAnalytics();
    EXPECT_EQ(analytics->text().toStdString(), "Share anonymous analytics");
    EXPECT_EQ(analytics->isChecked(), c.shownAtFirst);
    // Brings the cases that start on to the off state, so that the steps below are the same for
    // all. The first click off must already store false, since the default alone would mean on.
    if (analytics->isChecked()) {
      QTest::mouseClick(analytics, Qt::LeftButton);
      EXPECT_EQ(world.defaults().object("SUSendProfileInfo")->boolValue(), std::optional(false));
    }
    EXPECT_FALSE(analytics->isChecked());

    QTest::mouseClick(analytics, Qt::LeftButton);
    EXPECT_TRUE(analytics->isChecked());
    // The updater answers from the same setting, so the switch and what the updater goes by cannot
    // differ here.
    EXPECT_TRUE(updater->sharesAnalytics());
    const auto stored = world.defaults().object("SUSendProfileInfo");
    // With the key removed there is no object to ask, and that compares equal to the "none" in the
    // table.
    EXPECT_EQ(stored ? stored->boolValue() : std::nullopt, c.storedWhenOn);

    QTest::mouseClick(analytics, Qt::LeftButton);
    EXPECT_FALSE(analytics->isChecked());
    EXPECT_EQ(world.defaults().object("SUSendProfileInfo")->boolValue(), std::optional(false));
  }
}

// The feed is stored before the section is built, because Tab passes over disabled controls and
// the two update controls would be missing from the list.
TEST_F(StartupUpdatesSectionTest, EveryControlIsReachedByTabInReadingOrder) {
  StartupWorld world;
  storeFeed(world);
  XdgLoginItem item(platform::FileSystem::posix(), world.configHome(), "/opt/klovi/bin/klovi-app");
  LoginItemModel loginItem(item);
  auto updater = world.makeUpdater();
  auto section = makeSection(loginItem, *updater);
  section->launchAtLogin()->setFocus(Qt::TabFocusReason);
  std::vector<QString> reached;
  // Each round notes the control that has the focus and then presses Tab on it. Seven rounds note
  // seven names; where the last Tab leads is not checked.
  for (int i = 0; i < 7; ++i) {
    // The focus widget is null when no window of the application is active, so this is checked
    // before it is used.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    reached.push_back(focus->accessibleName());
    QTest::keyClick(focus, Qt::Key_Tab);
  }
  // The three info buttons share one name, so only their place in the list tells them apart: each
  // comes right after a switch, and the check button stands between the last two switches' stops
  // without one.
  const std::vector<QString> expected = {QStringLiteral("Launch Klovi at login"),
                                         QStringLiteral("Info"),
                                         QStringLiteral("Automatically check for updates"),
                                         QStringLiteral("Info"),
                                         QStringLiteral("Check for Updates\u2026"),
                                         QStringLiteral("Share anonymous analytics"),
                                         QStringLiteral("Info")};
  EXPECT_EQ(reached, expected);
}

}  // namespace
}  // namespace klovi::gui::general
