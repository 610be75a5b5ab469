/*
 * Checks how a journal of delivery receipts is folded into one join per artifact. The first group
 * of tests hands JSON lines straight to foldJoins, which isolates the rules of precedence,
 * decoding and silencing. The file tests write a real journal below a temporary state directory,
 * by hand or through ReceiptStore, and read it back with loadJoins. Those cover what the file
 * itself adds: unfinished last lines, special files and the size cap. Lines that share a receipt
 * id form one attempt, so the order and ids of the lines in a case carry its meaning.
 */
#include "klovi/library/receipts_fold_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::library {
namespace {

using Joins = ReceiptsFoldReader::Joins;
using delivery::ConnectorType;
using delivery::DeliveryErrorClass;
using delivery::DeliveryReceipt;
using delivery::DeliveryStatus;
using delivery::JSONValue;

// A journal line as the router writes it (v 2, snake-case keys); `extra`
// members come before the router's operation and attempt, so they win where
// they repeat a key (a reader keeps the first of a repeated key).
std::string line(const std::string& artifact, const std::string& receipt, const std::string& status,
                 const std::string& extra = "", const std::string& connector = "markdown_folder") {
  // Values are pasted in without JSON escaping, so callers must pass text that needs none. The
  // version member has to stay first: the silencer cases below overwrite the five characters after
  // the brace to change it.
  return "{\"v\":2,\"receipt_id\":\"" + receipt + "\",\"artifact_id\":\"" + artifact +
         "\",\"profile_id\":\"p1\",\"connector\":\"" + connector +
         "\",\"connector_version\":1,\"status\":\"" + status + "\"" + extra +
         ",\"operation\":\"create\",\"attempt\":1}";
}

// Both helpers start with a comma, so they can be chained with + and passed as the extra members
// of a line.
std::string at(int seconds) { return ",\"attempted_at\":" + std::to_string(seconds); }
std::string path(const std::string& p) { return ",\"external_ref\":{\"path\":\"" + p + "\"}"; }

DeliveryJoin join(const Joins& joins, const std::string& artifact) {
  const auto found = joins.find(artifact);
  EXPECT_NE(found, joins.end()) << artifact;
  // The expectation above does not stop the test, so a missing artifact yields a default join
  // instead of a dereferenced end iterator.
  return found == joins.end() ? DeliveryJoin{} : found->second;
}

TEST(ReceiptsFold, PrecedenceOfDeliveredOpenIntentAndFailure) {
  struct Case {
    std::vector<std::string> lines;
    DeliveryJoinStatus status;
    std::string receipt;
  };
  // A delivery beats an open intent, and an open intent beats a failure. In the third case r1 is
  // closed by its failure while r2 has no outcome, so the result is interrupted with r2. Among
  // failures the later attempted_at wins, so 200 on r1 beats 100 on r2 although r2 stands later;
  // with equal or absent times the later line wins.
  const std::vector<Case> cases = {
      {{line("A", "r1", "intent"), line("A", "r1", "delivered", path("/n.md"))},
       DeliveryJoinStatus::delivered,
       "r1"},
      {{line("A", "r1", "intent")}, DeliveryJoinStatus::interrupted, "r1"},
      {{line("A", "r1", "intent"), line("A", "r1", "failed"), line("A", "r2", "intent")},
       DeliveryJoinStatus::interrupted,
       "r2"},
      {{line("A", "r1", "intent"), line("A", "r1", "failed")}, DeliveryJoinStatus::failed, "r1"},
      {{line("A", "r1", "delivered", path("/n.md")), line("A", "r2", "intent"),
        line("A", "r2", "failed")},
       DeliveryJoinStatus::delivered,
       "r1"},
      {{line("A", "r1", "failed", at(200)), line("A", "r2", "failed", at(100))},
       DeliveryJoinStatus::failed,
       "r1"},
      {{line("A", "r1", "failed", at(100)), line("A", "r2", "failed", at(100))},
       DeliveryJoinStatus::failed,
       "r2"},
      {{line("A", "r1", "failed"), line("A", "r2", "failed")}, DeliveryJoinStatus::failed, "r2"},
      // The outcome of an intent may stand on another artifact's line.
      {{line("A", "r1", "intent"), line("A", "r2", "failed"), line("B", "r1", "failed")},
       DeliveryJoinStatus::failed,
       "r2"},
  };
  for (const auto& c : cases) {
    const auto result = join(ReceiptsFoldReader::foldJoins(c.lines), "A");
    // The lines are printed on a mismatch because the cases carry no names.
    EXPECT_EQ(result.status, c.status) << ::testing::PrintToString(c.lines);
    EXPECT_EQ(result.receiptId, c.receipt) << ::testing::PrintToString(c.lines);
  }
  // Only intents closed elsewhere: no join.
  EXPECT_FALSE(ReceiptsFoldReader::foldJoins({line("A", "r1", "intent"), line("B", "r1", "failed")})
                   .contains("A"));
}

TEST(ReceiptsFold, LandingPlaceBeatsALaterLineThatNamesNone) {
  // By time alone r2 would win, 200 against 100. It names no path, so r1 stays the chosen receipt
  // and the time reported is r1's 100, not the newest one: receipt, path and time come from the
  // same line.
  const auto result = join(ReceiptsFoldReader::foldJoins({
                               line("A", "r1", "delivered", at(100) + path("/vault/P.md")),
                               line("A", "r2", "delivered", at(200)),
                           }),
                           "A");
  EXPECT_EQ(result.receiptId, "r1");
  EXPECT_EQ(result.path, "/vault/P.md");
  EXPECT_EQ(result.attemptedAt, 100);
}

TEST(ReceiptsFold, AcknowledgementsMarkButNeverPlace) {
  // An acknowledgement alone is enough for the delivered status, but its path and note id must not
  // be taken over, even though the line carries both.
  const auto onlyAck =
      join(ReceiptsFoldReader::foldJoins(
               {line("A", "r1", "delivered",
                     ",\"ack\":true,\"external_ref\":{\"path\":\"/x\",\"note_id\":\"n\"}")}),
           "A");
  EXPECT_EQ(onlyAck.status, DeliveryJoinStatus::delivered);
  EXPECT_TRUE(onlyAck.acked);
  EXPECT_FALSE(onlyAck.path);
  EXPECT_TRUE(onlyAck.priorNoteIds.empty());

  // The later acknowledgement sets only the acked mark. Receipt and path stay with the plain
  // delivery r1.
  const auto plainThenAck =
      join(ReceiptsFoldReader::foldJoins({line("A", "r1", "delivered", at(100) + path("/p.md")),
                                          line("A", "r2", "delivered", at(200) + ",\"ack\":true")}),
           "A");
  EXPECT_EQ(plainThenAck.path, "/p.md");
  EXPECT_EQ(plainThenAck.receiptId, "r1");
  EXPECT_TRUE(plainThenAck.acked);
}

TEST(ReceiptsFold, NotionPageIdIsValidatedAndKeptAsWritten) {
  const std::string page = "0123ABCD-4567-89EF-0123-456789ABCDEF";
  // The id goes in as raw JSON, so callers add the quotes themselves. That lets the table below
  // pass the bare number 42 as well as strings.
  const auto ref = [&](const std::string& id) {
    return ",\"external_ref\":{\"page_id\":" + id + ",\"block_ids\":[\"B1\",\"B2\"]}";
  };
  const auto notion = join(ReceiptsFoldReader::foldJoins(
                               {line("A", "r1", "delivered", ref("\"" + page + "\""), "notion")}),
                           "A");
  // The upper-case letters survive, so the check of the id's shape must not normalise what is
  // stored. Of the two block ids the first is kept.
  EXPECT_EQ(notion.notionPageId, page);
  EXPECT_EQ(notion.notionBlockId, "B1");

  // Three ways to lose the page id: a text that is too short, a well-formed id under another
  // connector, and a number. The block id goes with it although the block list is valid, and the
  // delivery itself still counts.
  for (const auto& [id, connector] : std::vector<std::pair<std::string, std::string>>{
           {"\"0123\"", "notion"}, {"\"" + page + "\"", "apple_notes"}, {"42", "notion"}}) {
    const auto result = join(
        ReceiptsFoldReader::foldJoins({line("A", "r1", "delivered", ref(id), connector)}), "A");
    EXPECT_EQ(result.status, DeliveryJoinStatus::delivered) << id << connector;
    EXPECT_FALSE(result.notionPageId) << id << connector;
    EXPECT_FALSE(result.notionBlockId) << id << connector;
  }
}

TEST(ReceiptsFold, OtherVersionsAndStatusesSilenceOnlyTheirArtifact) {
  std::vector<std::string> good;
  for (int i = 0; i < 10; ++i) {
    // Odd indexes belong to A and even ones to B, five lines each, so B shows that silencing stays
    // with the named artifact.
    good.push_back(line(i % 2 ? "A" : "B", "g" + std::to_string(i), "delivered", path("/x")));
  }
  // Position 1 with length 5 covers exactly the version member that line() writes first. An
  // unknown status silences just as an unknown version does, whether higher or lower than 2.
  const std::vector<std::string> silencers = {
      line("A", "bad", "delivered").replace(1, 5, "\"v\":3"),
      line("A", "bad", "queued"),
      line("A", "bad", "delivered").replace(1, 5, "\"v\":0"),
  };
  for (const auto& silencer : silencers) {
    auto lines = good;
    // Index 5 puts the silencer between A's deliveries: g1 and g3 stand before it, g5, g7 and g9
    // after it. A must vanish whole, so neither earlier nor later good lines may bring it back.
    lines.insert(lines.begin() + 5, silencer);
    const auto joins = ReceiptsFoldReader::foldJoins(lines);
    EXPECT_FALSE(joins.contains("A")) << silencer;
    EXPECT_TRUE(joins.contains("B")) << silencer;
  }
  // A v 3 line that lacks receipt_id does not decode, so it silences nothing.
  auto lines = good;
  lines.push_back("{\"v\":3,\"artifact_id\":\"A\",\"profile_id\":\"p\",\"status\":\"delivered\"}");
  EXPECT_TRUE(ReceiptsFoldReader::foldJoins(lines).contains("A"));
}

TEST(ReceiptsFold, StrictAndLenientKeysTable) {
  struct Case {
    std::string extra;
    bool counts;
  };
  // For a strict key a value of the wrong type makes the whole line undecodable; for a lenient key
  // only that value is ignored. The extra members precede the line's own operation and attempt, so
  // the wrongly typed ones are those the reader sees. Strictness differs within one object: in
  // external_ref a numeric note_id rejects the line, a numeric page_id does not.
  const std::vector<Case> cases = {
      {",\"attempt\":\"2\"", false},
      {",\"operation\":7", true},
      {",\"external_ref\":{\"note_id\":5}", false},
      {",\"external_ref\":{\"page_id\":5,\"path\":\"/p\"}", true},
      {",\"external_ref\":{\"block_ids\":[1],\"path\":\"/p\"}", true},
      {",\"external_ref\":\"/p\"", false},
      {",\"attempted_at\":\"100\"", false},
      {",\"attempted_at\":100.5", true},
      {",\"attempted_at\":null", true},
      {",\"error\":{\"class\":1}", false},
      {",\"error\":{\"retryable\":\"no\"}", false},
      {",\"error\":{\"message\":5}", true},
      {",\"ack\":\"true\"", false},
      {",\"recovery\":1", false},
      {",\"fallback\":[]", false},
      {",\"target_hint\":{\"anchor_marker\":5}", true},
      {",\"connector_version\":\"x\",\"degraded\":{}", true},
  };
  for (const auto& c : cases) {
    // The line is a plain delivery, so A is missing only when the line failed to decode.
    const auto joins = ReceiptsFoldReader::foldJoins({line("A", "r1", "delivered", c.extra)});
    EXPECT_EQ(joins.contains("A"), c.counts) << c.extra;
  }
  // Blank lines, text that is not JSON and JSON that is not an object are skipped without an
  // error.
  EXPECT_TRUE(ReceiptsFoldReader::foldJoins({"", "  \t", "not json", "[]"}).empty());
}

TEST(ReceiptsFold, AnchorsAndPriorNoteIds) {
  const auto anchored = [](const std::string& marker) {
    // The operation given here comes before the "create" that line() appends, and the first of a
    // repeated key counts.
    return ",\"operation\":\"anchored_replace\",\"target_hint\":{\"anchor_marker\":\"" + marker +
           "\"}";
  };
  const auto noteId = [](const std::string& id) {
    return ",\"external_ref\":{\"note_id\":\"" + id + "\"}";
  };
  // The lines mix statuses and run out of time order, so that journal order, time order and sorted
  // order each give a different answer.
  const auto result =
      join(ReceiptsFoldReader::foldJoins({
               line("A", "r0", "intent", anchored("m2")),
               line("A", "r1", "failed", anchored("m1")),
               line("A", "r2", "delivered", at(300) + noteId("x1") + anchored("m1")),
               line("A", "r3", "delivered", at(100) + noteId("x2")),
               line("A", "r4", "delivered", at(200) + noteId("x1")),
               line("A", "r5", "failed", anchored("")),
           }),
           "A");
  // Markers are gathered from lines of any outcome, here an open intent, a failure and a delivery.
  // The result is sorted and free of repeats: m2 came first in the journal, and m1 occurs twice.
  EXPECT_EQ(result.anchoredMarkers, (std::vector<std::string>{"m1", "m2"}));
  // Note ids follow attempted_at, not line order: x2 at 100, x1 at 200, x1 at 300. Unlike the
  // markers, repeats are kept.
  EXPECT_EQ(result.priorNoteIds, (std::vector<std::string>{"x2", "x1", "x1"}));
  EXPECT_EQ(result.noteId, "x1");
  // r2 wins with time 300 although r3 and r4 are later lines.
  EXPECT_EQ(result.receiptId, "r2");
}

TEST(ReceiptsFold, InterleavedArtifactsKeepTheirOwnChains) {
  // Each artifact's lines are split up by those of others. C's intent must find its failure three
  // lines further on, and A gets a new open intent at the end, which must not undo its delivery. D
  // has good deliveries on both sides of an unknown status and so drops out, leaving three joins
  // from four artifacts.
  const auto joins = ReceiptsFoldReader::foldJoins({
      line("C", "c1", "intent"),
      line("A", "a1", "intent"),
      line("A", "a1", "delivered", path("/a.md")),
      line("B", "b1", "intent"),
      line("C", "c1", "failed"),
      line("B", "b1", "delivered", path("/b.md")),
      line("D", "d1", "delivered", path("/d.md")),
      line("D", "d2", "queued"),
      line("D", "d3", "delivered", path("/d3.md")),
      line("A", "a2", "intent"),
  });
  ASSERT_EQ(joins.size(), 3u);
  EXPECT_EQ(join(joins, "A").status, DeliveryJoinStatus::delivered);
  EXPECT_EQ(join(joins, "A").path, "/a.md");
  EXPECT_EQ(join(joins, "B").path, "/b.md");
  EXPECT_EQ(join(joins, "B").receiptId, "b1");
  EXPECT_EQ(join(joins, "C").status, DeliveryJoinStatus::failed);
  EXPECT_EQ(join(joins, "C").receiptId, "c1");
  EXPECT_FALSE(joins.contains("D"));
}

TEST(ReceiptsFold, TextsOfEverySizeAreKeptExactly) {
  // Many artifacts with texts of growing size, one of them far larger than
  // any block the fold copies texts into.
  std::vector<std::string> lines;
  std::vector<std::string> paths;
  for (int i = 0; i < 3000; ++i) {
    // Lengths repeat in cycles of 300, so short and long texts alternate all through the run.
    paths.push_back("/vault/" + std::string(static_cast<std::size_t>(i % 300), 'p') + "/" +
                    std::to_string(i) + ".md");
  }
  // This replaces one ordinary path by one of over 600 KiB in the middle of the run, so texts
  // before and after it are checked too.
  paths[1234] = "/vault/" + std::string(600 * 1024, 'x') + ".md";
  for (int i = 0; i < 3000; ++i) {
    // Artifact numbers fall while the lines go on, from IMPORT_3000_1 down to IMPORT_1_1, so a
    // join that got its neighbour's texts shows up as a wrong path or receipt id.
    const std::string artifact = "IMPORT_" + std::to_string(3000 - i) + "_1";
    lines.push_back(line(artifact, "r" + std::to_string(i), "delivered", path(paths[i])));
  }
  const auto joins = ReceiptsFoldReader::foldJoins(lines);
  ASSERT_EQ(joins.size(), 3000u);
  for (int i = 0; i < 3000; ++i) {
    const auto result = join(joins, "IMPORT_" + std::to_string(3000 - i) + "_1");
    EXPECT_EQ(result.path, paths[i]) << i;
    EXPECT_EQ(result.receiptId, "r" + std::to_string(i)) << i;
  }
}

TEST(ReceiptsFold, HumanResolutionOfFailures) {
  struct Case {
    std::string extra;
    bool indeterminate;
  };
  // An explicit recovery decides first: probed_not_delivered clears a conflict that would
  // otherwise need a person. Without one, only a conflict that says retryable false is
  // indeterminate; a conflict that leaves retryable out is not, nor is an io error that says
  // false.
  const std::vector<Case> cases = {
      {",\"recovery\":\"indeterminate\"", true},
      {",\"recovery\":\"probed_not_delivered\",\"error\":{\"class\":\"conflict\","
       "\"retryable\":false}",
       false},
      {",\"error\":{\"class\":\"conflict\",\"retryable\":false}", true},
      {",\"error\":{\"class\":\"conflict\"}", false},
      {",\"error\":{\"class\":\"io\",\"retryable\":false}", false},
  };
  for (const auto& c : cases) {
    const auto result =
        join(ReceiptsFoldReader::foldJoins({line("A", "r1", "failed", c.extra)}), "A");
    EXPECT_EQ(result.indeterminate, c.indeterminate) << c.extra;
    // The retry follows the indeterminate mark and not the error's retryable flag: the io case
    // says false and can still be retried.
    EXPECT_EQ(result.retryAvailable(), !c.indeterminate) << c.extra;
  }
  // A delivered artifact has nothing to retry, whereas an interrupted one may be tried again.
  EXPECT_FALSE(DeliveryJoin{.status = DeliveryJoinStatus::delivered}.retryAvailable());
  EXPECT_TRUE(DeliveryJoin{.status = DeliveryJoinStatus::interrupted}.retryAvailable());
}

// Sets up a state directory with the delivery folder in it, so that the store and the reader meet
// at the same journal path. The reader is given the state directory and finds the journal below
// it, whereas the store is given the journal's full path; journal() must match the place the
// reader looks in.
class ReceiptsFileTest : public ::testing::Test {
 protected:
  ReceiptsFileTest() { ::mkdir((state_.path() + "/delivery").c_str(), 0700); }
  std::string journal() const { return state_.path() + "/delivery/receipts.jsonl"; }
  // A new reader for each call means that no result can come from an earlier load.
  Joins load() { return ReceiptsFoldReader(fs_, state_.path()).loadJoins(); }
  void append(const DeliveryReceipt& receipt) {
    const auto written = delivery::ReceiptStore(journal(), fs_).append(receipt);
    // A fatal assertion in a helper ends only the helper. The calling test goes on, and its later
    // checks fail as well.
    ASSERT_TRUE(written) << written.error().message;
  }

