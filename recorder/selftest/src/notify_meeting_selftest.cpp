// --selftest-notify-routing, fourth section: the meeting prompt: its menu,
// the action ids and their digest, a pick resolved against the roster as it
// is now, a click folded into its target, the click's time-to-live, the
// prompt's category, withdrawing prompts, and the categories kept.
#include <algorithm>
#include <limits>

#include "click_journal.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/notification_center.h"
#include "meeting_banner.h"
#include "notify_clicks.h"
#include "notify_modes.h"
#include "notify_run.h"

namespace klovi::recorder::selftest {
namespace {

using namespace fixture;
using json::JSONValue;
using meeting::RosterEntry;
using Roster = std::vector<RosterEntry>;

// Copied into strings because folded() takes its action as a std::string.
const std::string kDefaultAction(platform::NotificationResponse::kDefaultAction);
const std::string kDismissAction(platform::NotificationResponse::kDismissAction);

// Joins the titles in menu order, so one comparison covers the order, the number of items and what
// was left out.
std::string menuTitles(const Roster& roster) {
  std::string out;
  for (const auto& item : meeting::menu(roster)) out += (out.empty() ? "" : "|") + item.title;
  return out;
}

// Renders a refused action as "none", a template pick as its digest and id, and any other pick as
// "plain".
std::string parsed(std::string_view action) {
  auto pick = meeting::parse(action);
  if (!pick) return "none";
  if (const auto* t = std::get_if<meeting::TemplatePick>(&*pick)) {
    return "tpl:" + t->digest + ":" + t->id;
  }
  return "plain";
}

// The result is an optional inside an optional. An empty outer one is a refusal, and an empty
// inner one is a start without a template, so the two must be tested separately.
std::string resolved(std::string_view action, const Roster& roster) {
  auto pick = meeting::parse(action);
  if (!pick) return "unparsed";
  auto resolution = meeting::resolve(*pick, roster);
  if (!resolution) return "refuse";
  return resolution->has_value() ? "start:" + **resolution : "start:<default>";
}

// Takes a click through both steps: the token becomes a target, then the action is applied to it.
// "bad-fixture" keeps a token that does not resolve from passing as a refusal. The roster is
// handed over as a callback, not as a list.
std::string folded(const std::string& action, std::string_view token, bool custom,
                   const Roster& roster) {
  auto target = resolveNotifyClickTarget(token);
  if (!target) return "bad-fixture";
  auto result = notifyClickAction(action, *target, custom, [&roster] { return roster; });
  return result ? describe(*result) : "refuse";
}

std::string freshness(NotifyClickFreshness f) {
  switch (f) {
    case NotifyClickFreshness::noStamp:
      return "no-stamp";
    case NotifyClickFreshness::fresh:
      return "fresh";
    case NotifyClickFreshness::expired:
      return "expired";
  }
  return "expired";
}

// Judges a stamp with the clock fixed at 5000. A null pointer stands for a payload without a
// stamp, which is different from a stamp that cannot be used.
std::string fresh(const std::optional<JSONValue>& stamp) {
  return freshness(notifyClickFreshness(stamp ? &*stamp : nullptr, 5000));
}

// Resolves a journalled record-start click at the same fixed time of 5000, so only the expiry
// varies.
std::string journalled(std::optional<double> expiry) {
  return describe(resolveJournalledClick({"X", std::string(kRecordStartToken), 1.0, expiry}, 5000));
}

std::string optionalTime(const JournalEntries& entries) {
  if (entries.empty() || !entries.front().expiresAt) return "<none>";
  return renderNumber(*entries.front().expiresAt);
}

// An empty bound means that prompts are withdrawn whatever their time.
std::string withdraws(const std::string& category, const std::optional<std::string>& token,
                      double deliveredAt, std::optional<double> before) {
  return renderFlag(meeting::shouldWithdraw(category, token, deliveredAt, before));
}

std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
  return out;
}

// Holds rosters named after their length, and one template action, a1_, that the groups share. The
// groups work on values in memory, apart from withdrawal(), which also needs a folder and a
// journal file.
class MeetingChecks {
 public:
  // Members are initialised in the order they are declared, so d_ has to stay declared before a1_,
  // which is built from it. The digest covers "t1" and "Standup", so a1_ fits r1_, r2_ and r3_ but
  // not r5_, where t1 has another name.
  explicit MeetingChecks(NotifyRun& run)
      : run_(run),
        r1_{{"t1", "Standup"}},
        r2_{{"t1", "Standup"}, {"t2", "1:1"}},
        r3_{{"t1", "Standup"}, {"t2", "1:1"}, {"t3", "Client"}},
        r5_{{"t1", "A"}, {"t2", "B"}, {"t3", "C"}, {"t4", "D"}, {"t5", "E"}},
        d_(meeting::digest("t1", "Standup")),
        a1_("klovi.act:tpl:" + d_ + ":t1") {
    // Filled in a loop, which is why r20_ is the one roster that is not const.
    for (int n = 1; n <= 20; ++n)
      r20_.push_back({"t" + std::to_string(n), "N" + std::to_string(n)});
  }

