/*
 * Checks that a journal built by the lean ledger reading answers as the reading of whole receipts
 * does. Ledgers are written as raw bytes into an in-memory file system and read twice through one
 * store: into full receipts, which OutboxFold folds, and into a journal, which is asked the same
 * questions. Reports of damage, errors and answers must match. Further tests cover very long
 * lines, failing reads, newer records, appended receipts and a ledger changed under the journal.
 * The last one compares the two ways of decoding a single line.
 */
#include "klovi/delivery/core/receipt_journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/receipt_line_decoder.h"
#include "klovi/delivery/core/outbox_fold.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/mem_file_system.h"
#include "support/ledger_reports.h"
#include "support/receipt_factory.h"

namespace klovi::delivery {
namespace {

using testing::delivered;
using testing::failed;
using testing::intent;

constexpr const char* kLedger = "/state/delivery/receipts.jsonl";

using testing::RecordingReporter;
using testing::Report;

// The line feed is part of the result, so summing the sizes of such lines gives file offsets.
std::string lineOf(const DeliveryReceipt& receipt) { return testing::encodedLine(receipt) + "\n"; }

// A receipt carrying every optional member, so that a rebuilt receipt that
// lost one would show.
DeliveryReceipt rich(std::string id, std::string artifact, std::string profile,
                     DeliveryStatus status, int64_t attempt, int64_t at) {
  DeliveryReceipt r = testing::makeReceipt(std::move(id), std::move(artifact), std::move(profile),
                                           status, attempt, at);
  r.connector = ConnectorType::obsidian;
  r.connectorVersion = 3;
  r.targetHint = TargetHint{std::nullopt, std::string("<!-- a -->"), std::string("Meetings")};
  r.priorReceiptId = "prior";
  r.profileFingerprint = "9f3c2a17b4d6e081";
  // The quotes have to be escaped in JSON and the accented letters take two bytes each, so copying
  // the encoded text unread would not give this path back.
  r.chosenPath = "/vault/Meetings/Plan \"Q3\" \xC3\xA9t\xC3\xA9.md";
  // Some members go only on landed lines and others only on failed ones. The edits in
  // trickyLedgers count on this when they look for "recovery" in f1 or "external_ref" in d2.
  if (status == DeliveryStatus::delivered) {
    r.externalRef =
        JSONValue::Object{{"path", JSONValue::string("/vault/x.md")}, {"n", JSONValue::integer(7)}};
    r.reidentified = true;
  }
  if (status == DeliveryStatus::failed) {
    r.error = DeliveryError(DeliveryErrorClass::io, "disk full (errno 28)");
    r.recovery = RecoveryResolution::indeterminate;
    r.fallback = "clipboard";
  }
  return r;
}

// A receipt line with `replace` swapped in for the first `find`.
std::string edited(const DeliveryReceipt& receipt, std::string_view find,
                   std::string_view replace) {
  std::string line = lineOf(receipt);
  const size_t at = line.find(find);
  // A search text that is not found fails the test; otherwise a change of encoding would turn a
  // damaged line into an undamaged one unnoticed.
  EXPECT_NE(at, std::string::npos) << find << " in " << line;
  if (at != std::string::npos) line.replace(at, find.size(), replace);
  return line;
}

// Lines of rich receipts made fast (encoding each one is slow under the
// sanitizers): one encoded line per status and attempt, with the ids
// swapped in at fixed width.
class FastLines {
 public:
  // Templates are stored by status first and attempt second: intents at 0 to 2, failures at 3 to
  // 5, landings at 6 to 8. line() computes its index from this order, so the two must change
  // together.
  FastLines() {
    for (DeliveryStatus status :
         {DeliveryStatus::intent, DeliveryStatus::failed, DeliveryStatus::delivered}) {
      for (int64_t attempt = 1; attempt <= 3; ++attempt) {
        templates_.push_back(lineOf(rich(kId, kArtifact, "p", status, attempt, 77)));
      }
    }
  }
  // `id` and `artifact` are written as 8 digits.
  std::string line(DeliveryStatus status, int64_t attempt, uint64_t id, uint64_t artifact) const {
    // The attempt must lie in 1 to 3, the range that has templates. A failure at attempt 2 gives 1
    // * 3 + 1 = 4.
    const size_t which = static_cast<size_t>(status == DeliveryStatus::intent   ? 0
                                             : status == DeliveryStatus::failed ? 1
                                                                                : 2);
    std::string out = templates_[which * 3 + static_cast<size_t>(attempt - 1)];
    replaceAll(out, kId, fmt(id));
    replaceAll(out, kArtifact, fmt(artifact));
    return out;
  }

