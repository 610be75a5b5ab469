// --selftest-notify-routing: the run's frame, and its first section: how a
// click token, an application link, an Apple Notes show link, a Notion page
// link and a banner's click payload resolve.
#include "notify_routing_selftest.h"

#include <cstdlib>
#include <variant>
#include <vector>

#include "klovi/platform/file_util.h"
#include "notify_modes.h"
#include "notify_run.h"
#include "selftest_fixtures.h"
#include "state_dir.h"

namespace klovi::recorder::selftest {

// The member initialisers read the parameters of the same names. journalFolder is left empty here,
// for a later section to fill.
NotifyRun::NotifyRun(NotifyServices& services, NotifyContext& ctx, Report& report)
    : services(services), ctx(ctx), report(report), tmp(temporaryFolder(services.env)) {}

// The fresh UUID keeps apart two folders made with the same prefix, within a run or between runs.
// On failure makeFolder() has already written the line, so the caller must not report it again.
std::optional<std::string> NotifyRun::fixtureFolder(std::string_view prefix) {
  const std::string path = platform::joinPath(tmp, std::string(prefix) + services.random.uuid());
  if (!makeFolder(path)) return std::nullopt;
  return path;
}

// Turns the error into a failure in the report, with the path and the system's message, and leaves
// only a yes or no for the caller to act on.
bool NotifyRun::makeFolder(const std::string& path) {
  auto made = makeFixtureFolder(services.fs, path);
  if (!made) {
    report.fail("fixture folder could not be made: " + path + " (" + made.error().message() + ")");
  }
  return made.has_value();
}

void NotifyRun::removeFolder(const std::string& path) {
  // Nothing to tell: what stays holds only this run's files.
  (void)removeFixture(services.fs, path);
}

// Gives the text the checks compare. The last branch takes whatever alternative the ones above do
// not name, so a new click target needs its own branch here, or it would read as "recordings" and
// could match a row by mistake. The return type is spelled out because the branches yield both
// std::string and plain literals.
std::string describe(const NotifyClickTarget& target) {
  return std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, click::Url>) {
          return "url:" + t.text;
        } else if constexpr (std::is_same_v<T, click::OpenNote>) {
          return "open-note:" + t.marker;
        } else if constexpr (std::is_same_v<T, click::StartRecording>) {
          return t.templateID ? "record-start:" + *t.templateID : "record-start";
        } else if constexpr (std::is_same_v<T, click::IgnoreSilence>) {
          return "ignore-silence:" + t.marker;
        } else if constexpr (std::is_same_v<T, click::SnoozeSilence>) {
          return "snooze-silence:" + std::to_string(t.minutes) + ":" + t.marker;
        } else {
          return "recordings";
        }
      },
      target);
}

// A rejection gets the prefix "reject:", which no target rendering has, so an accepted click
// cannot compare equal to a refused one.
std::string describe(const NotifyClickResolution& result) {
  if (!result) return "reject:" + std::string(rawValue(result.error()));
  return describe(*result);
}

namespace fixture {

std::string appleNotesLink() {
  // Link components leave ":" and "/" of a query value as they are, so the
  // values need no escaping.
  return "klovi-applenotes://show?note_id=" + std::string(kNoteId) +
         "&store_uuid=" + std::string(kStoreUUID);
}
std::string notionPageLink() { return notionNotifyPrefix() + std::string(kPageId); }
// The block id rides as the fragment, so the page part stays byte for byte the same as in
// notionPageLink().
std::string notionBlockLink() { return notionPageLink() + "#" + std::string(kBlockId); }
std::string foreignLink() { return "https://" + std::string(kForeignHost) + "/x"; }

}  // namespace fixture

namespace {

using json::JSONValue;
using namespace fixture;

class TargetChecks {
 public:
  explicit TargetChecks(NotifyRun& run) : run_(run) {}

