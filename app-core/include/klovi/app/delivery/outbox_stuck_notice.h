// app::OutboxStuckAnnouncer, OutboxStuckNotification and OutboxStuckNotice:
// the one user notification "Note not delivered" posted once the outbox has
// held at least one owed note for 30 seconds, whose click opens the
// Recordings tab. It is not posted again until the outbox has been seen
// empty; that it was posted is remembered across restarts in the user
// defaults ("outbox.stuck.announced").
//
// The announcer decides from every count the badge reads; the notification
// posts through klovi-recorder's --notify mode (started from the install's
// bin/, detached, reaped), asking the recorder's notification permission
// first; OutboxStuckNotice wires the two to the badge's count model as the
// application does.
//
// Threading: the announcer and the notice live on the main thread (the
// QCoreApplication's); the permission probe and the launch run on a
// worker thread of the notice.
#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/onboarding/notification_status_probe.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

namespace internal {
class ThreadSet;
}

class OutboxCountModel;

class OutboxStuckAnnouncer {
 public:
  enum class Action { none, announce, scheduleSettleRead };

  static constexpr std::string_view kAnnouncedKey = "outbox.stuck.announced";
  static constexpr std::chrono::seconds kSettleDelay{30};

  // The flag lives in `store`; the settle period runs on `clock`'s
  // monotonic time. Both must outlive the announcer.
  OutboxStuckAnnouncer(UserDefaults& store, platform::Clock& clock);

  // For each count the badge read: below 1 clears the period and the flag
  // (none); with the flag set, none; a first non-empty count starts the
  // period (scheduleSettleRead); a count at or after its end sets the flag
  // (announce); otherwise none.
  Action observe(int count);
  // Clears the flag, so the next non-empty count starts another period.
  void retractAnnouncement();

 private:
  bool announced();
  void setAnnounced(bool value);

  UserDefaults& store_;
  platform::Clock& clock_;
  std::optional<std::chrono::steady_clock::time_point> settleDeadline_;
};

struct OutboxStuckNotification {
  static constexpr std::string_view kTitle = "Note not delivered";
  static constexpr std::string_view kBody = "Klovi kept it. Click to open Recordings.";
  static constexpr std::string_view kOpenTarget = "klovi-app:recordings";

  // Starts a program at a path with the arguments, waiting for nothing;
  // whether it could be started.
  using Launch = std::function<bool(const std::string&, const std::vector<std::string>&)>;

  // "--notify", the title, the body, the click target, "--no-prompt".
  static std::vector<std::string> arguments();
  // Only authorized, provisional and ephemeral let a notification show.
  static bool shouldAttempt(NotifAuthStatus status);
  // Posted when the permission allows and the post was handed over.
  static bool attemptAnnouncement(const std::function<NotifAuthStatus()>& currentStatus,
                                  const std::function<bool()>& post);
  // Launches `recorderApp` with arguments(); false, launching nothing, when
  // nothing exists there, and false when the launch fails.
  static bool post(platform::FileSystem& fs, const std::string& recorderApp, const Launch& launch);
  // A Launch that spawns the program with exactly `environment`, standard
  // input and output on the null device and standard error on this
  // process's, and reaps it when it exits.
  static Launch launcher(std::map<std::string, std::string> environment);
};

// What OutboxStuckNotice stands on; the defaults are the application's but
// for the references.
struct OutboxStuckNoticeParams {
  UserDefaults* defaults = nullptr;
  platform::Clock* clock = nullptr;
  platform::FileSystem* fs = nullptr;
  // klovi-recorder in the install's bin/ (AppEnvironment::recorderApp()).
  std::string recorderApp = {};
  // The recorder's permission; blocks, on a worker thread.
  std::function<NotifAuthStatus(std::stop_token)> currentStatus = {};
  OutboxStuckNotification::Launch launch = {};
  // Runs the callback once the settle delay has passed (absent: a timer of
  // the event loop).
  std::function<void(std::function<void()>)> afterSettleDelay = {};

  // The application's: the recorder of `env`, asked and launched in the
  // child environment of the settings file and the state folder. The seams,
  // `refusals` and `defaults` must outlive what uses the result.
  static OutboxStuckNoticeParams application(const AppEnvironment& env, platform::FileSystem& fs,
                                             platform::Environment& system, platform::Clock& clock,
                                             library::RefusalLog& refusals, UserDefaults& defaults);
};

class OutboxStuckNotice : public QObject {
  Q_OBJECT

 public:
  using Params = OutboxStuckNoticeParams;

  // Takes `counts`' observer: every count read goes to the announcer; an
  // announcement asks the permission and posts, and is retracted when it
  // could not be posted; a settle read is asked of `counts` once the delay
  // has passed (when both still exist). Requires: the references of
  // `params` and `counts` outlive the notice.
  OutboxStuckNotice(OutboxCountModel& counts, Params params, QObject* parent = nullptr);
  ~OutboxStuckNotice() override;

 signals:
  // An announcement ended: whether the notification was handed over.
  void announcementAttempted(bool posted);

 private:
  void observe(int count);

  OutboxCountModel& counts_;
  Params params_;
  OutboxStuckAnnouncer announcer_;
  std::stop_source stop_;
  std::unique_ptr<internal::ThreadSet> workers_;
};

}  // namespace klovi::app