 private:
  // Both placeholders are eight characters wide, like the numbers that replace them, so a line
  // keeps its length. Neither may occur elsewhere in an encoded line, since every occurrence is
  // replaced.
  static constexpr const char* kId = "IIIIIIII";
  static constexpr const char* kArtifact = "AAAAAAAA";
  static std::string fmt(uint64_t n) {
    // The remainder leaves at most eight digits, so the padding count below cannot drop under
    // zero. 42 becomes 00000042, and 100000001 wraps to 00000001.
    std::string digits = std::to_string(n % 100000000);
    return std::string(8 - digits.size(), '0') + digits;
  }
  static void replaceAll(std::string& text, std::string_view from, const std::string& to) {
    // The search resumes at the start of the text just put in. It still ends, because the new text
    // is all digits and cannot contain the letters searched for.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
      text.replace(at, from.size(), to);
    }
  }
  std::vector<std::string> templates_;
};

// One ledger file as raw bytes, with the stored artifact ids to pass to outbox(). These ids may
// name artifacts that the ledger does not hold.
struct LedgerCase {
  std::string name;
  std::string bytes;
  std::vector<std::string> artifactIds;
};

std::vector<LedgerCase> trickyLedgers() {
  // Lines shared by the cases: f1 closes i1 and d2 closes i2, while i3 has no closing line and
  // leaves a1 at p2 open.
  const DeliveryReceipt i1 = rich("r1", "a1", "p1", DeliveryStatus::intent, 1, 100);
  const DeliveryReceipt f1 = rich("r1", "a1", "p1", DeliveryStatus::failed, 1, 100);
  const DeliveryReceipt i2 = rich("r2", "a2", "p1", DeliveryStatus::intent, 1, 110);
  const DeliveryReceipt d2 = rich("r2", "a2", "p1", DeliveryStatus::delivered, 1, 110);
  const DeliveryReceipt i3 = rich("r3", "a1", "p2", DeliveryStatus::intent, 1, 120);
  std::vector<LedgerCase> cases;
  // With nothing journalled the outbox comes from the stored ids alone, and a9 is owed twice.
  cases.push_back({"empty", "", {"a9", "a1", "a9"}});
  cases.push_back({"blank lines only", "\n \t\n\n", {"a1"}});
  // a1 fails at p1 as r1 and later lands there as r4, while at p2 it has two open intents. The
  // artifact is thus landed at one profile and owed at the other.
  cases.push_back({"interleaved chains",
                   lineOf(i1) + lineOf(i2) + lineOf(i3) + lineOf(f1) + lineOf(d2) +
                       lineOf(rich("r4", "a1", "p1", DeliveryStatus::intent, 2, 130)) +
                       lineOf(rich("r4", "a1", "p1", DeliveryStatus::delivered, 2, 130)) +
                       lineOf(rich("r5", "a1", "p2", DeliveryStatus::intent, 2, 140)),
                   {"a3", "a2", "a1", "a0"}});
  // a4 lands at time 400 but fails at 500, so landing and newest time point to different lines.
  // The two failures of a5 share the time 600 and leave the order of the lines to decide.
  cases.push_back(
      {"closing line before its intent, two open intents of a chain",
       lineOf(f1) + lineOf(i1) + lineOf(i3) +
           lineOf(rich("r6", "a1", "p2", DeliveryStatus::intent, 2, 90)) +
           lineOf(failed("r7", "a4", "p1", 1, 500)) + lineOf(delivered("r8", "a4", "p1", 1, 400)) +
           lineOf(failed("r9", "a5", "p1", 1, 600)) + lineOf(failed("r10", "a5", "p1", 2, 600)),
       {}});
  // Each line holds one key twice with different values, and both readings must settle on the same
  // one. For i1 the choice decides which chain the line belongs to, a7 or a1. The second attempt
  // in i3 is not even a number.
  cases.push_back(
      {"duplicate keys: the first wins",
       edited(d2, "\"status\":\"delivered\"", "\"status\":\"failed\",\"status\":\"delivered\"") +
           edited(i1, "\"artifact_id\":\"a1\"", "\"artifact_id\":\"a7\",\"artifact_id\":\"a1\"") +
           edited(i3, "\"attempt\":1", "\"attempt\":4,\"attempt\":\"x\""),
       {"a1", "a7"}});
  // The extra members resemble real ones: a key that is a prefix of receipt_id, and a nested
  // status "delivered" inside a failed line, which must not pass for the line's own status.
  cases.push_back({"unknown keys and nested values",
                   edited(i1, "{", "{\"zz\":[1,{\"a\":null}],\"receipt\":\"no\",") +
                       edited(f1, "\"v\":2", "\"v\":2,\"extra\":{\"status\":\"delivered\"}"),
                   {"a1"}});
  // In d2 the added key x takes over the old external_ref object, so the line stays well-formed
  // JSON and only the null is on trial.
  cases.push_back({"nulls",
                   edited(i1, "\"attempt\":1", "\"attempt\":null") +
                       edited(i2, "\"receipt_id\":\"r2\"", "\"receipt_id\":null") +
                       edited(f1, "\"recovery\":\"indeterminate\"", "\"recovery\":null") +
                       edited(d2, "\"external_ref\":{", "\"external_ref\":null,\"x\":{") +
                       edited(i3, "\"v\":2", "\"v\":null"),
                   {}});
  // Each edited line has one member of a wrong type or range. 2.0 and 1.5 tell a whole number
  // written as a fraction from a true fraction, 18446744073709551615 exceeds a signed 64-bit
  // integer, and the 23 digit attempt exceeds an unsigned one too. The last four lines are an
  // array, a string, an object with little but its version, and no JSON at all.
  cases.push_back({"wrong types",
                   edited(i1, "\"attempt\":1", "\"attempt\":\"1\"") +
                       edited(i2, "\"attempt\":1", "\"attempt\":2.0") +
                       edited(i3, "\"attempt\":1", "\"attempt\":1.5") +
                       edited(f1, "\"retryable\":true", "\"retryable\":\"yes\"") +
                       edited(d2, "\"reidentified\":true", "\"reidentified\":1") +
                       edited(rich("r5", "a5", "p1", DeliveryStatus::intent, 1, 1),
                              "\"folder\":\"Meetings\"", "\"folder\":7") +
                       edited(rich("r6", "a6", "p1", DeliveryStatus::delivered, 1, 1),
                              "\"external_ref\":{", "\"external_ref\":[1],\"y\":{") +
                       edited(rich("r7", "a7", "p1", DeliveryStatus::failed, 1, 1),
                              "\"class\":\"io\"", "\"class\":\"nonsense\"") +
                       edited(rich("r8", "a8", "p1", DeliveryStatus::intent, 1, 1),
                              "\"status\":\"intent\"", "\"status\":\"Intent\"") +
                       edited(rich("r9", "a9", "p1", DeliveryStatus::intent, 1, 1),
                              "\"attempted_at\":1", "\"attempted_at\":18446744073709551615") +
                       edited(rich("r10", "a10", "p1", DeliveryStatus::delivered, 3, 1),
                              "\"attempt\":3", "\"attempt\":99999999999999999999999") +
                       "[1,2]\n\"text\"\n{\"v\":2}\n{not json}\n",
                   {"a6"}});
  cases.push_back({"escaped strings",
                   edited(i1, "\"artifact_id\":\"a1\"", "\"artifact_id\":\"a\\u0031\"") +
                       edited(f1, "\"receipt_id\":\"r1\"", "\"receipt_id\":\"\\u0072\\u0031\"") +
                       edited(i2, "\"profile_id\":\"p1\"",
                              "\"profile_id\":\"p\\\"1\\n\\u00e9\\ud83d\\ude00\"") +
                       edited(d2, "\"profile_id\":\"p1\"",
                              "\"profile_id\":\"p\\\"1\\n\\u00e9\\ud83d\\ude00\"") +
                       edited(i3, "\"receipt_id\":\"r3\"", "\"receipt_id\":\"r\\ud800\""),
                   {"a1", "a\\u0031"}});
  // The bytes 0xFF and 0xFE occur in no valid UTF-8 text. Both lines of r1 carry them in the
  // profile, so the two readings must also agree on which chain these lines form. White space
  // stands before lines and on lines of its own.
  cases.push_back({"invalid UTF-8 and white space",
                   edited(i1, "\"profile_id\":\"p1\"", "\"profile_id\":\"p\xFF\xFE\"") + "  " +
                       edited(f1, "\"profile_id\":\"p1\"", "\"profile_id\":\"p\xFF\xFE\"") +
                       "\r\n\t\n" + lineOf(i2).insert(0, "\t"),
                   {}});
  // Version 3 is newer than the 2 written here and makes the strict reading refuse, so this case
  // goes through the comparison of errors.
  cases.push_back({"newer and invalid versions",
                   lineOf(i1) + edited(f1, "\"v\":2", "\"v\":3") +
                       edited(i2, "\"v\":2", "\"v\":0") + edited(i3, "\"v\":2", "\"v\":1") +
                       edited(d2, "\"v\":2", "\"v\":\"2\""),
                   {"a1", "a2"}});
  // The first 40 bytes of i2 stand for a write that was cut short.
  cases.push_back({"torn last line", lineOf(i1) + lineOf(f1) + lineOf(i2).substr(0, 40), {"a2"}});
  // Here the last line is complete JSON and lacks only its line feed.
  cases.push_back({"whole last line without its line feed",
                   lineOf(i1) + lineOf(f1) + lineOf(i2).substr(0, lineOf(i2).size() - 1),
                   {"a2"}});
  // Swapping one digit for another keeps the length, so the cut removes just the line feed. The
  // last line is then newer and unterminated at once.
  cases.push_back({"newer torn last line",
                   lineOf(i1) + edited(f1, "\"v\":2", "\"v\":9").substr(0, lineOf(f1).size() - 1),
                   {}});

  // Long enough that lines straddle the reader's chunks.
  std::string many;
  // The fixed seed gives the same ledger on every run.
  std::mt19937_64 rng(7);
  for (int n = 0; many.size() < 300 * 1024; ++n) {
    const std::string artifact = "m" + std::to_string(rng() % 400);
    const std::string profile = rng() % 3 == 0 ? "b" : "a";
    const std::string id = "x" + std::to_string(n);
    // Small ranges make equal attempts and equal times common, and the attempt may be 0.
    const int64_t attempt = static_cast<int64_t>(rng() % 4);
    const int64_t at = static_cast<int64_t>(rng() % 50);
    many += lineOf(rich(id, artifact, profile, DeliveryStatus::intent, attempt, at));
    switch (rng() % 5) {
      case 0:
        break;  // left open
      case 1:
        many += lineOf(rich(id, artifact, profile, DeliveryStatus::failed, attempt, at));
        break;
      default:
        many += lineOf(rich(id, artifact, profile, DeliveryStatus::delivered, attempt, at));
    }
    // Well-formed JSON that lacks most members, at n = 0, 97, 194 and so on.
    if (n % 97 == 0) many += "{\"v\":2,\"receipt_id\":\"broken\"}\n";
  }
  // The generated artifacts run from m0 to m399, so m400 and m401 are never in the ledger.
  cases.push_back({"long ledger over several chunks", many, {"m1", "m400", "m401", "m2"}});
  return cases;
}

// Everything a journal answers, side by side with what OutboxFold answers
// over the receipts of the matching whole-receipt read.
void expectSameFold(const ReceiptJournal& journal, const std::vector<DeliveryReceipt>& receipts,
                    const std::vector<std::string>& artifactIds) {
  EXPECT_EQ(journal.size(), receipts.size());
  auto all = journal.receipts();
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, receipts);

