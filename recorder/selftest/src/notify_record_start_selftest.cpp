// --selftest-notify-routing, third section: starting a recording from a
// click: how a record-start run's output is classified and its refusal
// headline cleaned, the live recording's pid, which outcomes earn a banner,
// real runs of stub scripts, the captured prefix, and the click handlers'
// exit budget, on fixed deadlines and on the live handler table.
#include <chrono>

#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"
#include "notify_run.h"
#include "notify_runtime.h"
#include "record_start.h"

namespace klovi::recorder::selftest {
namespace {

using Kind = RecordStartClickOutcome::Kind;

// Read in two ways: classify() expects it to mean "started", and sanitizing() expects it to yield
// no headline, since none of its lines begins with the ❌ or ⚠️ marker.
const std::string kStarted =
    "> 🔴 **Recording started** — 2026-09-04 11:02\n"
    "> [[/Users/x/Recordings/r.m4a|🎙️ audio]]\n"
    "<!-- TRANSCRIPT_PENDING_1_2 -->";
// The ❌ sits inside the link, behind other text on its line. Looking for the marker anywhere in
// the output would turn this success into a refusal.
const std::string kVaultPath =
    "> 🔴 **Recording started** — 2026-09-04 11:02\n"
    "> [[/Users/x/❌ Vault/r.m4a|🎙️ audio]]\n"
    "<!-- TRANSCRIPT_PENDING_1_2 -->";
// The path holds a line break followed by "> ❌ ", so the marker really does head a line here. With
// exit status 0 the expected result is still "started", so a marker at the head of a later line
// must not be enough by itself.
const std::string kInjectedNewline =
    "> 🔴 **Recording started** — 2026-09-04 11:02\n"
    "> [[/Users/x/my\n"
    "> ❌ Recording failed to start./r.m4a|🎙️ audio]]\n"
    "<!-- TRANSCRIPT_PENDING_1_2 -->";
// Only the first line may reach the user: the expected reason drops the quote sign, the marker and
// the ** pairs, and stops before the bare ">" line and the device list.
const std::string kClamshell =
    "> ❌ **Lid closed with the built-in speakers as output.** The recording would miss the other "
    "side of the call.\n"
    ">\n"
    "> Open the lid, or switch the output device. Available outputs:\n"
    ">   • Studio Display Speakers";
const std::string kMicrophone =
    "> ❌ **Microphone access is off for Klovi.**\n"
    "> macOS sometimes drops the Allow click on the first prompt.";
// The second line mentions a recording "already in progress" behind a ⚠️. Reading the last marked
// line, or matching that phrase loosely, would lose the ❌ reason that comes first.
const std::string kStuck =
    "> ❌ A recording may be stuck.\n"
    "> ⚠️ If a later attempt says one is already in progress, quit Klovi.";
// Here the second line is a complete already-recording message. Letting it win would change a
// refusal, which earns a banner, into an outcome that shows none.
const std::string kDoubleMarker =
    "> ❌ Lid closed with the built-in speakers as output.\n"
    "> ⚠️ A recording is already in progress.";

// Joins kind and text into one string, so a single comparison covers both. Started and
// still-running render without their text, so a check on those two kinds says nothing about what
// the text field held.
std::string describeOutcome(const RecordStartClickOutcome& outcome) {
  switch (outcome.kind) {
    case Kind::started:
      return "started";
    case Kind::stillRunning:
      return "still-running";
    case Kind::alreadyRecording:
      return "already:" + outcome.text;
    case Kind::refused:
      return "refused:" + outcome.text;
    case Kind::couldNotRun:
      return "could-not-run:" + outcome.text;
  }
  // Every listed kind has returned by now; the line gives the function a value on the path after
  // the switch. With no default label there, a compiler can warn when a new kind is left out.
  return "started";
}

std::string headlineReason(std::string_view output) {
  auto headline = recordStartRefusalHeadline(output);
  return headline ? headline->second : "<none>";
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The cast truncates to the clock's tick. Checks that compare with at(base, B) for equality
// therefore rely on the budget surviving the trip from duration to double and back unchanged, so
// keep that in mind before giving the grace a fractional value.
MonoTime at(MonoTime base, double offset) {
  return base + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(offset));
}

// The helpers at the top turn each result into text and pass it to the run; the groups below them
// are called by recordStartClicks() in a fixed order. capturedPrefix() looks for leftovers of the
// runs made in stubs(), and the groups on the live table each need it empty at the start and leave
// it empty at the end.
class RecordStartChecks {
 public:
  explicit RecordStartChecks(NotifyRun& run) : run_(run) {}

