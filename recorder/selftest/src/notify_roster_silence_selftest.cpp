// --selftest-notify-routing, last section: the template roster file as the
// meeting prompt reads it, and the silence warning: its click token, its
// four buttons, its category and the content it is posted with.
#include <algorithm>

#include "klovi/platform/file_util.h"
#include "klovi/platform/notification_center.h"
#include "klovi/platform/unicode.h"
#include "meeting_banner.h"
#include "notify_clicks.h"
#include "notify_modes.h"
#include "notify_run.h"

namespace klovi::recorder::selftest {
namespace {

using json::JSONValue;

// The shape is the word prefix, a digit stamp, an underscore and a digit pid. Both the token under
// test and the expected texts are built from this one value, so it has to be a marker the resolver
// accepts.
constexpr std::string_view kMarker = "TRANSCRIPT_PENDING_1760000000_4242";
const std::string kDefaultAction(platform::NotificationResponse::kDefaultAction);
const std::string kDismissAction(platform::NotificationResponse::kDismissAction);

// Flattens a roster to one comparable string, in the order given: entries (t2, B) and (t1, A) give
// "t2=B,t1=A". An empty roster gives "", so a row that wants "" asserts that no entry at all came
// back.
std::string rendered(const std::vector<meeting::RosterEntry>& roster) {
  std::string out;
  for (const auto& entry : roster) out += (out.empty() ? "" : ",") + entry.id + "=" + entry.name;
  return out;
}

class RosterChecks {
 public:
  // Members are initialised in declaration order, so dir_ is already set when file_ is built from
  // it. The path must come from the member dir_ here, because the parameter dir has been moved
  // from by then.
  RosterChecks(NotifyRun& run, std::string dir)
      : run_(run),
        dir_(std::move(dir)),
        file_(platform::joinPath(dir_, "template-shortcuts.json")) {}

  // Puts json in place of the previous row's file and reads it back through the same call the
  // meeting prompt uses. The rows share one path, so they run one after another and each depends
  // only on its own write.
  std::string readRoster(std::string_view json) {
    // A failed write leaves the file as it was, which the row then reads.
    (void)platform::writeFileAtomically(run_.services.fs, file_, json);
    return rendered(meeting::roster(run_.services.fs, file_));
  }

  void run() {
    auto check = [this](const std::string& name, std::string_view got, std::string_view want) {
      run_.check("meeting roster " + name, got, want);
    };
    // This name is not written by the other rows, and the folder was made fresh for the run, so
    // the file cannot exist. The size is compared, as a number in text, rather than the rendering.
    check("a file that does not exist reads as empty",
          std::to_string(
              meeting::roster(run_.services.fs, platform::joinPath(dir_, "nope.json")).size()),
          "0");
    // The ids and the names are both in descending order in the file, so a reader that sorted by
    // either one would give "t1=A,t2=B" and fail the row.
    check("entries come back in FILE order",
          readRoster(R"({"v":1,"shortcuts":[{"id":"t2","name":"B"},{"id":"t1","name":"A"}]})"),
          "t2=B,t1=A");
    check("a free install with only the start hotkey has no templates",
          readRoster(R"({"v":1,"start":{"key_code":46,"modifiers":256}})"), "");
    check("an empty shortcut list is the same thing", readRoster(R"({"v":1,"shortcuts":[]})"), "");
    // The entry itself is well formed and would read as "t1=A" under version 1, so only the
    // version number can be what empties the result.
    check("a version this build does not speak reads as empty",
          readRoster(R"({"v":99,"shortcuts":[{"id":"t1","name":"A"}]})"), "");
    check("undecodable JSON reads as empty", readRoster("{not json"), "");
    // The space makes "a b" unusable as an id. The good entry after it shows that a bad one is
    // dropped on its own and that reading goes on.
    check("an id outside the charset is skipped",
          readRoster(R"({"v":1,"shortcuts":[{"id":"a b","name":"A"},{"id":"t1","name":"B"}]})"),
          "t1=B");
    check("an entry with no usable name is skipped",
          readRoster(R"({"v":1,"shortcuts":[{"id":"t1","name":"   "},{"id":"t2","name":"B"}]})"),
          "t2=B");
    // Both entries would be accepted alone. Wanting "" rules out first wins ("t1=A") as well as
    // last wins ("t1=B"), because a click on t1 could not tell which template was meant.
    check("a duplicate id poisons the WHOLE roster rather than one entry",
          readRoster(R"({"v":1,"shortcuts":[{"id":"t1","name":"A"},{"id":"t1","name":"B"}]})"), "");
    // In the raw string \n stays a backslash and an n, so it is the JSON decoder that turns it
    // into a real newline. The newline is then dropped, not replaced by a space: "A\nB" becomes
    // "AB".
    check("a newline in a name cannot forge a second menu row",
          readRoster(R"({"v":1,"shortcuts":[{"id":"t1","name":"A\nB"}]})"), "t1=AB");
    // Calls the title cleaner directly, without the file. The limit is counted in graphemes, so
    // 200 letters come back as 64.
    check("a name is bounded like the app bounds it",
          std::to_string(platform::unicode::graphemeCount(
              meeting::displaySafeMenuTitle(std::string(200, 'x')))),
          "64");
  }