  void check(const std::string& name, std::string_view got, std::string_view want) {
    run_.check(name, got, want);
  }

  // The menu is the plain start followed by at most three templates in roster order. Of the five
  // in r5_, D and E are left out, and the twenty in r20_ still give four items.
  void menu() {
    check("meeting menu empty roster is the plain start alone", menuTitles({}), "Start recording");
    check("meeting menu empty roster renders as ONE action (the desktop makes it a button)",
          std::to_string(meeting::menu({}).size()), "1");
    check("meeting menu one template", menuTitles(r1_), "Start recording|Standup");
    check("meeting menu three templates fill every slot", menuTitles(r3_),
          "Start recording|Standup|1:1|Client");
    check("meeting menu a fourth template is dropped, not shown", menuTitles(r5_),
          "Start recording|A|B|C");
    check("meeting menu never exceeds the cap", std::to_string(meeting::menu(r20_).size()), "4");
    check("meeting menu the plain start is always first and always present",
          meeting::menu(r1_).front().identifier, "klovi.act:start");
  }

  // A template action reads "klovi.act:tpl:", the digest, a colon and the id. Parsing looks at the
  // form alone; whether the template still exists is left to resolve().
  void actions() {
    const std::string s(meeting::kStartActionID);
    check("meeting action the plain start parses", parsed(s), "plain");
    check("meeting action a template round trips", parsed(a1_), "tpl:" + d_ + ":t1");
    check("meeting action the digest is 32 lowercase hex — 128 bits, not brute-forceable",
          renderFlag(meeting::isDigest(d_)) + ":" + std::to_string(d_.size()), "true:32");
    // Same id, other name, other digest: this difference is what lets resolve() notice a template
    // renamed since the banner was posted.
    check("meeting action the digest covers the NAME, not just the id",
          renderFlag(d_ != meeting::digest("t1", "Board review")), "true");
    // The cases aim at one part of the form at a time. Those about the id use the valid digest d_,
    // so the digest cannot be the ground for refusal, and the 32 z characters have the right
    // length, so only the hex test can stop them.
    const std::pair<const char*, std::string> refused[] = {
        {"meeting action refuses the desktop's own default identifier", kDefaultAction},
        {"meeting action refuses the desktop's own dismiss identifier", kDismissAction},
        {"meeting action refuses a foreign namespace", "com.other:tpl:" + d_ + ":t1"},
        {"meeting action refuses a short digest", "klovi.act:tpl:abc:t1"},
        {"meeting action refuses the OLD 8-character digest width", "klovi.act:tpl:abcdef01:t1"},
        {"meeting action refuses an uppercase digest",
         "klovi.act:tpl:" + std::string("ABABABABABABABABABABABABABABABAB") + ":t1"},
        {"meeting action refuses a non-hex digest",
         "klovi.act:tpl:" + std::string(32, 'z') + ":t1"},
        {"meeting action refuses an id outside the charset",
         "klovi.act:tpl:" + d_ + ":hello world"},
        {"meeting action refuses an over-long id",
         "klovi.act:tpl:" + d_ + ":" + std::string(65, 'a')},
        {"meeting action refuses an extra field", "klovi.act:tpl:" + d_ + ":t1:more"},
        {"meeting action refuses an empty id", "klovi.act:tpl:" + d_ + ":"},
        {"meeting action refuses junk", "klovi.act"},
    };
    for (const auto& [name, action] : refused) check(name, parsed(action), "none");
  }

