/*
 * Checks how the result of a delivery is carried back into the two records of a notes run: the
 * JSON-lines ledger usage.jsonl and the run's own file under runs. The fixture tests write one or
 * both records in a temporary directory, call the healer and compare what is on disk afterwards. A
 * heal appends an amendment to the ledger first and replaces the run file second, so a failure
 * between the two leaves the run file queued and a later heal can finish. The marker ties ledger
 * lines, run file names and delivery joins together.
 */
#include "klovi/app/notes_drain/notes_run_ledger_healer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using library::DeliveryJoin;
using library::DeliveryJoinStatus;

constexpr std::int64_t kNow = 1'700'000'123;

// The text ends in its own newline. An amendment brings a leading newline as well, so a ledger
// holding this line shows a blank line before the amendment.
std::string queuedLine(const std::string& marker, int ts = 100) {
  return "{\"ts\":" + std::to_string(ts) +
         ",\"dur_sec\":1.0,\"words\":3,\"words_me\":1,\"words_others\":2,\"talk_sec_me\":0.5,"
         "\"talk_sec_others\":0.5,\"segments\":1,\"has_speakers\":true,\"status\":\"queued\","
         "\"summary\":\"ok\",\"marker\":\"" +
         marker + "\"}\n";
}

// Expected text comes from the healer's own formatter, so the heal tests pin which amendment is
// written and where, while its exact bytes are pinned by the literal strings in the format test.
// Status comes before target here, the reverse of deliveryAmendmentLine, so that target can be
// left out.
std::string amendment(const std::string& marker, const std::string& status,
                      const std::string& target = "") {
  return NotesRunLedgerHealer::deliveryAmendmentLine(marker, target, status, kNow);
}

class NotesRunLedgerHealerTest : public ::testing::Test {
 protected:
  // The runs directory must exist before writeRun is used. The ledger is not created, so a test
  // that skips writeLedger starts without one.
  NotesRunLedgerHealerTest() { std::filesystem::create_directories(state_ + "/runs"); }

  std::string ledger() const { return read(state_ + "/usage.jsonl"); }
  std::string run(const std::string& marker) const { return read(runPath(marker)); }
  std::string runPath(const std::string& marker) const {
    return state_ + "/runs/" + marker + ".json";
  }
  void writeRun(const std::string& marker, const std::string& body) {
    klovi::testing::writeFile(runPath(marker), body);
  }
  void writeLedger(const std::string& body) {
    klovi::testing::writeFile(state_ + "/usage.jsonl", body);
  }
  static std::string read(const std::string& path) {
    return std::filesystem::exists(path) ? klovi::testing::readFile(path) : "<none>";
  }
  // Keeps only the permission bits, so 0600 compares directly. A path that cannot be read gives 0,
  // which fails such a comparison.
  static unsigned mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }

  // Declaration order matters: state_ is built from dir_, and healer_ is built from clock_ and
  // state_.
  klovi::testing::TempDir dir_;
  std::string state_ = dir_ / "state";
  // The clock stands at 1700000123.9 seconds while amendments are expected to carry 1700000123, so
  // a healer that rounded up instead of dropping the fraction would fail.
  platform::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(kNow)) +
                               std::chrono::milliseconds(900)};
  NotesRunLedgerHealer healer_{platform::FileSystem::posix(), clock_, state_};
};

