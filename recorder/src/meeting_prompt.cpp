/*
 * Keeps the notification center's category registry in step with the prompts being posted, and
 * takes delivered meeting prompts back. Both registrations read the registry, build the complete
 * next set and hand it to setCategories, all under one lock file, so that two processes do not
 * overwrite each other's additions. A click is resolved against the roster file, and a refused
 * pick ends in a banner of its own. The withdraw mode runs alone and ends the process on each of
 * its paths.
 */
#include "meeting_prompt.h"

#include "click_journal.h"
#include "click_target.h"
#include "klovi/platform/file_util.h"
#include "notify_clicks.h"
#include "notify_modes.h"
#include "state_dir.h"

namespace klovi::recorder {
namespace {

// 100 tries with a 50 ms pause between them make up the wait of about 5 s before a busy lock is
// given up.
constexpr int kLockAttempts = 100;
constexpr auto kLockPause = std::chrono::milliseconds(50);
constexpr auto kQueryTimeout = std::chrono::seconds(2);

// Undecodable user info, a missing target key and a value that is not a string all give none, so
// the withdraw rule sees a single "no token" case.
std::optional<std::string> tokenOf(const std::string& userInfo) {
  auto info = payload::decode(userInfo);
  if (!info) return std::nullopt;
  auto target = info->find(payload::kTargetKey);
  if (target == info->end() || target->second.stringValue() == nullptr) return std::nullopt;
  return *target->second.stringValue();
}

}  // namespace

std::string rosterPath(NotifyContext& ctx) {
  return platform::joinPath(homeDir(ctx.env), ".config/klovi/template-shortcuts.json");
}

bool withNotifyCategoryLock(NotifyContext& ctx, const std::function<void()>& body) {
  // A lock that fails for another reason than a holder guards nothing; the
  // registration then goes ahead as it would without a lock file.
  if (withPolledLock(ctx.fs, ctx.clock, ctx.stateDir, ".notify-categories.lock",
                     {kLockAttempts, kLockPause, false}, body)) {
    return true;
  }
  ctx.say("notify: category registry lock busy — posting without actions\n");
  return false;
}

// Works by read, prune and write: the registry and the delivered banners are queried,
// categoriesToKeep() picks the survivors, and the new category is written together with them. An
// unanswered registry query ends it before any write, since writing without the old set would drop
// the other categories.
bool registerMeetingCategoryLocked(NotifyContext& ctx, const std::string& identifier,
                                   const std::vector<meeting::MenuItem>& items) {
  auto registry = ctx.center.categories(kQueryTimeout);
  if (!registry) {
    ctx.say("notify: could not read the category registry — posting without actions\n");
    return false;
  }
  // Stays none when the delivered query is unanswered, which differs from an empty set: that one
  // means the center answered and shows no banner.
  std::optional<std::set<std::string>> stillDelivered;
  if (auto banners = ctx.center.delivered(kQueryTimeout)) {
    stillDelivered.emplace();
    for (const auto& banner : *banners) stillDelivered->insert(banner.categoryIdentifier);
  }
  std::set<std::string> existing;
  for (const auto& [id, actions] : *registry) existing.insert(id);
  const auto keep = meeting::categoriesToKeep(existing, stillDelivered, identifier, ctx.wallNow());
  const auto category = meeting::makeCategory(identifier, items);
  if (!category) return false;
  platform::NotificationCategories next;
  next[identifier] = category->platformActions();
  // Copies the survivors with their old actions; whatever is not in `keep` drops out here. With a
  // registry of A and B and a `keep` of B and the new one, `next` holds the new one and B. The
  // identifier test protects the fresh actions from an older entry of the same name, and
  // contains() keeps at() from throwing.
  for (const auto& id : keep) {
    if (id != identifier && registry->contains(id)) next[id] = registry->at(id);
  }
  return ctx.center.setCategories(next).has_value();
}

bool registerMeetingCategory(NotifyContext& ctx, const std::string& identifier,
                             const std::vector<meeting::MenuItem>& items) {
  // Checked before the lock, so a prompt without actions never waits for it.
  if (items.empty()) return false;
  // Carries the result out of the body: the lock call's own result only tells that the body ran,
  // not that the center accepted the set.
  bool registered = false;
  if (!withNotifyCategoryLock(
          ctx, [&] { registered = registerMeetingCategoryLocked(ctx, identifier, items); })) {
    return false;
  }
  return registered;
}

// Unlike the meeting registration this prunes nothing: it adds or replaces one entry in the set
// just read and writes the whole set back.
bool registerSilenceCategory(NotifyContext& ctx) {
  bool registered = false;
  const bool locked = withNotifyCategoryLock(ctx, [&] {
    auto registry = ctx.center.categories(kQueryTimeout);
    if (!registry) {
      ctx.say(
          "notify: could not read the category registry — posting the silence warning without "
          "its action\n");
      return;
    }
    const NotifyCategory category = silenceCategory();
    (*registry)[category.identifier] = category.platformActions();
    registered = ctx.center.setCategories(*registry).has_value();
  });
  return locked && registered;
}

std::optional<NotifyClickTarget> applyNotifyClickAction(NotifyContext& ctx,
                                                        const std::string& actionIdentifier,
                                                        const NotifyClickTarget& target,
                                                        bool isCustomAction) {
  // The roster is read when the callback is called, so a pick is judged by the file's contents at
  // the click, not at posting time.
  return notifyClickAction(actionIdentifier, target, isCustomAction,
                           [&ctx] { return meeting::roster(ctx.fs, rosterPath(ctx)); });
}

void reportMeetingTemplateRefusal(NotifyContext& ctx, std::function<void()> then) {
  ctx.say(
      "notify: meeting-prompt template pick refused (no longer on the roster as it was offered "
      "— deleted, renamed or duplicated since)\n");
  // Opened before the banner is posted and closed on the runtime once posting has completed, with
  // `then` run after it. `ctx` is captured by reference and has to outlive both callbacks; `then`
  // may be empty.
  const long long handler = ctx.runtime.handlerBegin();
  postNotification(ctx, "That template has changed",
                   "No recording started. Pick again from the menu bar.", "Basso",
                   [&ctx, handler, then] {
                     ctx.runtime.post([&ctx, handler, then] {
                       ctx.runtime.handlerEnd(handler);
                       if (then) then();
                     });
                   });
}

void runWithdrawMeetingPrompt(NotifyContext& ctx, std::optional<double> before) {
  if (!ctx.center.usable()) {
    ctx.say("notify: unbundled process — nothing to withdraw\n");
    ctx.runtime.exitNow();
  }
  // The dereference further down relies on exitNow() not returning, as there is no return after
  // it.
  auto banners = ctx.center.delivered(kQueryTimeout);
  if (!banners) {
    ctx.say("notify: withdraw — Notification Center did not answer\n");
    ctx.runtime.exitNow();
  }
  std::set<std::string> chosen;
  for (const auto& banner : *banners) {
    if (meeting::shouldWithdraw(banner.categoryIdentifier, tokenOf(banner.userInfo),
                                banner.deliveredAt, before)) {
      chosen.insert(banner.identifier);
    }
  }
  if (chosen.empty()) {
    ctx.say("notify: withdraw — no meeting prompt on screen\n");
    ctx.runtime.exitNow();
  }
  // The journal is purged before the banners are removed. If the purge fails, the prompts stay up,
  // so no prompt disappears while its journal entry remains.
  NotifyClickJournal journal(ctx.fs, ctx.clock, ctx.err, ctx.journalPath());
  if (!journal.forget(chosen)) {
    ctx.say("notify: withdraw — could not purge the click journal, leaving the prompt up\n");
    ctx.runtime.exitNow();
  }
  ctx.center.removeDelivered({chosen.begin(), chosen.end()});
  ctx.say("notify: withdraw — took back " + std::to_string(chosen.size()) + " meeting prompt(s)\n");
  // Scheduled first because run() does not come back; the loop then gets about a second before the
  // process ends.
  ctx.runtime.scheduleExit(std::chrono::seconds(1));
  ctx.runtime.run();
}

}  // namespace klovi::recorder
