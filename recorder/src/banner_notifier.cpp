/*
 * Sets up a notification context over the state directory at construction, then logs and posts
 * notices through it, with click handling started separately on a background thread.
 */
#include "banner_notifier.h"

#include "klovi/platform/file_util.h"
#include "notify_modes.h"
#include "state_dir.h"

namespace klovi::recorder {

BannerNotifier::BannerNotifier(NotifyServices services, NotifyIo io, Log& log)
    : log_(log), services_(std::move(services)) {
  // The parameter has been moved from, so everything below reads services_.
  const std::string stateDir = notifyStateDir(services_.env);
  secureStateDir(services_.fs, stateDir);
  center_ = NotifyContext::makeCenter(services_, stateDir);
  runtime_ = std::make_unique<NotifyRuntime>(services_.clock, services_.exit);
  ctx_ = NotifyContext::make(services_, io, *center_, *runtime_, stateDir);
}

// The detached thread keeps a raw pointer to runtime_, so this object must live until the process
// ends.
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
  // An empty sound is passed on as no value, not as an empty name.
  postNotification(*ctx_, title, body, sound.empty() ? std::nullopt : std::optional(sound));
}

}  // namespace klovi::recorder