 private:
  NotifyRun& run_;
  std::string dir_;
  std::string file_;
};

class SilenceChecks {
 public:
  // token_ comes from the code under test, while ignore_ is spelled out by hand as describe()
  // renders the same recording. The method named silence does not hide the namespace here, since a
  // name before :: is looked up among namespaces and types only.
  explicit SilenceChecks(NotifyRun& run)
      : run_(run),
        token_(silence::token(kMarker)),
        ignore_("ignore-silence:" + std::string(kMarker)) {}

  void silence(const std::string& name, std::string_view got, std::string_view want) {
    run_.check("silence " + name, got, want);
  }
  // Renders what a click on the warning would do. "nothing" stands for no target, and cannot be
  // mistaken for a describe() result, none of which has that text.
  std::string silenceClick(const std::string& action, bool custom) {
    auto target = silenceClickTarget(std::string(kMarker), action, custom);
    return target ? describe(*target) : "nothing";
  }
  std::string resolved(std::string_view token) { return describe(resolveNotifyClickTarget(token)); }

  void run() {
    silence("the token is the fixed prefix plus the marker", token_,
            "klovi-app:ignore-silence:" + std::string(kMarker));
    silence("a well-formed token resolves to that recording", resolved(token_), ignore_);
    const std::pair<const char*, std::string> refused[] = {
        {"an empty marker", "klovi-app:ignore-silence:"},
        {"a marker of the wrong shape", "klovi-app:ignore-silence:hello"},
        {"a marker with a path in it", "klovi-app:ignore-silence:TRANSCRIPT_PENDING_1_2/../x"},
        {"a marker with a third field", "klovi-app:ignore-silence:TRANSCRIPT_PENDING_1_2_3"},
        {"a marker with non-ASCII digits", "klovi-app:ignore-silence:TRANSCRIPT_PENDING_\u0661_2"},
        {"a marker with an over-long pid",
         "klovi-app:ignore-silence:TRANSCRIPT_PENDING_1_12345678901"},
        {"a marker with a trailing newline", token_ + "\n"},
    };
    for (const auto& [name, token] : refused) {
      silence(std::string(name) + " is refused", resolved(token),
              "reject:malformed-ignore-silence-target");
    }
    // Without the closing colon the text is not taken for this verb at all. It falls through to
    // the note path rule, hence a different rejection from the rows above.
    silence("the bare verb without a marker separator is not a sentinel",
            resolved("klovi-app:ignore-silence"), "reject:not-an-absolute-path");
    silence("a snooze length in the token is refused (only the action names one)",
            resolved(token_ + ":5"), "reject:malformed-ignore-silence-target");
    silence("the payload survives the round trip",
            describe(resolveNotifyClickTarget(payload::make(token_, std::nullopt), run_.now())),
            ignore_);
    silence("the ignore action performs the ignore", silenceClick("klovi.silence:ignore", true),
            ignore_);
    silence("a body click on the warning does nothing", silenceClick(kDefaultAction, false),
            "nothing");
    silence("a dismissal does nothing", silenceClick(kDismissAction, false), "nothing");
    silence("a meeting action id does nothing", silenceClick("klovi.act:start", true), "nothing");
    // The id has the right form but 7 is not among the offered 5, 10 and 15. The next row has an
    // offered length but no custom flag, so both conditions are needed for a snooze.
    silence("a snooze length the warning does not offer does nothing",
            silenceClick("klovi.silence:snooze-7", true), "nothing");
    silence("a snooze id that is not a custom action does nothing",
            silenceClick("klovi.silence:snooze-5", false), "nothing");
    // The two families of action ids must stay apart: if meeting::parse accepted one of these, a
    // click on a silence button could be read as a choice in the meeting prompt.
    for (const auto& choice : silenceChoices()) {
      silence("the " + choice.actionID + " action is not a meeting pick",
              renderFlag(!meeting::parse(choice.actionID).has_value()), "true");
    }
    // The same token resolves when it is handed over directly. A journal entry carries no button,
    // and this target may only be acted on through one, so the journal route rejects it.
    silence("a cold journalled warning is refused, never guessed",
            describe(resolveJournalledClick({"S1", token_, 1.0, std::nullopt}, run_.now())),
            "reject:action-only-target");

    const NotifyCategory c = silenceCategory();
    silence("the category carries four choices", std::to_string(c.actions.size()), "4");
    std::string titles;
    for (const auto& action : c.actions) titles += (titles.empty() ? "" : " | ") + action.title;
    silence("the choices are listed in the founder's order", titles,
            "Snooze 5 minutes | Snooze 10 minutes | Snooze 15 minutes | Ignore for this call");
    silence("the action is labelled Ignore for this call",
            c.actions.empty() ? "<none>" : c.actions.back().title, "Ignore for this call");
    // Matched to the category's actions by index, so this list has to follow the button order that
    // the titles row pins. A new or moved button means changing both.
    const std::string clicks[] = {"snooze-silence:5:" + std::string(kMarker),
                                  "snooze-silence:10:" + std::string(kMarker),
                                  "snooze-silence:15:" + std::string(kMarker), ignore_};
    // The bound keeps clicks[i] inside its four entries if the category ever grows, and stops
    // early if it shrinks. A wrong count is reported by the row that counts the choices.
    for (std::size_t i = 0; i < std::min<std::size_t>(c.actions.size(), 4); ++i) {
      const auto& action = c.actions[i];
      silence("the " + action.title + " action does what it says",
              silenceClick(action.identifier, true), clicks[i]);
      silence("the " + action.title + " action is authentication-gated",
              renderFlag(action.options.authenticationRequired), "true");
      silence("the " + action.title + " action does not bring Klovi to the foreground",
              renderFlag(action.options.foreground), "false");
    }
    silence("the ✕ is not delivered as a response (no customDismissAction)",
            renderFlag(c.options.customDismissAction), "false");
    // Read once, so that the new meeting category's id and the decision on what to keep are based
    // on the same moment.
    const double now = run_.now();
    const auto kept =
        meeting::categoriesToKeep({std::string(kSilenceCategoryID)}, std::set<std::string>{},
                                  meeting::categoryID(now, run_.services.random), now, 8);
    silence("the meeting registry rebuild keeps the silence category",
            renderFlag(std::find(kept.begin(), kept.end(), kSilenceCategoryID) != kept.end()),
            "true");
    // Built as the warning is posted, and never posted.
    const auto content =
        notifyContent("Recording auto-stops in 60s", "Make a sound to keep recording.",
                      std::string("Glass"), token_, std::nullopt, std::string(kSilenceCategoryID));
    silence("the posted warning carries the category", content.categoryIdentifier,
            "klovi.silence-warning");
    // Content that cannot be decoded becomes an empty object, which resolves to a rejection. The
    // row then fails with a readable word instead of reading an empty optional.
    silence("the posted warning carries the recording it is about",
            describe(resolveNotifyClickTarget(
                payload::decode(content.userInfo).value_or(JSONValue::Object{}), run_.now())),
            ignore_);
  }

 private:
  NotifyRun& run_;
  const std::string token_;
  const std::string ignore_;
};

}  // namespace

// Only the roster checks need the folder, so it is removed before the silence checks start. False
// means the folder could not be made and tells the caller to stop the run.
bool rosterAndSilence(NotifyRun& run) {
  const auto dir = run.fixtureFolder("klovi-roster-selftest-");
  if (!dir) return false;
  RosterChecks(run, *dir).run();
  run.removeFolder(*dir);
  SilenceChecks(run).run();
  return true;
}

}  // namespace klovi::recorder::selftest
