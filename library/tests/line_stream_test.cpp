/*
 * Checks how a file read in chunks is cut into lines, up to a byte limit. LineStream::read hands
 * each non-empty line to a callback and returns how many bytes it read and whether a read failed.
 * The separator decides if a line feed after a carriage return ends a line, and the tail mode
 * decides what happens to a last piece that has no ending. Chunk size must not change the lines,
 * so cases are run with chunks small enough to split them anywhere.
 */
#include "klovi/library/line_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "klovi/platform/file_system_wrapper.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/mem_file_system.h"

namespace klovi::library {
namespace {

using Sep = LineStream::Separator;

// Fails the stream read number `failAt` (1-based) with EIO.
class FailingRead : public platform::FileWrapper {
 public:
  FailingRead(std::unique_ptr<platform::File> target, int failAt)
      : FileWrapper(std::move(target)), failAt_(failAt) {}
  [[nodiscard]] std::expected<std::string, platform::Error> read(std::size_t maxBytes) override {
    // The failing call does not reach the wrapped file, so it delivers no bytes.
    if (++reads_ == failAt_) return std::unexpected(platform::Error::fromErrno(EIO, path()));
    return FileWrapper::read(maxBytes);
  }

 private:
  int failAt_;
  int reads_ = 0;
};

class LineStreamTest : public ::testing::Test {
 protected:
  struct Result {
    std::vector<std::string> lines;
    LineStream::Outcome outcome;
  };
  Result run(const std::string& bytes, std::int64_t limit, Sep separator, std::size_t chunk,
             int failAt = 0, LineStream::Tail tail = LineStream::Tail::handOver) {
    auto file = fs_.open("/f", {.write = true, .create = true, .truncate = true});
    EXPECT_TRUE(file && (*file)->write(bytes));
    // Opened afresh, so that reading starts at the first byte and not where the write ended.
    auto opened = fs_.open("/f", {.read = true});
    std::unique_ptr<platform::File> reader = std::move(*opened);
    if (failAt > 0) reader = std::make_unique<FailingRead>(std::move(reader), failAt);
    Result result;
    // Lines are copied into strings, because the view is not to be relied on once the callback
    // returns.
    result.outcome = LineStream::read(
        *reader, limit, separator, chunk,
        [&](std::string_view line) { result.lines.emplace_back(line); }, tail);
    return result;
  }
  // Has to stay above fs_: members are built in the order they are declared, and fs_ takes the
  // clock.
  platform::ManualClock clock_{std::chrono::system_clock::time_point{}};
  platform::MemFileSystem fs_{clock_};
};

TEST_F(LineStreamTest, LinesTable) {
  struct Case {
    std::string bytes;
    std::int64_t limit;
    Sep separator;
    std::size_t chunk;
    std::vector<std::string> lines;
    std::uint64_t bytesRead;
  };
  // Empty lines are not handed over, but their bytes count: "a\n\nb" gives two lines and 4 bytes.
  // The limit may fall inside a line, and the piece before it is still a line, so 5 bytes of
  // "abcdefgh" give "abcde". A negative limit reads nothing, just as zero does, and a chunk size
  // of 0 still gets through the file.
  const std::vector<Case> cases = {
      {"a\n\nb", 100, Sep::anyLineFeed, 64, {"a", "b"}, 4},
      {"\n\n", 100, Sep::anyLineFeed, 64, {}, 2},
      {"a\r\nb\n", 100, Sep::anyLineFeed, 64, {"a\r", "b"}, 5},
      {"a\r\nb\n", 100, Sep::bareLineFeed, 64, {"a\r\nb"}, 5},
      // The CR ends one read and the LF starts the next.
      {"a\r\nb\n", 100, Sep::bareLineFeed, 2, {"a\r\nb"}, 5},
      {"a\r\nb\n", 100, Sep::anyLineFeed, 2, {"a\r", "b"}, 5},
      {"0123456789\nx", 100, Sep::anyLineFeed, 4, {"0123456789", "x"}, 12},
      {"abcdefgh\n", 5, Sep::anyLineFeed, 64, {"abcde"}, 5},
      {"abcdefgh\n", 0, Sep::anyLineFeed, 64, {}, 0},
      {"abcdefgh\n", -1, Sep::anyLineFeed, 64, {}, 0},
      {"ab\ncd\n", 100, Sep::anyLineFeed, 0, {"ab", "cd"}, 6},
      {"", 100, Sep::anyLineFeed, 64, {}, 0},
  };
  for (const auto& c : cases) {
    const auto result = run(c.bytes, c.limit, c.separator, c.chunk);
    EXPECT_EQ(result.lines, c.lines) << ::testing::PrintToString(c.bytes) << " chunk " << c.chunk;
    EXPECT_EQ(result.outcome, (LineStream::Outcome{c.bytesRead, false}))
        << ::testing::PrintToString(c.bytes);
  }
}

TEST_F(LineStreamTest, ADroppedTailLeavesOutTheLastPieceWithoutItsLineFeedAndTheCutLine) {
  struct Case {
    std::string bytes;
    std::int64_t limit;
    Sep separator;
    std::vector<std::string> lines;
  };
  // With bareLineFeed the "\r\n" after b does not end a line, so "b\r\n" is an unfinished tail and
  // goes; with anyLineFeed it is the finished line "b\r". A limit of 6 cuts "defgh" to "de", which
  // is dropped as well.
  const std::vector<Case> cases = {
      {"a\nb\n", 100, Sep::anyLineFeed, {"a", "b"}},
      {"a\nb", 100, Sep::anyLineFeed, {"a"}},
      {"a\nb\r\n", 100, Sep::bareLineFeed, {"a"}},
      {"a\nb\r\n", 100, Sep::anyLineFeed, {"a", "b\r"}},
      {"abc\ndefgh\n", 6, Sep::anyLineFeed, {"abc"}},
      {"abc", 100, Sep::anyLineFeed, {}},
  };
  for (const auto& c : cases) {
    // One-byte chunks put a read boundary between every two bytes, so a carriage return and its
    // line feed always arrive in separate reads.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{64}}) {
      const auto result = run(c.bytes, c.limit, c.separator, chunk, 0, LineStream::Tail::drop);
      EXPECT_EQ(result.lines, c.lines) << ::testing::PrintToString(c.bytes) << " chunk " << chunk;
      EXPECT_FALSE(result.outcome.readFailed);
    }
  }
}

// Dropped at the end only: a read stopped by the limit has not seen the
// file end, so the line it cuts is handed over.
TEST_F(LineStreamTest, ATailDroppedAtTheEndLeavesOutOnlyWhatTheFileEndCuts) {
  struct Case {
    std::string bytes;
    std::int64_t limit;
    std::vector<std::string> lines;
  };
  // The last case has exactly 9 bytes and a limit of 9: the limit stops the read before the end of
  // the file is seen, so "defgh" is handed over although no line feed follows it.
  const std::vector<Case> cases = {
      {"a\nb\n", 100, {"a", "b"}},
      {"a\nb", 100, {"a"}},
      {"abc", 100, {}},
      {"abc\ndefgh\n", 6, {"abc", "de"}},
      {"abc\ndefgh", 9, {"abc", "defgh"}},
  };
  for (const auto& c : cases) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{64}}) {
      const auto result =
          run(c.bytes, c.limit, Sep::anyLineFeed, chunk, 0, LineStream::Tail::dropAtEnd);
      EXPECT_EQ(result.lines, c.lines) << ::testing::PrintToString(c.bytes) << " chunk " << chunk;
      EXPECT_FALSE(result.outcome.readFailed);
    }
  }
}

TEST_F(LineStreamTest, ReadErrorKeepsDeliveredLinesAndDropsTheHalfLine) {
  // The reads give "one\n", "two\n" and "thr", 11 bytes in all, and the fourth, which would have
  // found the end, fails. "thr" is then dropped even in the default handOver mode, since more of
  // that line might have followed.
  const auto result = run("one\ntwo\nthr", 100, Sep::anyLineFeed, 4, /*failAt=*/4);
  EXPECT_EQ(result.lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(result.outcome, (LineStream::Outcome{11, true}));
}

}  // namespace
}  // namespace klovi::library