  auto outbox = journal.outbox(artifactIds);
  ASSERT_TRUE(outbox.has_value());
  EXPECT_EQ(*outbox, OutboxFold::outbox(receipts, artifactIds));
  auto open = journal.openIntents();
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(*open, OutboxFold::openIntents(receipts));
  const DeliveryKeySet landedChains = OutboxFold::chainsWhoseNewestAttemptLanded(receipts);
  EXPECT_EQ(journal.chainsWhoseNewestAttemptLanded(), landedChains);
  // The query for one chain is held against the set just checked, for the chain of each receipt.
  for (const DeliveryReceipt& r : receipts) {
    EXPECT_EQ(journal.newestAttemptLanded(r.artifactId, r.profileId),
              landedChains.contains(DeliveryKey{r.artifactId, r.profileId}))
        << r.artifactId << " at " << r.profileId;
  }
  EXPECT_FALSE(journal.newestAttemptLanded("no-such-artifact", "a"));
  EXPECT_EQ(journal.deliveredArtifactIds(), OutboxFold::deliveredArtifactIds(receipts));

  std::vector<DeliveryReceipt> landed;
  for (const DeliveryReceipt& r : receipts) {
    if (r.status == DeliveryStatus::delivered) landed.push_back(r);
  }
  auto journalLanded = journal.landed();
  ASSERT_TRUE(journalLanded.has_value());
  EXPECT_EQ(*journalLanded, landed);