TEST(NotesRunLedgerHealerMarkers, MarkerShapesAndLaterImportChains) {
  // The last column is the run file a marker belongs to, which can differ from the marker itself.
  // IMPORT_17_3-2 names no run file of its own but belongs to that of IMPORT_17_3. Suffixes 2 and
  // 99 are accepted; 1, 02, 100 and an empty one are refused, and pipeline markers take no suffix.
  struct Case {
    std::string marker;
    bool runMarker;
    bool namesRunFile;
    std::optional<std::string> runFile;
  };
  const std::vector<Case> cases = {
      {"TRANSCRIPT_PENDING_1_2", true, true, "TRANSCRIPT_PENDING_1_2"},
      {"TRANSCRIPT_PENDING_JOINED_10_20", true, true, "TRANSCRIPT_PENDING_JOINED_10_20"},
      {"TRANSCRIPT_PENDING_1_2x", false, false, std::nullopt},
      {"TRANSCRIPT_PENDING__2", false, false, std::nullopt},
      {"IMPORT_17_3", false, true, "IMPORT_17_3"},
      {"IMPORT_17_3-2", false, false, "IMPORT_17_3"},
      {"IMPORT_17_3-99", false, false, "IMPORT_17_3"},
      {"IMPORT_17_3-1", false, false, std::nullopt},
      {"IMPORT_17_3-02", false, false, std::nullopt},
      {"IMPORT_17_3-100", false, false, std::nullopt},
      {"IMPORT_17_3-", false, false, std::nullopt},
      {"TRANSCRIPT_PENDING_1_2-2", false, false, std::nullopt},
      {"qn-2", false, false, std::nullopt},
      {"", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker);
    EXPECT_EQ(NotesRunLedgerHealer::isRunMarker(c.marker), c.runMarker);
    EXPECT_EQ(NotesRunLedgerHealer::namesRunArtifact(c.marker), c.namesRunFile);
    EXPECT_EQ(NotesRunLedgerHealer::runArtifactMarker(c.marker), c.runFile);
  }
}

TEST(NotesRunLedgerHealerFormat, AmendmentLineKeepsItsKeyOrderAndEscapesTexts) {
  // An empty target leaves the key out altogether instead of writing an empty string.
  EXPECT_EQ(NotesRunLedgerHealer::deliveryAmendmentLine("M", "", "ok", 5),
            "{\"ts\":5,\"dur_sec\":0.0,\"words\":0,\"words_me\":0,\"words_others\":0,"
            "\"talk_sec_me\":0.0,\"talk_sec_others\":0.0,\"segments\":0,\"has_speakers\":false,"
            "\"status\":\"ok\",\"summary\":\"ok\",\"marker\":\"M\",\"event\":\"delivery\"}");
  EXPECT_EQ(
      NotesRunLedgerHealer::deliveryAmendmentLine("M", "a/\"b\"\t\x01\n\xc3\xa9\\", "failed", 5),
      "{\"ts\":5,\"dur_sec\":0.0,\"words\":0,\"words_me\":0,\"words_others\":0,"
      "\"talk_sec_me\":0.0,\"talk_sec_others\":0.0,\"segments\":0,\"has_speakers\":false,"
      "\"status\":\"failed\",\"summary\":\"ok\",\"target\":\"a/"
      "\\\"b\\\"\\t\\u0001\\n\xc3\xa9\\\\\","
      "\"marker\":\"M\",\"event\":\"delivery\"}");
}

TEST_F(NotesRunLedgerHealerTest, DeliveredQueuedPipelineRunAmendsTheLedgerAndRewritesItsRunFile) {
  const std::string m = "TRANSCRIPT_PENDING_1_2";
  writeLedger(queuedLine(m));
  writeRun(m, R"({"marker":"TRANSCRIPT_PENDING_1_2","target":"/v/n.md","status":"queued",)"
              R"("finished_at":77,"op":"","extra":1,"healed":"x"})");
  EXPECT_TRUE(healer_.heal(m, NotesRunHealing::delivered));
  EXPECT_EQ(ledger(), queuedLine(m) + "\n" + amendment(m, "ok", "/v/n.md") + "\n");
  // The rewrite is built from known fields and does not patch the old text: the missing started_at
  // becomes 0, the empty op and the unknown extra disappear, and the old healed value is replaced.
  EXPECT_EQ(run(m),
            "{\"marker\":\"TRANSCRIPT_PENDING_1_2\",\"target\":\"/v/n.md\",\"status\":\"ok\","
            "\"started_at\":0,\"finished_at\":77,\"healed\":\"delivery\"}\n");
  EXPECT_EQ(mode(runPath(m)), 0600u);
  // The amendment is the later line for this marker, so it overrides the queued line that is still
  // in the ledger.
  EXPECT_EQ(healer_.queuedLedgerMarkers(), std::set<std::string>{});
  // Healed as delivered is final.
  EXPECT_FALSE(healer_.heal(m, NotesRunHealing::failed));
}

