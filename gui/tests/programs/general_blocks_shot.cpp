// The General tab's setup rows (microphone and system audio, notifications)
// and its "Startup & updates" block in one window, over an application
// model in a home of its own (a temporary folder), grabbed to PNGs for the
// screenshot smoke test:
//
//   klovi-gui-general-shot DIR   writes DIR/general_blocks.png (the stored
//       permission check five minutes old, no notification service
//       answered yet, the login item off, no update feed) and
//       DIR/general_blocks_keyboard.png (the login switch turned on from
//       the keyboard, banners allowed, an update feed stored, the focus on
//       "Check for Updates…" after Tab). Prints "window: WxH", each PNG's
//       name and, for the second, the autostart entries found. Exits 0, or
//       1 when a state is not reached or a PNG is not written.
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>
#include <filesystem>

#include "klovi/app/env/login_item_model.h"
#include "klovi/app/onboarding/permission_step.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/gui/app/screen_parts.h"
#include "klovi/gui/general/notification_row.h"
#include "klovi/gui/general/permission_row.h"
#include "klovi/gui/general/startup_updates_section.h"
#include "klovi/gui/general/updater.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/settings_layout.h"
#include "klovi/gui/kit/switch_button.h"
#include "klovi/json/json_value.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/stack/walkthrough.h"
#include "shot_program.h"
#include "support/shell_home.h"

using namespace klovi;

namespace {

bool save(QWidget& window, const QDir& shots, const char* name) {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  if (!window.grab().save(shots.filePath(QString::fromLatin1(name)))) return false;
  std::printf("%s\n", name);
  return true;
}

int run(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: klovi-gui-general-shot DIR\n");
    return 2;
  }
  const QDir shots(QString::fromLocal8Bit(argv[1]));
  gui::app::testing::ShellHome home;
  const std::int64_t now = platform::unixSeconds(platform::Clock::real().now());
  home.setDefault(std::string(app::PermissionStep::kLastStatusKey), "1");
  home.setDefault(std::string(app::PermissionStep::kLastAtKey), std::to_string(now - 300));
  gui::app::AppModel model(home.seams());

  // The application's own login item: the XDG autostart entry of this home.
  app::LoginItemModel loginItem(model.stack()->walkthrough->loginItem);
  platform::OfflineHttpClient http;
  platform::Environment& system = platform::Environment::process();
  gui::general::Updater updater(gui::general::Updater::Params{.fs = platform::FileSystem::posix(),
                                                              .system = system,
                                                              .clock = platform::Clock::real(),
                                                              .http = http,
                                                              .defaults = model.defaults(),
                                                              .env = model.stack()->env});

  gui::kit::EventLoopClock clock;
  gui::kit::InfoHintPresenter hints(clock);
  gui::kit::SettingsFocusChannel channel([](int) {});
  app::NotifAuthStatus notifications = app::NotifAuthStatus::unknown;

  QWidget window;
  window.setWindowTitle(QStringLiteral("General"));
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(22);
  auto* setup = new gui::kit::SettingsSection(
      gui::kit::SettingsSectionOptions{.title = QStringLiteral("Setup"),
                                       .info = std::nullopt,
                                       .trailing = nullptr,
                                       .presenter = &hints},
      &window);
  setup->card()->addRow(new gui::general::PermissionRow(gui::app::permissionRowParts(model),
                                                        platform::Clock::real(), clock));
  setup->card()->addRule();
  auto* notificationRow = new gui::general::NotificationRow(
      gui::general::NotificationRow::Host{
          .status = [&] { return notifications; },
          .recheckNotifications = [](std::function<void()> done) { done(); }},
      clock);
  setup->card()->addRow(notificationRow);
  column->addWidget(setup);
  auto* startup = new gui::general::StartupUpdatesSection(
      loginItem, updater,
      gui::general::StartupUpdatesSection::Host{
          .hints = hints, .channel = channel, .clock = clock, .reduceMotion = true},
      &window);
  column->addWidget(startup);
  column->addStretch(1);
  window.resize(640, window.sizeHint().height());
  window.show();
  window.activateWindow();
  if (!QTest::qWaitForWindowExposed(&window) || !QTest::qWaitForWindowActive(&window)) return 1;
  std::printf("window: %dx%d\n", window.width(), window.height());
  if (!save(window, shots, "general_blocks.png")) return 1;

  // From the keyboard: the login switch on with Space, then Tab on to the
  // update button once a feed is stored.
  startup->launchAtLogin()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(startup->launchAtLogin(), Qt::Key_Space);
  if (!loginItem.isEnabled()) {
    std::fprintf(stderr, "the login switch did not take Space\n");
    return 1;
  }
  if (!model.defaults().set(gui::general::Updater::kFeedAddressKey,
                            json::JSONValue::string("http://127.0.0.1:9/appcast.xml"))) {
    return 1;
  }
  startup->refresh();
  notifications = app::NotifAuthStatus::authorized;
  notificationRow->refresh();
  // Tab on from the switch: its info button, the update switch, its info
  // button, then the update button.
  for (int i = 0; i < 4; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  if (!startup->checkForUpdates()->isEnabled() || !startup->checkForUpdates()->hasFocus()) {
    std::fprintf(stderr, "Tab did not reach \"Check for Updates\u2026\"\n");
    return 1;
  }
  for (const auto& entry :
       std::filesystem::directory_iterator(home.home() + "/.config/autostart")) {
    std::printf("autostart: %s\n", entry.path().filename().c_str());
  }
  if (!save(window, shots, "general_blocks_keyboard.png")) return 1;
  return 0;
}

const klovi::gui::shots::ShotProgram program{"klovi-gui-general-blocks-shot", run};

}  // namespace
