// BannerNotifier: the recording mode's notices as user notifications. It
// routes clicks on the recorder's banners while the recording runs (its
// delegate's end of a click does nothing: the process lives as long as the
// recording) on a thread of its own that plays the notification modes' main
// thread.
//
// Threading: post() from any thread.
#pragma once

#include <memory>
#include <thread>

#include "log.h"
#include "notify_context.h"
#include "recorder.h"
#include "recorder_entry.h"

namespace klovi::recorder {

class BannerNotifier final : public Notifier {
 public:
  // Connects to the notification center; notices are logged through `log`
  // as well. `services` and `io` must outlive the notifier.
  BannerNotifier(EntryServices& services, EntryIo& io, Log& log);
  BannerNotifier(const BannerNotifier&) = delete;
  BannerNotifier& operator=(const BannerNotifier&) = delete;

  void post(const std::string& title, const std::string& body, const std::string& sound) override;

  // From now on, clicks on the recorder's banners are routed; without a
  // usable notification center, logs that they are not. Call once.
  void routeClicks();

 private:
  Log& log_;
  std::unique_ptr<platform::NotificationCenter> center_;
  std::unique_ptr<NotifyRuntime> runtime_;
  std::unique_ptr<NotifyContext> ctx_;
};

// The context of a notification mode for `stateDir`; `center` and
// `runtime` must outlive it.
std::unique_ptr<NotifyContext> makeNotifyContext(EntryServices& services, EntryIo& io,
                                                 platform::NotificationCenter& center,
                                                 NotifyRuntime& runtime,
                                                 const std::string& stateDir);

// The notification center for `stateDir` that the services make.
std::unique_ptr<platform::NotificationCenter> makeNotificationCenter(EntryServices& services,
                                                                     const std::string& stateDir);

}  // namespace klovi::recorder