  // Uses the overload that takes the bare token, so no payload envelope is involved and a failure
  // points at the token rules themselves.
  void token(const std::string& name, std::string_view token, std::string_view want) {
    run_.check("token " + name, describe(resolveNotifyClickTarget(token)), want);
  }
  // Builds the envelope by hand from the key constants instead of calling payload::make, so the
  // reading side is checked apart from the code that writes payloads.
  void payloadRoundTrip(const std::string& name, const std::string& target, std::string_view want) {
    JSONValue::Object info;
    info.emplace(payload::kVersionKey, JSONValue::integer(1));
    info.emplace(payload::kTargetKey, JSONValue::string(target));
    run_.check("payload round trip " + name, describe(resolveNotifyClickTarget(info, run_.now())),
               want);
  }
  void payload(const std::string& name, const JSONValue::Object& info, std::string_view want) {
    run_.check("payload " + name, describe(resolveNotifyClickTarget(info, run_.now())), want);
  }
  // Resolves exactly as payload() does and differs only in the row's name: these rows stand for a
  // click that arrives at a process holding nothing but the payload.
  void route(const std::string& name, const JSONValue::Object& info, std::string_view want) {
    run_.check("route " + name, describe(resolveNotifyClickTarget(info, run_.now())), want);
  }
  // A marker that may not be linked yields no link, which is shown as "nil".
  void link(const std::string& name, std::string_view marker, std::string_view want) {
    run_.check(name, open_note::url(marker).value_or("nil"), want);
  }

