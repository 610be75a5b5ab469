// The ledger line format between real processes: a writer killed in the
// middle of its append, and a writer that must wait until another one's line
// is whole. The test binary starts itself again as the other process (see
// klovi/testing/child_role.h).
#include <gtest/gtest.h>
#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "klovi/platform/file_system_wrapper.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/ledger_reader.h"
#include "klovi/platform/ledger_writer.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::platform {
namespace {

using klovi::testing::ChildProcess;

constexpr int kAppended = 0;
constexpr int kBroken = 4;

// A file whose write puts the first half of its bytes in the file and then
// kills the process: a writer dying mid-line while it holds the ledger lock.
class DyingFile final : public FileWrapper {
 public:
  using FileWrapper::FileWrapper;
  [[nodiscard]] std::expected<void, Error> write(std::string_view data) override {
    (void)FileWrapper::write(data.substr(0, data.size() / 2));
    ::raise(SIGKILL);
    return {};
  }
};

class DyingFileSystem final : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  [[nodiscard]] std::expected<std::unique_ptr<File>, Error> open(
      const std::string& path, const OpenOptions& options) override {
    auto file = FileSystemWrapper::open(path, options);
    if (!file) return file;
    return std::make_unique<DyingFile>(std::move(*file));
  }
};

[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({
    // Appends args[1] to the ledger args[0] and dies halfway through the write.
    {"die-mid-append",
     [](const std::vector<std::string>& args) {
       DyingFileSystem fs(FileSystem::posix());
       auto writer = LedgerWriter::open(fs, args.at(0));
       if (!writer) return kBroken;
       (void)writer->append(args.at(1));
       return kBroken;
     }},
    // Says it is about to append args[1] to the ledger args[0], appends, and
    // says it has.
    {"append",
     [](const std::vector<std::string>& args) {
       auto writer = LedgerWriter::open(FileSystem::posix(), args.at(0));
       if (!writer) return kBroken;
       std::cout << "appending" << std::endl;
       if (!writer->append(args.at(1))) return kBroken;
       std::cout << "appended" << std::endl;
       return kAppended;
     }},
});

class LedgerProcessTest : public ::testing::Test {
 protected:
  void append(std::string_view record) {
    auto writer = LedgerWriter::open(FileSystem::posix(), path_);
    ASSERT_TRUE(writer) << writer.error().toString();
    ASSERT_TRUE(writer->append(record));
  }

  std::string bytes() { return readFile(FileSystem::posix(), path_).value_or("<unreadable>"); }

  std::vector<std::string> records() {
    std::vector<std::string> out;
    auto file = FileSystem::posix().open(path_, {.read = true});
    EXPECT_TRUE(file);
    if (!file) return out;
    LedgerReader reader(**file, (*file)->stat()->size);
    LedgerLine line;
    while (reader.readLine(&line).value_or(false)) out.emplace_back(line.text);
    return out;
  }

  klovi::testing::TempDir dir_;
  std::string path_ = joinPath(dir_.path(), "ledger.jsonl");
};

TEST_F(LedgerProcessTest, WriterKilledMidAppendLeavesATornTailTheNextWriterCuts) {
  append("rec1");
  const std::string record = "rec2-" + std::string(40, 'x');
  ChildProcess dying = ChildProcess::inRole("die-mid-append", {path_, record});
  EXPECT_EQ(dying.wait(), 128 + SIGKILL);
  EXPECT_EQ(bytes(), "rec1\n" + (record + "\n").substr(0, (record.size() + 1) / 2));
  EXPECT_EQ(records(), std::vector<std::string>{"rec1"});

  // The lock died with its holder, so this append does not wait for it.
  append("rec3");
  EXPECT_EQ(bytes(), "rec1\nrec3\n");
  EXPECT_EQ(records(), (std::vector<std::string>{"rec1", "rec3"}));
}

TEST_F(LedgerProcessTest, AppendWaitsForALineUnderWayAndNeverCutsIt) {
  append("rec1");
  // This process plays a writer halfway through its line, holding the
  // ledger's lock as every writer does.
  auto midway = FileSystem::posix().open(path_, {.read = true, .append = true});
  ASSERT_TRUE(midway);
  ASSERT_TRUE((*midway)->lock());
  ASSERT_TRUE((*midway)->write("rec2-fir"));

  ChildProcess child = ChildProcess::inRole("append", {path_, "rec3"});
  ASSERT_EQ(child.readLine(), "appending\n");
  EXPECT_FALSE(child.lineReady());  // the lock is held here: it cannot have appended
  ASSERT_TRUE((*midway)->write("st-half\n"));
  ASSERT_TRUE((*midway)->unlock());
  EXPECT_EQ(child.readLine(), "appended\n");
  EXPECT_EQ(child.wait(), kAppended);
  EXPECT_EQ(bytes(), "rec1\nrec2-first-half\nrec3\n");
}

}  // namespace
}  // namespace klovi::platform
