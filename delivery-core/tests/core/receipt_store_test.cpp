/*
 * Exercises a store that keeps delivery receipts as lines of JSON in one ledger file. A record
 * counts once its line feed is on disk: an unfinished last line is passed over quietly and cut by
 * the next append, while a damaged line that was finished is skipped and reported. loadForMutation
 * is the strict reader, which refuses on a newer record, an oversized file or a failed read; load
 * returns what it can instead. Most tests run on an in-memory file system behind a fault injector,
 * and the last group uses real files for links, folders and pipes.
 */
#include "klovi/delivery/core/receipt_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/mem_file_system.h"
#include "support/ledger_reports.h"
#include "support/receipt_factory.h"
#include "support/scratch_folder.h"

namespace klovi::delivery {
namespace {

using testing::delivered;
using ::testing::ElementsAre;
using testing::intent;
using ::testing::IsEmpty;

constexpr const char* kLedger = "/state/delivery/receipts.jsonl";

using testing::RecordingReporter;
using testing::Report;

// Gives the encoded record without its line feed; tests add "\n" themselves, which lets them leave
// a line unfinished.
std::string lineOf(const DeliveryReceipt& receipt) { return testing::encodedLine(receipt); }

// Joins id and status, as in "r1:intent", because one delivery can leave several lines under the
// same id.
std::vector<std::string> idsOf(const std::vector<DeliveryReceipt>& receipts) {
  std::vector<std::string> ids;
  for (const DeliveryReceipt& r : receipts)
    ids.push_back(r.receiptId + ":" + std::string(rawValue(r.status)));
  return ids;
}

// The store sees the file system through faults_, while the helpers use mem_ directly, so
// preparing or inspecting the ledger neither trips a planned fault nor adds to the counted calls.
class ReceiptStoreTest : public ::testing::Test {
 protected:
  ReceiptStoreTest() : faults_(mem_), store_(kLedger, faults_) {}

  void writeLedger(std::string_view bytes) {
    ASSERT_TRUE(fs().createDirectories("/state/delivery"));
    ASSERT_TRUE(platform::writeFileAtomically(mem_, kLedger, bytes));
  }
  std::string ledger() {
    auto bytes = platform::readFile(mem_, kLedger);
    EXPECT_TRUE(bytes.has_value()) << bytes.error().toString();
    return bytes.value_or("");
  }
  bool ledgerExists() { return mem_.lstat(kLedger).has_value(); }
  platform::FileSystem& fs() { return mem_; }