  // Seeded with chains and an id that the ledgers do not hold, including a known artifact at an
  // unknown profile, so that every query is also asked about something absent.
  std::set<std::pair<std::string, std::string>> chains{{"nobody", "p1"}, {"a1", "nowhere"}};
  std::set<std::string> ids{"no-such-id"};
  for (const DeliveryReceipt& r : receipts) {
    chains.emplace(r.artifactId, r.profileId);
    ids.insert(r.receiptId);
  }
  const std::vector<DeliveryReceipt> openIntents = OutboxFold::openIntents(receipts);
  for (const auto& [artifact, profile] : chains) {
    SCOPED_TRACE(artifact + " at " + profile);
    // Two layers: the outer one tells whether the ledger could be read, the inner one whether a
    // landing was found. A chain that never landed is no error.
    auto found = journal.deliveredReceipt(artifact, profile);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, OutboxFold::deliveredReceipt(artifact, profile, receipts));
    // The bounds reach past both ends of the attempts 0 to 3 used by the generated ledger.
    for (int64_t notBefore : {-1, 0, 1, 2, 3, 4}) {
      auto since = journal.deliveredReceipt(artifact, profile, notBefore);
      ASSERT_TRUE(since.has_value());
      EXPECT_EQ(*since, OutboxFold::deliveredReceipt(artifact, profile, notBefore, receipts));
    }
    const std::vector<DeliveryReceipt> attempts = OutboxFold::attempts(artifact, profile, receipts);
    const ReceiptJournal::ChainAttempts summary = journal.chainAttempts(artifact, profile);
    EXPECT_EQ(summary.count, attempts.size());
    // Starting at 0 sets what a chain without attempts must report: count 0, highest attempt 0 and
    // no last id.
    int64_t highest = 0;
    for (const DeliveryReceipt& r : attempts) highest = std::max(highest, r.attempt);
    EXPECT_EQ(summary.highestAttempt, highest);
    // The last id goes by position, so it need not belong to the highest attempt.
    EXPECT_EQ(summary.lastReceiptId,
              attempts.empty() ? std::nullopt : std::optional(attempts.back().receiptId));
    const bool open =
        std::any_of(openIntents.begin(), openIntents.end(), [&](const DeliveryReceipt& r) {
          return r.artifactId == artifact && r.profileId == profile;
        });
    EXPECT_EQ(journal.hasOpenIntent(artifact, profile), open);
  }
  for (const std::string& id : ids) {
    std::optional<DeliveryReceipt> expected;
    // The last line with the id wins by position, so an attempt closed after its intent is
    // represented by its closing line.
    for (const DeliveryReceipt& r : receipts) {
      if (r.receiptId == id) expected = r;
    }
    auto newest = journal.newest(id);
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(*newest, expected) << id;
  }
  for (const auto& [artifact, profile] : chains) {
    // Overwriting leaves the last line per profile, and walking the map gives the order by profile
    // id that the journal must return.
    std::map<std::string, DeliveryReceipt> expected;
    for (const DeliveryReceipt& r : receipts) {
      if (r.artifactId == artifact) expected.insert_or_assign(r.profileId, r);
    }
    std::vector<DeliveryReceipt> ordered;
    for (auto& [p, r] : expected) ordered.push_back(r);
    auto perProfile = journal.newestPerProfile(artifact);
    ASSERT_TRUE(perProfile.has_value());
    EXPECT_EQ(*perProfile, ordered) << artifact;
  }
}

