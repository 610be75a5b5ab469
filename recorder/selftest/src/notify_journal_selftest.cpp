// --selftest-notify-routing, second section: the click journal: how a click
// that reaches no running recorder is found by elimination, the list rules
// (prune, settle, cap), the file's format, recording a posted banner and
// adopting ones the journal never heard of, claiming a click once through
// the file, a busy lock and a failing write, and the file's mode.
#include <algorithm>

#include "click_journal.h"
#include "klovi/platform/file_util.h"
#include "notify_run.h"
#include "notify_runtime.h"

namespace klovi::recorder::selftest {
namespace {

using namespace fixture;
using Entry = NotifyClickJournalEntry;
using Resolution = NotifyColdClickResolution;

// Joins the ids with commas in journal order, so a single string comparison checks which entries
// are left, how many there are and in what order. An empty journal gives an empty string.
std::string ids(const JournalEntries& entries) {
  std::string out;
  for (const auto& entry : entries) out += (out.empty() ? "" : ",") + entry.id;
  return out;
}

// Builds the set for a notification centre that did answer. set({}) is therefore an answer saying
// that nothing is showing, which the rules treat quite differently from kNoAnswer.
DeliveredSet set(std::initializer_list<const char*> ids) {
  std::set<std::string> out;
  for (const char* id : ids) out.insert(id);
  return out;
}

const DeliveredSet kNoAnswer = std::nullopt;

std::string tokenOf(const JournalEntries& entries, std::string_view id = {}) {
  for (const auto& entry : entries) {
    if (id.empty() || entry.id == id) return entry.token.value_or("<none>");
  }
  return "<none>";
}

// The switch has no default, so a compiler can warn when an enumerator is added. The return after
// it covers a value outside the enumeration.
std::string render(NotifyClickClaim claim) {
  switch (claim) {
    case NotifyClickClaim::claimed:
      return "claimed";
    case NotifyClickClaim::lost:
      return "lost";
    case NotifyClickClaim::unrecorded:
      return "unrecorded";
  }
  return "unrecorded";
}

// Runs the checks over four fixed entries recorded at 1000 to 1003, of which only n4_ has no
// token. The first four groups work on lists in memory. file(), claims() and busyLock() share one
// journal file, and each starts from what the one before left in it.
class JournalChecks {
 public:
  explicit JournalChecks(NotifyRun& run)
      : run_(run),
        n1_{"N1", std::string(kNotePath), 1000.0, std::nullopt},
        n2_{"N2", std::string(kRecordingsToken), 1001.0, std::nullopt},
        n3_{"N3", appleNotesLink(), 1002.0, std::nullopt},
        n4_{"N4", std::nullopt, 1003.0, std::nullopt} {}

  void check(const std::string& name, std::string_view got, std::string_view want) {
    run_.check("journal " + name, got, want);
  }
  // Resolves the journal against the delivered set and compares the described outcome: "route:"
  // with the token, "recordings" or "nothing".
  void resolved(const std::string& name, const JournalEntries& journal,
                const DeliveredSet& delivered, std::string_view want) {
    check(name, journal::describe(journal::resolve(journal, delivered)), want);
  }
  void recordable(const std::string& name, bool added, const char* want) {
    check("post " + name, NotifyClickJournal::shouldRecord(added) ? "record" : "skip", want);
  }

