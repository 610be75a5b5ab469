/*
 * Decides whether a command line names a notification mode, reads that mode's arguments and runs
 * it. isNotificationMode has to accept the list first, because runNotificationMode takes whatever
 * it does not recognise for the withdraw mode. Apart from the self-test, the modes run inside
 * withNotifyContext, which builds the state folder, center, runtime and context in that order and
 * ends the process afterwards. A refused argument list is reported and returns 0 before any of
 * that is set up.
 */
#include "notify_entry.h"

#include <algorithm>

#include "click_journal.h"
#include "desktop_entry.h"
#include "meeting_prompt.h"
#include "notify_modes.h"
#include "notify_routing_selftest.h"
#include "state_dir.h"

namespace klovi::recorder {
namespace {

// Runs `mode` with a notification context; never returns.
template <typename Mode>
[[noreturn]] void withNotifyContext(NotifyServices& services, NotifyIo io, Mode&& mode) {
  const std::string stateDir = notifyStateDir(services.env);
  // The center's factory expects the state folder to exist, so this has to come before makeCenter.
  secureStateDir(services.fs, stateDir);
  auto center = NotifyContext::makeCenter(services, stateDir);
  NotifyRuntime runtime(services.clock, services.exit);
  // The context only refers to the center and the runtime, so it is declared after both.
  auto ctx = NotifyContext::make(services, io, *center, runtime, stateDir);
  // Whatever this mode posts, a late click on it starts this very program.
  if (auto written = refreshRecorderDesktopEntry(ctx->fs, ctx->env, ctx->programDir); !written) {
    // A failed write costs this line only; the mode still runs.
    ctx->say("notify: desktop entry not written (" + written.error().message() + ")\n");
  }
  // A banner seen closed without a click leaves the journal before it
  // leaves the delivered list, so a later launch never takes it, missing,
  // for the click it has to route; one that cannot be forgotten stays
  // listed, as if closed unseen.
  center->setClosedObserver([&context = *ctx](const std::string& identifier) {
    NotifyClickJournal journal(context.fs, context.clock, context.err, context.journalPath());
    return journal.forget({identifier});
  });
  mode(*ctx);
  // Reached by a mode that returns instead of ending the process itself; the function is declared
  // never to return.
  runtime.exitNow();
}

int notifyMode(const std::vector<std::string>& args, NotifyServices& services, NotifyIo io) {
  std::vector<std::string> texts;
  bool noPrompt = false;
  bool meetingPrompt = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Counted from the title, which is 0. The flags are recognised from position 2 on, so a title
    // or body that reads "--no-prompt" is kept as text.
    const std::size_t position = i - 1;
    if (position >= 2 && args[i] == "--no-prompt") {
      noPrompt = true;
      continue;
    }
    if (position >= 2 && args[i] == "--meeting-prompt") {
      meetingPrompt = true;
      continue;
    }
    texts.push_back(args[i]);
  }
  if (texts.size() < 2) {
    io.err << "notify: usage --notify TITLE BODY [NOTE_PATH] [SOUND]\n";
    return 0;
  }
  std::optional<std::string> token;
  // An empty third text means no click target, which lets a caller give a sound alone: TITLE BODY
  // "" SOUND.
  if (texts.size() >= 3 && !texts[2].empty()) {
    // Resolved here only to check it; the token itself is handed on as text. A refused token loses
    // the click, not the banner.
    if (auto resolved = resolveNotifyClickTarget(texts[2]); resolved) {
      token = texts[2];
    } else {
      io.err << "notify: ignoring open target (" << rawValue(resolved.error()) << ")\n";
    }
  }
  std::optional<std::string> sound;
  if (texts.size() >= 4 && !texts[3].empty()) sound = texts[3];
  withNotifyContext(services, io, [&](NotifyContext& ctx) {
    runNotify(ctx, texts[0], texts[1], token, sound, !noPrompt, meetingPrompt);
  });
}

int withdrawMode(const std::vector<std::string>& args, NotifyServices& services, NotifyIo io) {
  std::optional<double> before;
  if (args.size() >= 2) {
    const std::string& first = args[1];
    if (first.rfind("--before=", 0) != 0) {
      io.err << "notify: withdraw — unrecognised argument, withdrawing nothing\n";
      return 0;
    }
    const std::string value = first.substr(9);
    // The length limit keeps std::stoll within range and the value exact as a double, and the
    // digit check keeps it from throwing. "1700000000" is accepted; an empty value, "-5" and "1.5"
    // fail here, and "0" fails the lower bound below.
    const bool digits =
        !value.empty() && value.size() <= 12 &&
        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoll(value) < 1) {
      io.err << "notify: withdraw — unreadable --before, withdrawing nothing\n";
      return 0;
    }
    if (args.size() >= 3) {
      io.err << "notify: withdraw — --before given twice, withdrawing nothing\n";
      return 0;
    }
    before = static_cast<double>(std::stoll(value));
  }
  withNotifyContext(services, io,
                    [&](NotifyContext& ctx) { runWithdrawMeetingPrompt(ctx, before); });
}

}  // namespace

bool isNotificationMode(const std::vector<std::string>& arguments) {
  const auto has = [&](const char* flag) {
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
  };
  // The listing flags count at any position, even as the title of a --notify; the probe counts
  // only in first place with an argument after it.
  if (has("--current-output") || has("--list-outputs")) return false;
  if (arguments.size() >= 2 && arguments[0] == "--capture-active") return false;
  // Also true of an empty list, so the access to arguments[0] below has an element to read.
  if (std::all_of(arguments.begin(), arguments.end(),
                  [](const std::string& a) { return a.rfind("-psn_", 0) == 0; })) {
    return true;
  }
  const std::string& first = arguments[0];
  return first == "--request-notif-auth" || first == "--notif-auth-status" || first == "--notify" ||
         first == "--withdraw-meeting-prompt" || first == "--selftest-notify-routing";
}

int runNotificationMode(const std::vector<std::string>& arguments, NotifyServices& services,
                        NotifyIo io) {
  // Looking at the first argument is enough: isNotificationMode accepts a leading "-psn_" only
  // when all the others are of that kind. No return is needed, as withNotifyContext does not come
  // back.
  if (arguments.empty() || arguments[0].rfind("-psn_", 0) == 0) {
    withNotifyContext(services, io, [](NotifyContext& ctx) { runNotifyColdRoute(ctx); });
  }
  const std::string& first = arguments[0];
  if (first == "--request-notif-auth") {
    withNotifyContext(services, io, [](NotifyContext& ctx) { runRequestNotifAuth(ctx); });
  }
  if (first == "--notif-auth-status") {
    withNotifyContext(services, io, [](NotifyContext& ctx) { runNotifAuthStatus(ctx); });
  }
  if (first == "--notify") return notifyMode(arguments, services, io);
  if (first == "--selftest-notify-routing") selftest::runSelftestNotifyRouting(services, io);
  return withdrawMode(arguments, services, io);
}

}  // namespace klovi::recorder