class ReceiptJournalTest : public ::testing::Test {
 protected:
  ReceiptJournalTest() : store_(kLedger, mem_) {}

  void writeLedger(std::string_view bytes) {
    // The loop over the ledger cases calls this repeatedly, so both steps must also succeed when
    // the directory and an earlier ledger exist.
    ASSERT_TRUE(static_cast<platform::FileSystem&>(mem_).createDirectories("/state/delivery"));
    ASSERT_TRUE(platform::writeFileAtomically(mem_, kLedger, bytes));
  }

  // Declared before store_, which receives it on construction: members are built in this order and
  // destroyed in reverse.
  platform::MemFileSystem mem_;
  ReceiptStore store_;
};

TEST_F(ReceiptJournalTest, FoldsTrickyLedgersLikeWholeReceipts) {
  for (const LedgerCase& c : trickyLedgers()) {
    SCOPED_TRACE(c.name);
    writeLedger(c.bytes);

    RecordingReporter fullReports;
    RecordingReporter leanReports;
    // The strict readings may refuse a ledger, and then both must refuse it with the same error.
    auto full = store_.loadForMutation(&fullReports);
    auto lean = store_.journalForMutation(&leanReports);
    ASSERT_EQ(full.has_value(), lean.has_value());
    EXPECT_EQ(leanReports.reports, fullReports.reports);
    if (full) {
      expectSameFold(*lean, *full, c.artifactIds);
    } else {
      EXPECT_EQ(lean.error(), full.error());
      EXPECT_EQ(lean.error().message, full.error().message);
    }

    // Compared even after a strict refusal, because the tolerant readings return a result for any
    // of these ledgers.
    RecordingReporter tolerantFull;
    RecordingReporter tolerantLean;
    const std::vector<DeliveryReceipt> loaded = store_.load(&tolerantFull);
    const ReceiptJournal journal = store_.journal(&tolerantLean);
    EXPECT_EQ(tolerantLean.reports, tolerantFull.reports);
    expectSameFold(journal, loaded, c.artifactIds);
  }
}