  // A click is inferred from what is in the journal but no longer in the delivered set. One
  // missing entry with a token routes to it, one without a token routes nothing, and several
  // missing at once open Recordings. No answer also opens Recordings, unless the journal is empty.
  void resolution() {
    const std::string notePath = "route:" + std::string(kNotePath);
    resolved("one journalled banner is gone — that is the click", {n1_, n2_}, set({"N2"}),
             notePath);
    // N1 was recorded at 1000 and N3 at 1002, so a rule that took the newest entry would pick the
    // wrong one here.
    resolved("the gone banner's own token routes, not the newest", {n1_, n2_, n3_},
             set({"N2", "N3"}), notePath);
    resolved("an apple-notes banner reconstructs the same way", {n1_, n3_}, set({"N1"}),
             "route:" + appleNotesLink());
    resolved("nothing of ours has left the centre — no click to route", {n1_, n2_},
             set({"N1", "N2"}), "nothing");
    resolved("an empty journal routes nothing (a file manager double-click)", {}, set({}),
             "nothing");
    resolved("an empty journal routes nothing even with no answer at all", {}, kNoAnswer,
             "nothing");
    resolved("clicking an unstamped banner routes nothing", {n1_, n4_}, set({"N1"}), "nothing");
    // Both banners are gone. If tokenless entries were skipped when counting, N1 would look like
    // the only one missing and its note would open for a click on N4.
    resolved("an unstamped banner cannot cross-route to a stale clickable entry", {n1_, n4_},
             set({}), "recordings");
    resolved("a lone unstamped banner is still nothing", {n4_}, set({}), "nothing");
    resolved("two banners gone at once — open Recordings, never guess a note", {n1_, n2_}, set({}),
             "recordings");
    // N1 is the only candidate, but without an answer nothing shows that its banner is gone, so
    // its token must not be used.
    resolved("Notification Center did not answer — open Recordings, not a guess", {n1_}, kNoAnswer,
             "recordings");
  }

  // prune goes by the delivered set and the age of an entry. settle has no clock: it compares the
  // current entries with the snapshot the click was resolved from.
  void pruneAndSettle() {
    // At 5000 N1 is 4000 old and not listed, so it goes.
    check("prune drops a banner that left the centre",
          ids(journal::prune({n1_, n2_}, set({"N2"}), 5000.0)), "N2");
    // At 1001 N2 has an age of zero. The centre may not list a banner this new yet, so its absence
    // proves nothing and the entry stays.
    check("prune keeps a just-posted banner not yet listed",
          ids(journal::prune({n1_, n2_}, set({"N1"}), 1001.0)), "N1,N2");
    check("prune leaves the journal alone when the centre won't answer",
          ids(journal::prune({n1_, n2_}, kNoAnswer, 5000.0)), "N1,N2");
    check("settle drops the banner just routed, whatever its age",
          ids(journal::settle({n1_, n2_}, {n1_, n2_}, set({"N2"}))), "N2");
    check("settle leaves the journal alone when the centre won't answer",
          ids(journal::settle({n1_, n2_}, {n1_, n2_}, kNoAnswer)), "N1,N2");
    // N3 is missing from the delivered set too, but it is not in the snapshot. It arrived after
    // the query was made, and dropping it would lose a click still to come.
    check("settle keeps an entry recorded during the query",
          ids(journal::settle({n1_, n2_, n3_}, {n1_, n2_}, set({"N2"}))), "N2,N3");
    // The snapshot holds N1 alone, so N2 and N3 stay even though the centre answered that nothing
    // is showing.
    check("settle removes only what this click accounted for",
          ids(journal::settle({n1_, n2_, n3_}, {n1_}, set({}))), "N2,N3");
  }

  // Builds 230 entries of the same age, of which N0 to N199 are visible and the last 30 are not.
  // The checks on the capped list hold together only when exactly the 200 visible ones remain, so
  // a change to kCap means changing these numbers as well.
  void cap() {
    JournalEntries overfull;
    std::set<std::string> visible;
    for (int n = 0; n < 230; ++n) {
      overfull.push_back({"N" + std::to_string(n), std::string(kNotePath), 9000.0, std::nullopt});
      if (n < 200) visible.insert("N" + std::to_string(n));
    }
    const JournalEntries capped = journal::capped(overfull, visible, 90000.0);
    check("is capped so it cannot grow without bound", std::to_string(capped.size()),
          std::to_string(journal::kCap));
    check("the cap evicts only banners that already left the centre",
          std::to_string(std::count_if(capped.begin(), capped.end(),
                                       [&](const Entry& e) { return !visible.contains(e.id); })),
          "0");
    // Adds one for each visible id that has no entry in the capped list, since a true none_of
    // counts as 1.
    std::size_t missing = 0;
    for (const auto& id : visible) {
      missing +=
          std::none_of(capped.begin(), capped.end(), [&](const Entry& e) { return e.id == id; });
    }
    check("every still-visible banner survives the cap", std::to_string(missing), "0");
    // prune gets all 230 entries here, with 200 of them visible. Only visible entries are counted,
    // so the check says that prune itself never trades a visible banner for space.
    const JournalEntries pruned = journal::prune(overfull, visible, 90000.0);
    check("prune keeps every visible banner even over the cap",
          std::to_string(std::count_if(pruned.begin(), pruned.end(),
                                       [&](const Entry& e) { return visible.contains(e.id); })),
          std::to_string(visible.size()));
  }