  // Declared in the order of dependence: faults_ wraps mem_ and store_ works through faults_, so
  // each is built after what it uses and destroyed before it.
  platform::MemFileSystem mem_;
  platform::FaultInjectingFileSystem faults_;
  ReceiptStore store_;
};

TEST_F(ReceiptStoreTest, MissingLedgerReadsAsEmptyAndIsNotCreated) {
  auto strict = store_.loadForMutation();
  ASSERT_TRUE(strict.has_value());
  EXPECT_THAT(*strict, IsEmpty());
  EXPECT_THAT(store_.load(), IsEmpty());
  EXPECT_THAT(store_.loadLines(), IsEmpty());
  EXPECT_FALSE(store_.receipt("r1").has_value());
  EXPECT_FALSE(ledgerExists());
  EXPECT_FALSE(mem_.lstat("/state/delivery").has_value());
}

TEST_F(ReceiptStoreTest, BlankLinesAreIgnored) {
  // Four lines: an empty one, two spaces and a tab, another empty one and a single space.
  // loadLines, which does not decode, leaves them out as well.
  writeLedger("\n  \t\n\n \n");
  auto strict = store_.loadForMutation();
  ASSERT_TRUE(strict.has_value());
  EXPECT_THAT(*strict, IsEmpty());
  EXPECT_THAT(store_.loadLines(), IsEmpty());
}

TEST_F(ReceiptStoreTest, AppendCreatesLedgerAndReadsBackInOrder) {
  ASSERT_TRUE(store_.append(intent("r1", "a1", "p1")));
  ASSERT_TRUE(store_.append(delivered("r1", "a1", "p1")));
  ASSERT_TRUE(store_.append(intent("r2", "a2", "p1")));

  EXPECT_EQ(ledger(), lineOf(intent("r1", "a1", "p1")) + "\n" +
                          lineOf(delivered("r1", "a1", "p1")) + "\n" +
                          lineOf(intent("r2", "a2", "p1")) + "\n");
  // Both lines of r1 come back: the readers do not fold records by id, which is left to receipt().
  auto strict = store_.loadForMutation();
  ASSERT_TRUE(strict.has_value());
  EXPECT_THAT(idsOf(*strict), ElementsAre("r1:intent", "r1:delivered", "r2:intent"));
  EXPECT_EQ(store_.load(), *strict);
  EXPECT_EQ(mem_.stat(kLedger)->mode, 0600u);
}

TEST_F(ReceiptStoreTest, LaterLineWithSameIdWins) {
  ASSERT_TRUE(store_.append(intent("r1", "a1", "p1")));
  ASSERT_TRUE(store_.append(intent("r2", "a2", "p1")));
  ASSERT_TRUE(store_.append(delivered("r1", "a1", "p1")));
  // receipt() takes the last line with the id, so the appended outcome replaces the intent
  // although another receipt lies between them. Ids are matched by case, so "R1" finds nothing.
  auto found = store_.receipt("r1");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->status, DeliveryStatus::delivered);
  EXPECT_FALSE(store_.receipt("R1").has_value());
}

TEST_F(ReceiptStoreTest, TornLastLineIsSkippedQuietlyAndCutByTheNextAppend) {
  const std::string first = lineOf(intent("r1", "a1", "p1"));
  const std::string whole = lineOf(delivered("r1", "a1", "p1"));
  const std::string second = lineOf(intent("r2", "a2", "p1"));
  // A crash mid-line leaves any prefix of the line: even all of it but its
  // line feed is not a receipt yet.
  for (const std::string& torn : {whole.substr(0, 40), whole}) {
    SCOPED_TRACE(torn);
    writeLedger(first + "\n" + torn);

    RecordingReporter reporter;
    auto before = store_.loadForMutation(&reporter);
    ASSERT_TRUE(before.has_value());
    EXPECT_THAT(idsOf(*before), ElementsAre("r1:intent"));
    EXPECT_EQ(store_.load(&reporter), *before);
    auto journal = store_.journalForMutation(&reporter);
    ASSERT_TRUE(journal.has_value());
    EXPECT_EQ(journal->receipts().value_or(std::vector<DeliveryReceipt>{}), *before);
    EXPECT_THAT(store_.loadLines(), ElementsAre(first));

    // The append has to remove the torn bytes first. Added behind them, r2 would share one line
    // with the remains of r1 and could not be read back.
    ASSERT_TRUE(store_.append(intent("r2", "a2", "p1")));
    EXPECT_EQ(ledger(), first + "\n" + second + "\n");
    auto after = store_.loadForMutation(&reporter);
    ASSERT_TRUE(after.has_value());
    EXPECT_THAT(idsOf(*after), ElementsAre("r1:intent", "r2:intent"));
    EXPECT_THAT(reporter.reports, IsEmpty()) << "a torn tail is not damage";
  }
}

TEST_F(ReceiptStoreTest, WriteTornByAFullDiskLeavesNoTraceOnceTheNextAppendLands) {
  ASSERT_TRUE(store_.append(intent("r1", "a1", "p1")));
  // The failed write leaves part of the line behind. The fault strikes once, so repeating the
  // append on the same store succeeds, and the ledger ends up as if the failure had not happened.
  faults_.tearNthWrite(30, ENOSPC);
  auto full = store_.append(delivered("r1", "a1", "p1"));
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().message, std::string("receipts: ") + kLedger +
                                      ": write failed: no space left on device (errno 28)");
  EXPECT_THAT(idsOf(store_.load()), ElementsAre("r1:intent"));