  void check(const std::string& name, std::string_view got, std::string_view want) {
    run_.check(name, got, want);
  }
  // Fixes the last two classifier arguments at captured = true and live = false. The other
  // combinations go through the lambda in captureAndLive().
  void classify(const std::string& name, int status, std::string_view output,
                std::string_view want) {
    check("record-start " + name,
          describeOutcome(classifyRecordStartClick(status, output, true, false)), want);
  }
  void statePID(const std::string& name, std::string_view state, std::string_view want) {
    auto pid = recordStartLivePID(state);
    check("record-start state " + name, pid ? std::to_string(*pid) : "<none>", want);
  }
  // Renders a banner as "title|body" and the absence of one as "silent", so the expected strings
  // pin both halves.
  void banner(const std::string& name, const RecordStartClickOutcome& outcome,
              std::string_view want) {
    auto shown = recordStartClickBanner(outcome);
    check("record-start banner " + name, shown ? shown->first + "|" + shown->second : "silent",
          want);
  }
  // Goes through the real runner instead of the classifier alone, so the script is started, its
  // output captured and its exit awaited. The wait is in seconds and is an upper limit, not a
  // delay.
  void spawned(const std::string& name, const std::string& script, std::string_view want,
               double wait) {
    check("record-start spawn " + name,
          describeOutcome(runRecordStartForClick(run_.ctx, script, std::nullopt, wait)), want);
  }
  // A script of the fixture folder: "#!/bin/bash", then `body`.
  std::string stub(const std::string& dir, const std::string& name, const std::string& body) {
    const std::string path = platform::joinPath(dir, name);
    // A stub that cannot be written fails its own check.
    (void)platform::writeFileAtomically(run_.services.fs, path, "#!/bin/bash\n" + body + "\n");
    (void)run_.services.fs.setMode(path, 0700);
    return path;
  }
  // Deadlines and now are offsets in seconds from base. The decision gets a plain list of times,
  // so no handler is registered and nothing sleeps, even for an offset of 10000.
  void exits(const std::string& name, const std::vector<double>& deadlines, double now,
             std::string_view want, MonoTime base) {
    std::vector<MonoTime> times;
    for (double offset : deadlines) times.push_back(at(base, offset));
    check("linger " + name,
          notifyExitDecision(times, at(base, now)) == NotifyExitDecision::exit ? "exit" : "wait",
          want);
  }
  // Asks the same question as exits(), but with the deadlines the runtime currently holds. The
  // time is passed in, so a check can look past a budget without waiting for it.
  std::string liveDecision(MonoTime base, double offset) {
    return notifyExitDecision(run_.ctx.runtime.handlerDeadlines(), at(base, offset)) ==
                   NotifyExitDecision::exit
               ? "exit"
               : "wait";
  }
  void owns(const std::string& name, std::size_t remaining, std::string_view want) {
    check("linger " + name, renderFlag(notifyClickOwnsTheExit(remaining)), want);
  }