TEST_F(NotesRunLedgerHealerTest, AHealedFailureCanStillBeHealedAsDelivered) {
  const std::string m = "IMPORT_5_1";
  // There is no ledger here, so the queued run file alone is enough to allow a heal.
  writeRun(m, R"({"marker":"IMPORT_5_1","target":"t","status":"queued","started_at":3,)"
              R"("finished_at":4,"source":"import-audio"})");
  ASSERT_TRUE(healer_.heal(m, NotesRunHealing::failed));
  EXPECT_EQ(run(m),
            "{\"marker\":\"IMPORT_5_1\",\"target\":\"t\",\"status\":\"failed\","
            "\"started_at\":3,\"finished_at\":4,\"source\":\"import-audio\","
            "\"healed\":\"delivery\"}\n");
  // Repeating the same failure changes nothing, but a delivery may still replace it. That is why
  // the ledger below holds exactly two amendments, failed and then ok.
  EXPECT_FALSE(healer_.heal(m, NotesRunHealing::failed));
  ASSERT_TRUE(healer_.heal(m, NotesRunHealing::delivered));
  EXPECT_EQ(ledger(), "\n" + amendment(m, "failed", "t") + "\n\n" + amendment(m, "ok", "t") + "\n");
  EXPECT_NE(run(m).find("\"status\":\"ok\""), std::string::npos);
}

// A readable run file outweighs the ledger. This one says ok and has no healed key, so neither
// record is touched.
TEST_F(NotesRunLedgerHealerTest, ASettledRunFileIsLeftAloneEvenWhenTheLedgerStillSaysQueued) {
  const std::string m = "TRANSCRIPT_PENDING_1_2";
  writeLedger(queuedLine(m));
  const std::string settled = R"({"marker":"TRANSCRIPT_PENDING_1_2","status":"ok"})";
  writeRun(m, settled);
  EXPECT_FALSE(healer_.heal(m, NotesRunHealing::delivered));
  EXPECT_EQ(ledger(), queuedLine(m));
  EXPECT_EQ(run(m), settled);
}

