/*
 * Gathers the seams, streams and folders a notification mode works with into one context, and
 * builds the notification center that context refers to. makeCenter comes first, since make only
 * stores a reference to the center it is given.
 */
#include "notify_context.h"

#include "klovi/platform/file_util.h"

namespace klovi::recorder {

std::unique_ptr<NotifyContext> NotifyContext::make(NotifyServices& services, NotifyIo io,
                                                   platform::NotificationCenter& center,
                                                   NotifyRuntime& runtime,
                                                   const std::string& stateDir) {
  std::string programDir = ".";
  // With the executable at /opt/klovi/bin/klovi-recorder, programDir is /opt/klovi/bin and the
  // resource root /opt/klovi/share/klovi. When the link cannot be resolved, programDir stays ".".
  if (auto self = services.fs.realPath("/proc/self/exe")) programDir = platform::parentPath(*self);
  return std::unique_ptr<NotifyContext>(
      new NotifyContext{services.fs,
                        services.env,
                        services.clock,
                        services.random,
                        center,
                        runtime,
                        io.out,
                        io.err,
                        stateDir,
                        programDir,
                        platform::joinPath(platform::parentPath(programDir), "share/klovi"),
                        {},
                        {},
                        services.handToApp});
}

std::unique_ptr<platform::NotificationCenter> NotifyContext::makeCenter(
    NotifyServices& services, const std::string& stateDir) {
  // An unset factory and one that returns null both lead to the desktop center below.
  auto center =
      services.makeNotificationCenter ? services.makeNotificationCenter(stateDir) : nullptr;
  return center ? std::move(center) : platform::makeDesktopNotificationCenter("", stateDir);
}

bool notificationCenterUsable(NotifyServices& services) {
  return services.notificationServerAnswers &&
         services.notificationServerAnswers(std::chrono::milliseconds(500));
}

std::string NotifyContext::journalPath() const {
  return platform::joinPath(stateDir, "notify-clicks.json");
}

double NotifyContext::wallNow() const {
  return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
}

void NotifyContext::say(const std::string& line) {
  // Static, so that lines from different threads do not mix; postNotification writes from a thread
  // of its own.
  static std::mutex mu;
  std::lock_guard lock(mu);
  err << line << std::flush;
}

}  // namespace klovi::recorder