  void resolution() {
    const std::string s(meeting::kStartActionID);
    // Four later states of the roster that a1_ was made from: reordered, t1 deleted, t1 renamed,
    // and t1 listed twice.
    const Roster r2r{{"t2", "1:1"}, {"t1", "Standup"}};
    const Roster rdel{{"t2", "1:1"}};
    const Roster rren{{"t1", "Board review"}};
    const Roster rdup{{"t1", "Standup"}, {"t1", "Standup"}};
    check("meeting resolve the plain start needs no roster at all", resolved(s, {}),
          "start:<default>");
    check("meeting resolve a template still on the roster", resolved(a1_, r2_), "start:t1");
    check("meeting resolve survives the roster being REORDERED (id, not index)", resolved(a1_, r2r),
          "start:t1");
    check("meeting resolve refuses a template that has been deleted", resolved(a1_, rdel),
          "refuse");
    // The id t1 is still there, but the digest in the action was made from "Standup" and does not
    // match "Board review". Starting by id alone would use a template the user did not see on the
    // banner.
    check("meeting resolve refuses a template that has been RENAMED under its id",
          resolved(a1_, rren), "refuse");
    check("meeting resolve refuses an empty roster", resolved(a1_, {}), "refuse");
    // Both rows match the action by id and by digest, so nothing distinguishes them and the pick
    // is refused.
    check("meeting resolve refuses a duplicate id rather than picking the first",
          resolved(a1_, rdup), "refuse");
  }

  // The third argument of folded() is false for a click on the banner's body and true for one on
  // an action. Only the second kind goes through the parsing and the roster.
  void clicks() {
    const std::string s(meeting::kStartActionID);
    check("meeting click a body click on the meeting banner is unchanged",
          folded(kDefaultAction, kRecordStartToken, false, r2_), "record-start");
    check("meeting click a body click on a NOTE banner is unchanged",
          folded(kDefaultAction, kNotePath, false, r2_), kNotePathRendering);
    check("meeting click the plain start action starts with no template",
          folded(s, kRecordStartToken, true, r2_), "record-start");
    check("meeting click a template action starts with that template",
          folded(a1_, kRecordStartToken, true, r2_), "record-start:t1");
    // The refusal matters here: falling back to the plain start would begin a recording with other
    // settings than the ones picked.
    check("meeting click a stale template action starts NOTHING",
          folded(a1_, kRecordStartToken, true, {}), "refuse");
    // The action itself is valid for r2_. It is the target that refuses it, since a template means
    // nothing to a note.
    check("meeting click an action on a note banner is refused, not honoured",
          folded(a1_, kNotePath, true, r2_), "refuse");
    check("meeting click an unrecognised action identifier is refused",
          folded("something-else", kRecordStartToken, true, r2_), "refuse");
  }

