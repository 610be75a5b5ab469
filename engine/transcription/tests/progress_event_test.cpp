/*
 * Checks the one-line JSON form of progress events, the function that writes such a line to a file
 * descriptor, and the percentage worked out from the bytes found under a download folder. The
 * event tests compare whole strings, so key order and escaping count as part of the format. The
 * percentage tests grow a real folder step by step, and each expectation depends on the files
 * written before it.
 */
#include "klovi/transcription/progress_event.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "klovi/testing/temp_dir.h"

namespace klovi::engine {
namespace {

namespace fs = std::filesystem;

TEST(ProgressEventTest, Lines) {
  using E = ProgressEvent;
  struct Case {
    ProgressEvent event;
    const char* line;
  };
  // Keys are expected in alphabetical order, a slash escaped, and an absent timing left out.
  // Seconds become whole milliseconds with halves rounded away from zero: 0.0625 s is 62.5 ms and
  // gives 63, and -0.0625 s gives -63. In an error message a line feed turns into a space, while a
  // tab stays as an escape.
  const Case cases[] = {
      {{E::Download{"whisper-large-v3-turbo", 42}},
       R"({"model":"whisper-large-v3-turbo","pct":42,"stage":"download"})"},
      {{E::Download{"org/model", 0}}, R"({"model":"org\/model","pct":0,"stage":"download"})"},
      {{E::Heartbeat{12}}, R"({"elapsed_s":12,"stage":"working"})"},
      {{E::Phase{"compiling"}}, R"({"phase":"compiling","stage":"phase"})"},
      {{E::Timings{16.4, 15.2, 0.8}},
       R"({"decoder_ms":800,"encoder_ms":15200,"prewarm_ms":16400,"stage":"timings"})"},
      {{E::Timings{0.0625, std::nullopt, std::nullopt}}, R"({"prewarm_ms":63,"stage":"timings"})"},
      {{E::Timings{std::nullopt, 2.0, std::nullopt}}, R"({"encoder_ms":2000,"stage":"timings"})"},
      {{E::Timings{-0.0625, std::nullopt, std::nullopt}},
       R"({"prewarm_ms":-63,"stage":"timings"})"},
      {{E::Timings{}}, R"({"stage":"timings"})"},
      {{E::Error{"not_found", "Model missing.\nTry again.", false}},
       R"({"display_message":"Model missing. Try again.","error_class":"not_found","retryable":false,"stage":"error"})"},
      {{E::Error{"network", "\"quoted\"\t", true}},
       R"({"display_message":"\"quoted\"\t","error_class":"network","retryable":true,"stage":"error"})"},
      {{E::Ready{}}, R"({"stage":"ready"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.event.jsonLine(), c.line);
}

// JSON has no form for NaN, so building the line must end the process, with "timing" in what it
// prints to stderr.
TEST(ProgressEventDeathTest, NonFiniteTimingEndsTheProcess) {
  ProgressEvent event{ProgressEvent::Timings{std::nan(""), std::nullopt, std::nullopt}};
  EXPECT_DEATH((void)event.jsonLine(), "timing");
}

TEST(ProgressEventTest, EmitWritesTheLineWithALineFeed) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  emitProgress(ProgressEvent{ProgressEvent::Ready{}}, fds[1]);
  // With the write end closed, a read finds the end of the pipe if nothing was written, instead of
  // blocking forever.
  close(fds[1]);
  char buffer[64];
  ssize_t n = read(fds[0], buffer, sizeof buffer);
  close(fds[0]);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "{\"stage\":\"ready\"}\n");
}

class DownloadPercentTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_ / "sub" / "deeper"); }

  void write(const fs::path& relative, size_t bytes) {
    std::ofstream(root_ / relative, std::ios::binary) << std::string(bytes, 'x');
  }
  int percent(std::int64_t expected) {
    return downloadPercent(platform::FileSystem::posix(), root_.string(), expected);
  }

  // Must stay declared before root_, whose initializer reads its path.
  klovi::testing::TempDir temp_;
  fs::path root_ = temp_.path();
};

TEST_F(DownloadPercentTest, CountsFileBytesBelowTheFolder) {
  EXPECT_EQ(percent(1000), 0);  // empty folders add nothing
  write("a.bin", 250);
  write("sub/deeper/b.bin", 250);
  EXPECT_EQ(percent(1000), 50);
  write("sub/c.bin", 499);
  // 250 + 250 + 499 = 999 of 1000 bytes. The result stops at 99 even when the bytes reach or pass
  // the expected size.
  EXPECT_EQ(percent(1000), 99);  // 0.999 of it
  write("sub/d.bin", 1);
  EXPECT_EQ(percent(1000), 99);  // exactly all of it
  EXPECT_EQ(percent(10), 99);    // more than expected
}

TEST_F(DownloadPercentTest, DegenerateInputsAreZero) {
  write("a.bin", 10);
  EXPECT_EQ(percent(0), 0);
  EXPECT_EQ(percent(-5), 0);
  EXPECT_EQ(downloadPercent(platform::FileSystem::posix(), (root_ / "missing").string(), 100), 0);
  EXPECT_EQ(downloadPercent(platform::FileSystem::posix(), (root_ / "a.bin").string(), 100),
            0);  // a file, not a folder
}

}  // namespace
}  // namespace klovi::engine