  void classifying() {
    classify("a started recording is not a refusal", 0, kStarted, "started");
    // Empty output counts as success only because classify() says the output was captured;
    // captureAndLive() expects "still-running" for the same status and text without a capture.
    classify("a silent success is a success", 0, "", "started");
    // Exit status 0 does not settle the matter: the ⚠️ line outranks it here, and outranks status
    // 1 in the lost-race case below.
    classify("already recording (state file, exit 0)", 0,
             "> ⚠️ A recording is already in progress. Stop it first.",
             "already:A recording is already in progress. Stop it first.");
    classify("already recording (capture lock, exit 0)", 0,
             "> ⚠️ A recording is already in progress.",
             "already:A recording is already in progress.");
    classify("lost the start race (exit 1) is still already-recording", 1,
             "> ⚠️ A recording is already in progress. This attempt was not started. Stop it "
             "first, then try again.",
             "already:A recording is already in progress. This attempt was not started. Stop it "
             "first, then try again.");
    classify("clamshell abort", 1, kClamshell,
             "refused:Lid closed with the built-in speakers as output. The recording would miss "
             "the other side of the call.");
    classify("missing recorder binary", 1,
             "> ❌ The recorder is missing (/x/klovi-recorder). Reinstall Klovi.",
             "refused:The recorder is missing (/x/klovi-recorder). Reinstall Klovi.");
    classify("microphone permission", 1, kMicrophone,
             "refused:Microphone access is off for Klovi.");
    classify("handshake timeout", 1,
             "> ❌ The recorder didn't start in time and was stopped. Try again.",
             "refused:The recorder didn't start in time and was stopped. Try again.");
    classify("the headline is the first marked line, not the last", 1, kStuck,
             "refused:A recording may be stuck.");
    classify("a non-zero exit with nothing to say", 2, "",
             "refused:record-start exited with status 2.");
    // Output without a marker is not quoted to the user. The reason falls back to the exit status,
    // exactly as it does for empty output.
    classify("a non-zero exit with unmarked output", 2, "bash: line 9: oops\n",
             "refused:record-start exited with status 2.");
  }

  void sanitizing() {
    // The three control bytes go, but "[31m" stays because it is printable text. When editing
    // these literals, remember that a \x escape swallows every hex digit after it, so the next
    // character must not be 0-9 or a-f.
    check("record-start a reason cannot carry control characters",
          headlineReason("> ❌ Bad\x07\x1b[31m device \x08name."), "Bad[31m device name.");
    check("record-start a reason collapses the newlines a path could smuggle in",
          headlineReason("> ❌ Output   is\t \x0bsilent."), "Output is silent.");
    check("record-start a reason collapses unicode separators too",
          headlineReason("> ❌ Output\u2028is\u2029silent."), "Output is silent.");
    check("record-start a reason collapses non-breaking and thin spaces",
          headlineReason("> ❌ Bad\u00a0\u2009device."), "Bad device.");
    // Only the two direction controls are removed; the letters between them keep their stored
    // order, hence "desolc" in the result.
    check("record-start a reason cannot carry a bidi override",
          headlineReason("> ❌ Lid \u202edesolc\u202c now."), "Lid desolc now.");
    check("record-start a reason cannot carry zero-width joiners or a BOM",
          headlineReason("> ❌ De\u200bvice\ufeff gone."), "Device gone.");
    check("record-start the sanitizer leaves ordinary text alone",
          recordStartSanitizedReason("Lid closed — switch outputs."),
          "Lid closed — switch outputs.");
    // 400 characters go in and 160 graphemes must come out, counting anything added at the cut.
    // The -1 keeps a missing headline apart from a wrong length.
    auto bounded = recordStartRefusalHeadline("> ❌ " + std::string(400, 'x'));
    check("record-start a reason is bounded",
          bounded ? std::to_string(platform::unicode::graphemeCount(bounded->second)) : "-1",
          "160");
    check("record-start a blockquote with no marker is not a refusal", headlineReason(kStarted),
          "<none>");
    check("record-start a marker with nothing after it is not a refusal",
          headlineReason("> ❌   \n"), "<none>");
  }