  ASSERT_TRUE(store_.append(delivered("r1", "a1", "p1")));
  EXPECT_EQ(ledger(),
            lineOf(intent("r1", "a1", "p1")) + "\n" + lineOf(delivered("r1", "a1", "p1")) + "\n");
}

TEST_F(ReceiptStoreTest, UnreadableLinesAreSkippedByEveryReaderAndReported) {
  const std::string good1 = lineOf(intent("r1", "a1", "p1"));
  std::string unknownStatus = lineOf(delivered("r2", "a1", "p1"));
  // 11 is the length of "delivered" with its two quotes. The line stays valid JSON, so the unknown
  // status is what fails.
  unknownStatus.replace(unknownStatus.find("\"delivered\""), 11, "\"landed\"");
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"not json at all", "not valid JSON"},
      {R"({"receipt_id":"x"})", "missing required key \"v\""},
      {unknownStatus, "invalid value at \"status\""},
      {"{\"v\":2}\r", "missing required key \"receipt_id\""},
  };
  std::string bytes = good1 + "\n";
  std::vector<Report> expected;
  for (const auto& [line, detail] : bad) {
    // A report gives the offset of the line's first byte, its length without the line feed and the
    // reason. The offset is bytes.size(), taken before the line is added. A carriage return
    // belongs to the line: the last entry counts 8 bytes, 7 for the object and 1 for \r.
    expected.push_back({bytes.size(), line.size(), detail});
    bytes += line + "\n";
  }
  const std::string good2 = lineOf(delivered("r1", "a1", "p1"));
  bytes += good2 + "\n";
  writeLedger(bytes);

  RecordingReporter reporter;
  auto strict = store_.loadForMutation(&reporter);
  ASSERT_TRUE(strict.has_value()) << strict.error().message;
  EXPECT_THAT(idsOf(*strict), ElementsAre("r1:intent", "r1:delivered"));
  EXPECT_EQ(reporter.reports, expected);
  EXPECT_THAT(idsOf(store_.load()), ElementsAre("r1:intent", "r1:delivered"));
  EXPECT_EQ(store_.loadLines().size(), 6u);
}

TEST_F(ReceiptStoreTest, NewerRecordRefusesStrictReadButNotTolerantRead) {
  std::string newer = lineOf(intent("r9", "a1", "p1"));
  newer.replace(newer.find("\"v\":2"), 5, "\"v\":3");
  writeLedger(lineOf(intent("r1", "a1", "p1")) + "\n" + newer + "\n" +
              lineOf(delivered("r1", "a1", "p1")) + "\n");

  RecordingReporter reporter;
  auto strict = store_.loadForMutation(&reporter);
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().errorClass, DeliveryErrorClass::conflict);
  EXPECT_FALSE(strict.error().retryable);
  EXPECT_EQ(strict.error().message,
            "receipts: 1 record(s) written by a newer Klovi; refusing to act on a partial view");
  // A newer record is not damage: the strict read fails instead of reporting it, and the tolerant
  // read passes over it and goes on with the line after.
  EXPECT_THAT(reporter.reports, IsEmpty());

  EXPECT_THAT(idsOf(store_.load()), ElementsAre("r1:intent", "r1:delivered"));
  EXPECT_FALSE(store_.receipt("r9").has_value());
}