  // The same limit is checked at three places: the bare stamp, the banner's payload and the
  // journal entry. Each is read with the clock at 5000, so 9000 is fresh and 1000 has expired.
  void expiry() {
    // No stamp means no time limit, so it must not be confused with a stamp that cannot be read.
    check("meeting expiry an unstamped banner is unaffected", fresh(std::nullopt), "no-stamp");
    check("meeting expiry a stamp in the future is fresh", fresh(JSONValue::number(9000.0)),
          "fresh");
    check("meeting expiry a stamp in the past is expired", fresh(JSONValue::number(1000.0)),
          "expired");
    // The stamp equals the clock, so a stamp is fresh only while it is later than now.
    check("meeting expiry the boundary is exclusive", fresh(JSONValue::number(5000.0)), "expired");
    check("meeting expiry a stamp that is not a number fails CLOSED",
          fresh(JSONValue::string("soon")), "expired");
    // Infinity is later than any time, so a plain comparison would call it fresh for ever. It
    // needs a test of its own.
    check("meeting expiry a non-finite stamp fails CLOSED",
          fresh(JSONValue::number(std::numeric_limits<double>::infinity())), "expired");
    // Each ordered comparison with NaN is false. A test written as "stamp is not later than now"
    // would therefore let it through as fresh.
    check("meeting expiry NaN fails CLOSED",
          fresh(JSONValue::number(std::numeric_limits<double>::quiet_NaN())), "expired");
    // A time-to-live of hours is at least one hour; one of minutes is less.
    check("meeting expiry the TTL is hours, not minutes — a meeting outlives its prompt otherwise",
          renderFlag(meeting::kTtl >= 3600), "true");
    // Makes a real payload and resolves it at 5000, so the stamp is written and read by the code
    // the banners use.
    auto envelope = [](std::string_view token, std::optional<double> expiry) {
      return describe(resolveNotifyClickTarget(payload::make(std::string(token), expiry), 5000));
    };
    check("meeting expiry a fresh stamped envelope still resolves",
          envelope(kRecordStartToken, 9000.0), "record-start");
    check("meeting expiry an expired envelope refuses the click",
          envelope(kRecordStartToken, 1000.0), "reject:expired");
    check("meeting expiry an unstamped envelope is untouched by any of this",
          envelope(kNotePath, std::nullopt), kNotePathRendering);
    // A click found through the journal never passes through the payload, so the expiry has to be
    // checked on this path as well.
    check("meeting expiry a fresh journalled click routes", journalled(9000.0), "record-start");
    check("meeting expiry an expired journalled click does NOT start a recording",
          journalled(1000.0), "reject:expired");
    check("meeting expiry a journalled click with no expiry is unchanged", journalled(std::nullopt),
          "record-start");
    // 4242 is already past at the 5000 used above. The codec only carries the stamp and does not
    // judge it.
    check("meeting expiry survives the journal codec",
          optionalTime(journal::decode(
              journal::encode({{"E1", std::string(kRecordStartToken), 1.0, 4242.0}}))),
          "4242.0");
    // A missing stamp must stay missing. Read as 0.0 it would make the entry expired.
    check("meeting expiry an entry with no stamp decodes as no stamp",
          optionalTime(journal::decode(
              journal::encode({{"E2", std::string(kNotePath), 1.0, std::nullopt}}))),
          "<none>");
    // The unreadable stamp becomes 0.0, which is before any present time, so the click is refused.
    // Dropping the stamp instead would turn the entry into one without a time limit.
    check(
        "meeting expiry a garbage stamp in the journal decodes as ALREADY expired",
        optionalTime(journal::decode(
            R"({"v":1,"entries":[{"id":"E3","token":"klovi-app:record-start","at":1,"expires_at":"soon"}]})")),
        "0.0");
  }

  void dismissal() {
    // The category may be missing, so each check below falls back to the value that fails it: true
    // where false is wanted, and the reverse.
    const auto c = meeting::makeCategory(meeting::categoryID(run_.now(), run_.services.random),
                                         meeting::menu(r1_));
    check("meeting dismiss the ✕ is NOT delivered as a response (no customDismissAction)",
          renderFlag(c ? c->options.customDismissAction : true), "false");
    check("meeting dismiss the category carries no options at all",
          renderFlag(c ? c->options.empty() : false), "true");
    // The journal sees only that the banner is gone and cannot tell a dismissal from a click. M1
    // is the one entry missing, so resolving it here would start a recording the user had just
    // declined.
    check(
        "meeting dismiss a departed meeting prompt routes to a RECORDING (why the option is off)",
        journal::describe(journal::resolve(
            {{"M1", std::string(kRecordStartToken), 1.0, std::nullopt}}, std::set<std::string>{})),
        "route:klovi-app:record-start");
    // all_of is also true for an empty list. The menu made from r1_ has two actions, the plain
    // start and one template, so there is something to test.
    check("meeting dismiss every action is authentication-gated",
          renderFlag(c ? std::all_of(c->actions.begin(), c->actions.end(),
                                     [](const auto& a) { return a.options.authenticationRequired; })
                       : false),
          "true");
    check("meeting dismiss no action opens the app in the foreground",
          renderFlag(c ? std::any_of(c->actions.begin(), c->actions.end(),
                                     [](const auto& a) { return a.options.foreground; })
                       : true),
          "false");
    // An empty menu is not the same as an empty roster, which still gives the plain start and so a
    // category.
    check("meeting dismiss an empty menu builds no category at all",
          renderFlag(!meeting::makeCategory("x", {}).has_value()), "true");
  }