  void format() {
    // The empty test has to come first, because front() on an empty vector is undefined.
    auto tokenless = [](const JournalEntries& entries) {
      return renderFlag(entries.empty() || !entries.front().token.has_value());
    };
    check("survives a JSON round trip", ids(journal::decode(journal::encode({n1_, n2_, n3_}))),
          "N1,N2,N3");
    check("round trip preserves the token verbatim",
          tokenOf(journal::decode(journal::encode({n3_}))), appleNotesLink());
    check("an unstamped entry round-trips as tokenless",
          tokenless(journal::decode(journal::encode({n4_}))), "true");
    // The helper tests has_value(), so an empty string kept as a token would fail here. It has to
    // become no token at all.
    check("decode reads an empty token as tokenless",
          tokenless(journal::decode(R"({"v":1,"entries":[{"id":"N1","token":"","at":1}]})")),
          "true");
    check("decode refuses garbage", std::to_string(journal::decode("not json at all").size()), "0");
    // The entry is well formed, so the version number is the only ground for refusing it.
    check("decode refuses a future version",
          std::to_string(
              journal::decode(R"({"v":99,"entries":[{"id":"N1","token":"/a.md","at":1}]})").size()),
          "0");
    // The first entry has an empty id and the second has none. Each is dropped by itself, and N9
    // after them is still read.
    check(
        "decode skips malformed entries but keeps good ones",
        ids(journal::decode(
            R"({"v":1,"entries":[{"id":"","token":"/a.md","at":1},{"token":"/b.md","at":2},{"id":"N9","token":"/c.md","at":3}]})")),
        "N9");
  }