  void markerPlaces() {
    classify("a vault path containing the failure marker is still a success", 0, kVaultPath,
             "started");
    // Both markers are on one line. The one at its head decides the kind, and the ⚠️ stays in the
    // reason as ordinary text.
    classify("a refusal quoting the already-recording marker is still a refusal", 1,
             "> ❌ Default output is ⚠️ Speakers — system audio would be silent.",
             "refused:Default output is ⚠️ Speakers — system audio would be silent.");
    classify("a marker that does not head the line is not a headline", 1,
             "> Recording failed ❌ somewhere.", "refused:record-start exited with status 1.");
    check("record-start the marker is stripped from the head, not from the body",
          headlineReason("> ❌ Bad ❌ device."), "Bad ❌ device.");
    classify("a newline injected into the audio path cannot forge a refusal", 0, kInjectedNewline,
             "started");
    classify("nor can it flip a real refusal to silence", 1, kDoubleMarker,
             "refused:Lid closed with the built-in speakers as output.");
  }

  void captureAndLive() {
    // Opens up the two flags that classify() fixes. Status 1 with empty output then has three
    // answers: still-running when not captured, started when captured with a live recording, and
    // refused when captured with none.
    auto outcome = [](int status, std::string_view output, bool captured, bool live) {
      return describeOutcome(classifyRecordStartClick(status, output, captured, live));
    };
    check("record-start an uncaptured non-zero exit is silent, not a refusal",
          outcome(1, "", false, false), "still-running");
    check("record-start an uncaptured clean exit is silent too", outcome(0, "", false, false),
          "still-running");
    check("record-start a CAPTURED empty clean exit is still a success",
          outcome(0, "", true, false), "started");
    check("record-start an unnarrated failure AFTER the handoff is not a refusal",
          outcome(1, "", true, true), "started");
    check("record-start an unnarrated failure with nothing running IS a refusal",
          outcome(1, "", true, false), "refused:record-start exited with status 1.");
    // The live flag only settles cases in which the script said nothing. Once a marked line is
    // present, that line wins, even while a recording is running.
    check("record-start a narrated refusal outranks a live recording",
          outcome(1, "> ❌ Recording failed to start.", true, true),
          "refused:Recording failed to start.");
    check("record-start …and so does a narrated already-recording",
          outcome(1, "> ⚠️ A recording is already in progress.", true, true),
          "already:A recording is already in progress.");
  }

  void statePids() {
    statePID("reads the pid of a live recording",
             "pid=4211\naudio_file=/x/a.m4a\nmarker=TRANSCRIPT_PENDING_1_2\n", "4211");
    // The pid is on the second line here and on the first in the check above, so the parser may
    // not depend on the order of the keys.
    statePID("reads it wherever the key sits", "started_at=x\npid=7\n", "7");
    statePID("an empty state file has no pid", "", "<none>");
    statePID("a state file with no pid key has none", "audio_file=/x/a.m4a\n", "<none>");
    statePID("a non-numeric pid is refused, not coerced", "pid=notapid\n", "<none>");
    statePID("a zero pid is refused — kill(0) is the whole process group", "pid=0\n", "<none>");
    // To kill(), -1 means every process the caller may signal, and other negative numbers name a
    // process group, so only a positive pid can stand for one recorder.
    statePID("a negative pid is refused for the same reason", "pid=-1\n", "<none>");
  }

  void banners() {
    banner("a started recording says nothing — the menubar icon already did", {Kind::started, ""},
           "silent");
    banner("already recording says nothing — the user has the recording they asked for",
           {Kind::alreadyRecording, "A recording is already in progress."}, "silent");
    banner("an outcome we never learned says nothing", {Kind::stillRunning, ""}, "silent");
    banner("a refusal names the reason in the script's own words",
           {Kind::refused, "Lid closed with the built-in speakers as output."},
           "Couldn't start recording|Lid closed with the built-in speakers as output.");
    // Refused and could-not-run share a title, so only the body tells the user which of them
    // happened.
    banner("a script we could not run says so",
           {Kind::couldNotRun, "Klovi couldn't find its record-start script."},
           "Couldn't start recording|Klovi couldn't find its record-start script.");
  }

