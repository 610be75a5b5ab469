// What a click on a banner does: the delegate's handling of a response and
// each route's work.
#include "click_journal.h"
#include "klovi/platform/file_util.h"
#include "notify_clicks.h"
#include "notify_modes.h"

namespace klovi::recorder {
namespace {

// Walks PATH from left to right and returns the first candidate that is a regular file with
// execute access, so an earlier directory wins over a later one. An unset PATH falls back to three
// usual directories. A PATH that is set but empty finds nothing, because empty elements are
// skipped rather than read as the current directory.
std::optional<std::string> findOnPath(NotifyContext& ctx, const std::string& name) {
  const std::string path = ctx.env.get("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t begin = 0;
  // The bound is <= because begin equals the size after a trailing colon, where substr still
  // yields an empty element. For "/a:/b", of size 5, begin runs 0, 3, 6 and the loop stops.
  while (begin <= path.size()) {
    const auto end = std::min(path.find(':', begin), path.size());
    const std::string dir = path.substr(begin, end - begin);
    if (!dir.empty()) {
      const std::string candidate = platform::joinPath(dir, name);
      auto status = ctx.fs.stat(candidate);
      if (status && status->type == platform::FileType::regular &&
          ctx.fs.checkAccess(candidate, {.execute = true})) {
        return candidate;
      }
    }
    begin = end + 1;
  }
  return std::nullopt;
}

// Starts `program` without waiting for it; the error's text when it could
// not start.
std::optional<std::string> launch(NotifyContext& ctx, const std::string& program,
                                  const std::vector<std::string>& arguments) {
  using Stdio = platform::ChildProcessHandle::Stdio;
  // The child gets no input, and its standard output joins the recorder's standard error, so
  // nothing it prints mixes with the recorder's own standard output.
  auto child = platform::ChildProcessHandle::spawn(
      program, arguments, ctx.env.variables(), Stdio::nullDevice(), Stdio::parentStandardError(),
      Stdio::parentStandardError());
  if (!child) return child.error().message();
  // The handle moves into ctx.children so that it outlives this call; the lock guards that shared
  // list.
  std::lock_guard lock(ctx.childrenMu);
  ctx.children.push_back(std::move(*child));
  return std::nullopt;
}

bool isCustomAction(const std::string& action) {
  return action != platform::NotificationResponse::kDefaultAction &&
         action != platform::NotificationResponse::kDismissAction;
}

}  // namespace

void openURL(NotifyContext& ctx, const std::string& url) {
  // The result is ignored, as the desktop's own opener gives none.
  if (auto opener = findOnPath(ctx, "xdg-open")) (void)launch(ctx, *opener, {url});
}

// A failed stat and an entry that is no regular file, such as a directory, both give none, so
// callers have a single case to report.
std::optional<std::string> companionAppPath(NotifyContext& ctx) {
  const std::string app = platform::joinPath(ctx.programDir, "klovi-app");
  auto status = ctx.fs.stat(app);
  if (!status || status->type != platform::FileType::regular) return std::nullopt;
  return app;
}

void openCompanionAppOnRecordings(NotifyContext& ctx) {
  // The broadcast does not depend on the launch: it goes out even when no app file is found below.
  ctx.center.broadcastOpenTab("recordings");
  auto app = companionAppPath(ctx);
  if (!app) {
    ctx.say("notify: no companion app to open\n");
    return;
  }
  if (auto failed = launch(ctx, *app, {"--tab", "recordings"})) {
    ctx.say("notify: companion launch failed: " + *failed + "\n");
  }
}

void openCompanionAppOnNote(NotifyContext& ctx, const std::string& marker) {
  auto link = open_note::url(marker);
  if (!link) {
    ctx.say("notify: refused an open-note click with no recording marker\n");
    return;
  }
  auto app = companionAppPath(ctx);
  if (!app) {
    ctx.say("notify: no companion app to open the note\n");
    return;
  }
  if (auto failed = launch(ctx, *app, {*link})) {
    ctx.say("notify: companion launch failed: " + *failed + "\n");
  }
}

void performNotifyClick(NotifyContext& ctx, const NotifyClickTarget& target,
                        std::function<void()> then) {
  // The closure keeps its own copy of `then`, so the recording and silence routes can hold it
  // beyond this call, while ctx is held by reference and must outlive it. The other routes settle
  // as soon as the launch attempt is over, whether it worked or not.
  auto settle = [&ctx, then] { ctx.runtime.settle(then); };
  if (const auto* url = std::get_if<click::Url>(&target)) {
    openURL(ctx, url->text);
    settle();
  } else if (const auto* note = std::get_if<click::OpenNote>(&target)) {
    openCompanionAppOnNote(ctx, note->marker);
    settle();
  } else if (std::holds_alternative<click::Recordings>(target)) {
    openCompanionAppOnRecordings(ctx);
    settle();
  } else if (const auto* start = std::get_if<click::StartRecording>(&target)) {
    startRecordingFromNotifyClick(ctx, start->templateID, settle);
  } else if (const auto* ignore = std::get_if<click::IgnoreSilence>(&target)) {
    ignoreSilenceFromNotifyClick(ctx, ignore->marker, std::nullopt, settle);
  } else if (const auto* snooze = std::get_if<click::SnoozeSilence>(&target)) {
    ignoreSilenceFromNotifyClick(ctx, snooze->marker, snooze->minutes, settle);
  }
}

void handleNotifyResponse(NotifyContext& ctx, const NotifyDelegate& delegate,
                          const platform::NotificationResponse& response) {
  NotifyClickJournal journal(ctx.fs, ctx.clock, ctx.err, ctx.journalPath());
  // A busy or unwritable journal keeps the entry; the click is routed all
  // the same.
  (void)journal.forget({response.requestIdentifier});
  // A delegate without a claim function answers each response it gets. A lost claim returns
  // without settling `done`, since the route that took the click decides how the run ends.
  if (delegate.claim && !delegate.claim()) {
    ctx.say("notify: click already answered by the journal fallback\n");
    return;
  }
  const auto done = delegate.done;
  if (response.actionIdentifier == platform::NotificationResponse::kDismissAction) {
    ctx.runtime.settle(done);
    return;
  }
  const bool custom = isCustomAction(response.actionIdentifier);
  auto userInfo = payload::decode(response.userInfo);
  // User info that does not decode becomes a noPayload rejection, so it shares the log line and
  // the settling of the other refusals.
  auto resolved = userInfo ? resolveNotifyClickTarget(*userInfo, ctx.wallNow())
                           : NotifyClickResolution(std::unexpect, NotifyClickRejection::noPayload);
  if (!resolved) {
    ctx.say("notify: click carried no routable target (" + std::string(rawValue(resolved.error())) +
            ")\n");
    ctx.runtime.settle(done);
    return;
  }
  // For a silence warning the pressed button picks the target, so it is mapped apart from the
  // other kinds; no choice means that only `done` is settled.
  if (const auto* ignore = std::get_if<click::IgnoreSilence>(&*resolved)) {
    auto choice = silenceClickTarget(ignore->marker, response.actionIdentifier, custom);
    if (!choice) {
      ctx.runtime.settle(done);
      return;
    }
    performNotifyClick(ctx, *choice, done);
    return;
  }
  auto mapped = applyNotifyClickAction(ctx, response.actionIdentifier, *resolved, custom);
  if (!mapped) {
    reportMeetingTemplateRefusal(ctx, [&ctx, done] { ctx.runtime.settle(done); });
    return;
  }
  performNotifyClick(ctx, *mapped, done);
}

void installNotifyDelegate(NotifyContext& ctx, std::shared_ptr<NotifyDelegate> delegate) {
  if (!delegate) {
    ctx.center.setResponseHandler(nullptr);
    return;
  }
  ctx.center.setResponseHandler([&ctx, delegate](const platform::NotificationResponse& response) {
    // The handler only posts, so the click is handled on the runtime's queue. The response is
    // copied because the reference may end with the callback, and the shared pointer keeps the
    // delegate alive even if the handler is replaced before the posted work runs.
    ctx.runtime.post(
        [&ctx, delegate, response] { handleNotifyResponse(ctx, *delegate, response); });
  });
}

}  // namespace klovi::recorder
