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

namespace klovi::recorder {

class BannerNotifier final : public Notifier {
 public:
  // Connects to the notification center; notices are logged through `log`
  // as well. What `services` and `io` refer to must outlive the notifier.
  BannerNotifier(NotifyServices services, NotifyIo io, Log& log);
  BannerNotifier(const BannerNotifier&) = delete;
  BannerNotifier& operator=(const BannerNotifier&) = delete;

  void post(const std::string& title, const std::string& body, const std::string& sound) override;

  // From now on, clicks on the recorder's banners are routed; without a
  // usable notification center, logs that they are not. Call once.
  void routeClicks();

 private:
  Log& log_;
  NotifyServices services_;
  std::unique_ptr<platform::NotificationCenter> center_;
  std::unique_ptr<NotifyRuntime> runtime_;
  std::unique_ptr<NotifyContext> ctx_;
};

}  // namespace klovi::recorder
