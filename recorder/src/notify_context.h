// NotifyContext: what the recorder's notification modes work with, picked
// once by the entry: the system seams, the notification center, the main
// thread's runtime and the per-user state folder.
//
// Threading: see each mode; the context itself is shared read-only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "app_handover.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/notification_center.h"
#include "klovi/platform/random.h"
#include "notify_runtime.h"

namespace klovi::recorder {

// The seams a notification mode starts from, picked by main.
struct NotifyServices {
  platform::FileSystem& fs;
  platform::Environment& env;
  platform::Clock& clock;
  platform::Random& random;
  // Ends the process with the status; never returns.
  std::function<void(int)> exit;
  // The notification center for the state folder given (which exists by
  // then); none: notifications unusable.
  std::function<std::unique_ptr<platform::NotificationCenter>(const std::string&)>
      makeNotificationCenter;
  // Hands a clickable banner to the running Klovi application; none: the
  // recorder always posts its banners itself.
  HandToApp handToApp = nullptr;
  // Whether the desktop's notification service answers within the time
  // given (asking it posts nothing); none: there is no service to ask.
  std::function<bool(std::chrono::milliseconds)> notificationServerAnswers = nullptr;
};

// Whether this process can show banners: a notification service answers on
// the session bus within half a second. Posts nothing. Blocks that long at
// most.
bool notificationCenterUsable(NotifyServices& services);

// Where a notification mode writes.
struct NotifyIo {
  std::ostream& out;
  std::ostream& err;
};

struct NotifyContext {
  platform::FileSystem& fs;
  platform::Environment& env;
  platform::Clock& clock;
  platform::Random& random;
  platform::NotificationCenter& center;
  NotifyRuntime& runtime;
  std::ostream& out;
  std::ostream& err;
  // ".local/state/klovi" under the user's home folder.
  std::string stateDir;
  // The folder the recorder's executable lies in (klovi-app lies beside it).
  std::string programDir;
  // The resource root (share/klovi) of the install or build tree.
  std::string resourceRoot;

  // Children started and not waited for; kept so that dropping a handle
  // does not kill them.
  std::mutex childrenMu;
  std::vector<std::shared_ptr<platform::ChildProcessHandle>> children;

  // The services' hand-over to the running application; none: never.
  HandToApp handToApp;

  // The context of a mode for the state folder `stateDir`; `center` and
  // `runtime` must outlive it.
  static std::unique_ptr<NotifyContext> make(NotifyServices& services, NotifyIo io,
                                             platform::NotificationCenter& center,
                                             NotifyRuntime& runtime, const std::string& stateDir);
  // The services' notification center for `stateDir`, or an unusable one.
  static std::unique_ptr<platform::NotificationCenter> makeCenter(NotifyServices& services,
                                                                  const std::string& stateDir);

  std::string journalPath() const;
  double wallNow() const;
  // Writes one line to standard error at once.
  void say(const std::string& line);
};

}  // namespace klovi::recorder