 private:
  NotifyRun& run_;
};

// The version is a whole JSON value, not a number, so that a row can pass the wrong type. With no
// target the key is left out altogether, which is not the same as an empty string.
JSONValue::Object envelope(JSONValue version, std::optional<JSONValue> target) {
  JSONValue::Object info;
  info.emplace(payload::kVersionKey, std::move(version));
  if (target) info.emplace(payload::kTargetKey, std::move(*target));
  return info;
}

// The user info a banner carries back, as the desktop hands it over: the
// bytes decoded, nothing at all read as an empty one.
JSONValue::Object userInfoOf(const platform::NotificationContent& content) {
  return payload::decode(content.userInfo).value_or(JSONValue::Object{});
}

void tokens(TargetChecks& c) {
  const std::string notePath(kNotePath);
  c.token("absolute note path → an obsidian:// link we build", notePath, kNotePathRendering);
  c.token("absolute path with no escaping needed", "/tmp/a.md",
          "url:obsidian://open?path=%2Ftmp%2Fa.md");
  // Left as they are, these characters would end the path value early: ? becomes %3F, & becomes
  // %26 and # becomes %23, so the whole file name arrives as one parameter.
  c.token("query metacharacters in the path are encoded", "/tmp/a?b&c#d.md",
          "url:obsidian://open?path=%2Ftmp%2Fa%3Fb%26c%23d.md");
  c.token("the recordings sentinel", "klovi-app:recordings", "recordings");
  c.token("the record-start sentinel", "klovi-app:record-start", "record-start");
  c.token("a validated apple-notes show URL", appleNotesLink(), "url:" + appleNotesLink());
  c.token("empty", "", "reject:no-target");
  c.token("relative path", "Vault/My Note.md", "reject:not-an-absolute-path");
  c.token("http URL", foreignLink(), "reject:not-an-absolute-path");
  c.token("file URL", "file:///etc/passwd", "reject:not-an-absolute-path");
  c.token("javascript URL", "javascript:alert(1)", "reject:not-an-absolute-path");
  // Sentinels are compared whole and as written: one extra space or a change of case makes the
  // text an ordinary token, which then fails for not being an absolute path.
  c.token("sentinel with trailing space", "klovi-app:recordings ", "reject:not-an-absolute-path");
  c.token("sentinel in the wrong case", "KLOVI-APP:recordings", "reject:not-an-absolute-path");
  c.token("an invented klovi-app verb", "klovi-app:settings", "reject:not-an-absolute-path");
  c.token("record-start sentinel with trailing space", "klovi-app:record-start ",
          "reject:not-an-absolute-path");
  c.token("an invented record verb", "klovi-app:record-stop", "reject:not-an-absolute-path");
  c.token("the open-note intent, a live recording's marker",
          "klovi-app:open-note:TRANSCRIPT_PENDING_1792530208_4242",
          "open-note:TRANSCRIPT_PENDING_1792530208_4242");
  c.token("the open-note intent, a joined recording's marker",
          "klovi-app:open-note:TRANSCRIPT_PENDING_JOINED_1792530208_4242",
          "open-note:TRANSCRIPT_PENDING_JOINED_1792530208_4242");

  // These keep the exact verb and its colon, so the resolver commits to open-note and must reject
  // the marker itself. The overlong stamp has 13 digits where the accepted one has 10, and the
  // joined prefix may appear once only.
  const std::pair<const char*, const char*> malformed[] = {
      {"open-note with no marker", "klovi-app:open-note:"},
      {"open-note with a note path for a marker", "klovi-app:open-note:/Users/x/Vault/My Note.md"},
      {"open-note with a trailing space",
       "klovi-app:open-note:TRANSCRIPT_PENDING_1792530208_4242 "},
      {"open-note with a query after the marker",
       "klovi-app:open-note:TRANSCRIPT_PENDING_1792530208_4242?x=1"},
      {"open-note with letters in the pid",
       "klovi-app:open-note:TRANSCRIPT_PENDING_1792530208_42a"},
      {"open-note with an overlong stamp",
       "klovi-app:open-note:TRANSCRIPT_PENDING_1792530208123_4242"},
      {"open-note with an import's marker", "klovi-app:open-note:IMPORT_1792530208_4242"},
      {"open-note with a quick note's id",
       "klovi-app:open-note:6C6DA3A0-1C0B-4C4E-9C1E-1F7E5B2A9D31"},
      {"open-note with a doubled joined prefix",
       "klovi-app:open-note:TRANSCRIPT_PENDING_JOINED_JOINED_1_2"},
  };
  for (const auto& [name, token] : malformed) {
    c.token(name, token, "reject:malformed-open-note-target");
  }
  // Here the verb is not recognised, so the rejection is the path rule's and not the open-note
  // one, although the marker is a good one.
  c.token("open-note in the wrong case", "KLOVI-APP:open-note:TRANSCRIPT_PENDING_1792530208_4242",
          "reject:not-an-absolute-path");

  // The link builder is checked as well as the token reader: both must agree on which markers are
  // valid, for live and for joined recordings.
  c.link("the open-note link for a live recording", kLiveMarker,
         "klovi://open-note?marker=TRANSCRIPT_PENDING_1792530208_4242");
  c.link("the open-note link for a joined recording", kJoinedMarker,
         "klovi://open-note?marker=TRANSCRIPT_PENDING_JOINED_1792530208_4242");
  // The builder must refuse these rather than escape them. With "&marker=x" let through, the link
  // would carry a second marker parameter.
  const std::pair<const char*, std::string_view> unlinked[] = {
      {"an empty marker", ""},
      {"a note path", kNotePath},
      {"a marker with a query after it", "TRANSCRIPT_PENDING_1792530208_4242&marker=x"},
      {"an import's marker", "IMPORT_1792530208_4242"},
  };
  for (const auto& [name, marker] : unlinked) {
    c.link(std::string("no open-note link for ") + name, marker, "nil");
  }
  c.token("open-note without its colon", "klovi-app:open-noteTRANSCRIPT_PENDING_1792530208_4242",
          "reject:not-an-absolute-path");
}

void appleNotesAndNotion(TargetChecks& c) {
  const std::string noteId(kNoteId);
  // The store id is the good one, so the note id "hello" is the only thing wrong in this link.
  c.token("apple-notes with a non-coredata note id",
          "klovi-applenotes://show?note_id=hello&store_uuid=6C6DA3A0-1C0B-4C4E-9C1E-1F7E5B2A9D31",
          "reject:malformed-apple-notes-target");
  c.token("apple-notes with the wrong host",
          "klovi-applenotes://open?note_id=x-coredata://6C6DA3A0-1C0B-4C4E-9C1E-1F7E5B2A9D31/"
          "ICNote/p42&store_uuid=6C6DA3A0-1C0B-4C4E-9C1E-1F7E5B2A9D31",
          "reject:malformed-apple-notes-target");
  // Both ids are well formed taken singly. The note id names the store 6C6DA3A0 and so on while
  // the parameter says 11111111 and so on, so the two must be compared with each other.
  c.token("apple-notes whose store uuid contradicts the note id",
          "klovi-applenotes://show?note_id=" + noteId +
              "&store_uuid=11111111-2222-3333-4444-555555555555",
          "reject:malformed-apple-notes-target");

  c.token("a notion page link", notionPageLink(), "url:" + notionPageLink());
  c.token("a notion page link with its block", notionBlockLink(), "url:" + notionBlockLink());
  const std::string prefix = notionNotifyPrefix();
  const std::string pageId(kPageId);
  // The prefix is intact in these, so they are judged as Notion links and must fail on what
  // follows it. The accepted form is 32 lowercase hex digits, with at most one block fragment of
  // full length. The check works on the text as written: "%61" followed by the rest would decode
  // to exactly kPageId, and is still refused.
  const std::pair<const char*, std::string> nearMisses[] = {
      {"a notion link with nothing after the host", prefix},
      {"a notion link with a dashed id", prefix + "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"},
      {"a notion link with uppercase hex", prefix + "AAAAAAAABBBBCCCCDDDDEEEEEEEEEEEE"},
      {"a notion link with a title slug", prefix + "Meeting-" + pageId},
      {"a notion link with a second segment", prefix + "team/" + pageId},
      {"a notion link with a trailing slash", notionPageLink() + "/"},
      {"a notion link with a query", notionPageLink() + "?pvs=4"},
      {"a notion link with an empty fragment", notionPageLink() + "#"},
      {"a notion link with a short block", notionPageLink() + "#b000"},
      {"a notion link with two fragments", notionBlockLink() + "#" + std::string(kBlockId)},
      {"a notion link with a percent-encoded digit", prefix + "%61aaaaaaabbbbccccddddeeeeeeeeeeee"},
      {"a notion link with a 33-digit id", prefix + pageId + "a"},
      {"a notion link with a userinfo-looking path", prefix + "@" + std::string(kForeignHost)},
  };
  for (const auto& [name, token] : nearMisses) {
    c.token(name, token, "reject:malformed-notion-target");
  }
  const std::string host(kNotionPageHost);
  // The bare domain is the page host without its first label; the public
  // sites live under a domain of their own.
  const std::string bare = host.substr(host.find('.') + 1);
  const std::string publicSites = "notion.site";
  // Only the prefix is put in upper case, and the page id is added later in lower case, so the
  // prefix is the one difference from a good link. The cast to unsigned char matters because
  // toupper is undefined for negative char values.
  std::string upper = prefix;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // A good page id is appended to each of these, so only the part before it can cause the refusal.
  // The look-alike starts with the genuine host name and goes on with another domain, which a
  // comparison of the host's beginning alone would let in. Port 443 is the https default and
  // reaches the same server, yet the link is refused, as the prefix must match literally.
  const std::pair<std::string, std::string> lookAlikes[] = {
      {bare + " without www", "https://" + bare + "/"},
      {"a notion link over http", "http://" + host + "/"},
      {"a notion look-alike host", "https://" + host + "." + std::string(kForeignHost) + "/"},
      {"a notion link with userinfo", "https://user@" + host + "/"},
      {"a notion link with a port", "https://" + host + ":443/"},
      {"a notion link in the wrong case", upper},
      {"a notion:// link", "notion://" + host + "/"},
      {"a " + publicSites + " link", "https://example." + publicSites + "/"},
  };
  for (const auto& [name, before] : lookAlikes) {
    c.token(name, before + pageId, "reject:not-an-absolute-path");
  }
}

// Takes the run besides the checks because some rows need names without the "payload" or "route"
// prefix.
void payloads(NotifyRun& run, TargetChecks& c) {
  const std::string notePath(kNotePath);
  c.payloadRoundTrip("note path", notePath, kNotePathRendering);
  c.payloadRoundTrip("recordings sentinel", "klovi-app:recordings", "recordings");
  c.payloadRoundTrip("record-start sentinel", "klovi-app:record-start", "record-start");
  c.payloadRoundTrip("open-note intent", "klovi-app:open-note:" + std::string(kLiveMarker),
                     "open-note:TRANSCRIPT_PENDING_1792530208_4242");
  c.payloadRoundTrip("apple notes", appleNotesLink(), "url:" + appleNotesLink());
  c.payloadRoundTrip("notion", notionBlockLink(), "url:" + notionBlockLink());

  // The payload through its own serialization, as a banner carries it.
  {
    // Empty bytes count as a failed encode and are not handed to decode. Either failure ends in
    // "plist-failed", a text no resolution produces, so the report shows which stage broke.
    const std::string bytes = payload::encode(payload::make(notePath, std::nullopt));
    const auto decoded = bytes.empty() ? std::nullopt : payload::decode(bytes);
    run.check("payload survives a property-list round trip",
              decoded ? describe(resolveNotifyClickTarget(*decoded, run.now())) : "plist-failed",
              kNotePathRendering);
  }
  const auto posted =
      notifyContent("Notes inserted", "My Note", std::nullopt, notePath, std::nullopt, "");
  run.check("the posted content carries the click payload",
            describe(resolveNotifyClickTarget(userInfoOf(posted), run.now())), kNotePathRendering);
  // The fourth argument, the click target, is absent here, unlike in the content above. The
  // decoded info is kept in a variable because a route row further down uses it again.
  const auto plain = notifyContent("Auto-stopped", "silence", std::string("Glass"), std::nullopt,
                                   std::nullopt, "");
  const JSONValue::Object plainInfo = userInfoOf(plain);
  run.check("a non-clickable banner carries no payload",
            describe(resolveNotifyClickTarget(plainInfo, run.now())), "reject:no-klovi-payload");
  {
    // The content kept and read back: its payload written out again from
    // what was read, and read once more.
    const auto kept = payload::decode(posted.userInfo);
    // Each step runs only if the one before gave something, so a failure in the first decode, the
    // encode or the second decode leads to "archive-failed".
    const std::string again = kept ? payload::encode(*kept) : "";
    const auto back = again.empty() ? std::nullopt : payload::decode(again);
    run.check("payload survives secure-coding archival of the content",
              back ? describe(resolveNotifyClickTarget(*back, run.now())) : "archive-failed",
              kNotePathRendering);
  }

  // Builds {"aps":{"alert":"x"}}, a user info that is not empty but has neither of the payload's
  // keys. It must read the same as one with nothing in it.
  JSONValue::Object aps;
  JSONValue::Object alert;
  alert.emplace("alert", JSONValue::string("x"));
  aps.emplace("aps", JSONValue::object(alert));
  c.payload("absent entirely", {}, "reject:no-klovi-payload");
  c.payload("unrelated keys only", aps, "reject:no-klovi-payload");
  // The target is a good note path, so the version alone decides. Version 2 is refused, and so is
  // the string "1" in the next row: the type has to match as well as the value.
  c.payload("future version", envelope(JSONValue::integer(2), JSONValue::string(notePath)),
            "reject:unsupported-payload-version");
  c.payload("version as a string", envelope(JSONValue::string("1"), JSONValue::string(notePath)),
            "reject:unsupported-payload-version");
  c.payload("missing target", envelope(JSONValue::integer(1), std::nullopt),
            "reject:malformed-payload");
  c.payload("non-string target", envelope(JSONValue::integer(1), JSONValue::integer(42)),
            "reject:malformed-payload");
  // An empty string still is a string, so the envelope passes and the refusal comes from the
  // target rules: "no-target" and not "malformed-payload".
  c.payload("empty target", envelope(JSONValue::integer(1), JSONValue::string("")),
            "reject:no-target");
  // A valid envelope does not vouch for what is inside: its target goes through the same rules as
  // a bare token and gets the same rejection.
  c.payload("well-formed envelope, hostile target",
            envelope(JSONValue::integer(1), JSONValue::string(foreignLink())),
            "reject:not-an-absolute-path");

  // Makes the payload with the same function that the rows on serialization encode from, with no
  // second value.
  auto of = [](const std::string& token) { return payload::make(token, std::nullopt); };
  c.route("a cold relaunch routes a note-path banner with no warm state", of(notePath),
          kNotePathRendering);
  c.route("a cold relaunch routes the recordings banner with no warm state",
          of("klovi-app:recordings"), "recordings");
  c.route("a cold relaunch routes an apple-notes banner with no warm state", of(appleNotesLink()),
          "url:" + appleNotesLink());
  c.route("a cold relaunch routes a notion banner with no warm state", of(notionBlockLink()),
          "url:" + notionBlockLink());
  // The payload is built without complaint from a link with "/x" after the page id. The Notion
  // rejection therefore comes from the resolver, which does not rely on a target having been
  // checked before it was stored.
  c.route("a stored notion near-miss is refused at click time",
          of(notionNotifyPrefix() + std::string(kPageId) + "/x"), "reject:malformed-notion-target");
  c.route("a cold relaunch routes the meeting banner with no warm state",
          of("klovi-app:record-start"), "record-start");
  c.route("a launch with no pending click does nothing", {}, "reject:no-klovi-payload");
  c.route("a hostile payload does nothing",
          envelope(JSONValue::integer(1), JSONValue::string(foreignLink())),
          "reject:not-an-absolute-path");
  c.route("an auto-stop banner (unstamped, posted by this build) routes nothing", plainInfo,
          "reject:no-klovi-payload");
  c.route("an unstamped banner routes nothing", {}, "reject:no-klovi-payload");
  // Version 99 around a good path, so it would open the note if the version were not looked at.
  c.route("an unknown payload version routes nothing",
          envelope(JSONValue::integer(99), JSONValue::string(notePath)),
          "reject:unsupported-payload-version");
  // Two different payloads are resolved one after the other, so a result carried over from the
  // first would show up in the second.
  c.route("each banner resolves to its own target (note)", of(notePath), kNotePathRendering);
  c.route("each banner resolves to its own target (recordings)", of("klovi-app:recordings"),
          "recordings");
}

}  // namespace

