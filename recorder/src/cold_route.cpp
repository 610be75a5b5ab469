// The launch without arguments, after a click whose poster has gone.
#include <thread>

#include "click_journal.h"
#include "notify_clicks.h"
#include "notify_modes.h"

namespace klovi::recorder {
namespace {

// Bounds the delivered-banners query, which runs on its own thread and so does not hold up the
// runtime.
constexpr auto kQueryTimeout = std::chrono::seconds(2);

void routeFromJournal(NotifyContext& ctx, std::shared_ptr<NotifyClickOnce> once,
                      const JournalEntries& snapshot, const DeliveredSet& delivered) {
  const auto verdict = journal::resolve(snapshot, delivered);
  ctx.say("notify: cold route — journal=" + std::to_string(snapshot.size()) +
          " delivered=" + (delivered ? std::to_string(delivered->size()) : std::string("?")) +
          " resolution=" + journal::kind(verdict) + "\n");
  NotifyClickJournal journal(ctx.fs, ctx.clock, ctx.err, ctx.journalPath());
  using Kind = NotifyColdClickResolution::Kind;
  // Nothing to route: the journal is only tidied, and the once is left untaken so that a late
  // response can still claim the click.
  if (verdict.kind == Kind::nothing) {
    (void)journal.update([&](JournalEntries current) {
      return journal::settle(std::move(current), snapshot, delivered);
    });
    return;
  }
  // Settles the race with the delegate, whose claim takes the same once. If a response came first
  // this returns; if not, one that is already posted will fail its claim, and removing the handler
  // stops new ones.
  if (!once->take()) return;
  installNotifyDelegate(ctx, nullptr);
  // Only a route verdict names an entry to the claim; the recordings verdict could not be tied to
  // one banner and passes none.
  const auto routing = verdict.kind == Kind::route ? std::optional(verdict.entry) : std::nullopt;
  switch (journal.claimSettle(routing, snapshot, delivered)) {
    // Losing the journal claim drops the click here, and the exit scheduled with kColdRouteLinger
    // ends the run.
    case NotifyClickClaim::lost:
      return;
    case NotifyClickClaim::unrecorded:
      ctx.say("notify: click claimed but the journal could not be updated — routing anyway\n");
      break;
    case NotifyClickClaim::claimed:
      break;
  }
  if (verdict.kind == Kind::recordings) {
    ctx.say("notify: cold click could not be attributed to one banner — opening Recordings\n");
    openCompanionAppOnRecordings(ctx);
    ctx.runtime.scheduleExit(std::chrono::seconds(1));
    return;
  }
  auto target = resolveJournalledClick(verdict.entry, ctx.wallNow());
  if (!target) {
    ctx.say("notify: journalled click carried no routable target (" +
            std::string(rawValue(target.error())) + ")\n");
    return;
  }
  // The two silence targets need no branch: resolveJournalledClick rejects an ignore, and no token
  // resolves to a snooze.
  if (const auto* url = std::get_if<click::Url>(&*target)) {
    openURL(ctx, url->text);
  } else if (const auto* note = std::get_if<click::OpenNote>(&*target)) {
    openCompanionAppOnNote(ctx, note->marker);
  } else if (const auto* start = std::get_if<click::StartRecording>(&*target)) {
    startRecordingFromNotifyClick(ctx, start->templateID, nullptr);
  } else if (std::holds_alternative<click::Recordings>(*target)) {
    openCompanionAppOnRecordings(ctx);
  }
  ctx.runtime.scheduleExit(std::chrono::seconds(1));
}

}  // namespace

NotifyClickResolution resolveJournalledClick(const NotifyClickJournalEntry& entry, double now) {
  if (entry.expiresAt) {
    // The stamp is wrapped as JSON so that a journalled click follows the same freshness rule as a
    // banner's payload. An entry without a stamp skips the check.
    const auto stamp = json::JSONValue::number(*entry.expiresAt);
    if (notifyClickFreshness(&stamp, now) == NotifyClickFreshness::expired) {
      return std::unexpected(NotifyClickRejection::expired);
    }
  }
  // An entry without a token is resolved as an empty one and gives noTarget.
  auto resolved = resolveNotifyClickTarget(entry.token.value_or(""));
  // The journal keeps the banner's token, not the button that was pressed.
  if (resolved && std::holds_alternative<click::IgnoreSilence>(*resolved)) {
    return std::unexpected(NotifyClickRejection::actionOnly);
  }
  return resolved;
}

void runNotifyColdRoute(NotifyContext& ctx) {
  if (!ctx.center.usable()) {
    ctx.say("notify: unbundled process — nothing to route\n");
    ctx.runtime.exitNow();
  }
  auto once = std::make_shared<NotifyClickOnce>();
  auto delegate = std::make_shared<NotifyDelegate>();
  delegate->done = [&ctx] { ctx.runtime.exitNow(); };
  delegate->claim = [once] { return once->take(); };
  installNotifyDelegate(ctx, delegate);
  NotifyClickJournal journal(ctx.fs, ctx.clock, ctx.err, ctx.journalPath());
  // The snapshot is taken before the grace period, so the later verdict and the settling rest on
  // the journal as it stood at launch.
  const JournalEntries snapshot = journal.read();
  // An upper bound for the whole run, set before the event loop starts; paths that return without
  // scheduling an exit rely on it.
  ctx.runtime.scheduleExit(kColdRouteLinger);
  ctx.runtime.after(kColdRouteResponseGrace, [&ctx, once, snapshot] {
    if (snapshot.empty()) {
      ctx.say("notify: cold route — journal=0, nothing outstanding\n");
      return;
    }
    // The query can block for up to kQueryTimeout, so it runs off the runtime, and its result is
    // posted back so that routing happens there.
    std::thread([&ctx, once, snapshot] {
      // Stays unset when the query fails, which is different from an empty set: the first is
      // logged as "?", the second as 0.
      DeliveredSet delivered;
      if (auto banners = ctx.center.delivered(kQueryTimeout)) {
        delivered.emplace();
        for (const auto& banner : *banners) delivered->insert(banner.identifier);
      }
      ctx.runtime.post(
          [&ctx, once, snapshot, delivered] { routeFromJournal(ctx, once, snapshot, delivered); });
    }).detach();
  });
  ctx.runtime.run();
}

}  // namespace klovi::recorder