  // The journal file, in a folder of this run's own.
  void file(NotifyClickJournal& file) {
    // Must run before the first record() below, which creates the file.
    check("read of a file that does not exist is empty", std::to_string(file.read().size()), "0");
    (void)file.record("N1", std::string(kNotePath), set({}), 2000.0, std::nullopt);
    (void)file.record("N2", std::string(kRecordingsToken), set({"N1"}), 2001.0, std::nullopt);
    check("a recorded click survives to the next process", ids(file.read()), "N1,N2");
    recordable("a delivered banner is journalled", true, "record");
    recordable("a banner whose add failed is not journalled", false, "skip");
    (void)file.recordPostedClick("N3-UNSTAMPED", std::nullopt, true, set({"N1", "N2"}), 2002.0,
                                 std::nullopt);
    (void)file.recordPostedClick("N3-UNSENT", std::string(kNotePath), false, set({"N1", "N2"}),
                                 2003.0, std::nullopt);
    // The third argument says whether the banner was added, and it alone decides. The tokenless
    // banner that was added gets in, while the one with a good token that was not added stays out.
    check("post an unstamped banner is journalled, an unsent one is not", ids(file.read()),
          "N1,N2,N3-UNSTAMPED");
    (void)file.update([](JournalEntries entries) {
      // Puts the file back to N1 and N2 for the checks that follow.
      std::erase_if(entries, [](const Entry& e) { return e.id == "N3-UNSTAMPED"; });
      return entries;
    });

    // Works on a list in memory and leaves the file alone. OLD-BUILD is delivered but not in the
    // journal, so it is appended without a token.
    const JournalEntries adopted = journal::adoptUnknown({n1_}, set({"N1", "OLD-BUILD"}), 3000.0);
    check("adopt takes in a banner the journal never heard of", ids(adopted), "N1,OLD-BUILD");
    resolved("an adopted banner is tokenless, so clicking it routes nothing", adopted, set({"N1"}),
             "nothing");
    // With both banners gone, two entries are missing and Recordings opens. Without the adopted
    // entry N1 would be the only one missing, and its note would open.
    resolved("an adopted banner cannot be the invisible cause of another note opening",
             journal::adoptUnknown({n1_}, set({"OLD-BUILD"}), 3000.0), set({}), "recordings");
    check("adopt is a no-op when the journal already knows everything",
          ids(journal::adoptUnknown({n1_, n2_}, set({"N1", "N2"}), 3000.0)), "N1,N2");
    check("adopt cannot invent entries with no delivered answer",
          ids(journal::adoptUnknown({n1_}, kNoAnswer, 3000.0)), "N1");

    (void)file.record("N8", std::string(kNotePath), set({"N1", "N2", "OLD-BUILD"}), 4000.0,
                      std::nullopt);
    // The record() above was told that OLD-BUILD is showing, though the file had no such entry.
    // This shows that recording a post does the adopting itself.
    const JournalEntries afterPost = file.read();
    check("a post adopts the banners Notification Center already had",
          renderFlag(std::any_of(afterPost.begin(), afterPost.end(),
                                 [](const Entry& e) { return e.id == "OLD-BUILD"; })),
          "true");
    (void)file.record("N8", std::string(kNotePath), set({"N1", "N2", "N8"}), 4001.0, std::nullopt);
    // N8 has now been recorded twice, the second time while also listed as delivered. Neither the
    // repeat nor the adopting may add a second row.
    const JournalEntries afterRepost = file.read();
    check("a re-recorded banner upserts rather than duplicating",
          std::to_string(std::count_if(afterRepost.begin(), afterRepost.end(),
                                       [](const Entry& e) { return e.id == "N8"; })),
          "1");
    check("the row that carries the real token is the one kept", tokenOf(afterRepost, "N8"),
          "/Users/x/Vault/My Note.md");
    (void)file.update([](JournalEntries entries) {
      // Leaves N1 and N2 in the file, the state from which claims() takes its snapshot.
      std::erase_if(entries, [](const Entry& e) { return e.id == "OLD-BUILD" || e.id == "N8"; });
      return entries;
    });

    // One entry recorded at 9000 is followed by 204 recorded at 1000, and none is delivered. With
    // the clock at 9000 the first has an age of zero and must outlive the others, although it
    // stands at the front of the list.
    JournalEntries justPosted{{"F-JUST-POSTED", std::string(kNotePath), 9000.0, std::nullopt}};
    for (int n = 0; n < 204; ++n) {
      justPosted.push_back({"F" + std::to_string(n), std::string(kNotePath), 1000.0, std::nullopt});
    }
    const JournalEntries kept = journal::capped(justPosted, set({}), 9000.0);
    check("the cap protects a just-posted entry not yet listed as delivered",
          renderFlag(std::any_of(kept.begin(), kept.end(),
                                 [](const Entry& e) { return e.id == "F-JUST-POSTED"; })),
          "true");
  }

  // Expects N1 and N2 in the file and leaves N2 alone. The claims must run in this order, since
  // the first one removes the row that the second looks for.
  void claims(NotifyClickJournal& file, const std::string& scratch) {
    // Read once and used for each claim, as when two launches both read the file before either has
    // claimed.
    const JournalEntries snapshot = file.read();
    resolved("the file resolves the click a relaunch has to make", snapshot, set({"N2"}),
             "route:" + std::string(kNotePath));
    // front() on an empty vector is undefined, so n1_ stands in when the file could not be read
    // back.
    const std::optional<Entry> routed =
        snapshot.empty() ? std::optional<Entry>(n1_) : std::optional<Entry>(snapshot.front());
    check("claim the first launch to claim a click gets it",
          render(file.claimSettle(routed, snapshot, set({"N2"}))), "claimed");
    // The snapshot still lists N1 but the file no longer does, which is how the second launch
    // learns that the click is taken.
    check("claim a second launch resolving the same snapshot gets nothing",
          render(file.claimSettle(routed, snapshot, set({"N2"}))), "lost");
    // With no entry to route there is no row to compete for, so the answer is "claimed" even after
    // another launch has settled the same snapshot.
    check("claim the ambiguous arm claims nothing and always proceeds",
          render(file.claimSettle(std::nullopt, snapshot, set({"N2"}))), "claimed");

    // An ordinary file is put where the next journal expects its folder, so nothing can be created
    // beneath it.
    const std::string blocked = platform::joinPath(scratch, "blocked");
    if (auto made = run_.services.fs.open(blocked, {.write = true, .create = true, .mode = 0600})) {
      (void)(*made)->write("not a directory");
    }
    NotifyClickJournal unwritable(run_.services.fs, run_.services.clock, run_.ctx.err,
                                  platform::joinPath(blocked, "notify-clicks.json"));
    check("claim a write that fails is reported, not assumed",
          render(unwritable.claimSettle(std::nullopt, {}, set({}))), "unrecorded");
    // The callback returns the entries unchanged, so the false can only come from storing them.
    check("a write that fails is not reported as an update",
          renderFlag(unwritable.update([](JournalEntries entries) { return entries; })), "false");
    // Only N2 is left and it is still showing, so no entry is missing.
    resolved("settling the file leaves nothing for a second launch to re-route", file.read(),
             set({"N2"}), "nothing");
  }

