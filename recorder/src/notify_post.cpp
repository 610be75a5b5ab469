// Posting: the --notify mode and the fire-and-forget post of the other
// flows.
#include <thread>

#include "click_journal.h"
#include "meeting_prompt.h"
#include "notify_clicks.h"
#include "notify_modes.h"

namespace klovi::recorder {
namespace {

using platform::NotificationAuthorization;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The long wait bounds the permission request and the post itself, the short one the queries
// around them.
constexpr milliseconds kLongWait = seconds(10);
constexpr milliseconds kShortWait = seconds(2);
// How long the process stays to take the click on its own banner. A click after that falls to the
// launch without arguments, which works from the journal.
constexpr auto kClickableLinger = seconds(180);
constexpr auto kPlainLinger = seconds(1);

// Nothing means the center gave no list, which differs from an empty set, where it answered that
// no banner is up. The journal is passed that difference.
DeliveredSet deliveredIDs(NotifyContext& ctx, milliseconds timeout) {
  auto banners = ctx.center.delivered(timeout);
  if (!banners) return std::nullopt;
  std::set<std::string> ids;
  for (const auto& banner : *banners) ids.insert(banner.identifier);
  return ids;
}

// The hand-over of a banner whose click the application can route itself;
// none for the others (a plain banner has no click to lose; starting a
// recording and the silence buttons stay the recorder's).
std::optional<BannerHandOver> handOverOf(const std::string& title, const std::string& body,
                                         const std::optional<std::string>& sound,
                                         const std::string& clickToken) {
  auto target = resolveNotifyClickTarget(clickToken);
  if (!target) return std::nullopt;
  // The last two fields are filled in by the branches below; a recordings banner needs no target
  // and leaves it empty.
  BannerHandOver banner{title, body, sound.value_or(""), "", ""};
  if (const auto* url = std::get_if<click::Url>(&*target)) {
    banner.click = BannerHandOver::kOpenURL;
    banner.target = url->text;
  } else if (const auto* note = std::get_if<click::OpenNote>(&*target)) {
    banner.click = BannerHandOver::kOpenNote;
    banner.target = note->marker;
  } else if (std::holds_alternative<click::Recordings>(*target)) {
    banner.click = BannerHandOver::kRecordings;
  } else {
    return std::nullopt;
  }
  return banner;
}

// Must not return: runNotify carries on after its calls as if permission had been given.
[[noreturn]] void skip(NotifyContext& ctx, const std::string& statusName) {
  ctx.say("notify: skipped (auth=" + statusName + ")\n");
  ctx.runtime.scheduleExit(kPlainLinger);
  ctx.runtime.run();
}

}  // namespace

std::string notificationSound(const std::optional<std::string>& name) { return name.value_or(""); }

platform::NotificationContent notifyContent(const std::string& title, const std::string& body,
                                            const std::optional<std::string>& sound,
                                            const std::optional<std::string>& clickToken,
                                            std::optional<double> expiresAt,
                                            const std::string& category) {
  platform::NotificationContent content{title, body, notificationSound(sound), "", category};
  // Without a token there is no payload, and an expiry stamp passed along with it is dropped.
  if (clickToken) content.userInfo = payload::encode(payload::make(*clickToken, expiresAt));
  return content;
}

void runNotify(NotifyContext& ctx, const std::string& title, const std::string& body,
               const std::optional<std::string>& clickToken,
               const std::optional<std::string>& soundName, bool allowAuthRequest,
               bool meetingPrompt) {
  if (!ctx.center.usable()) {
    ctx.say("notify: unbundled process — skipping post\n");
    ctx.runtime.exitNow();
  }
  // Installed before anything is posted, so that even an immediate click finds its receiver. Once
  // a click has settled, done ends the process without waiting out the linger.
  auto delegate = std::make_shared<NotifyDelegate>();
  delegate->done = [&ctx] { ctx.runtime.exitNow(); };
  installNotifyDelegate(ctx, delegate);

  const auto status = ctx.center.authorizationStatus(kNotifAuthQueryTimeout);
  // A status that lets the banner through is written once it is up, so the
  // file's sync does not delay the banner.
  if (status && !notifAuthDelivers(*status)) writeNotifAuthStatus(ctx, notifAuthStatusName(status));
  // Three cases: a status that delivers skips this block; an undecided one, or no answer in time,
  // may lead to a request; any other status is final and skips the post without asking.
  if (!status || !notifAuthDelivers(*status)) {
    const bool ask =
        allowAuthRequest && (!status || *status == NotificationAuthorization::notDetermined);
    if (!ask) skip(ctx, notifAuthStatusName(status));
    auto granted = ctx.center.requestAuthorization(kLongWait);
    // The result has three layers: no answer in time, an error, and the user's yes or no. Only an
    // error is reported here; the check below lets through nothing but an explicit yes.
    if (granted && !*granted) {
      ctx.say("notify: authorization error: " + granted->error().message() + "\n");
    }
    const auto after = ctx.center.authorizationStatus(kShortWait);
    if (after) writeNotifAuthStatus(ctx, notifAuthStatusName(after));
    if (!granted || !*granted || !**granted) {
      // Reports the fresher status and falls back on the earlier one when the second query got no
      // answer.
      skip(ctx, notifAuthStatusName(after ? after : status));
    }
  }

  // Comes after the permission check, so a banner the user has not allowed is not passed on
  // either. A successful hand-over ends the process, which keeps the same banner from being posted
  // here as well.
  if (clickToken && ctx.handToApp) {
    if (auto banner = handOverOf(title, body, soundName, *clickToken)) {
      auto handed = ctx.handToApp(*banner);
      if (handed) {
        // The write put off above has to happen on this path too, since the process ends here. If
        // permission was granted only just now, status still holds the old answer and the new one
        // is already written.
        if (status && notifAuthDelivers(*status)) {
          writeNotifAuthStatus(ctx, notifAuthStatusName(status));
        }
        ctx.say("notify: handed to the running Klovi\n");
        ctx.runtime.exitNow();
      }
      // With no application running the banner is this process's, as it
      // always was; any other failure is worth a line.
      if (!handed.error().isNotFound()) {
        ctx.say("notify: the running Klovi did not take the banner (" + handed.error().message() +
                ") — posting it here\n");
      }
    }
  }

  std::optional<double> expiresAt;
  std::string category;
  // An absent token compares unequal to the text, so no separate check is needed.
  if (meetingPrompt && clickToken == "klovi-app:record-start") {
    const double now = ctx.wallNow();
    const auto items = meeting::menu(meeting::roster(ctx.fs, rosterPath(ctx)));
    const std::string id = meeting::categoryID(now, ctx.random);
    // The category is named only once it is registered. If that fails, the banner still goes out
    // without buttons, with its click and its expiry.
    if (registerMeetingCategory(ctx, id, items)) category = id;
    expiresAt = now + meeting::kTtl;
    ctx.say("notify: meeting prompt — " + std::to_string(items.size()) +
            " action(s), category=" + (category.empty() ? std::string("<none>") : category) + "\n");
  }
  if (clickToken) {
    auto target = resolveNotifyClickTarget(*clickToken);
    // Registration comes before the post here too; when it fails, the category set so far stays as
    // it is.
    if (target && std::holds_alternative<click::IgnoreSilence>(*target) &&
        registerSilenceCategory(ctx)) {
      category = std::string(kSilenceCategoryID);
    }
  }
  const auto content = notifyContent(title, body, soundName, clickToken, expiresAt, category);
  const std::string id = ctx.random.uuid();
  // Read before the post, so the set holds only the banners that were already up and not the new
  // one.
  const DeliveredSet delivered = deliveredIDs(ctx, kShortWait);
  auto added = ctx.center.add(id, content, kLongWait);
  // The write put off until the banner was up; skipped when permission had to be requested, as
  // that path has written the status already.
  if (status && notifAuthDelivers(*status)) writeNotifAuthStatus(ctx, notifAuthStatusName(status));
  NotifyClickJournal journal(ctx.fs, ctx.clock, ctx.err, ctx.journalPath());
  // A journal that cannot be written has said so; the banner stays up.
  (void)journal.recordPostedClick(id, clickToken, added.has_value(), delivered, ctx.wallNow(),
                                  expiresAt);
  if (!added) ctx.say("notify: add failed: " + added.error().message() + "\n");
  // Only a banner that was posted and has a click is worth the 180 seconds; a plain or failed one
  // leaves after 1 second.
  ctx.runtime.scheduleExit(clickToken && added ? std::chrono::nanoseconds(kClickableLinger)
                                               : std::chrono::nanoseconds(kPlainLinger));
  ctx.runtime.run();
}

// The thread is detached and takes copies of the texts and of the callback, but only a reference
// to the context, which must therefore outlive the attempt. Each way out goes through finish, so a
// caller that waits for the callback is released after a skip or a failed post as well.
void postNotification(NotifyContext& ctx, const std::string& title, const std::string& body,
                      const std::optional<std::string>& soundName, std::function<void()> then) {
  std::thread([&ctx, title, body, soundName, then] {
    auto finish = [&] {
      if (then) then();
    };
    if (!ctx.center.usable()) {
      ctx.say("notify: unbundled process — skipping post\n");
      return finish();
    }
    const auto status = ctx.center.authorizationStatus(kNotifAuthQueryTimeout);
    // Unlike runNotify, this does not request permission, and a status query without an answer
    // does not stop the post.
    if (status) {
      writeNotifAuthStatus(ctx, notifAuthStatusName(status));
      if (!notifAuthDelivers(*status)) {
        ctx.say("notify: skipped (auth=" + notifAuthStatusName(status) + ")\n");
        return finish();
      }
    }
    const std::string id = ctx.random.uuid();
    auto added = ctx.center.add(
        id, notifyContent(title, body, soundName, std::nullopt, std::nullopt, ""), kLongWait);
    // Journalled without a token, a delivered set or an expiry, as this banner has no click to
    // route.
    NotifyClickJournal journal(ctx.fs, ctx.clock, ctx.err, ctx.journalPath());
    (void)journal.recordPostedClick(id, std::nullopt, added.has_value(), std::nullopt,
                                    ctx.wallNow(), std::nullopt);
    if (!added) ctx.say("notify: add failed: " + added.error().message() + "\n");
    finish();
  }).detach();
}

}  // namespace klovi::recorder