// A ledger of several reading batches (megabytes), with damaged, repaired
// and newer lines spread through it and a torn last line.
TEST_F(ReceiptJournalTest, LedgerOfManyMegabytesFoldsLikeWholeReceipts) {
  const FastLines lines;
  std::string ledger;
  std::mt19937_64 rng(11);
  // n doubles as the receipt id, so each attempt has its own.
  for (uint64_t n = 0; ledger.size() < 4600 * 1024; ++n) {
    const uint64_t artifact = rng() % 3000;
    const auto attempt = static_cast<int64_t>(1 + rng() % 3);
    ledger += lines.line(DeliveryStatus::intent, attempt, n, artifact);
    // Every eleventh intent, from n = 0 on, is left without a closing line.
    if (n % 11 != 0) {
      const DeliveryStatus closing =
          rng() % 4 == 0 ? DeliveryStatus::failed : DeliveryStatus::delivered;
      ledger += lines.line(closing, attempt, n, artifact);
    }
    // The line has neither closing quote nor brace but does have its line feed, so the damage ends
    // with the line.
    if (n % 1013 == 0) ledger += "{\"v\":2,\"receipt_id\":\"cut\n";
    if (n % 2027 == 0) {
      std::string bad = lines.line(DeliveryStatus::failed, 1, n, artifact);
      // 0xC3 opens a two byte UTF-8 sequence that the following quote cannot complete, so the
      // profile is invalid UTF-8.
      bad.replace(bad.find("\"p\""), 3, "\"p\xC3\"");
      ledger += bad;
    }
  }
  ledger += lineOf(intent("torn", "a", "p")).substr(0, 30);
  writeLedger(ledger);

  RecordingReporter fullReports;
  RecordingReporter leanReports;
  auto full = store_.loadForMutation(&fullReports);
  auto lean = store_.journalForMutation(&leanReports);
  ASSERT_TRUE(full.has_value());
  ASSERT_TRUE(lean.has_value());
  EXPECT_EQ(leanReports.reports, fullReports.reports);
  // Two empty lists would be equal as well; this makes sure that the damage was reported at all.
  EXPECT_FALSE(fullReports.reports.empty());
  auto all = lean->receipts();
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, *full);
  // Neither id is in the ledger, whose artifacts are eight digits long.
  auto outbox = lean->outbox({"big-1", "none"});
  ASSERT_TRUE(outbox.has_value());
  EXPECT_EQ(*outbox, OutboxFold::outbox(*full, {"big-1", "none"}));
  EXPECT_EQ(lean->chainsWhoseNewestAttemptLanded(),
            OutboxFold::chainsWhoseNewestAttemptLanded(*full));
  EXPECT_EQ(lean->deliveredArtifactIds(), OutboxFold::deliveredArtifactIds(*full));
}

TEST_F(ReceiptJournalTest, LineLongerThanAReadingBatchIsReadWhole) {
  DeliveryReceipt huge = rich("r2", "a2", "p1", DeliveryStatus::failed, 1, 5);
  huge.chosenPath = std::string(6 * 1024 * 1024, 'x');
  const std::string garbage(5 * 1024 * 1024, 'y');
  // The short line after the two long ones shows that reading picks up again at the right place.
  writeLedger(lineOf(intent("r1", "a1", "p1")) + lineOf(huge) + garbage + "\n" +
              lineOf(failed("r1", "a1", "p1")));
  RecordingReporter reports;
  auto journal = store_.journalForMutation(&reports);
  ASSERT_TRUE(journal.has_value());
  auto all = journal->receipts();
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, (std::vector<DeliveryReceipt>{intent("r1", "a1", "p1"), huge,
                                                failed("r1", "a1", "p1")}));
  // Both line feeds count toward the offset of the garbage, while its reported length leaves out
  // its own.
  const uint64_t garbageAt = lineOf(intent("r1", "a1", "p1")).size() + lineOf(huge).size();
  ASSERT_EQ(reports.reports.size(), 1u);
  EXPECT_EQ(reports.reports[0].offset, garbageAt);
  EXPECT_EQ(reports.reports[0].length, garbage.size());
}

// The failing read comes while helpers decode the batch before it.
TEST_F(ReceiptJournalTest, ReadFailingMidLedgerFailsLikeTheWholeReceiptRead) {
  const FastLines lines;
  std::string ledger;
  for (uint64_t n = 0; ledger.size() < 5500 * 1024; ++n) {
    ledger += lines.line(DeliveryStatus::intent, 1, n, 1);
  }
  writeLedger(ledger);
  platform::FaultInjectingFileSystem faults(mem_);
  // A store of its own on the wrapping file system; store_ reads mem_ directly and would never
  // meet the fault.
  const ReceiptStore store(kLedger, faults);
  faults.failNth(platform::FaultInjectingFileSystem::Op::read, EIO, 20);
  auto full = store.loadForMutation();
  // Armed again, so that the second reading meets a failing read too.
  faults.failNth(platform::FaultInjectingFileSystem::Op::read, EIO, 20);
  auto lean = store.journalForMutation();
  ASSERT_FALSE(full.has_value());
  ASSERT_FALSE(lean.has_value());
  EXPECT_EQ(lean.error(), full.error());
  EXPECT_EQ(lean.error().message, std::string("receipts: cannot read ") + kLedger);
}