  // This run plays a peer process holding the journal's lock.
  void busyLock(NotifyClickJournal& file, const std::string& scratch) {
    auto peer = run_.services.fs.open(platform::joinPath(scratch, ".notify-clicks.lock"),
                                      {.read = true, .write = true, .create = true, .mode = 0600});
    // The handle is tested first because a failed open leaves nothing to lock.
    const bool held = peer && (*peer)->tryLock().has_value();
    if (!held) {
      // Reports a failure under the name of the check that could not run, since this text never
      // equals "true". The other checks mean nothing without the lock, so they are skipped.
      check("a busy lock skips the write rather than racing it", "could-not-take-peer-lock",
            "true");
      return;
    }
    const std::string before = ids(file.read());
    // The callback would empty the journal, so a write that slipped past the lock would show up in
    // the next check.
    check("a busy lock skips the write rather than racing it",
          renderFlag(file.update([](JournalEntries) { return JournalEntries{}; })), "false");
    check("a busy lock leaves the file exactly as it was", ids(file.read()), before);
    // The same claim without an entry succeeds when the lock is free. "lost" would wrongly say
    // that another launch had taken the click.
    check("a busy lock is unrecorded, never mistaken for lost",
          render(file.claimSettle(std::nullopt, {}, set({}))), "unrecorded");
    (void)(*peer)->unlock();
  }

  // path must be the file the earlier checks wrote, as its mode is read at the end.
  void onceArmsAndMode(const std::string& path) {
    NotifyClickOnce once;
    check("once the first answer to a click wins", renderFlag(once.take()), "true");
    check("once the second answer to the same click is refused", renderFlag(once.take()), "false");
    NotifyClickOnce fresh;
    check("once a fresh launch is unaffected", renderFlag(fresh.take()), "true");
    // Passes a full entry with a note path and expects the bare word, so the result can name the
    // outcome without showing the path.
    check("kind names the arm without the token", journal::kind({Resolution::Kind::route, n1_}),
          "route");
    check("kind carries no note path", journal::kind({Resolution::Kind::recordings, {}}),
          "recordings");
    check("kind of nothing", journal::kind({Resolution::Kind::nothing, {}}), "nothing");
    // The mask 077 picks the group and other bits: 0600 gives 0, while 0644 would give 36. A
    // failed stat counts as 63, all six bits set, so it fails the check.
    auto status = run_.services.fs.stat(path);
    check("the file is owner-only", std::to_string(status ? (status->mode & 077) : 63), "0");
  }

 private:
  NotifyRun& run_;
  const Entry n1_;
  const Entry n2_;
  const Entry n3_;
  const Entry n4_;
};

}  // namespace

// Returns false only when the scratch folder cannot be made. Failed checks go to the run and do
// not change the result.
bool clickJournal(NotifyRun& run) {
  JournalChecks checks(run);
  checks.resolution();
  checks.pruneAndSettle();
  checks.cap();
  checks.format();
  const auto scratch = run.fixtureFolder("klovi-journal-selftest-");
  if (!scratch) return false;
  // Kept in the run after this section ends, because the meeting section makes the same folder
  // again for its withdraw journal.
  run.journalFolder = *scratch;
  const std::string path = platform::joinPath(*scratch, "notify-clicks.json");
  NotifyClickJournal file(run.services.fs, run.services.clock, run.ctx.err, path);
  // These three share the file and must stay in this order: claims() needs the N1 and N2 that
  // file() leaves behind.
  checks.file(file);
  checks.claims(file, *scratch);
  checks.busyLock(file, *scratch);
  checks.onceArmsAndMode(path);
  run.removeFolder(*scratch);
  return true;
}

}  // namespace klovi::recorder::selftest
