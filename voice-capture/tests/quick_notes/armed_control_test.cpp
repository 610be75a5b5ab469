// The application's end of an armed recorder's pipes over real FIFOs, with
// the test playing the recorder's end: lines queued and handed over, the
// bounds, time-outs, "go", closing, and what a failed creation leaves.
#include "klovi/voice/quick_notes/armed_control.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "klovi/testing/temp_dir.h"

namespace klovi::voice {
namespace {

namespace fs = std::filesystem;

bool isFifo(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

class ArmedControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (folder_.empty()) folder_ = dir_.path();
    auto made = ArmedControl::create(platform::FileSystem::posix(), folder_);
    ASSERT_TRUE(made) << made.error().toString();
    control_ = *made;
    // The recorder's ends, as it opens them: the status pipe for writing
    // without waiting (the application's reader is already there).
    statusWriter_ = ::open((folder_ + "/status").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(statusWriter_, 0);
    goReader_ = ::open((folder_ + "/go").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(goReader_, 0);
  }
  void TearDown() override {
    if (control_) control_->close();
    if (statusWriter_ >= 0) ::close(statusWriter_);
    if (goReader_ >= 0) ::close(goReader_);
  }

  // One write, so the bytes arrive together in one read.
  void send(const std::string& bytes) {
    ASSERT_EQ(::write(statusWriter_, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  // What the go pipe holds now (nothing when nothing was written).
  std::string goBytes() {
    char bytes[64];
    const ssize_t got = ::read(goReader_, bytes, sizeof bytes);
    return got > 0 ? std::string(bytes, static_cast<std::size_t>(got)) : std::string();
  }
  // Every line left once the control has closed itself; a wait that a close
  // ended with none is skipped.
  std::vector<std::string> linesAfterClose() {
    std::vector<std::string> lines;
    for (int waits = 0; waits < 100; ++waits) {
      auto line = control_->nextLine(60);
      if (line) {
        lines.push_back(*line);
      } else if (control_->isClosed()) {
        // Closed: what is queued comes at once, then none.
        while (auto queued = control_->nextLine(0)) lines.push_back(*queued);
        break;
      }
    }
    return lines;
  }

  klovi::testing::TempDir dir_;
  std::string folder_;  // where the pipes are: dir_ unless a test picks another
  std::shared_ptr<ArmedControl> control_;
  int statusWriter_ = -1;
  int goReader_ = -1;
};

TEST_F(ArmedControlTest, PipesExistAndGoReachesTheRecorder) {
  EXPECT_TRUE(isFifo(dir_ / "go"));
  EXPECT_TRUE(isFifo(dir_ / "status"));
  EXPECT_EQ(control_->goPath(), fs::path(dir_ / "go"));
  EXPECT_EQ(control_->statusPath(), fs::path(dir_ / "status"));
  EXPECT_TRUE(control_->writeGo());
  EXPECT_EQ(goBytes(), "go\n");
}

TEST_F(ArmedControlTest, LinesComeOldestFirstWhetherQueuedOrWaitedFor) {
  send("armed, pid=12\nready, pid=12\n");
  EXPECT_EQ(control_->nextLine(60), "armed, pid=12");
  EXPECT_EQ(control_->nextLine(60), "ready, pid=12");

  // Two lines in one read while a reader may be waiting: it gets the first,
  // the second stays queued.
  auto waiting = std::async(std::launch::async, [&] { return control_->nextLine(60); });
  send("one\ntwo\n");
  EXPECT_EQ(waiting.get(), "one");
  EXPECT_EQ(control_->nextLine(0), "two");

  // A line split over two writes comes whole; invalid UTF-8 is replaced.
  send("rel");
  send("eased \xff\n");
  EXPECT_EQ(control_->nextLine(60), "released \xef\xbf\xbd");
}

TEST_F(ArmedControlTest, TimeOutsThatAreNotPositiveAndFiniteDoNotWait) {
  const double timeouts[] = {0, -1, std::nan(""), std::numeric_limits<double>::infinity()};
  for (double timeout : timeouts) {
    EXPECT_EQ(control_->nextLine(timeout), std::nullopt) << timeout;
  }
  send("queued\n");
  auto first = control_->nextLine(60);
  EXPECT_EQ(first, "queued");
  send("again\n");
  // A queued line comes at once whatever the time-out.
  for (;;) {
    auto line = control_->nextLine(std::nan(""));
    if (line) {
      EXPECT_EQ(line, "again");
      break;
    }
  }
}

TEST_F(ArmedControlTest, CloseEndsAWaitWithNoneAndRemovesThePipes) {
  auto waiting = std::async(std::launch::async, [&] { return control_->nextLine(7200); });
  control_->close();
  EXPECT_EQ(waiting.get(), std::nullopt);
  control_->close();  // the second does nothing
  EXPECT_TRUE(control_->isClosed());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "go")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "status")));
  EXPECT_FALSE(control_->writeGo());
  EXPECT_EQ(goBytes(), "");
  EXPECT_EQ(control_->nextLine(60), std::nullopt);
}

TEST_F(ArmedControlTest, LinesOfTheMostBytesAreKept) {
  // 256 bytes before the line feed: one line. 256 bytes with none yet: kept
  // until the line feed comes.
  send(std::string(256, 'a') + "\n");
  EXPECT_EQ(control_->nextLine(60), std::string(256, 'a'));
  send(std::string(256, 'b'));
  send("\n");
  EXPECT_EQ(control_->nextLine(60), std::string(256, 'b'));
  // Sixteen whole lines waiting at once.
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += "line " + std::to_string(i) + "\n";
  send(sixteen);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(control_->nextLine(60), "line " + std::to_string(i));
  EXPECT_FALSE(control_->isClosed());
  EXPECT_TRUE(control_->writeGo());
}

struct Flood {
  const char* name;
  std::string bytes;
  std::vector<std::string> kept;  // lines still returned after the close
};

TEST_F(ArmedControlTest, PassingABoundClosesTheControlAndKeepsQueuedLines) {
  std::string seventeen;
  std::vector<std::string> sixteenAndOne;
  for (int i = 0; i < 17; ++i) {
    seventeen += "l" + std::to_string(i) + "\n";
    sixteenAndOne.push_back("l" + std::to_string(i));
  }
  const Flood floods[] = {
      {"a line of 257 bytes", std::string(257, 'x') + "\nafter\n", {}},
      {"257 bytes without a line feed", "first\n" + std::string(257, 'y'), {"first"}},
      {"seventeen lines", seventeen, sixteenAndOne},
  };
  int round = 0;
  for (const Flood& flood : floods) {
    SCOPED_TRACE(flood.name);
    // A folder of its own each time: the last round's pipes go as its
    // reader's close finishes, which may still be under way.
    TearDown();
    folder_ = dir_ / ("round-" + std::to_string(++round));
    fs::create_directory(folder_);
    SetUp();
    ::testing::internal::CaptureStderr();
    send(flood.bytes);
    const std::vector<std::string> lines = linesAfterClose();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines, flood.kept);
    EXPECT_EQ(err, "[quicknote] ArmedControl: status pipe exceeded its bounds \u2014 closing\n");
    // The pipes go as the reader's close finishes, which may still be under
    // way here: their removal is CloseEndsAWaitWithNoneAndRemovesThePipes'.
    EXPECT_FALSE(control_->writeGo());
  }
}

TEST_F(ArmedControlTest, DestroyedOpenItSaysSoAndCloses) {
  ::testing::internal::CaptureStderr();
  control_.reset();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[quicknote] ArmedControl deinit closed live descriptors \u2014 an owner forgot "
            "close()\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "go")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "status")));
}

TEST(ArmedControlCreateTest, AFileInThePipesPlaceFailsAndOnlyThisCallsPipesGo) {
  {
    klovi::testing::TempDir dir;
    std::ofstream(dir / "go") << "mine";
    auto made = ArmedControl::create(platform::FileSystem::posix(), dir.path());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), ArmedControlError::mkfifoFailed(dir / "go", EEXIST));
    EXPECT_TRUE(fs::is_regular_file(dir / "go"));
    EXPECT_FALSE(fs::exists(dir / "status"));
  }
  {
    klovi::testing::TempDir dir;
    std::ofstream(dir / "status") << "mine";
    auto made = ArmedControl::create(platform::FileSystem::posix(), dir.path());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), ArmedControlError::mkfifoFailed(dir / "status", EEXIST));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "go")));
    EXPECT_TRUE(fs::is_regular_file(dir / "status"));
  }
  {
    auto made = ArmedControl::create(platform::FileSystem::posix(), "/nonexistent-klovi-folder");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, ArmedControlError::Kind::mkfifoFailed);
    EXPECT_EQ(made.error().error, ENOENT);
  }
}

}  // namespace
}  // namespace klovi::voice