TEST_F(ReceiptStoreTest, ReadCapBoundary) {
  const std::string line = lineOf(intent("r1", "a1", "p1")) + "\n";
  const std::string torn = lineOf(intent("r2", "a1", "p1"));
  // A padding line of spaces brings the ledger to exactly the cap; the second
  // record then starts at the cap minus its length.
  const size_t cap = ReceiptStore::readCap;
  // The 2 stands for the line feeds after the padding and after the second record; the first
  // record's is already in line.size().
  std::string bytes = line + std::string(cap - line.size() - torn.size() - 2, ' ') + "\n";
  bytes += torn + "\n";
  ASSERT_EQ(bytes.size(), cap);
  writeLedger(bytes);
  auto atCap = store_.loadForMutation();
  ASSERT_TRUE(atCap.has_value()) << atCap.error().message;
  EXPECT_THAT(idsOf(*atCap), ElementsAre("r1:intent", "r2:intent"));

  // One byte more: strict reading refuses.
  bytes.insert(bytes.size() - torn.size() - 1, " ");
  ASSERT_EQ(bytes.size(), cap + 1);
  writeLedger(bytes);
  // The inserted space moved the second record one byte on, so just its line feed lies past the
  // cap. The size alone makes the strict reader refuse.
  EXPECT_FALSE(store_.loadForMutation().has_value());

  // Tolerant reading keeps what lies wholly inside the first 64 MiB: the
  // line cut at the cap (here inside its closing brace) is skipped.
  bytes.insert(bytes.size() - torn.size() - 1, " ");
  writeLedger(bytes);
  auto over = store_.loadForMutation();
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().errorClass, DeliveryErrorClass::io);
  EXPECT_FALSE(over.error().retryable);
  EXPECT_EQ(over.error().message,
            std::string("receipts: ") + kLedger + " exceeds the 67108864-byte read cap");
  EXPECT_THAT(idsOf(store_.load()), ElementsAre("r1:intent"));
}

TEST_F(ReceiptStoreTest, LongLedgerReadsLikeItsLines) {
  // Over a megabyte of lines of shifting lengths, with damaged lines (half of
  // them not UTF-8) spread through it: wherever a line falls in the file, it
  // is read, skipped or reported exactly as it would be alone.
  std::string bytes;
  std::vector<std::string> expectedIds;
  std::vector<Report> expectedReports;
  for (int i = 0; bytes.size() < 1'200'000; ++i) {
    const std::string id = "r" + std::to_string(i) + std::string(static_cast<size_t>(i % 97), 'x');
    // Hits i = 7, 48, 89 and so on. As 41 is odd, the hits alternate between odd and even, giving
    // the two kinds of damage in turn: 7 is not UTF-8, 48 lacks a member.
    if (i % 41 == 7) {
      const std::string bad =
          i % 2 == 0 ? "{\"v\":2,\"receipt_id\":\"" + id + "\"}" : "caf\xC3 " + id;
      expectedReports.push_back(
          {bytes.size(), bad.size(),
           i % 2 == 0 ? "missing required key \"artifact_id\"" : "not valid JSON"});
      bytes += bad + "\n";
      continue;
    }
    // i = 0 adds an empty line, 53 a line of 53 spaces, 318 one of 18. Blank lines appear in
    // neither expected list, but they shift the offsets of the reports after them.
    if (i % 53 == 0) bytes += std::string(static_cast<size_t>(i % 300), ' ') + "\n";
    bytes += lineOf(intent(id, "a1", "p1")) + "\n";
    expectedIds.push_back(id + ":intent");
  }
  bytes += lineOf(delivered("rlast", "a1", "p1"));  // no line feed: a torn tail, not read
  writeLedger(bytes);

  RecordingReporter reporter;
  auto strict = store_.loadForMutation(&reporter);
  ASSERT_TRUE(strict.has_value()) << strict.error().message;
  EXPECT_EQ(idsOf(*strict), expectedIds);
  EXPECT_EQ(reporter.reports, expectedReports);
  EXPECT_EQ(store_.load(), *strict);
  EXPECT_EQ(store_.loadLines().size(), expectedIds.size() + expectedReports.size());
}

TEST_F(ReceiptStoreTest, RecordWithLineFeedIsRefusedBeforeTouchingDisk) {
  // Written as it stands, this would be read back as two records. The zero call counts below show
  // that the check comes before the folder or the file is touched.
  auto result = store_.appendLine("{\"v\":2}\n{\"v\":2}");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().errorClass, DeliveryErrorClass::io);
  EXPECT_EQ(result.error().message, "receipts: a record must be a single line");
  EXPECT_EQ(faults_.calls(platform::FaultInjectingFileSystem::Op::createDirectories), 0u);
  EXPECT_EQ(faults_.calls(platform::FaultInjectingFileSystem::Op::open), 0u);
}

