// The ledger line format (FORMAT.md, "Ledger line") on both file systems:
// append, damage the bytes as a crash or a full disk would, reopen, append,
// and read back what survived and what was reported.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/ledger_reader.h"
#include "klovi/platform/ledger_writer.h"
#include "support/fs_envs.h"

namespace klovi::platform {
namespace {

using testing::FsEnvNames;
using testing::FsEnvs;
using testing::FsTest;
using Op = FaultInjectingFileSystem::Op;

// Why the test's decoder refused a line.
struct Undecodable {
  std::string line;
};

struct Report {
  std::uint64_t offset = 0;
  std::size_t length = 0;
  friend bool operator==(const Report&, const Report&) = default;
};

struct Reporter final : LedgerReporter<Undecodable> {
  void corruption(std::uint64_t offset, std::size_t length, const Undecodable&) override {
    reports.push_back({offset, length});
  }
  std::vector<Report> reports;
};

// What one reading gave: the records, where each began, and the reports.
struct Reading {
  std::vector<std::string> records;
  std::vector<std::uint64_t> offsets;
  std::vector<Report> reports;
};

template <typename Env>
class LedgerTest : public FsTest<Env> {
 protected:
  std::string path() { return this->at("ledger.jsonl"); }

  // Appends through a writer of its own, as each process of the system does.
  void append(std::string_view record, FileSystem* fs = nullptr) {
    auto writer = LedgerWriter::open(fs != nullptr ? *fs : this->fs(), path());
    ASSERT_TRUE(writer) << writer.error().toString();
    auto appended = writer->append(record);
    ASSERT_TRUE(appended) << appended.error().toString();
  }

  // Adds bytes at the end as they are, as a writer dying mid-line leaves them.
  void writeRaw(std::string_view bytes) {
    auto file = this->fs().open(path(), {.write = true, .append = true, .create = true});
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->write(bytes));
  }

  void cutLastBytes(std::uint64_t count) {
    auto file = this->fs().open(path(), {.write = true});
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->truncate((*file)->stat()->size - count));
  }

  std::string bytes() { return this->get("ledger.jsonl"); }

  // Reads the ledger; a record decodes when it starts with "rec".
  Reading readAll(LedgerWindow window = {}) {
    Reading out;
    auto file = this->fs().open(path(), {.read = true});
    EXPECT_TRUE(file);
    if (!file) return out;
    LedgerReader reader(**file, (*file)->stat()->size, window);
    Reporter reporter;
    auto read = reader.readRecords(
        [&](const LedgerLine& line) -> std::expected<void, Undecodable> {
          if (!line.text.starts_with("rec")) return std::unexpected(Undecodable{});
          out.records.emplace_back(line.text);
          out.offsets.push_back(line.offset);
          return {};
        },
        &reporter);
    EXPECT_TRUE(read) << read.error().toString();
    out.reports = reporter.reports;
    return out;
  }

  // The same file system with faults to inject.
  FaultInjectingFileSystem faulty_{this->env_.fs};
};
TYPED_TEST_SUITE(LedgerTest, FsEnvs, FsEnvNames);

using Records = std::vector<std::string>;

TYPED_TEST(LedgerTest, RecordsReadBackInOrderAcrossReopenedWriters) {
  this->append("rec-a");
  this->append("rec-bb");
  this->append("");  // an empty line: written, but it carries nothing
  this->append("rec-ccc");
  EXPECT_EQ(this->bytes(), "rec-a\nrec-bb\n\nrec-ccc\n");
  const Reading reading = this->readAll();
  EXPECT_EQ(reading.records, (Records{"rec-a", "rec-bb", "rec-ccc"}));
  EXPECT_EQ(reading.offsets, (std::vector<std::uint64_t>{0, 6, 14}));
  EXPECT_TRUE(reading.reports.empty());
}