// Answers nothing, unlike the other sections, because these checks make no fixture folder and so
// cannot stop the run.
void clickTargetsAndPayloads(NotifyRun& run) {
  TargetChecks checks(run);
  tokens(checks);
  appleNotesAndNotion(checks);
  payloads(run, checks);
}

void runSelftestNotifyRouting(NotifyServices& services, NotifyIo io) {
  Report report(io.out, "notify ", true);
  // The recorder's click code runs in a context of its own: a notification
  // center that reaches no desktop, so nothing can be posted; the per-user
  // state folder is only ever read (whether a recording is live).
  const std::string stateDir = notifyStateDir(services.env);
  auto center = platform::makeDesktopNotificationCenter("", stateDir);
  // The context is given references to both the center and this runtime, and the run refers to the
  // context and the report in turn. They are therefore declared in this order, so that what is
  // referred to outlives what refers to it.
  NotifyRuntime runtime(services.clock, services.exit);
  auto ctx = NotifyContext::make(services, io, *center, runtime, stateDir);
  NotifyRun run(services, *ctx, report);
  clickTargetsAndPayloads(run);
  // The && keeps the sections in order and stops at the first that answers false, so no later
  // section runs after a fixture folder failed.
  const bool whole =
      clickJournal(run) && recordStartClicks(run) && meetingPrompt(run) && rosterAndSilence(run);
  if (!whole) {
    // A stopped run gets the bare count instead of the summary with its verdict, since the
    // remaining checks were not made.
    report.countLine();
    services.exit(1);
    std::abort();  // exit never returns
  }
  // Written as information and not through check(), so the answer, which depends on the machine,
  // cannot change the exit status. It is asked of the services, not of the center made above,
  // which reaches no desktop.
  report.info(std::string("info - notification-center-usable: ") +
              renderFlag(notificationCenterUsable(services)));
  // The argument is evaluated first, so the summary is written before the process ends, and its
  // verdict becomes the exit status.
  services.exit(report.summaryWithVerdict());
  std::abort();  // exit never returns
}

}  // namespace klovi::recorder::selftest