TEST_F(ReceiptStoreTest, UnencodableReceiptWritesNothing) {
  DeliveryReceipt receipt = intent("r1", "a1", "p1");
  // 1.0 / 0.0 is infinity, which JSON cannot express. Encoding therefore fails, and must do so
  // before the ledger is opened for appending, or an empty file would be left behind.
  receipt.externalRef = JSONValue::Object{{"x", JSONValue::number(1.0 / 0.0)}};
  auto result = store_.append(receipt);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().errorClass, DeliveryErrorClass::other);
  EXPECT_FALSE(ledgerExists());
}

TEST_F(ReceiptStoreTest, InvalidUtf8IsReplacedInLines) {
  writeLedger("caf\xC3 ok\n\xF0\x9F\x98\x80 fine\n");
  // \xC3 opens a two-byte sequence but a space follows, so that byte alone becomes EF BF BD, the
  // UTF-8 form of U+FFFD, and the space stays. The valid four-byte character passes unchanged.
  EXPECT_THAT(store_.loadLines(), ElementsAre("caf\xEF\xBF\xBD ok", "\xF0\x9F\x98\x80 fine"));
}

struct OsFailureCase {
  const char* name;
  platform::FaultInjectingFileSystem::Op op;
  // 0 with Op::write gives a write that takes no bytes and names no cause; the store must end with
  // an error there instead of trying forever.
  int err;
  bool forAppend;
  DeliveryErrorClass errorClass;
  bool retryable;
  std::string message;
};

void PrintTo(const OsFailureCase& c, std::ostream* os) { *os << c.name; }

// Adds the parameter through WithParamInterface because the fixture already derives from
// ::testing::Test, which TestWithParam would bring in a second time.
class ReceiptStoreOsFailureTest : public ReceiptStoreTest,
                                  public ::testing::WithParamInterface<OsFailureCase> {};

TEST_P(ReceiptStoreOsFailureTest, MapsErrnoToClass) {
  const OsFailureCase& c = GetParam();
  writeLedger(lineOf(intent("r1", "a1", "p1")) + "\n");
  faults_.failAlways(c.op, c.err);
  // Starts out as success, so a strict read that unexpectedly works leaves it so and fails the
  // assertion below.
  std::expected<void, DeliveryError> result;
  if (c.forAppend) {
    result = store_.append(intent("r2", "a1", "p1"));
  } else {
    auto strict = store_.loadForMutation();
    if (!strict) result = std::unexpected(strict.error());
    EXPECT_THAT(store_.load(), IsEmpty());
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().errorClass, c.errorClass);
  EXPECT_EQ(result.error().retryable, c.retryable);
  EXPECT_EQ(result.error().message, c.message);
}

