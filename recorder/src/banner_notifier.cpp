#include "banner_notifier.h"

#include "klovi/platform/file_util.h"
#include "notify_modes.h"
#include "state_dir.h"

namespace klovi::recorder {

std::unique_ptr<platform::NotificationCenter> makeNotificationCenter(EntryServices& services,
                                                                     const std::string& stateDir) {
  auto center =
      services.makeNotificationCenter ? services.makeNotificationCenter(stateDir) : nullptr;
  return center ? std::move(center) : platform::makeDesktopNotificationCenter("", stateDir);
}

std::unique_ptr<NotifyContext> makeNotifyContext(EntryServices& services, EntryIo& io,
                                                 platform::NotificationCenter& center,
                                                 NotifyRuntime& runtime,
                                                 const std::string& stateDir) {
  std::string programDir = ".";
  if (auto self = services.fs.realPath("/proc/self/exe")) programDir = platform::parentPath(*self);
  return std::unique_ptr<NotifyContext>(
      new NotifyContext{services.fs,
                        services.env,
                        services.clock,
                        *services.random,
                        center,
                        runtime,
                        io.out,
                        io.err,
                        stateDir,
                        programDir,
                        platform::joinPath(platform::parentPath(programDir), "share/klovi"),
                        {},
                        {}});
}

BannerNotifier::BannerNotifier(EntryServices& services, EntryIo& io, Log& log) : log_(log) {
  const std::string stateDir = notifyStateDir(services.env);
  secureStateDir(services.fs, stateDir);
  center_ = makeNotificationCenter(services, stateDir);
  runtime_ = std::make_unique<NotifyRuntime>(services.clock, services.exit);
  ctx_ = makeNotifyContext(services, io, *center_, *runtime_, stateDir);
}

void BannerNotifier::routeClicks() {
  if (!center_->usable()) {
    log_("notify: unbundled process — click routing disabled for this capture");
    return;
  }
  auto delegate = std::make_shared<NotifyDelegate>();
  delegate->done = [] {};
  installNotifyDelegate(*ctx_, delegate);
  // The runtime never returns: the thread ends with the process.
  std::thread([runtime = runtime_.get()] { runtime->run(); }).detach();
}

void BannerNotifier::post(const std::string& title, const std::string& body,
                          const std::string& sound) {
  // The recording's log keeps every notice, shown or not.
  log_("notify: " + title + " — " + body + " (sound " + sound + ")");
  postNotification(*ctx_, title, body, sound.empty() ? std::nullopt : std::optional(sound));
}

}  // namespace klovi::recorder
