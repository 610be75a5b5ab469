#include "klovi/gui/app/app_main.h"

#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/feature_flags.h"
#include "klovi/app/env/instance_lock.h"
#include "klovi/app/env/login_launch.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/onboarding/wizard_flow.h"
#include "klovi/gui/app/app_bus.h"
#include "klovi/gui/app/app_icon.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/gui/app/app_shell.h"
#include "klovi/gui/app/banner_relay.h"
#include "klovi/gui/app/deferred_icon_style.h"
#include "klovi/gui/app/start_request.h"
#include "klovi/gui/general/updater.h"
#include "klovi/gui/history/file_manager_reveal.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/desktop_opener.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/notification_center.h"
#include "klovi/platform/process_probe.h"
#include "klovi/platform/thread_placement.h"

namespace klovi::gui::app {
namespace {

namespace core = klovi::app;

void note(const std::string& line) {
  const std::string text = "[app] " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Hands a note's link to the desktop's opener, found on PATH as the desktop
// finds it. The link is one argument of its own and never an option.
// The opener is given its moment to fail (nothing registered for a link's
// scheme), so that a screen can say so and offer another way.
std::function<bool(const std::string&)> desktopOpener(platform::FileSystem& fs,
                                                      std::string searchPath) {
  return [&fs, searchPath = std::move(searchPath)](const std::string& url) {
    return platform::openWithDesktopChecked(url, searchPath, fs).has_value();
  };
}

// The relay of klovi-recorder's banners, on the desktop's notification
// service of this session. Its lists live where the recorder keeps its own
// (".local/state/klovi" under the home folder), so both see one set of
// banners. None without a home folder or a session bus.
std::unique_ptr<BannerRelay> bannerRelay(platform::FileSystem& fs,
                                         const std::map<std::string, std::string>& environment) {
  const auto home = environment.find("HOME");
  const auto bus = environment.find("DBUS_SESSION_BUS_ADDRESS");
  if (home == environment.end() || home->second.empty() || bus == environment.end()) return nullptr;
  const std::string stateDir = platform::joinPath(home->second, ".local/state/klovi");
  if (!fs.createDirectories(stateDir, 0700)) return nullptr;
  auto center = platform::makeDesktopNotificationCenter(bus->second, stateDir);
  if (!center->usable()) return nullptr;
  return std::make_unique<BannerRelay>(std::move(center));
}

enum class Hold { held, elsewhere, failed };

// The state folder's instance lock, before any service of the stack starts:
// two copies that could not meet on a session bus (none, or one each) must
// never both run over the same files. A damaged install starts no service
// and takes no lock.
Hold holdStateFolder(const AppMainSeams& seams, library::RefusalLog& refusals,
                     std::optional<core::InstanceLock>& lock) {
  platform::FileSystem& fs = seams.sys.fs;
  const auto env = core::AppEnvironment::detect(seams.executablePath, seams.environment, fs,
                                                seams.sys.env, refusals);
  if (!env) return Hold::held;
  core::AppEnvironment::secureStateDir(env->stateDir, fs);
  auto taken = core::InstanceLock::take(fs, env->stateDir, ::getpid());
  if (taken) {
    lock.emplace(std::move(*taken));
    return Hold::held;
  }
  if (taken.error().isWouldBlock()) {
    note(core::InstanceLock::runningMessage(core::InstanceLock::holder(fs, env->stateDir)));
    return Hold::elsewhere;
  }
  std::fprintf(stderr, "klovi-app: cannot lock the state folder (%s)\n",
               taken.error().toString().c_str());
  return Hold::failed;
}

// What the defaults say of the walkthrough, read as the model reads it
// later: whether the home window will show.
bool walkthroughDone(const AppMainSeams& seams) {
  core::UserDefaults defaults(
      seams.sys.fs, core::UserDefaults::defaultPath(
                        library::EnvFileReader::defaultHome(seams.environment, seams.sys.env)));
  return defaults.boolValue(core::WizardFlow::kCompletedKey);
}

// The font database, read on a thread of its own while the application,
// the model and the window are made: the first text measured would read
// it on the main thread, milliseconds of its start. fontconfig's own
// set-up (its configuration files and caches, most of the reading) needs
// no Qt and runs as the reading is made, where it may; Qt's database, read
// from fontconfig's, once Qt has loaded its platform plug-in. The window's
// first measurement waits on Qt's lock of the database for what is left of
// the reading rather than doing it again.
class FontReading {
 public:
  explicit FontReading(bool setUpNow) {
    if (setUpNow) start(true);
  }
  FontReading(const FontReading&) = delete;
  FontReading& operator=(const FontReading&) = delete;
  ~FontReading() { end(); }

  void platformThere() {
    if (!reader_.joinable()) start(false);
    tell(true);
  }
  // Waits until fontconfig has set itself up: a text measured before then
  // would have Qt set fontconfig up again beside it, on the main thread.
  void waitForSetUp() {
    if (setUp_.valid()) setUp_.wait();
  }
  // What is left of Qt's part is waited for, and a part not begun is left
  // out: call it before the application goes.
  void end() {
    ended_ = true;
    tell(false);
    if (reader_.joinable()) reader_.join();
  }

 private:
  void start(bool setUpFirst) {
    try {
      std::promise<void> setUp;
      setUp_ = setUp.get_future();
      reader_ = std::jthread(
          [this, setUpFirst, platform = platformKnown_, setUp = std::move(setUp)]() mutable {
            if (setUpFirst) (void)FcInit();
            setUp.set_value();
            if (platform.get() && !ended_) (void)QFontDatabase::families();
          });
    } catch (const std::system_error&) {
      // No thread to be had: the first text reads the database.
      return;
    }
    // Beside the main thread's work from the start, not once it blocks.
    platform::startOffThisCore(reader_.native_handle());
  }
  void tell(bool there) {
    if (told_) return;
    told_ = true;
    platform_.set_value(there);
  }

  bool told_ = false;
  std::atomic<bool> ended_ = false;
  std::promise<bool> platform_;
  std::shared_future<bool> platformKnown_ = platform_.get_future().share();
  std::future<void> setUp_;
  std::jthread reader_;
};

// The reading of the application runApp is making; none while no such
// application is being made.
FontReading* fontReading = nullptr;

// A start-up routine of every application object, run as it is made, once
// Qt has loaded its platform plug-in and before the rest of its making.
void readFontsOnceThereIsAPlatform() {
  // A platform is named once its plug-in is loaded; a Qt that runs its
  // start-up routines before has the reading begun after the making.
  if (fontReading == nullptr || QGuiApplication::platformName().isEmpty()) return;
  fontReading->platformThere();
}
Q_COREAPP_STARTUP_FUNCTION(readFontsOnceThereIsAPlatform)

}  // namespace

bool environmentStaysWhileQtStarts(const std::map<std::string, std::string>& environment) {
  return !environment.contains("DESKTOP_STARTUP_ID") &&
         !environment.contains("XDG_ACTIVATION_TOKEN");
}

int runApp(int argc, char** argv, AppMainSeams seams) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const StartRequest request = StartRequest::parse(arguments);