  // Returns false only when the journal's folder cannot be made again; failed checks are reported
  // through the run. The first part judges prompts by their values, the second removes entries
  // from a journal file.
  bool withdrawal() {
    auto& random = run_.services.random;
    const std::string token(kRecordStartToken);
    const std::string note(kNotePath);
    const std::optional<std::string> none;
    check("meeting withdraw takes a prompt by its category",
          withdraws(meeting::categoryID(500, random), token, 500, std::nullopt), "true");
    // Without a category the record-start token is what marks the banner as a meeting prompt.
    check("meeting withdraw takes a DEGRADED prompt that has no category at all",
          withdraws("", token, 500, std::nullopt), "true");
    check("meeting withdraw leaves a note banner alone", withdraws("", note, 500, std::nullopt),
          "false");
    check("meeting withdraw leaves an unstamped banner alone",
          withdraws("", none, 500, std::nullopt), "false");
    // Neither the category nor a token ties this banner to the meeting prompt, so it must be left
    // alone.
    check("meeting withdraw leaves another feature's category alone",
          withdraws("com.other.cat", none, 500, std::nullopt), "false");
    check("meeting withdraw takes one posted before the bound",
          withdraws(meeting::categoryID(400, random), none, 400, 500.0), "true");
    // The bound is exclusive: a prompt stamped 500 stays when the bound is 500. Otherwise clearing
    // old prompts would also take the one just posted.
    check("meeting withdraw LEAVES one posted at the bound — that is the new prompt",
          withdraws(meeting::categoryID(500, random), none, 500, 500.0), "false");
    check("meeting withdraw …and one posted after it",
          withdraws(meeting::categoryID(600, random), none, 600, 500.0), "false");
    // The category says 400 and the delivery time 900, with a bound of 500. The category's stamp
    // counts, so a prompt that was shown late is still an old one.
    check("meeting withdraw a delayed delivery does not make an old prompt new",
          withdraws(meeting::categoryID(400, random), none, 900, 500.0), "true");
    // With no category there is no stamp to read, so the delivery time decides: 400 is before the
    // bound and 600 is not.
    check("meeting withdraw …and a category-less prompt falls back to delivery time",
          withdraws("", token, 400, 500.0) + ":" + withdraws("", token, 600, 500.0), "true:false");

    // The journal's folder once more, made for the withdraw journal.
    if (!run_.makeFolder(run_.journalFolder)) return false;
    const std::string path = platform::joinPath(run_.journalFolder, "withdraw-clicks.json");
    // This variable has the same name as the journal namespace. Lookup before "::" ignores
    // variables, so journal::decode below still means the namespace.
    NotifyClickJournal journal(run_.services.fs, run_.services.clock, run_.ctx.err, path);
    (void)journal.record("W1", token, std::set<std::string>{}, 9000.0, std::nullopt);
    (void)journal.record("W2", note, std::set<std::string>{"W1"}, 9001.0, std::nullopt);
    check("meeting withdraw the purge REPORTS whether it landed",
          renderFlag(journal.forget({"W1"})), "true");
    // Reads the bytes from disk and decodes them, at most 1,048,576 of them, so the checks see
    // what was stored and not what the object reports. A failed read looks like an empty journal.
    auto fromFile = [&] {
      auto bytes = platform::readFile(run_.services.fs, path, 1 << 20);
      return bytes ? journal::decode(*bytes) : JournalEntries{};
    };
    std::string left;
    for (const auto& entry : fromFile()) left += (left.empty() ? "" : ",") + entry.id;
    // Expects W2 by name, so an empty or unreadable file fails the check as well.
    check("meeting withdraw forgets the withdrawn banner's journal entry", left, "W2");
    check("meeting withdraw purging nothing is trivially a success", renderFlag(journal.forget({})),
          "true");
    // W2 is still showing and W1 has no row left, so nothing is missing. Had the row stayed, W1
    // would be the one missing entry and would route to starting a recording.
    check("meeting withdraw a withdrawn banner can no longer be resolved as a cold click",
          journal::describe(journal::resolve(fromFile(), std::set<std::string>{"W2"})), "nothing");
    run_.removeFolder(run_.journalFolder);
    return true;
  }

