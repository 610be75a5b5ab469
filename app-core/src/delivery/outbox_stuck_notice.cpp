/*
 * Asks the recorder app to show one notification when deliveries stay in the outbox, and becomes
 * ready for another once the outbox empties. Every count observed passes through the announcer,
 * which combines a stored flag with a settle deadline held in memory. The first non-empty count
 * only sets the deadline and asks for a later read; a non-empty count at or past it starts the
 * post on a worker thread. The outcome comes back to the application's thread, where an
 * unsuccessful post clears the flag.
 */
#include "klovi/app/delivery/outbox_stuck_notice.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include "env/released_child.h"
#include "env/thread_set.h"
#include "klovi/app/delivery/outbox_count_model.h"
#include "klovi/app/env/env_overlay.h"
#include "klovi/json/json_value.h"

namespace klovi::app {

OutboxStuckAnnouncer::OutboxStuckAnnouncer(UserDefaults& store, platform::Clock& clock)
    : store_(store), clock_(clock) {}

bool OutboxStuckAnnouncer::announced() { return store_.boolValue(kAnnouncedKey); }

void OutboxStuckAnnouncer::setAnnounced(bool value) {
  // A flag that cannot be stored costs at most one more notice, or one
  // missed until the next empty outbox.
  (void)store_.set(kAnnouncedKey, json::JSONValue::boolean(value));
}

// Say the count is 2 at time zero: the deadline is set and a settle read requested. A count of 3
// before the deadline does nothing, and a count of 1 at or after it announces. A zero at any point
// clears the deadline, so a short-lived backlog that empties in time goes unannounced.
OutboxStuckAnnouncer::Action OutboxStuckAnnouncer::observe(int count) {
  if (count < 1) {
    settleDeadline_.reset();
    if (announced()) setAnnounced(false);
    return Action::none;
  }
  // One announcement covers the whole stretch the outbox is non-empty.
  if (announced()) {
    settleDeadline_.reset();
    return Action::none;
  }
  // Monotonic time keeps a change of the wall clock from shortening or stretching the settle
  // period.
  const auto now = clock_.monotonicNow();
  if (!settleDeadline_) {
    settleDeadline_ = now + kSettleDelay;
    return Action::scheduleSettleRead;
  }
  if (now >= *settleDeadline_) {
    settleDeadline_.reset();
    // The flag is stored before the post is attempted, so counts that arrive while the worker is
    // busy do not start a second notification.
    setAnnounced(true);
    return Action::announce;
  }
  return Action::none;
}

// The deadline was already cleared when the announcement was made, so dropping the flag is enough
// to start over. If the outbox emptied in the meantime the flag is already false and nothing is
// written.
void OutboxStuckAnnouncer::retractAnnouncement() {
  if (announced()) setAnnounced(false);
}

std::vector<std::string> OutboxStuckNotification::arguments() {
  return {"--notify", std::string(kTitle), std::string(kBody), std::string(kOpenTarget),
          "--no-prompt"};
}

bool OutboxStuckNotification::shouldAttempt(NotifAuthStatus status) {
  return status == NotifAuthStatus::authorized || status == NotifAuthStatus::provisional ||
         status == NotifAuthStatus::ephemeral;
}

// The status is asked first, and post is not called without permission. Both a refusal and a
// failed post return false, so the caller treats them alike.
bool OutboxStuckNotification::attemptAnnouncement(
    const std::function<NotifAuthStatus()>& currentStatus, const std::function<bool()>& post) {
  if (!shouldAttempt(currentStatus())) return false;
  return post();
}

bool OutboxStuckNotification::post(platform::FileSystem& fs, const std::string& recorderApp,
                                   const Launch& launch) {
  // Without the recorder app in place there is nothing to launch, and the false result lets the
  // caller try again later.
  if (!fs.stat(recorderApp)) return false;
  return launch(recorderApp, arguments());
}

OutboxStuckNotification::Launch OutboxStuckNotification::launcher(
    std::map<std::string, std::string> environment) {
  return [environment = std::move(environment)](const std::string& program,
                                                const std::vector<std::string>& arguments) {
    return internal::startReleased(program, arguments, environment);
  };
}

OutboxStuckNoticeParams OutboxStuckNoticeParams::application(
    const AppEnvironment& env, platform::FileSystem& fs, platform::Environment& system,
    platform::Clock& clock, library::RefusalLog& refusals, UserDefaults& defaults) {
  // Built once and shared by the status probe and the launcher, so both run the recorder app with
  // the same environment. Later changes to the overlay do not reach them.
  const std::map<std::string, std::string> childEnv = EnvOverlay::childEnvironment(
      fs, system, refusals, env.configEnvPath, env.stateDir, system.variables());
  OutboxStuckNoticeParams params;
  params.defaults = &defaults;
  params.clock = &clock;
  params.fs = &fs;
  params.recorderApp = env.recorderApp();
  // The system and clock references held here, like the pointers stored in params, must stay valid
  // for as long as the params are used.
  params.currentStatus = [recorderApp = params.recorderApp, childEnv, &system,
                          &clock](std::stop_token stop) {
    return NotificationStatusProbe::refresh(recorderApp, childEnv, system, clock, stop);
  };
  params.launch = OutboxStuckNotification::launcher(childEnv);
  return params;
}

OutboxStuckNotice::OutboxStuckNotice(OutboxCountModel& counts, Params params, QObject* parent)
    : QObject(parent),
      counts_(counts),
      params_(std::move(params)),
      announcer_(*params_.defaults, *params_.clock),
      workers_(std::make_unique<internal::ThreadSet>()) {
  QPointer<OutboxStuckNotice> self(this);
  counts_.setOnCountObserved([self](int count) {
    if (!self.isNull()) self->observe(count);
  });
}

OutboxStuckNotice::~OutboxStuckNotice() {
  stop_.request_stop();
  workers_.reset();
}

void OutboxStuckNotice::observe(int count) {
  switch (announcer_.observe(count)) {
    case OutboxStuckAnnouncer::Action::none:
      return;
    // The announcer acts only when a count reaches it, and an unchanged outbox may bring none.
    // This read supplies one after the settle delay. A supplied afterSettleDelay takes the place
    // of the Qt timer.
    case OutboxStuckAnnouncer::Action::scheduleSettleRead: {
      QPointer<OutboxStuckNotice> self(this);
      auto settleRead = [self] {
        if (!self.isNull()) self->counts_.refreshSoon();
      };
      if (params_.afterSettleDelay) {
        params_.afterSettleDelay(settleRead);
      } else {
        QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(
                               OutboxStuckAnnouncer::kSettleDelay),
                           this, settleRead);
      }
      return;
    }
    case OutboxStuckAnnouncer::Action::announce:
      break;
  }
  QPointer<OutboxStuckNotice> self(this);
  // The worker works from copies and a stop token, not from the notice's members; announcer_ is
  // touched only after control returns through the queued call.
  workers_->start([self, status = params_.currentStatus, launch = params_.launch, fs = params_.fs,
                   recorderApp = params_.recorderApp, stop = stop_.get_token()] {
    const bool posted = OutboxStuckNotification::attemptAnnouncement(
        [&] { return status(stop); },
        [&] { return OutboxStuckNotification::post(*fs, recorderApp, launch); });
    if (stop.stop_requested()) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, posted] {
          if (self.isNull()) return;
          // Without permission or a recorder the cycle starts again: the
          // next non-empty count waits another settle period and asks anew.
          if (!posted) self->announcer_.retractAnnouncement();
          emit self->announcementAttempted(posted);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace klovi::app