TYPED_TEST(LedgerTest, TornTailIsSkippedQuietlyAndCutByTheNextAppend) {
  struct Case {
    const char* name;
    std::uint64_t cut;  // bytes cut off "rec1\nrec22\nrec333\n"
    Records before;     // read back with the torn tail in place
    const char* after;  // the bytes once "rec4" is appended
  };
  const Case cases[] = {
      {"only the line feed", 1, {"rec1", "rec22"}, "rec1\nrec22\nrec4\n"},
      {"inside the last record", 3, {"rec1", "rec22"}, "rec1\nrec22\nrec4\n"},
      {"the last line and a line feed", 8, {"rec1"}, "rec1\nrec4\n"},
      {"all but a torn first line", 16, {}, "rec4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)this->fs().unlink(this->path());  // a fresh ledger for each case
    this->append("rec1");
    this->append("rec22");
    this->append("rec333");
    this->cutLastBytes(c.cut);
    const Reading torn = this->readAll();
    EXPECT_EQ(torn.records, c.before);
    EXPECT_TRUE(torn.reports.empty()) << "a torn tail is not damage";

    this->append("rec4");
    EXPECT_EQ(this->bytes(), c.after);
    Records after = c.before;
    after.push_back("rec4");
    const Reading mended = this->readAll();
    EXPECT_EQ(mended.records, after);
    EXPECT_TRUE(mended.reports.empty());
  }
}

TYPED_TEST(LedgerTest, CompleteBadLineGoesToTheReporterAndReadingCarriesOn) {
  this->writeRaw("rec1\nnot a record\n\nrec2\n{\"torn");
  const Reading reading = this->readAll();
  EXPECT_EQ(reading.records, (Records{"rec1", "rec2"}));
  EXPECT_EQ(reading.offsets, (std::vector<std::uint64_t>{0, 19}));
  EXPECT_EQ(reading.reports, (std::vector<Report>{{5, 12}}));
}

TYPED_TEST(LedgerTest, WindowHoldsOnlyTheWholeLinesInsideIt) {
  this->writeRaw("rec\nrec22\nrec3\nre");  // 17 bytes, a torn tail of 2
  struct Case {
    const char* name;
    LedgerWindow window;
    Records records;
  };
  const Case cases[] = {
      {"whole file", {}, {"rec", "rec22", "rec3"}},
      {"first 9: the second line cut", {.maxBytes = 9}, {"rec"}},
      {"first 10: up to a line feed", {.maxBytes = 10}, {"rec", "rec22"}},
      {"last 13: starts on a line", {.maxBytes = 13, .fromEnd = true}, {"rec22", "rec3"}},
      {"last 14: starts on a line feed", {.maxBytes = 14, .fromEnd = true}, {"rec22", "rec3"}},
      {"last 12: starts inside a line", {.maxBytes = 12, .fromEnd = true}, {"rec3"}},
      {"last 6: no whole line", {.maxBytes = 6, .fromEnd = true}, {}},
      {"last 100", {.maxBytes = 100, .fromEnd = true}, {"rec", "rec22", "rec3"}},
  };
  for (const Case& c : cases) {
    const Reading reading = this->readAll(c.window);
    EXPECT_EQ(reading.records, c.records) << c.name;
    EXPECT_TRUE(reading.reports.empty()) << c.name;
  }
}

TYPED_TEST(LedgerTest, LongLinesAndLinesAcrossReadBlocksReadWhole) {
  // Lines of shifting lengths over several of the reader's blocks, one of
  // them longer than a block, and a torn tail longer than a block too.
  Records expected;
  std::vector<std::uint64_t> offsets;
  std::string bytes;
  for (int i = 0; bytes.size() < 1'000'000; ++i) {
    std::string record = "rec" + std::to_string(i) + std::string(static_cast<size_t>(i % 613), 'x');
    if (i == 40) record += std::string(600'000, 'y');
    offsets.push_back(bytes.size());
    bytes += record + "\n";
    expected.push_back(std::move(record));
  }
  this->writeRaw(bytes + "rec-torn" + std::string(300'000, 'z'));
  const Reading reading = this->readAll();
  EXPECT_EQ(reading.records, expected);
  EXPECT_EQ(reading.offsets, offsets);

  this->append("rec-last");
  EXPECT_EQ(this->bytes().size(), bytes.size() + 9);
  expected.push_back("rec-last");
  EXPECT_EQ(this->readAll().records, expected);
}

TYPED_TEST(LedgerTest, RecordHoldingALineFeedIsRefusedBeforeAnythingIsWritten) {
  this->writeRaw("rec1\nre");
  auto writer = LedgerWriter::open(this->fs(), this->path());
  ASSERT_TRUE(writer);
  auto refused = writer->append("rec2\nrec3");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::invalidArgument);
  EXPECT_EQ(this->bytes(), "rec1\nre");
}

TYPED_TEST(LedgerTest, LockThatCannotBeTakenStillAppendsClosingTheTornTail) {
  this->writeRaw("rec1\nre");
  this->faulty_.failNth(Op::lock, ENOLCK);
  this->append("rec2", &this->faulty_);
  // Unlocked, the tail may be another writer's line under way: it is kept,
  // and read back as the complete bad line it now is.
  EXPECT_EQ(this->bytes(), "rec1\nre\nrec2\n");
  const Reading reading = this->readAll();
  EXPECT_EQ(reading.records, (Records{"rec1", "rec2"}));
  EXPECT_EQ(reading.reports, (std::vector<Report>{{5, 2}}));
}

TYPED_TEST(LedgerTest, FailedAppendWritesNothingAndLetsTheNextWriterIn) {
  struct Case {
    Op op;
    int err;
    ErrorKind kind;
    const char* left;  // the ledger after the failure
  };
  for (const Case& c : {Case{Op::fileStat, EIO, ErrorKind::io, "rec1\nre"},
                        Case{Op::read, EIO, ErrorKind::io, "rec1\nre"},
                        Case{Op::truncate, EIO, ErrorKind::io, "rec1\nre"},
                        Case{Op::write, ENOSPC, ErrorKind::noSpace, "rec1\n"}}) {
    SCOPED_TRACE(kindName(c.kind));
    (void)this->fs().unlink(this->path());  // a fresh ledger for each case
    this->writeRaw("rec1\nre");
    auto writer = LedgerWriter::open(this->faulty_, this->path());
    ASSERT_TRUE(writer);
    this->faulty_.failNth(c.op, c.err);
    auto failed = writer->append("rec2");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), c.kind);
    EXPECT_EQ(this->bytes(), c.left);
    // The failed writer, still open, holds no lock: the next one gets in.
    this->append("rec3");
    EXPECT_EQ(this->bytes(), "rec1\nrec3\n");
  }
}

TYPED_TEST(LedgerTest, WriteTornByAFullDiskIsCutByTheNextAppend) {
  this->append("rec1");
  this->faulty_.tearNthWrite(3, ENOSPC);
  auto writer = LedgerWriter::open(this->faulty_, this->path());
  ASSERT_TRUE(writer);
  auto full = writer->append("rec2");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind(), ErrorKind::noSpace);
  EXPECT_EQ(this->bytes(), "rec1\nrec");
  EXPECT_EQ(this->readAll().records, (Records{"rec1"}));

  this->append("rec3");
  EXPECT_EQ(this->bytes(), "rec1\nrec3\n");
}

TYPED_TEST(LedgerTest, WriterOpensNothingButARegularFile) {
  ASSERT_TRUE(this->fs().createDirectory(this->at("folder"), 0755));
  ASSERT_TRUE(this->fs().createFifo(this->at("fifo"), 0600));
  this->put("target", "rec1\n");
  ASSERT_TRUE(this->fs().symlink(this->at("target"), this->at("link")));

  EXPECT_EQ(LedgerWriter::open(this->fs(), this->at("folder")).error().code(), EISDIR);
  EXPECT_EQ(LedgerWriter::open(this->fs(), this->at("fifo")).error().kind(), ErrorKind::notRegular);
  EXPECT_EQ(LedgerWriter::open(this->fs(), this->at("link")).error().code(), ELOOP);
  EXPECT_EQ(this->get("target"), "rec1\n");

  auto created = LedgerWriter::open(this->fs(), this->at("new.jsonl"));
  ASSERT_TRUE(created);
  EXPECT_EQ(this->fs().stat(this->at("new.jsonl"))->mode, 0600u);
}

}  // namespace
}  // namespace klovi::platform