  void stubs(const std::string& dir) {
    spawned("an accepted click reports success, not a refusal",
            stub(dir, "ok", R"(echo "> 🔴 **Recording started** — now"; exit 0)"), "started", 10);
    spawned(
        "a refusal on stdout is captured — it is markdown, not stderr",
        stub(dir, "no", R"(echo "> ❌ Lid closed with the built-in speakers as output."; exit 1)"),
        "refused:Lid closed with the built-in speakers as output.", 10);
    spawned("an already-recording refusal is read off the marker, not the exit code",
            stub(dir, "busy", R"(echo "> ⚠️ A recording is already in progress."; exit 0)"),
            "already:A recording is already in progress.", 10);
    spawned("a script that dies without narrating still reports something",
            stub(dir, "die", "exit 3"), "refused:record-start exited with status 3.", 10);
    // The sleep inherits the script's stdout and keeps it open for 30 seconds. A runner waiting
    // for end of file would use up its 10 seconds and report still-running, so the script's own
    // exit has to end the wait.
    spawned("a backgrounded child holding the descriptors cannot hang the wait",
            stub(dir, "orphan", R"(( sleep 30 ) & echo "> ❌ Recording failed to start."; exit 1)"),
            "refused:Recording failed to start.", 10);
    // The script needs 30 seconds and the budget is 0.5, so the exit status is never learned and
    // no failure may be claimed.
    spawned("a script still running when the budget expires is an unknown, not a failure",
            stub(dir, "slow", "sleep 30; exit 0"), "still-running", 0.5);
    const auto missing = runRecordStartForClick(run_.ctx, platform::joinPath(dir, "does-not-exist"),
                                                std::nullopt, 10);
    const std::string rendered = describeOutcome(missing);
    // Cuts the text at the first colon and compares the kind alone, so the wording of the reason
    // can change without breaking this check.
    check("record-start spawn a script that will not run is could-not-run",
          rendered.empty() ? "<none>" : rendered.substr(0, rendered.find(':')), "could-not-run");
    auto shown = recordStartClickBanner(missing);
    check("record-start spawn a script that will not run still earns a banner",
          shown ? shown->first : "silent", "Couldn't start recording");
  }

  void capturedPrefix(const std::string& dir) {
    auto& fs = run_.services.fs;
    std::string chatty = "> ❌ Lid closed with the built-in speakers as output.\n";
    // Adds 60000 lines of 6 bytes, 360,000 bytes in all, behind the headline. The total must stay
    // above kRecordStartCaptureMaxBytes, or the exact size comparison below fails.
    for (int i = 0; i < 60000; ++i) chatty += "noise\n";
    // Files that cannot be written fail the checks that read them.
    (void)platform::writeFileAtomically(fs, platform::joinPath(dir, "chatty.log"), chatty);
    (void)platform::writeFileAtomically(fs, platform::joinPath(dir, "silent.log"), "");
    const auto prefix = recordStartCapturedPrefix(fs, platform::joinPath(dir, "chatty.log"));
    check("record-start capture reads a bounded prefix, never the whole file",
          prefix ? std::to_string(prefix->size()) : "-1",
          std::to_string(kRecordStartCaptureMaxBytes));
    // A cut at a byte limit can split a multi-byte character, so the prefix is repaired before it
    // is classified. If there was no prefix, the empty fallback gives the exit-status reason and
    // the check fails.
    check("record-start capture keeps the headline a chatty script would bury",
          describeOutcome(classifyRecordStartClick(
              1, platform::unicode::repairedUtf8(prefix.value_or("")), true, false)),
          "refused:Lid closed with the built-in speakers as output.");
    check("record-start capture of a file that is not there is nothing, not emptiness",
          renderFlag(!recordStartCapturedPrefix(fs, platform::joinPath(dir, "gone"))), "true");
    const auto silent = recordStartCapturedPrefix(fs, platform::joinPath(dir, "silent.log"));
    // Tests the optional before its content: a missing file gives no value, while an empty file
    // gives a value of length zero. The classifier treats those two cases differently through its
    // captured flag.
    check("record-start capture of an empty file is a successful empty read",
          renderFlag(silent && silent->empty()), "true");
    // Counts what the runs in stubs() left in the temporary folder, so this check only means
    // something after they have taken place.
    std::size_t left = 0;
    if (auto entries = fs.listDirectory(run_.tmp)) {
      for (const auto& entry : *entries)
        left += entry.name.starts_with("klovi-record-start-click-");
    }
    check("record-start spawn the captured output leaves no file behind", std::to_string(left),
          "0");
  }

