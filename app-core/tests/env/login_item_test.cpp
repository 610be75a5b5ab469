/*
 * Exercises starting at login from the desktop entry on disk up to the switch and captions a user
 * sees. XdgLoginItem runs against real files in temporary folders, and its status is read back
 * from the entry it writes. LoginItemModel runs against a scripted service instead, so that
 * refusals and odd states can be produced at will. The model passes a wish to the service, then
 * judges success by the state that results. The last tests cover the policy behind those
 * judgements and the argument that marks a launch at login.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QVariant>
#include <string>
#include <vector>

#include "klovi/app/env/login_item_model.h"
#include "klovi/app/env/login_item_policy.h"
#include "klovi/app/env/login_launch.h"
#include "klovi/app/env/xdg_login_item.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

// The scripted service's place is the autostart folder under a home.
constexpr const char* kAddCaption =
    "This computer wouldn\u2019t add Klovi to the programs started at login. Add it in the "
    "autostart folder, "
    "~/.config/autostart.";
constexpr const char* kRemoveCaption =
    "This computer wouldn\u2019t remove Klovi from the programs started at login. Remove it in the "
    "autostart "
    "folder, ~/.config/autostart.";
constexpr const char* kApprovalCaption =
    "Klovi is turned off in the autostart folder, ~/.config/autostart.";

TEST(XdgLoginItem, RegisteringWritesTheAutostartEntryAndUnregisteringRemovesIt) {
  klovi::testing::TempDir dir;
  // An empty first argument falls back to ".config" under the home folder.
  const auto configHome = XdgLoginItem::configHome("", dir.path());
  // The space in the path makes the quotes around it in the Exec line necessary.
  XdgLoginItem item(platform::FileSystem::posix(), configHome, "/opt/My Apps/bin/klovi-app");
  EXPECT_EQ(item.entryPath(), dir.path() + "/.config/autostart/com.brenlow.klovi.desktop");
  EXPECT_EQ(item.status(), LoginItemState::disabled);

  ASSERT_TRUE(item.registerItem());
  EXPECT_EQ(item.status(), LoginItemState::enabled);
  EXPECT_EQ(klovi::testing::readFile(item.entryPath()),
            "[Desktop Entry]\nType=Application\nName=Klovi\nComment=Meeting notes and "
            "dictation\nExec=\"/opt/My Apps/bin/klovi-app\" --launched-at-login\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  struct stat st {};
  ASSERT_EQ(::stat(item.entryPath().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions alone.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  ASSERT_TRUE(item.unregisterItem());
  EXPECT_EQ(item.status(), LoginItemState::disabled);
  EXPECT_TRUE(item.unregisterItem()) << "a missing entry is no error";
}

// The captions name the autostart folder, the home folder written as "~";
// "Open Autostart Folder" shows Klovi's entry, so that the file manager opens
// the folder with it selected, or the folder where there is no entry file.
TEST(XdgLoginItem, ItsPlaceIsTheAutostartFolderWhichOpeningShows) {
  klovi::testing::TempDir dir;
  const std::string home = dir.path() + "/home";
  std::vector<std::string> shown;
  const auto show = [&](const std::string& path) { shown.push_back(path); };
  // The home is passed with a trailing slash on purpose: the place must still come out as
  // "~/.config/autostart", with its separator kept.
  XdgLoginItem item(platform::FileSystem::posix(), home + "/.config", "/bin/klovi-app", show,
                    home + "/");
  EXPECT_EQ(item.folder(), home + "/.config/autostart");
  EXPECT_EQ(item.settingsPlace(), "~/.config/autostart");
  item.openSystemSettings();
  ASSERT_TRUE(item.registerItem());
  item.openSystemSettings();
  // A folder in the entry's place would open as a folder of its own.
  ASSERT_TRUE(item.unregisterItem());
  ASSERT_EQ(::mkdir(item.entryPath().c_str(), 0700), 0);
  item.openSystemSettings();
  // One element for each call above: no entry yet, a regular entry file, then a folder in the
  // entry's place.
  EXPECT_EQ(shown, (std::vector<std::string>{item.folder(), item.entryPath(), item.folder()}));

  // The home is shortened only at a path boundary. "/home/a" is a textual prefix of
  // "/home/ab/.config", but replacing it would give the wrong "~b/.config/autostart". An empty
  // home shortens nothing.
  const struct {
    std::string configHome;
    std::string home;
    std::string place;
  } places[] = {
      {"/h/.config", "/h", "~/.config/autostart"},
      {"/h/xdg", "/h", "~/xdg/autostart"},
      {"/elsewhere/config", "/h", "/elsewhere/config/autostart"},
      {"/home/ab/.config", "/home/a", "/home/ab/.config/autostart"},
      {"/h/.config", "", "/h/.config/autostart"},
  };
  for (const auto& c : places) {
    SCOPED_TRACE(c.configHome + " under " + c.home);
    EXPECT_EQ(
        XdgLoginItem(platform::FileSystem::posix(), c.configHome, "/bin/klovi-app", {}, c.home)
            .settingsPlace(),
        c.place);
  }
  // Without a way to show it, nothing happens.
  XdgLoginItem(platform::FileSystem::posix(), home + "/.config", "/bin/klovi-app")
      .openSystemSettings();
}

TEST(XdgLoginItem, AnEntrySwitchedOffInTheDesktopReadsAsDisabled) {
  klovi::testing::TempDir dir;
  XdgLoginItem item(platform::FileSystem::posix(), dir.path(), "/bin/klovi-app");
  ASSERT_TRUE(item.registerItem());
  // Either line alone turns the entry off. The file is still there, so status() has to read its
  // content and not just find it.
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    klovi::testing::writeFile(item.entryPath(), std::string("[Desktop Entry]\n") + line + "\n");
    EXPECT_EQ(item.status(), LoginItemState::disabled) << line;
  }
  // Unregistering also removes an entry that is switched off, which frees the path for the folder
  // made next. That folder reads as unknown, not as disabled.
  ASSERT_TRUE(item.unregisterItem());
  ASSERT_EQ(::mkdir(item.entryPath().c_str(), 0700), 0);
  EXPECT_EQ(item.status(), LoginItemState::unknown);
}

TEST(XdgLoginItem, ExecQuotingAndConfigHome) {
  XdgLoginItem item(platform::FileSystem::posix(), "/c", "/a \"b\" $c`d\\e%f");
  // Two layers of escaping add up. Quoting puts a backslash before ", $, ` and \, then the entry's
  // string rules double every backslash. So a quote ends up with two backslashes before it, and a
  // single backslash becomes four. % is doubled because it would otherwise start a field code.
  EXPECT_NE(item.entryText().find("Exec=\"/a \\\\\"b\\\\\" \\\\$c\\\\`d\\\\\\\\e%%f\" "
                                  "--launched-at-login\n"),
            std::string::npos)
      << item.entryText();
  EXPECT_EQ(XdgLoginItem::configHome("/xdg", "/h"), "/xdg");
  // A relative config folder is ignored in favour of the default under the home.
  EXPECT_EQ(XdgLoginItem::configHome("relative", "/h"), "/h/.config");
}

// A login-item service whose answers the test sets.
class ScriptedLoginItem final : public LoginItemControlling {
 public:
  LoginItemState status() override { return state; }
  [[nodiscard]] std::expected<void, platform::Error> registerItem() override {
    // Counted before the failure check, so refused calls are included. A refusal leaves the state
    // untouched.
    ++registers;
    if (registerFails) return std::unexpected(platform::Error::io("refused"));
    state = stateAfterRegister;
    return {};
  }
  [[nodiscard]] std::expected<void, platform::Error> unregisterItem() override {
    ++unregisters;
    if (unregisterFails) return std::unexpected(platform::Error::io("refused"));
    state = LoginItemState::disabled;
    return {};
  }
  std::string settingsPlace() const override { return "~/.config/autostart"; }
  void openSystemSettings() override { ++settingsOpened; }

  LoginItemState state = LoginItemState::disabled;
  // Lets a registration succeed as a call and still end in a state other than enabled, such as one
  // waiting for approval.
  LoginItemState stateAfterRegister = LoginItemState::enabled;
  bool registerFails = false;
  bool unregisterFails = false;
  int registers = 0;
  int unregisters = 0;
  int settingsOpened = 0;
};

TEST(LoginItemModel, ASuccessfulWishShowsNoCaption) {
  ScriptedLoginItem service;
  LoginItemModel model(service);
  // Connected before the wish is made, since a signal sent earlier would not be counted.
  testing::SignalWaiter stateChanges(&model, &LoginItemModel::stateChanged);
  model.setEnabled(true);
  EXPECT_EQ(model.state(), LoginItemState::enabled);
  EXPECT_TRUE(model.isEnabled());
  EXPECT_EQ(model.failure(), std::nullopt);
  EXPECT_EQ(model.caption(), std::nullopt);
  EXPECT_FALSE(model.needsSystemSettings());
  EXPECT_EQ(stateChanges.count(), 1);
  // Reads the value by name through Qt's property system as well, which fails if the property is
  // renamed or no longer declared.
  EXPECT_TRUE(model.property("isEnabled").toBool());
}

TEST(LoginItemModel, AFailedRegisterShowsTheAddCaption) {
  ScriptedLoginItem service;
  service.registerFails = true;
  LoginItemModel model(service);
  testing::SignalWaiter captionChanges(&model, &LoginItemModel::captionChanged);
  model.setEnabled(true);
  EXPECT_EQ(model.state(), LoginItemState::disabled);
  // The failure records the direction of the wish, and that picks between the add and remove
  // captions.
  EXPECT_EQ(model.failure(), LoginItemFailure{.enabling = true});
  EXPECT_EQ(model.caption(), kAddCaption);
  EXPECT_EQ(model.property("caption").toString().toStdString(), kAddCaption);
  // The state is plain disabled here, for which the policy alone answers false; it is the failure
  // that makes the model offer the settings.
  EXPECT_TRUE(model.needsSystemSettings());
  EXPECT_EQ(captionChanges.count(), 1);
  model.openSystemSettings();
  EXPECT_EQ(service.settingsOpened, 1);
}

TEST(LoginItemModel, AFailureOutranksTheApprovalCaptionUntilRefreshed) {
  ScriptedLoginItem service;
  // Registering reports no error in this test, yet requiresApproval does not satisfy the wish to
  // be on, so a failure is recorded all the same.
  service.stateAfterRegister = LoginItemState::requiresApproval;
  LoginItemModel model(service);
  model.setEnabled(true);
  EXPECT_EQ(model.state(), LoginItemState::requiresApproval);
  EXPECT_EQ(model.caption(), kAddCaption);
  // Refreshing forgets the failure, and the caption then follows from the state alone.
  model.refresh();
  EXPECT_EQ(model.failure(), std::nullopt);
  EXPECT_EQ(model.caption(), kApprovalCaption);
  EXPECT_TRUE(model.needsSystemSettings());
}

TEST(LoginItemModel, TurningOffAnItemAlreadyOffStillUnregisters) {
  ScriptedLoginItem service;
  service.unregisterFails = true;
  LoginItemModel model(service);
  // The call is refused, but the item is already off and so the wish is met: no failure is kept.
  // Once the state is enabled, the same refusal leaves the item on and does count.
  model.setEnabled(false);
  EXPECT_EQ(service.unregisters, 1);
  EXPECT_EQ(model.failure(), std::nullopt);
  service.state = LoginItemState::enabled;
  model.setEnabled(false);
  EXPECT_EQ(model.failure(), LoginItemFailure{.enabling = false});
  EXPECT_EQ(model.caption(), kRemoveCaption);
}

TEST(LoginItemPolicy, OnlyEnabledAndDisabledSatisfyAWish) {
  using S = LoginItemState;
  // requiresApproval and unknown satisfy neither wish, so turning the switch either way from them
  // and staying there is a failure.
  for (const auto state : {S::enabled, S::disabled, S::requiresApproval, S::unknown}) {
    EXPECT_EQ(LoginItemPolicy::satisfies(true, state), state == S::enabled);
    EXPECT_EQ(LoginItemPolicy::satisfies(false, state), state == S::disabled);
    EXPECT_EQ(LoginItemPolicy::isOn(state), state == S::enabled);
    EXPECT_EQ(LoginItemPolicy::needsSystemSettings(state), state == S::requiresApproval);
    // Each state must survive the trip to its raw name and back; the name is case sensitive, as
    // "Enabled" below shows.
    EXPECT_EQ(loginItemStateFromRaw(rawValue(state)), state);
  }
  EXPECT_EQ(loginItemStateFromRaw("Enabled"), std::nullopt);
  EXPECT_EQ(LoginItemPolicy::caption(S::requiresApproval, "~/.config/autostart"), kApprovalCaption);
  EXPECT_EQ(LoginItemPolicy::caption(S::unknown, "~/.config/autostart"), std::nullopt);
}

TEST(LoginLaunch, TheMarkerArgumentMeansALaunchAtLogin) {
  EXPECT_TRUE(LoginLaunch::isLoginLaunch({"/bin/klovi-app", "--launched-at-login"}));
  EXPECT_TRUE(LoginLaunch::isLoginLaunch({"/bin/klovi-app", "--tab", "x", "--launched-at-login"}));
  // The first argument is the program's own path and is skipped, even when it equals the marker.
  // The marker must also match whole, so "--launched-at-login=1" does not count.
  EXPECT_FALSE(LoginLaunch::isLoginLaunch({"--launched-at-login"}));
  EXPECT_FALSE(LoginLaunch::isLoginLaunch({"/bin/klovi-app", "--launched-at-login=1"}));
  EXPECT_FALSE(LoginLaunch::isLoginLaunch({}));
  using P = LoginLaunch::Presentation;
  // The start is hidden only when both arguments are true.
  EXPECT_EQ(LoginLaunch::presentation(true, true), P::hidden);
  EXPECT_EQ(LoginLaunch::presentation(true, false), P::normal);
  EXPECT_EQ(LoginLaunch::presentation(false, true), P::normal);
}

}  // namespace
}  // namespace klovi::app