  // Decides which registered categories to keep when a new prompt is posted. Dropping one whose
  // banner is still showing would take its actions away, and keeping them all would let the list
  // grow.
  void categories() {
    auto& random = run_.services.random;
    const std::string n = meeting::categoryID(1000000, random);
    // With the clock at 1000000, ca and cb are about 100000 old, cy is 10 old, cf lies in the
    // future and cl has no readable stamp.
    const std::string ca = "klovi.meeting.900000.A";
    const std::string cb = "klovi.meeting.900001.B";
    const std::string cy = "klovi.meeting.999990.Y";
    const std::string cf = "klovi.meeting.2000000.F";
    const std::string cl = "klovi.meeting.legacy-build";
    const std::set<std::string> answeredEmpty;
    const std::optional<std::set<std::string>> notAnswered;
    auto keep = [&](std::set<std::string> existing,
                    const std::optional<std::set<std::string>>& delivered, std::size_t cap = 8) {
      // The result is compared in order. The expected lists are in text order, where the new
      // 1000000 comes before 900000 because 1 sorts before 9.
      return joined(meeting::categoriesToKeep(existing, delivered, n, 1000000, cap));
    };
    check("meeting categories the new one is always registered", keep({}, answeredEmpty), n);
    check("meeting categories one still on screen is kept", keep({ca}, std::set{ca}), n + "," + ca);
    check("meeting categories one nothing references is pruned", keep({ca}, answeredEmpty), n);
    // At an age of 10 the banner may not be listed yet, so its absence from the delivered set is
    // no reason to drop the category.
    check("meeting categories a just-registered one is kept though nothing shows it yet",
          keep({cy}, answeredEmpty), n + "," + cy);
    // The clock has moved on by 60, so cy is now 70 old and no longer spared. The limit lies
    // somewhere between 10 and 70.
    check("meeting categories …and is pruned once it is old enough to mean something",
          joined(meeting::categoriesToKeep({cy}, answeredEmpty, n, 1000060, 8)), n);
    // The age of cf comes out as minus 1000000. A test for "younger than the limit" alone would
    // keep it until that date had passed.
    check("meeting categories a FUTURE stamp is not treated as young", keep({cf}, answeredEmpty),
          n);
    check("meeting categories an identifier with no stamp prunes on delivery alone",
          keep({cl}, answeredEmpty), n);
    // Neither category is showing and only ca is dropped. The foreign one belongs to other code
    // and is none of this function's business.
    check("meeting categories a category we did NOT create is never dropped",
          keep({"com.other.cat", ca}, answeredEmpty), "com.other.cat," + n);
    // Both are old, but without an answer nothing proves that their banners are gone, so they
    // stay.
    check("meeting categories an unanswered query keeps everything (cap is the bound)",
          keep({ca, cb}, notAnswered), n + "," + ca + "," + cb);
    // With room for two, the new category has its place and ca takes the other. cb is left out.
    check("meeting categories the cap bounds an unanswered query", keep({ca, cb}, notAnswered, 2),
          n + "," + ca);
    check("meeting categories the identifier namespace is ours alone",
          renderFlag(meeting::isOurCategory(meeting::categoryID(run_.now(), random))) + ":" +
              renderFlag(meeting::isOurCategory("com.other.cat")),
          "true:false");
    // The two ids may well carry the same time, so the random part has to tell them apart.
    const std::string first = meeting::categoryID(run_.now(), random);
    const std::string second = meeting::categoryID(run_.now(), random);
    check("meeting categories every post mints a fresh identifier", renderFlag(first != second),
          "true");
    auto stamp = [](std::string_view id) {
      auto at = meeting::categoryPostedAt(id);
      return at ? renderNumber(*at) : "<none>";
    };
    check("meeting categories the stamp reads back", stamp(n), "1000000.0");
    check("meeting categories a non-numeric stamp reads as none", stamp(cl), "<none>");
    // Common number parsers accept "inf" as infinity, so the reader has to refuse it explicitly.
    // An age worked out from it would never reach a limit.
    check("meeting categories an infinite stamp cannot forge an unprunable age",
          stamp("klovi.meeting.inf.X"), "<none>");
    // The third part is a plain number, so it is the foreign prefix that makes this read as no
    // stamp.
    check("meeting categories a foreign identifier has no stamp to read", stamp("com.other.100.X"),
          "<none>");
  }

 private:
  NotifyRun& run_;
  const Roster r1_;
  const Roster r2_;
  const Roster r3_;
  const Roster r5_;
  Roster r20_;
  const std::string d_;
  const std::string a1_;
};

}  // namespace

// run.journalFolder must already be set by the click journal section, since withdrawal() makes
// that folder again. If it cannot, the categories are not checked and the section returns false.
// Failed checks alone do not stop it.
bool meetingPrompt(NotifyRun& run) {
  MeetingChecks checks(run);
  checks.menu();
  checks.actions();
  checks.resolution();
  checks.clicks();
  checks.expiry();
  checks.dismissal();
  if (!checks.withdrawal()) return false;
  checks.categories();
  return true;
}

}  // namespace klovi::recorder::selftest