  FontReading fonts(environmentStaysWhileQtStarts(seams.environment));
  fontReading = &fonts;
  QApplication application(argc, argv);
  fontReading = nullptr;
  fonts.platformThere();
  // However runApp ends, the reading ends before the application goes.
  const auto endFonts = qScopeGuard([&fonts] { fonts.end(); });
  // Before the first widget: the menu bar's arrow would otherwise load
  // every image plug-in as the window is made.
  QApplication::setStyle(new DeferredIconStyle);
  QApplication::setApplicationName(QStringLiteral("Klovi"));
  QApplication::setDesktopFileName(QStringLiteral("klovi-app"));
  // The application outlives its window.
  QApplication::setQuitOnLastWindowClosed(false);
  std::unique_ptr<platform::MotionPreference> motion;
  if (seams.motion == nullptr && seams.makeMotion) {
    motion = seams.makeMotion();
    seams.motion = motion.get();
    // The home window takes the answer as it is built; the walkthrough,
    // whose first frame does not move, has it read after that frame, off
    // the work before it.
    if (walkthroughDone(seams)) motion->begin();
  }

  AppBus appBus(QDBusConnection::sessionBus());
  if (request.quit && !appBus.ownerRuns()) {
    note("nothing to quit");
    return 0;
  }
  const auto claim = appBus.claimOrForward(request);
  if (!claim) {
    std::fprintf(stderr, "klovi-app: the running Klovi did not take the request (%s)\n",
                 claim.error().toString().c_str());
    return 1;
  }
  if (*claim == AppBus::Claim::forwarded) {
    note("handed over to the running application");
    return 0;
  }
  if (request.quit) return 0;  // it ended while this start asked