  void lingerArithmetic(MonoTime base) {
    const double B = seconds(kClickHandlerGrace);
    const double W = kRecordStartWaitSeconds;
    const double A = seconds(kNotifAuthQueryTimeout);
    const double G = seconds(kColdRouteResponseGrace);
    const double L = seconds(kColdRouteLinger);
    exits("no handler — the deadline is the deadline, exactly as before", {}, 0, "exit", base);
    exits("no handler, however late it is", {}, 30, "exit", base);
    exits("a handler in flight holds the exit open", {B}, 0, "wait", base);
    exits("a handler still in flight near its deadline still holds it", {B}, B - 0.1, "wait", base);
    // The boundary belongs to the exit: 0.1 seconds before the deadline the process waits, and at
    // exactly B it may leave.
    exits("a handler that overruns its deadline does NOT hold it", {B}, B, "exit", base);
    exits("a wedged handler can never hold it forever", {B}, 10000, "exit", base);
    exits("two handlers hold it just the same", {B, B}, 0, "wait", base);
    // With deadlines B and B + 100, the exit waits for the later one and no longer. Both have been
    // reached at B + 100, while 0.1 seconds earlier the younger handler still holds it.
    exits("a wedged handler does not inherit a younger sibling's budget", {B, B + 100}, B + 100,
          "exit", base);
    exits("…while the younger sibling is still honoured on its own clock", {B, B + 100},
          B + 100 - 0.1, "wait", base);
    exits("a stream of short-lived handlers cannot extend a wedged one past its cap", {B}, 5 * B,
          "exit", base);
    check("linger the budget covers the script wait plus the banner's own work",
          renderFlag(W + A <= B), "true");
    exits("a script that used its whole wait still gets its authorization query", {B}, W, "wait",
          base);
    // Stricter than the sum check above, which accepts W + A equal to B. A deadline that has been
    // reached means exit, so "wait" here needs W + A to be below B.
    exits("…and still has room left to hand the banner over", {B}, W + A, "wait", base);
    // Deadline and present time are both shifted by G + 2, so the margin is again B - (W + A), as
    // in the check before. Starting the budget at launch would eat into it.
    exits("the cold route's pre-work is not charged to the handler's budget", {B + (G + 2)},
          A + (W + (G + 2)), "wait", base);
    check("linger the cold route plus one handler's budget still bounds the process",
          renderFlag(B + L <= 40), "true");
  }

  void liveTable(MonoTime base) {
    // This is the runtime of the whole run, not a private copy, so each handler begun here has to
    // be retired before the method returns.
    NotifyRuntime& runtime = run_.ctx.runtime;
    const double B = seconds(kClickHandlerGrace);
    const double L = seconds(kColdRouteLinger);
    const double C = seconds(kClickHandlerCeiling);
    check("linger no handler is in flight to begin with", liveDecision(base, 0), "exit");
    const long long h1 = runtime.handlerBegin(base);
    check("linger the deadline is exactly one budget past the handler's start",
          renderFlag(runtime.handlerDeadline(h1) == at(base, B)), "true");
    // The budget end is the earlier of start plus B and the ceiling. A ceiling at 10000 leaves B
    // in force, and one at 1 second cuts the budget to 1 second.
    check("linger a handler normally gets its whole budget",
          renderFlag(notifyClickHandlerBudgetEnd(base, at(base, 10000)) == at(base, B)), "true");
    check("linger a handler cannot push past the process-wide ceiling",
          renderFlag(notifyClickHandlerBudgetEnd(base, at(base, 1)) == at(base, 1)), "true");
    check("linger the ceiling is far past any real click's work", renderFlag(B + L < C), "true");
    check("linger begin puts one in flight", liveDecision(base, 0), "wait");
    check("linger begin arms exactly one budget", liveDecision(base, B), "exit");
    runtime.handlerEnd(h1);
    check("linger end retires the budget with the handler", liveDecision(base, 0), "exit");
    // Ends the same handler twice on purpose. With a bare counter the second call would reach -1,
    // the next begin would bring it back to 0, and the process could exit under a working handler.
    runtime.handlerEnd(h1);
    const long long h2 = runtime.handlerBegin(base);
    check("linger a repeated end cannot poison the next handler", liveDecision(base, 0), "wait");
    runtime.handlerEnd(h2);
    const long long h3 = runtime.handlerBegin(base);
    // The older handler expires at B and this one at B + 10, so at B + 5 only this one holds the
    // exit. Ending it must flip the answer at B + 5 to "exit". B has to exceed 10, or this begin
    // would already prune the older handler.
    const long long h4 = runtime.handlerBegin(at(base, 10));
    check("linger a later handler gets its own full budget", liveDecision(base, B + 5), "wait");
    runtime.handlerEnd(h4);
    check("linger the younger handler finishing does not extend the older one",
          liveDecision(base, B + 5), "exit");
    check("linger …and the older one is still honoured inside its own budget",
          liveDecision(base, B - 0.1), "wait");
    runtime.handlerEnd(h3);
    check("linger both handlers done releases the process", liveDecision(base, 0), "exit");
  }

