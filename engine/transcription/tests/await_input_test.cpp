// Reading the awaited audio path from a real pipe: what counts as the line,
// trimming, the byte limit, cancellation, time-outs and read errors.
#include "klovi/transcription/await_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace klovi::engine {
namespace {

using Kind = AwaitInput::Failure::Kind;

// Gives each test a fresh pipe: the test writes into one end and readPath reads from the other. A
// descriptor of -1 stands for a closed end, so closeInput can run again in TearDown after a test
// has already called it.
class AwaitInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read_ = fds[0];
    write_ = fds[1];
    // Big enough for the longest line the tests send.
    fcntl(write_, F_SETPIPE_SZ, 1 << 16);
  }
  // Table tests also call this by hand, followed by SetUp, so that no bytes of one case are left
  // for the next.
  void TearDown() override {
    closeInput();
    if (read_ >= 0) ::close(read_);
  }
  // The whole text must go in with one write. A failed assertion leaves only this helper, not the
  // test that called it.
  void send(std::string_view bytes) {
    ASSERT_EQ(::write(write_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // This is the only write end, so closing it is what the reader sees as the end of input.
  void closeInput() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }
  [[nodiscard]] std::expected<AwaitInput::Outcome, AwaitInput::Failure> read(double timeout = 600) {
    return AwaitInput::readPath(read_, timeout, AwaitInput::kDefaultMaxBytes,
                                platform::Clock::real());
  }
  int read_ = -1;
  int write_ = -1;
};

// Trimming covers U+2028 (E2 80 A8) as well as spaces, tabs and carriage returns, but the space
// inside "My Call" stays. The invalid byte FF comes back as U+FFFD (EF BF BD).
TEST_F(AwaitInputTest, PathLinesAreTrimmed) {
  struct Case {
    std::string input;
    bool closeAfter;
    std::string path;
  };
  const Case cases[] = {
      {"/rec/a.m4a\n", false, "/rec/a.m4a"},
      {"  /rec/My Call.m4a \r\n", false, "/rec/My Call.m4a"},
      {"\t/rec/b.m4a\xE2\x80\xA8\n", false, "/rec/b.m4a"},
      {"relative.m4a\n", false, "relative.m4a"},
      {"/rec/no-line-feed.m4a", true, "/rec/no-line-feed.m4a"},
      {"/rec/bad\xFF.m4a\n", false, "/rec/bad\xEF\xBF\xBD.m4a"},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    send(c.input);
    // With the pipe left open, a text without a line feed would keep the read waiting until its
    // time-out.
    if (c.closeAfter) closeInput();
    auto outcome = read();
    ASSERT_TRUE(outcome.has_value()) << c.input << " " << outcome.error().writtenForm();
    EXPECT_EQ(outcome->kind, AwaitInput::Outcome::Kind::kPath);
    EXPECT_EQ(outcome->path, c.path);
  }
}

TEST_F(AwaitInputTest, APathWrittenInTwoPiecesIsOneLine) {
  send("/rec/first");
  // The second piece may arrive before or after the read begins; the result must be the same. What
  // follows the first line feed is not part of the path.
  std::thread second([this] { send("-half.m4a\n/ignored.m4a\n"); });
  auto outcome = read();
  second.join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->path, "/rec/first-half.m4a");
}

// The end of input with no bytes at all is an outcome, not a failure.
TEST_F(AwaitInputTest, ClosedInputBeforeAnyByteIsACancellation) {
  closeInput();
  auto outcome = read();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->kind, AwaitInput::Outcome::Kind::kCancelled);
}

TEST_F(AwaitInputTest, BlankLinesAreEmptyPaths) {
  for (std::string input : {"\n", "    \n", " \r\t\n"}) {
    TearDown();
    SetUp();
    send(input);
    auto outcome = read();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, Kind::kEmptyPath);
  }
  // Bytes did arrive before the end of input here, so this is an empty path and not a
  // cancellation.
  send("   ");
  closeInput();
  auto outcome = read();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, Kind::kEmptyPath);
}

TEST_F(AwaitInputTest, ByteLimitIsFourKibibytesBeforeTheLineFeed) {
  // The slash and 4095 letters make exactly 4096 bytes; the line feed is not counted.
  const std::string longest = "/" + std::string(4095, 'a');
  send(longest + "\n");
  auto outcome = read();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->path, longest);

  for (bool lineFeed : {false, true}) {
    TearDown();
    SetUp();
    // One byte more, 4097, is too long even when no line feed ever comes: the read must not wait
    // for one.
    send(longest + "b" + (lineFeed ? "\n" : ""));
    auto over = read();
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind, Kind::kPathTooLong);
  }
}

TEST_F(AwaitInputTest, NoLineWithinTheTimeoutTimesOut) {
  // The write end stays open, so the empty pipe means waiting, not cancellation. Zero and negative
  // time-outs must end as time-outs too.
  for (double timeout : {0.0, -1.0, 0.05}) {
    auto outcome = read(timeout);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, Kind::kTimedOut);
  }
  // A part of a line does not stop the clock.
  send("/rec/partial");
  auto outcome = read(0.05);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, Kind::kTimedOut);
}

TEST_F(AwaitInputTest, ReadErrorsCarryTheirErrorNumber) {
  // A folder polls as readable but cannot be read.
  const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  auto outcome = AwaitInput::readPath(folder, 600, 4096, platform::Clock::real());
  ::close(folder);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, Kind::kIo);
  EXPECT_EQ(outcome.error().code, EISDIR);
  EXPECT_EQ(outcome.error().writtenForm(), "io(" + std::to_string(EISDIR) + ")");
}

// Only kIo shows its number; the 0 in the other cases stays out of the text.
TEST(AwaitInputFailureTest, WrittenFormsAreTheCaseNames) {
  EXPECT_EQ((AwaitInput::Failure{Kind::kTimedOut, 0}).writtenForm(), "timedOut");
  EXPECT_EQ((AwaitInput::Failure{Kind::kPathTooLong, 0}).writtenForm(), "pathTooLong");
  EXPECT_EQ((AwaitInput::Failure{Kind::kEmptyPath, 0}).writtenForm(), "emptyPath");
  EXPECT_EQ((AwaitInput::Failure{Kind::kIo, 5}).writtenForm(), "io(5)");
}

}  // namespace
}  // namespace klovi::engine