TEST_F(ReceiptJournalTest, NewerRecordsRefuseTheStrictJournalWithTheStoreText) {
  writeLedger(lineOf(intent("r1", "a1", "p1")) +
              edited(delivered("r1", "a1", "p1"), "\"v\":2", "\"v\":3") +
              edited(failed("r2", "a1", "p1"), "\"v\":2", "\"v\":4"));
  auto strict = store_.journalForMutation();
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().errorClass, DeliveryErrorClass::conflict);
  // Not retryable, unlike the read error of a ledger that was rewritten.
  EXPECT_FALSE(strict.error().retryable);
  EXPECT_EQ(strict.error().message,
            "receipts: 2 record(s) written by a newer Klovi; refusing to act on a partial view");
  // The tolerant journal leaves them out and still sees the open intent.
  auto open = store_.journal().openIntents();
  ASSERT_TRUE(open.has_value());
  // The line that closes r1 is one of the newer records, so the attempt looks open here although
  // it landed. This is the partial view that the strict reading refuses.
  EXPECT_EQ(*open, std::vector<DeliveryReceipt>{intent("r1", "a1", "p1")});
}

TEST_F(ReceiptJournalTest, AppendedReceiptsJoinTheFold) {
  writeLedger(lineOf(intent("r1", "a1", "p1")) + lineOf(failed("r1", "a1", "p1")) +
              lineOf(intent("r2", "a1", "p1", 2)));
  auto journal = store_.journalForMutation();
  ASSERT_TRUE(journal.has_value());
  std::vector<DeliveryReceipt> receipts = *store_.loadForMutation();
  // The first line lands the open r2 and the second opens a new chain. The third reuses the id r1
  // in that other chain, so the newest line for r1 moves from a1 to a2, while r3 stays open
  // because no line with its id closes it.
  for (const DeliveryReceipt& line : {delivered("r2", "a1", "p1", 2), intent("r3", "a2", "p9"),
                                      failed("r1", "a2", "p9", 5, 2000)}) {
    journal->append(line);
    receipts.push_back(line);
    expectSameFold(*journal, receipts, {"a1", "a2", "a3"});
  }
  // Appending writes nothing.
  EXPECT_EQ(store_.load().size(), 3u);
}

TEST_F(ReceiptJournalTest, LedgerRewrittenBehindTheStoreIsAReadError) {
  writeLedger(lineOf(intent("r1", "a1", "p1")) + lineOf(failed("r1", "a1", "p1")));
  auto journal = store_.journalForMutation();
  ASSERT_TRUE(journal.has_value());
  // Cut and rewritten in place: the journal's lines no longer hold their receipts.
  auto file = mem_.open(kLedger, {.write = true, .truncate = true});
  ASSERT_TRUE(file.has_value());
  // "zz" is as long as "r1", so the new lines have the old lengths and offsets. Only their content
  // shows that they are not the lines the journal read.
  ASSERT_TRUE((*file)->write(lineOf(intent("zz", "a1", "p1")) + lineOf(failed("zz", "a1", "p1"))));

  // The failed chain's entry carries a whole receipt, so this answer has to go back to the ledger.
  auto outbox = journal->outbox({});
  ASSERT_FALSE(outbox.has_value());
  EXPECT_EQ(outbox.error().errorClass, DeliveryErrorClass::io);
  EXPECT_TRUE(outbox.error().retryable);
  EXPECT_EQ(outbox.error().message, std::string("receipts: cannot read ") + kLedger);
  // Answers that need no receipt are still given from the first reading.
  EXPECT_TRUE(journal->deliveredArtifactIds().empty());
  EXPECT_EQ(journal->chainAttempts("a1", "p1").lastReceiptId, "r1");
}

TEST_F(ReceiptJournalTest, MissingLedgerIsAnEmptyJournal) {
  auto journal = store_.journalForMutation();
  ASSERT_TRUE(journal.has_value());
  EXPECT_EQ(journal->size(), 0u);
  auto outbox = journal->outbox({"b", "a"});
  ASSERT_TRUE(outbox.has_value());
  ASSERT_EQ(outbox->size(), 2u);
  EXPECT_EQ((*outbox)[0].artifactId, "a");
  // Asking for a journal must not create the ledger file.
  EXPECT_FALSE(mem_.lstat(kLedger).has_value());
}