  klovi::testing::TempDir state_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
};

TEST_F(ReceiptsFileTest, JournalWrittenByTheReceiptStoreFoldsIntoJoins) {
  // A reroute: failed at the first profile, delivered at the second, then
  // the first acknowledged; an interrupted attempt and a failure needing a
  // person on other artifacts.
  DeliveryReceipt base;
  // The status is left at its default, which acts as an intent: quick-2 below appends a copy with
  // no outcome and is read back as interrupted.
  base.artifactId = "meeting-1";
  base.profileId = "vault";
  base.connector = ConnectorType::obsidian;
  base.receiptId = "R1";
  base.attemptedAt = 100;
  append(base);
  // The copy keeps receipt id R1, and that is what closes the intent just written.
  auto failed = base;
  failed.status = DeliveryStatus::failed;
  failed.error = delivery::DeliveryError(DeliveryErrorClass::io, "disk gone");
  append(failed);
  // Copied from base and not from failed, so the second attempt carries no error over from the
  // first.
  auto rerouted = base;
  rerouted.receiptId = "R2";
  rerouted.profileId = "folder";
  rerouted.connector = ConnectorType::markdownFolder;
  rerouted.attemptedAt = 200;
  append(rerouted);
  // The same object is changed and appended again, which gives R2 its intent line and then its
  // delivery.
  rerouted.status = DeliveryStatus::delivered;
  rerouted.externalRef = JSONValue::Object{{"path", JSONValue::string("/notes/Meeting.md")}};
  rerouted.fallback = "folder";
  append(rerouted);
  // At 300 this is the newest line for meeting-1. It must only mark the join, not replace the
  // place that R2 named.
  auto ack = base;
  ack.receiptId = "R3";
  ack.status = DeliveryStatus::delivered;
  ack.ack = true;
  ack.attemptedAt = 300;
  append(ack);

  DeliveryReceipt interrupted = base;
  interrupted.artifactId = "quick-2";
  interrupted.receiptId = "Q1";
  append(interrupted);

  DeliveryReceipt stuck = base;
  stuck.artifactId = "import-3";
  stuck.receiptId = "I1";
  stuck.status = DeliveryStatus::failed;
  stuck.recovery = delivery::RecoveryResolution::indeterminate;
  stuck.error = delivery::DeliveryError(DeliveryErrorClass::timeout, "no answer");
  append(stuck);

  // An Apple Notes delivery names the note's whole place.
  DeliveryReceipt apple = base;
  apple.artifactId = "note-4";
  apple.receiptId = "N1";
  apple.connector = ConnectorType::appleNotes;
  apple.status = DeliveryStatus::delivered;
  apple.externalRef =
      JSONValue::Object{{"note_id", JSONValue::string("x-coredata://S1/ICNote/p7")},
                        {"store_uuid", JSONValue::string("S1")},
                        {"folder_id", JSONValue::string("x-coredata://S1/ICFolder/p2")},
                        {"folder_name", JSONValue::string("Meetings")},
                        {"account_id", JSONValue::string("iCloud")},
                        {"note_title", JSONValue::string("Weekly sync")}};
  append(apple);

  const auto joins = load();
  ASSERT_EQ(joins.size(), 4u);
  // The whole struct is compared, so a field filled by mistake fails the test as well. The
  // delivery's own note id is also listed among the prior ones, even though there was no earlier
  // delivery.
  EXPECT_EQ(joins.at("note-4"), (DeliveryJoin{.artifactId = "note-4",
                                              .status = DeliveryJoinStatus::delivered,
                                              .receiptId = "N1",
                                              .noteId = "x-coredata://S1/ICNote/p7",
                                              .storeUUID = "S1",
                                              .folderId = "x-coredata://S1/ICFolder/p2",
                                              .folderName = "Meetings",
                                              .accountId = "iCloud",
                                              .noteTitle = "Weekly sync",
                                              .priorNoteIds = {"x-coredata://S1/ICNote/p7"},
                                              .connector = "apple_notes",
                                              .profileId = "vault",
                                              .attemptedAt = 100}));
  // Everything here but acked comes from R2, including the time 200. The failure of R1 leaves no
  // trace, and R3 adds only the mark.
  EXPECT_EQ(joins.at("meeting-1"), (DeliveryJoin{.artifactId = "meeting-1",
                                                 .status = DeliveryJoinStatus::delivered,
                                                 .receiptId = "R2",
                                                 .path = "/notes/Meeting.md",
                                                 .fallback = "folder",
                                                 .connector = "markdown_folder",
                                                 .profileId = "folder",
                                                 .attemptedAt = 200,
                                                 .acked = true}));
  EXPECT_EQ(joins.at("quick-2").status, DeliveryJoinStatus::interrupted);
  EXPECT_EQ(joins.at("quick-2").receiptId, "Q1");
  EXPECT_EQ(joins.at("quick-2").connector, "obsidian");
  const auto& failure = joins.at("import-3");
  EXPECT_EQ(failure.status, DeliveryJoinStatus::failed);
  EXPECT_EQ(failure.errorClass, "timeout");
  // The error counts as retryable and still no retry is offered, because the recovery recorded as
  // indeterminate outweighs it.
  EXPECT_EQ(failure.retryable, true);
  EXPECT_TRUE(failure.indeterminate);
  EXPECT_FALSE(failure.retryAvailable());
}

TEST_F(ReceiptsFileTest, UnusableJournalsGiveNoJoins) {
  // No journal has been written yet; a missing file gives an empty result like the unusable ones
  // below.
  EXPECT_TRUE(load().empty());
  klovi::testing::writeFile(journal(), "\n\n  \n");
  EXPECT_TRUE(load().empty());
  // CR LF joins two lines into one that does not decode.
  klovi::testing::writeFile(
      journal(), line("A", "r1", "delivered") + "\r\n" + line("B", "r2", "delivered") + "\r\n");
  EXPECT_TRUE(load().empty());
  // The old entry has to go before each new kind of file, because symlink, mkfifo and mkdir fail
  // when the name already exists.
  ASSERT_EQ(::unlink(journal().c_str()), 0);
  // The link's target holds a good delivery with its line feed, so an empty result shows that the
  // link was refused and not that its content was bad.
  klovi::testing::writeFile(state_.path() + "/real", line("A", "r1", "delivered") + "\n");
  ASSERT_EQ(::symlink((state_.path() + "/real").c_str(), journal().c_str()), 0);
  EXPECT_TRUE(load().empty());
  ASSERT_EQ(::unlink(journal().c_str()), 0);
  // Nobody writes to this pipe. A plain blocking open for reading would wait forever, so a reader
  // that lost its guard would hang here rather than fail.
  ASSERT_EQ(::mkfifo(journal().c_str(), 0600), 0);
  EXPECT_TRUE(load().empty());
  ASSERT_EQ(::unlink(journal().c_str()), 0);
  ASSERT_EQ(::mkdir(journal().c_str(), 0700), 0);
  EXPECT_TRUE(load().empty());
}

TEST_F(ReceiptsFileTest, ALastLineWithoutItsLineFeedIsNotARecordYet) {
  // Both lines share receipt r1, so the status tells whether the second was counted: interrupted
  // if only the intent was read, delivered if both were.
  const std::string intent = line("A", "r1", "intent") + "\n";
  const std::string delivered = line("A", "r1", "delivered", path("/n.md"));
  struct Case {
    std::string journal;
    DeliveryJoinStatus status;
  };
  const std::vector<Case> cases = {
      // All of the record but its line feed: still being written, or its
      // writer died, and the next writer cuts it off.
      {intent + delivered, DeliveryJoinStatus::interrupted},
      {intent + delivered + "\r\n", DeliveryJoinStatus::interrupted},
      {intent + delivered.substr(0, delivered.size() / 2), DeliveryJoinStatus::interrupted},
      // Its line feed lands.
      {intent + delivered + "\n", DeliveryJoinStatus::delivered},
  };
  for (const Case& c : cases) {
    klovi::testing::writeFile(journal(), c.journal);
    EXPECT_EQ(join(load(), "A").status, c.status) << c.journal;
  }
  // The writer appends after the torn piece: only its own record counts.
  klovi::testing::writeFile(journal(), intent + delivered);
  // The receipt reuses r1, so it closes the intent that the torn delivery would have closed.
  DeliveryReceipt failed;
  failed.artifactId = "A";
  failed.profileId = "p1";
  failed.connector = ConnectorType::markdownFolder;
  failed.receiptId = "r1";
  failed.status = DeliveryStatus::failed;
  failed.error = delivery::DeliveryError(DeliveryErrorClass::io, "disk gone");
  append(failed);
  const DeliveryJoin after = join(load(), "A");
  // A delivery beats a failure, so this status and the missing path prove that the torn piece was
  // not completed by the append.
  EXPECT_EQ(after.status, DeliveryJoinStatus::failed);
  EXPECT_EQ(after.path, std::nullopt);
}

TEST_F(ReceiptsFileTest, SixtyFourMebibytesAtTheCapAndOneByteOver) {
  const std::string good = line("A", "r1", "delivered", path("/p.md")) + "\n";
  std::string bytes = good;
  // Fills up to the cap with one blank line: the good line, then cap minus its size minus one
  // spaces, then the final line feed. The blank line is skipped, so only the size of the file is
  // under test.
  bytes += std::string(ReceiptsFoldReader::kReadCap - bytes.size() - 1, ' ') + "\n";
  ASSERT_EQ(bytes.size(), ReceiptsFoldReader::kReadCap);
  klovi::testing::writeFile(journal(), bytes);
  EXPECT_EQ(load().at("A").path, "/p.md");
  // The extra byte is just another blank line, and the good record still comes first. An empty
  // result shows that an oversized journal is refused whole instead of being read up to the cap.
  klovi::testing::writeFile(journal(), bytes + "\n");
  EXPECT_TRUE(load().empty());
}

}  // namespace
}  // namespace klovi::library