  auto refusals = library::RefusalLog::writingTo(stderr);
  // Held until the model and its services are gone, which are declared
  // after it.
  std::optional<core::InstanceLock> instance;
  switch (holdStateFolder(seams, refusals, instance)) {
    case Hold::held:
      break;
    case Hold::elsewhere:
      return 0;
    case Hold::failed:
      return 1;
  }
  const auto path = seams.environment.find("PATH");
  const std::string searchPath =
      path == seams.environment.end() ? std::string("/usr/bin:/bin") : path->second;
  history::FileManagerReveal reveal(QDBusConnection::sessionBus(), seams.sys.fs, seams.processes,
                                    searchPath);
  AppModel model(AppModel::Seams{.sys = seams.sys,
                                 .processes = seams.processes,
                                 .refusals = refusals,
                                 .zone = seams.zone.get(),
                                 .executablePath = seams.executablePath,
                                 .environment = seams.environment,
                                 .openLink = desktopOpener(seams.sys.fs, searchPath),
                                 .showInFileManager = reveal.hostAction(),
                                 .launch = HomeLaunch::parse(arguments),
                                 .makeHttpClient = seams.makeHttpClient,
                                 .startServicesLater = true,
                                 .motion = seams.motion});
  // Declared before the shell, so that it outlives the window, whose
  // General tab shows it; made once the window is on screen.
  std::optional<general::Updater> updater;
  const auto bus = seams.environment.find("DBUS_SESSION_BUS_ADDRESS");
  // The window's first text comes within a fraction of a millisecond of the
  // end of fontconfig's set-up: made before it, it would have the set-up
  // done a second time.
  fonts.waitForSetUp();
  AppShell shell(model, seams.processes, seams.sys.clock, seams.signalFd,
                 bus == seams.environment.end() ? std::string() : bus->second);
  std::unique_ptr<BannerRelay> banners;
  if (*claim == AppBus::Claim::owner) {
    shell.attach(appBus);
    banners = bannerRelay(seams.sys.fs, seams.environment);
    if (banners) {
      shell.attach(*banners, desktopOpener(seams.sys.fs, searchPath));
      appBus.serveBanners(banners.get());
    }
  }
  const bool hidden = core::LoginLaunch::presentation(core::LoginLaunch::isLoginLaunch(arguments),
                                                      model.wizardCompleted()) ==
                      core::LoginLaunch::Presentation::hidden;
  // Every window (the dialogs and the heads-up display too) shows the icon.
  // On X each of its sizes is decoded and copied into a window's
  // _NET_WM_ICON as the window is made: for the first window that would
  // hold back its first frame for its title bar's picture, so the icon
  // comes after that frame, its PNGs decoded on a worker, so that the key
  // a user presses meanwhile is not kept waiting.
  const auto setIcon = [path = seams.executablePath] {
    QApplication::setWindowIcon(appIcon(path));
  };
  const auto setIconSoon = [path = seams.executablePath] {
    QThreadPool::globalInstance()->start([path] {
      auto read = std::make_shared<AppIconImages>(readAppIconImages(path));
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [read] { QApplication::setWindowIcon(appIcon(*read)); },
          Qt::QueuedConnection);
    });
  };
  // What the first frame does not draw starts after it, in the order a
  // user meets it: the runtimes and their hotkeys first, then the
  // updater the General tab shows, then the rest of the services; the
  // window's launch tasks after them.
  std::vector<std::function<void()>> steps = model.serviceStarts();
  const auto makeUpdater = [&] {
    updater.emplace(general::Updater::Params{
        .fs = seams.sys.fs,
        .system = seams.sys.env,
        .clock = seams.sys.clock,
        .http = seams.sys.http,
        .defaults = model.defaults(),
        .env = model.stack() ? std::optional(model.stack()->env) : std::nullopt});
    shell.attach(*updater);
    model.attachUpdater(&*updater);
  };
  steps.insert(steps.begin() + std::min<std::ptrdiff_t>(1, std::ssize(steps)), makeUpdater);
  const auto ready = [&model] { note(model.stack() ? "ready" : "ready without an installation"); };
  if (hidden) {
    setIcon();
    shell.startAfterFirstFrame(std::move(steps), false, ready);
  } else {
    shell.afterFirstExposure(setIconSoon);
    shell.startAfterFirstFrame(std::move(steps), true, ready);
    shell.reopen();
  }
  for (const auto& url : request.urls) model.openURL(url);
  return QApplication::exec();
}

}  // namespace klovi::gui::app