// The fold fields vouch for a line only when the whole reading accepts it,
// and then they are the receipt's own. Lines are damaged one member at a
// time: removed, nulled, or given a value of another type.
TEST(ReceiptLineDecoderFoldFieldsTest, VouchOnlyForLinesTheFullReadingAccepts) {
  // Some values suit some members, such as "x" for an id or 0 for an attempt, so accepted lines
  // arise beside refused ones. 1e400 overflows a double, and the last number is 2^64, one more
  // than an unsigned 64-bit integer holds.
  const std::vector<std::string> replacements = {
      "null",
      "true",
      "0",
      "-1",
      "2.5",
      "1e400",
      "\"\"",
      "\"x\"",
      "\"intent\"",
      "\"io\"",
      "{}",
      "[]",
      "{\"class\":\"io\",\"message\":\"m\",\"retryable\":false}",
      "{\"folder\":null}",
      "{\"note_path\":1}",
      "18446744073709551616"};
  std::vector<std::string> lines;
  for (DeliveryStatus status :
       {DeliveryStatus::intent, DeliveryStatus::failed, DeliveryStatus::delivered}) {
    const std::string line = lineOf(rich("r1", "a1", "p1", status, 2, 50));
    const std::string body = line.substr(0, line.size() - 1);
    lines.push_back(body);
    // Each member value: the text between a key's colon and the next comma
    // or brace at the same depth.
    for (size_t colon = body.find("\":"); colon != std::string::npos;
         colon = body.find("\":", colon + 1)) {
      // Steps over the key's closing quote and the colon. Keys of nested objects are found by the
      // same search, so their members are damaged too.
      size_t end = colon + 2;
      int depth = 0;
      bool inString = false;
      for (; end < body.size(); ++end) {
        const char ch = body[end];
        // Inside a string commas and brackets do not count. A backslash skips the next character,
        // so the escaped quotes in the chosen path do not end the string early.
        if (inString) {
          if (ch == '\\')
            ++end;
          else if (ch == '"')
            inString = false;
          continue;
        }
        // A bracket opened within the value only lowers the depth again when it closes. One met at
        // depth 0 closes the enclosing object and so ends the value.
        if (ch == '"')
          inString = true;
        else if (ch == '{' || ch == '[')
          ++depth;
        else if ((ch == '}' || ch == ']') && depth-- == 0)
          break;
        else if (ch == ',' && depth == 0)
          break;
      }
      for (const std::string& value : replacements) {
        lines.push_back(body.substr(0, colon + 2) + value + body.substr(end));
      }
      // The member left out altogether.
      const size_t keyStart = body.rfind('"', colon - 1);
      std::string without = body.substr(0, keyStart) + body.substr(end);
      // Cutting a member out leaves a stray comma: doubled, after an opening brace or before a
      // closing one. It is dropped so that the line stays valid JSON and only the missing member
      // is on trial.
      for (std::string broken : {",,", "{,"}) {
        for (size_t at = without.find(broken); at != std::string::npos; at = without.find(broken)) {
          without.erase(at + 1, 1);
        }
      }
      if (without.find(",}") != std::string::npos) without.erase(without.find(",}"), 1);
      lines.push_back(without);
    }
  }

  // One decoder takes all lines in turn and in both ways, so anything left over from one line
  // would show in the next.
  internal::ReceiptLineDecoder decoder;
  size_t vouched = 0;
  size_t readable = 0;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    DeliveryReceipt receipt;
    const bool full = decoder.decode(line, receipt).has_value();
    internal::FoldFields fields;
    const bool lean = decoder.foldFields(line, fields);
    readable += full ? 1 : 0;
    // A line that is not vouched for is no failure in itself, as the full reading still decides
    // about it.
    if (!lean) continue;
    ++vouched;
    // Per line only one direction is checked: vouched for means readable. The equal counts after
    // the loop supply the other.
    ASSERT_TRUE(full);
    EXPECT_EQ(fields.receiptId, receipt.receiptId);
    EXPECT_EQ(fields.artifactId, receipt.artifactId);
    EXPECT_EQ(fields.profileId, receipt.profileId);
    EXPECT_EQ(fields.status, receipt.status);
    EXPECT_EQ(fields.attempt, receipt.attempt);
    EXPECT_EQ(fields.attemptedAt, receipt.attemptedAt);
  }
  // Every line the full reading accepts is vouched for by the lean one too,
  // so the fallback stays the exception.
  EXPECT_EQ(vouched, readable);
  // More than three means that some damaged lines were accepted beside the three intact ones. The
  // next check makes sure that others were refused.
  EXPECT_GT(readable, 3u);
  EXPECT_GT(lines.size(), readable);
}

}  // namespace
}  // namespace klovi::delivery