TEST_F(NotesRunLedgerHealerTest, RunFilesThatCannotBeTrustedCountAsNoneAndStayUntouched) {
  const std::string m = "TRANSCRIPT_PENDING_1_2";
  const std::string queued = R"({"status":"queued","target":"t"})";
  struct Case {
    std::string name;
    std::function<void()> make;
  };
  // The link's target is a valid queued run file, so the link itself is the only reason to refuse
  // it.
  const std::string elsewhere = dir_ / "elsewhere.json";
  klovi::testing::writeFile(elsewhere, queued);
  // Each case spoils one thing. The oversized file is padded with spaces and remains valid JSON,
  // so only its length of 65537 bytes, one above the cap, rules it out.
  const std::vector<Case> cases = {
      {"another marker",
       [&] { writeRun(m, R"({"marker":"TRANSCRIPT_PENDING_9_9","status":"queued"})"); }},
      {"not an object", [&] { writeRun(m, R"(["queued"])"); }},
      {"cut short", [&] { writeRun(m, R"({"status":"queued","tar)"); }},
      {"oversized", [&] { writeRun(m, queued + std::string(65537 - queued.size(), ' ')); }},
      {"symbolic link", [&] { std::filesystem::create_symlink(elsewhere, runPath(m)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing a symbolic link deletes the link and not its target, so the file elsewhere survives
    // for the check after the loop.
    std::filesystem::remove(runPath(m));
    std::filesystem::remove(state_ + "/usage.jsonl");
    c.make();
    const auto before = run(m);
    EXPECT_EQ(healer_.readRunArtifact(m), std::nullopt);
    // Not queued in the ledger either: nothing is written.
    EXPECT_FALSE(healer_.heal(m, NotesRunHealing::delivered));
    EXPECT_EQ(ledger(), "<none>");
    // Queued in the ledger: the ledger alone is amended, with no target.
    writeLedger(queuedLine(m));
    EXPECT_TRUE(healer_.heal(m, NotesRunHealing::delivered));
    EXPECT_EQ(ledger(), queuedLine(m) + "\n" + amendment(m, "ok") + "\n");
    EXPECT_EQ(run(m), before);
  }
  EXPECT_EQ(klovi::testing::readFile(elsewhere), queued);
  // Exactly the cap still reads.
  std::filesystem::remove(runPath(m));
  writeRun(m, queued + std::string(65536 - queued.size(), ' '));
  EXPECT_TRUE(healer_.readRunArtifact(m).has_value());
}

TEST_F(NotesRunLedgerHealerTest, TheFirstAmendmentCreatesAnOwnerOnlyLedger) {
  const std::string m = "TRANSCRIPT_PENDING_1_2";
  writeRun(m, R"({"status":"queued"})");
  ASSERT_TRUE(healer_.heal(m, NotesRunHealing::delivered));
  // The leading newline is written even into a new ledger, so an amendment starts on a line of its
  // own whatever precedes it.
  EXPECT_EQ(ledger(), "\n" + amendment(m, "ok") + "\n");
  EXPECT_EQ(mode(state_ + "/usage.jsonl"), 0600u);
}

TEST_F(NotesRunLedgerHealerTest, ALinkedLedgerGetsNothingAndTheRunFileKeepsQueued) {
  const std::string m = "TRANSCRIPT_PENDING_1_2";
  const std::string elsewhere = dir_ / "elsewhere.jsonl";
  klovi::testing::writeFile(elsewhere, queuedLine(m));
  std::filesystem::create_symlink(elsewhere, state_ + "/usage.jsonl");
  const std::string queued = R"({"status":"queued"})";
  writeRun(m, queued);
  // A linked ledger is not even read: its target does hold a queued line for this marker, yet the
  // set is empty.
  EXPECT_EQ(healer_.queuedLedgerMarkers(), std::set<std::string>{});
  EXPECT_FALSE(healer_.heal(m, NotesRunHealing::delivered));
  EXPECT_EQ(klovi::testing::readFile(elsewhere), queuedLine(m));
  EXPECT_EQ(run(m), queued);
}

TEST_F(NotesRunLedgerHealerTest, AFailedAppendTouchesNothingAndAFailedRewriteKeepsQueued) {
  const std::string m = "TRANSCRIPT_PENDING_1_2";
  const std::string queued = R"({"status":"queued","target":"t"})";
  writeRun(m, queued);
  using Op = platform::FaultInjectingFileSystem::Op;
  platform::FaultInjectingFileSystem faulty(platform::FileSystem::posix());
  const NotesRunLedgerHealer healer(faulty, clock_, state_);
  // The run file is replaced only after the ledger has been flushed, so this failure must leave it
  // queued.
  faulty.failNth(Op::sync, EIO);  // the ledger's flush
  EXPECT_FALSE(healer.heal(m, NotesRunHealing::delivered));
  EXPECT_EQ(run(m), queued);
  faulty.clear();
  // The failed flush may have left bytes behind. Starting without a ledger makes the exact
  // comparison below possible.
  std::filesystem::remove(state_ + "/usage.jsonl");
  // With rename failing, the amendment is already in the ledger but the new run file cannot take
  // its place. The directory listing further down proves that no temporary file stays behind.
  faulty.failAlways(Op::rename, EIO);
  EXPECT_FALSE(healer.heal(m, NotesRunHealing::delivered));
  EXPECT_EQ(ledger(), "\n" + amendment(m, "ok", "t") + "\n");
  EXPECT_EQ(run(m), queued);
  EXPECT_EQ(klovi::testing::filesBelow(state_ + "/runs"), std::vector<std::string>{m + ".json"});
  // The next heal completes both records.
  faulty.clear();
  EXPECT_TRUE(healer.heal(m, NotesRunHealing::delivered));
  EXPECT_NE(run(m).find("\"healed\":\"delivery\""), std::string::npos);
}

TEST_F(NotesRunLedgerHealerTest, QueuedLedgerMarkersSkipForeignAndCutLines) {
  // Only A and B are whole lines. The third entry lacks its closing brace, and 40 characters of C
  // end inside the key after "words":3, so both are skipped without hiding their neighbours.
  writeLedger("not json\n" + queuedLine("A") + "{\"ts\":1,\"status\":\"queued\"\n" + "\n" +
              queuedLine("B") + queuedLine("C").substr(0, 40));
  EXPECT_EQ(healer_.queuedLedgerMarkers(), (std::set<std::string>{"A", "B"}));
  writeLedger(queuedLine("A") + "\n" + amendment("A", "failed") + "\n");
  EXPECT_EQ(healer_.queuedLedgerMarkers(), std::set<std::string>{});
}

TEST_F(NotesRunLedgerHealerTest, QueuedMarkersAreRunFilesSayingQueued) {
  writeRun("IMPORT_1_1", R"({"status":"queued"})");
  writeRun("TRANSCRIPT_PENDING_2_2", R"({"status":"queued"})");
  writeRun("TRANSCRIPT_PENDING_3_3", R"({"status":"ok"})");
  // Saying queued is not enough: the file name must also be a run marker or a first import marker.
  // The status match is case-sensitive, so "Queued" does not count.
  writeRun("other", R"({"status":"queued"})");
  writeRun("IMPORT_4_4", R"({"status":"Queued"})");
  EXPECT_EQ(healer_.queuedMarkers(),
            (std::set<std::string>{"IMPORT_1_1", "TRANSCRIPT_PENDING_2_2"}));
}

TEST_F(NotesRunLedgerHealerTest, ReconcileLetsOnlyTheNewestImportChainRewriteTheRunFile) {
  const std::string m = "IMPORT_9_1";
  writeRun(m, R"({"marker":"IMPORT_9_1","target":"t","status":"queued"})");
  // The -2 chain is queued only through this ledger line, while -3 has no line and relies on the
  // run file it shares.
  writeLedger(queuedLine(m + "-2"));
  const auto delivered = DeliveryJoin{.status = DeliveryJoinStatus::delivered};
  const std::map<std::string, DeliveryJoin> joins = {
      {m, delivered}, {m + "-2", delivered}, {m + "-3", delivered}};
  // Three joins give two heals. The first chain is superseded, -2 amends the ledger without a
  // target, and -3, the newest, takes target t from the run file and rewrites it.
  EXPECT_EQ(healer_.reconcile(joins), 2u);
  EXPECT_EQ(ledger(), queuedLine(m + "-2") + "\n" + amendment(m + "-2", "ok") + "\n\n" +
                          amendment(m + "-3", "ok", "t") + "\n");
  EXPECT_NE(run(m).find("\"status\":\"ok\""), std::string::npos);
}

TEST_F(NotesRunLedgerHealerTest, ReconcileHealsOnlyFinishedJoins) {
  struct Case {
    std::string name;
    DeliveryJoin join;
    // The status expected in the amendment, or nullopt where the join must leave both records
    // alone.
    std::optional<std::string> status;
  };
  // A failure counts as finished when it is known not to be retryable or when it is indeterminate,
  // even with retryable set. Unknown retryability is treated as unfinished.
  const std::vector<Case> cases = {
      {"delivered", {.status = DeliveryJoinStatus::delivered}, "ok"},
      {"failed for good", {.status = DeliveryJoinStatus::failed, .retryable = false}, "failed"},
      {"indeterminate",
       {.status = DeliveryJoinStatus::failed, .indeterminate = true, .retryable = true},
       "failed"},
      {"retryable", {.status = DeliveryJoinStatus::failed, .retryable = true}, std::nullopt},
      {"unknown retryability", {.status = DeliveryJoinStatus::failed}, std::nullopt},
      {"interrupted", {.status = DeliveryJoinStatus::interrupted}, std::nullopt},
  };
  const std::string m = "TRANSCRIPT_PENDING_1_2";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both records go back to queued for each case, since a heal in the previous round would
    // otherwise block this one.
    writeLedger(queuedLine(m));
    writeRun(m, R"({"status":"queued"})");
    EXPECT_EQ(healer_.reconcile({{m, c.join}}), c.status ? 1u : 0u);
    EXPECT_EQ(ledger(),
              c.status ? queuedLine(m) + "\n" + amendment(m, *c.status) + "\n" : queuedLine(m));
  }
  EXPECT_EQ(healer_.reconcile({}), 0u);
}

}  // namespace
}  // namespace klovi::app