using Op = platform::FaultInjectingFileSystem::Op;
// EACCES and EPERM map to permission, which is not retryable; the other failures map to io, which
// is retryable in these cases. A failed fileStat gets the same wording as a path that is not a
// regular file, and a failed read carries no errno text, so those messages do not name the cause.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiptStoreOsFailureTest,
    ::testing::Values(
        OsFailureCase{
            "AppendOpenDenied", Op::open, EACCES, true, DeliveryErrorClass::permission, false,
            std::string("receipts: cannot open ") + kLedger + ": permission denied (errno 13)"},
        OsFailureCase{"AppendOpenNotPermitted", Op::open, EPERM, true,
                      DeliveryErrorClass::permission, false,
                      std::string("receipts: cannot open ") + kLedger +
                          ": operation not permitted (errno 1)"},
        OsFailureCase{
            "AppendOpenIo", Op::open, EIO, true, DeliveryErrorClass::io, true,
            std::string("receipts: cannot open ") + kLedger + ": input/output error (errno 5)"},
        OsFailureCase{"AppendDiskFull", Op::write, ENOSPC, true, DeliveryErrorClass::io, true,
                      std::string("receipts: ") + kLedger +
                          ": write failed: no space left on device (errno 28)"},
        OsFailureCase{"AppendNoProgress", Op::write, 0, true, DeliveryErrorClass::io, true,
                      std::string("receipts: ") + kLedger + ": write made no progress"},
        OsFailureCase{
            "ReadOpenDenied", Op::open, EACCES, false, DeliveryErrorClass::permission, false,
            std::string("receipts: cannot read ") + kLedger + ": permission denied (errno 13)"},
        OsFailureCase{"ReadFails", Op::read, EIO, false, DeliveryErrorClass::io, true,
                      std::string("receipts: cannot read ") + kLedger},
        OsFailureCase{"StatFails", Op::fileStat, EIO, false, DeliveryErrorClass::io, true,
                      std::string("receipts: ") + kLedger + " is not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

// Real files: what users meet on disk.
class ReceiptStoreOnDiskTest : public ::testing::Test {
 protected:
  testing::ScratchFolder scratch_;
};

TEST_F(ReceiptStoreOnDiskTest, SymbolicLinkIsNeverFollowed) {
  const std::string target =
      scratch_.write("elsewhere.jsonl", lineOf(intent("r1", "a", "p")) + "\n");
  const std::string path = scratch_ / "receipts.jsonl";
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  ReceiptStore store(path, platform::FileSystem::posix());

  // errno 40 is ELOOP on Linux, which open gives for a link in the last part of the path when told
  // not to follow it. Both the append and the strict read must meet it, and the link's target must
  // keep its bytes.
  auto appended = store.append(intent("r2", "a", "p"));
  ASSERT_FALSE(appended.has_value());
  EXPECT_EQ(appended.error().errorClass, DeliveryErrorClass::io);
  EXPECT_EQ(appended.error().message,
            "receipts: cannot open " + path + ": too many levels of symbolic links (errno 40)");

  auto strict = store.loadForMutation();
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().message,
            "receipts: cannot read " + path + ": too many levels of symbolic links (errno 40)");
  EXPECT_THAT(store.load(), IsEmpty());
  EXPECT_EQ(scratch_.read("elsewhere.jsonl"), lineOf(intent("r1", "a", "p")) + "\n");
}

TEST_F(ReceiptStoreOnDiskTest, FolderAtLedgerPath) {
  const std::string path = scratch_ / "receipts.jsonl";
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  ReceiptStore store(path, platform::FileSystem::posix());
  // The two messages differ because a folder can be opened for reading, so the strict read gets as
  // far as checking the file type, while opening it for writing fails at once with EISDIR, 21.
  auto strict = store.loadForMutation();
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().message, "receipts: " + path + " is not a regular file");
  auto appended = store.append(intent("r1", "a", "p"));
  ASSERT_FALSE(appended.has_value());
  EXPECT_EQ(appended.error().message,
            "receipts: cannot open " + path + ": is a directory (errno 21)");
}

TEST_F(ReceiptStoreOnDiskTest, FifoAtLedgerPathDoesNotBlock) {
  const std::string path = scratch_ / "receipts.jsonl";
  // No process holds the other end of this FIFO. A plain open for reading would wait for a writer,
  // so a mistake here would show up as a hang, not as a failed check.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  ReceiptStore store(path, platform::FileSystem::posix());
  auto strict = store.loadForMutation();
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().message, "receipts: " + path + " is not a regular file");
}

TEST_F(ReceiptStoreOnDiskTest, CreatesFoldersAndOwnerOnlyFile) {
  // Neither state nor delivery exists yet, so append has to create two levels of folders before
  // the file.
  const std::string path = scratch_ / "state/delivery/receipts.jsonl";
  ReceiptStore store(path, platform::FileSystem::posix());
  ASSERT_TRUE(store.append(intent("r1", "a", "p")));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THAT(idsOf(store.load()), ElementsAre("r1:intent"));
}

}  // namespace
}  // namespace klovi::delivery