  void exitOwner(MonoTime base) {
    NotifyRuntime& runtime = run_.ctx.runtime;
    const double B = seconds(kClickHandlerGrace);
    owns("the last click to settle owns the exit", 0, "true");
    owns("a click that settles with a sibling still working does not", 1, "false");
    owns("…nor with two", 2, "false");
    // Two handlers with the same start time must get separate entries, so that ending one leaves
    // the other in flight.
    const long long h5 = runtime.handlerBegin(base);
    const long long h6 = runtime.handlerBegin(base);
    runtime.handlerEnd(h5);
    check("linger the first of two clicks home does not own the exit",
          renderFlag(runtime.handlersInFlight() == 0), "false");
    runtime.handlerEnd(h6);
    check("linger the second one does", renderFlag(runtime.handlersInFlight() == 0), "true");
    (void)runtime.handlerBegin(base);
    // The handler begun just above has its deadline at B and its id is thrown away, so pruning is
    // what removes it. Starting this one at B + 1 puts that deadline in the past and leaves a
    // count of 1.
    const long long h7 = runtime.handlerBegin(at(base, B + 1));
    check("linger a begin prunes handlers whose own budget has passed",
          std::to_string(runtime.handlersInFlight()), "1");
    // The count alone would also be 1 if the wrong entry had been dropped; looking up h7 shows
    // which one survived.
    check("linger …and the pruning keeps the live one",
          renderFlag(runtime.handlerDeadline(h7).has_value()), "true");
    runtime.handlerEnd(h7);
    check("linger the table is empty once every handler is retired",
          renderFlag(runtime.handlersInFlight() == 0), "true");
  }

 private:
  NotifyRun& run_;
};

}  // namespace

// The result tells whether the section could run, not whether its checks passed; those are
// recorded through the run. False means the fixture folder could not be made, and the groups that
// need no files have already reported by then.
bool recordStartClicks(NotifyRun& run) {
  RecordStartChecks checks(run);
  checks.classifying();
  checks.sanitizing();
  checks.markerPlaces();
  checks.captureAndLive();
  checks.statePids();
  checks.banners();
  const auto dir = run.fixtureFolder("klovi-recordstart-selftest-");
  if (!dir) return false;
  checks.stubs(*dir);
  checks.capturedPrefix(*dir);
  // Must come after both groups that use the folder, as capturedPrefix() writes its logs there
  // too.
  run.removeFolder(*dir);
  // Read once and shared by the three linger groups, which express every time as an offset from
  // it, so the time spent on the stub scripts does not affect them.
  const MonoTime base = run.ctx.clock.monotonicNow();
  checks.lingerArithmetic(base);
  checks.liveTable(base);
  checks.exitOwner(base);
  return true;
}

}  // namespace klovi::recorder::selftest
