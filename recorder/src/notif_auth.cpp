// The notification permission: its words, the status file and the two
// permission modes.
#include "klovi/platform/file_util.h"
#include "notify_modes.h"
#include "state_dir.h"

namespace klovi::recorder {
namespace {

using platform::NotificationAuthorization;
constexpr auto kQueryTimeout = std::chrono::seconds(5);
constexpr auto kRequestTimeout = std::chrono::seconds(30);

// Both permission modes end the process themselves, so their delegate has nothing to do when it is
// done.
std::shared_ptr<NotifyDelegate> idleDelegate() {
  auto delegate = std::make_shared<NotifyDelegate>();
  delegate->done = [] {};
  return delegate;
}

}  // namespace

// No answer from the center becomes "unknown", as does a value outside the enumeration, which
// falls past the switch.
std::string notifAuthStatusName(std::optional<NotificationAuthorization> status) {
  if (!status) return "unknown";
  switch (*status) {
    case NotificationAuthorization::notDetermined:
      return "notDetermined";
    case NotificationAuthorization::denied:
      return "denied";
    case NotificationAuthorization::authorized:
      return "authorized";
    case NotificationAuthorization::provisional:
      return "provisional";
    case NotificationAuthorization::ephemeral:
      return "ephemeral";
  }
  return "unknown";
}

// Ephemeral permission counts as not delivering, like denied and undecided.
bool notifAuthDelivers(NotificationAuthorization status) {
  return status == NotificationAuthorization::authorized ||
         status == NotificationAuthorization::provisional;
}

void writeNotifAuthStatus(NotifyContext& ctx, const std::string& name) {
  secureStateDir(ctx.fs, ctx.stateDir);
  // Write errors are ignored: the word is a hint for the application, which
  // the next query rewrites; atomic, but the folder is not synced for it.
  (void)platform::writeFileAtomically(ctx.fs, platform::joinPath(ctx.stateDir, "notif-auth-status"),
                                      name, {.mode = std::nullopt, .syncDirectory = false});
}

// The same word goes to the status file and to standard output. The explicit flush comes before
// exitNow(), so the reader gets the word whatever that exit does with buffered output.
void runNotifAuthStatus(NotifyContext& ctx) {
  installNotifyDelegate(ctx, idleDelegate());
  const std::string name = notifAuthStatusName(ctx.center.authorizationStatus(kQueryTimeout));
  writeNotifAuthStatus(ctx, name);
  ctx.out << name << "\n" << std::flush;
  ctx.runtime.exitNow();
}

void runRequestNotifAuth(NotifyContext& ctx) {
  const std::string dir = ctx.stateDir;
  const std::string logPath = platform::joinPath(dir, "notif-auth.log");
  const std::string markerPath = platform::joinPath(dir, ".notif-auth-requested");
  secureStateDir(ctx.fs, dir);
  auto lock = ctx.fs.open(platform::joinPath(dir, ".notif-auth.lock"),
                          {.read = true, .write = true, .create = true, .mode = 0644});
  // A second request running at the same time leaves here, before the log is emptied, so it cannot
  // wipe the first one's lines. The handle stays in scope to the end to keep the lock. If the lock
  // file cannot be opened, the request goes on without it.
  if (lock && !(*lock)->tryLock()) ctx.runtime.exitNow();
  (void)platform::writeFileAtomically(ctx.fs, logPath, "");
  installNotifyDelegate(ctx, idleDelegate());
  // Opened after the atomic write that empties the log, so that the handle refers to the file now
  // at that path.
  auto log = ctx.fs.open(logPath, {.write = true, .append = true, .create = true, .mode = 0600});
  auto diag = [&](const std::string& message) {
    const std::string line = "[notif-auth] " + message + "\n";
    if (log) (void)(*log)->write(line);
    ctx.say(line);
  };
  diag("start; bundleID=" + std::string(ctx.center.usable() ? "klovi-recorder" : "nil") +
       " path=" + ctx.programDir);
  const auto before = ctx.center.authorizationStatus(kQueryTimeout);
  if (before) diag("status BEFORE = " + notifAuthStatusName(before));
  // Two layers: the outer one is empty when no answer came, the inner one holds an error or the
  // user's decision. A refusal is therefore still a successful request, and `succeeded` is true
  // for it.
  auto granted = ctx.center.requestAuthorization(kRequestTimeout);
  if (granted && !*granted) diag("requestAuthorization ERROR = " + granted->error().message());
  if (granted && *granted)
    diag(std::string("requestAuthorization granted = ") + (**granted ? "true" : "false"));
  const bool succeeded = granted && *granted;
  // Asked again because the marker follows the actual status, not the request's answer. Without an
  // answer here, the status file and the marker both stay as they were.
  const auto after = ctx.center.authorizationStatus(kQueryTimeout);
  if (after) {
    const std::string name = notifAuthStatusName(after);
    diag("status AFTER = " + name);
    writeNotifAuthStatus(ctx, name);
    // True when this very request moved the status away from undecided. Undecided to denied writes
    // the marker, although nothing will be delivered; denied before and after does not count as
    // decided, so the marker is removed.
    const bool decided = before && *before == NotificationAuthorization::notDetermined &&
                         *after != NotificationAuthorization::notDetermined && succeeded;
    if (notifAuthDelivers(*after) || decided) {
      // Stays empty when the program folder cannot be read; the marker is then written with
      // nothing after "app_mtime=".
      std::string mtime;
      if (auto st = ctx.fs.stat(ctx.programDir)) {
        mtime = std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(st->modified.time_since_epoch())
                .count());
      }
      (void)platform::writeFileAtomically(
          ctx.fs, markerPath, "version=2\nstatus=" + name + "\napp_mtime=" + mtime + "\n");
      diag("wrote marker " + markerPath + " (version=2 status=" + name + " app_mtime=" + mtime +
           ")");
    } else {
      // The result only chooses the word in the log line; the run continues the same way when
      // there was no marker to remove.
      const bool existed = ctx.fs.unlink(markerPath).has_value();
      diag(std::string("marker ") + (existed ? "REMOVED" : "not written") +
           " (before=" + notifAuthStatusName(before) + " after=" + name +
           " requestSucceeded=" + (succeeded ? "true" : "false") + ") — will re-check next run");
    }
  }
  diag("done");
  ctx.runtime.exitNow();
}

}  // namespace klovi::recorder
