// The cold launch and the stop over real recorders under a private
// PulseAudio daemon: an open that fails is retried once after the program
// is registered again (a stand-in recorder launching on the retry, two
// failures, a recorder file that cannot run), a ready line that comes only
// after the time-out (the stand-in recorder's own, which is killed, and one
// naming another program, which is left alone), and a recorder that exits
// without finalizing its file, whose folder is kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "klovi/platform/file_system.h"
#include "klovi/platform/file_system_wrapper.h"
#include "klovi/testing/child_process.h"
#include "klovi/voice/quick_notes/quick_note_activity_record.h"
#include "klovi/voice/quick_notes/quick_note_capture.h"
#include "recorder_capture_fixture.h"

namespace klovi::voice {
namespace {

namespace fs = std::filesystem;
using Kind = QuickNoteCaptureError::Kind;
using testing::eventually;
using testing::readText;
using testing::RecorderCaptureTest;

// The lines the capture object wrote to a log ("[quicknote] ..."), with the
// time a cold start took cut off.
std::vector<std::string> ownLines(const std::string& log) {
  const std::string started = "[quicknote] started via cold launch in ";
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("[quicknote]")) continue;
    lines.push_back(line.starts_with(started) ? started : line);
  }
  return lines;
}

// Runs `hook` just before the `nth` opening of `path` for reading.
class ReadHook final : public platform::FileSystemWrapper {
 public:
  ReadHook(std::string path, int nth, std::function<void()> hook)
      : FileSystemWrapper(platform::FileSystem::posix()),
        path_(std::move(path)),
        nth_(nth),
        hook_(std::move(hook)) {}

  std::expected<std::unique_ptr<platform::File>, platform::Error> open(
      const std::string& path, const platform::OpenOptions& options) override {
    if (path == path_ && options.read && !options.write && ++reads_ == nth_) hook_();
    return FileSystemWrapper::open(path, options);
  }

 private:
  std::string path_;
  int nth_;
  int reads_ = 0;
  std::function<void()> hook_;
};

class ColdLaunchTest : public RecorderCaptureTest {
 protected:
  std::string logPath() const { return capturePath("quicknote-capture.log"); }
};

TEST_F(ColdLaunchTest, AFailedOpenIsRetriedOnceAfterTheRecorderIsRegisteredAgain) {
  // klovi-recorder empties its log once it starts; the stand-in that starts
  // on the retry keeps the lines written before it. A file where the
  // recorder belongs that is there but cannot run makes both opens fail.
  const std::string ready = fakeRecorder("ready");
  const std::string unrunnable = daemon_.dir() + "/plain-bin/klovi-recorder";
  fs::create_directories(fs::path(unrunnable).parent_path());
  std::ofstream(unrunnable) << "not a program\n";
  const struct Case {
    const char* name;
    std::string recorder;
    std::vector<std::optional<int>> answers;  // each open's status; none: the real launch
    int firstStatus;
    std::optional<int> failure;  // launchFailed's status; none: the capture starts
  } cases[] = {
      {"the retry launches", ready, {7, std::nullopt}, 7, std::nullopt},
      {"both opens fail", KLOVI_RECORDER_BINARY, {3, 5}, 3, 5},
      {"nothing that runs", unrunnable, {std::nullopt, std::nullopt}, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mu;
    std::vector<std::vector<std::string>> opened;
    std::vector<std::string> registered;
    Setup setup;
    setup.adjust = [&](QuickNoteCaptureDeps& deps) {
      deps.runOpen = [&, open = deps.runOpen](const std::vector<std::string>& words) {
        std::optional<int> answer;
        {
          std::lock_guard guard(mu);
          if (opened.size() < c.answers.size()) answer = c.answers[opened.size()];
          opened.push_back(words);
        }
        return answer ? *answer : open(words);
      };
      deps.runLsregister = [&, again = deps.runLsregister](const std::string& path) {
        {
          std::lock_guard guard(mu);
          registered.push_back(path);
        }
        return again(path);
      };
    };
    QuickNoteCapture& capture = makeCapture(c.recorder, setup);
    auto started = capture.start(nullptr, QuickNoteActivityRecord::Kind::quickNote);

    std::lock_guard guard(mu);
    ASSERT_EQ(opened.size(), 2u);
    ASSERT_EQ(opened[0].size(), 11u);
    const std::string audio = opened[0][6];
    EXPECT_EQ(opened[0], (std::vector<std::string>{
                             "-n", "-a", c.recorder, "--args", "--no-system", "--output", audio,
                             "--log", logPath(), "--level-file", capturePath("quicknote-level")}));
    EXPECT_EQ(fs::path(audio).parent_path().parent_path(), fs::path(tempRoot()));
    EXPECT_EQ(opened[1], opened[0]);  // the retry launches the same words
    EXPECT_EQ(registered, std::vector<std::string>{c.recorder});
    std::string words;
    for (const std::string& word : opened[0]) words += (words.empty() ? "" : " ") + word;
    std::vector<std::string> want = {
        "[quicknote] launch attempt 1: open " + words,
        "[quicknote] open failed (status=" + std::to_string(c.firstStatus) +
            ") — running lsregister -f and retrying once",
        "[quicknote] lsregister exited 0; launch attempt 2",
    };
    if (c.failure) {
      want.push_back("[quicknote] launch attempt 2 failed (status=" + std::to_string(*c.failure) +
                     ") — giving up; reinstall/rebuild the recorder bundle");
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error().kind, Kind::launchFailed);
      EXPECT_EQ(started.error().status, *c.failure);
      EXPECT_FALSE(fs::exists(capturePath("quicknote.lock")));
      EXPECT_TRUE(fs::is_empty(tempRoot()));  // its capture folder went with it
    } else {
      want.push_back("[quicknote] started via cold launch in ");
      ASSERT_TRUE(started) << started.error().description();
      EXPECT_EQ(capture.sessionAudioPath(), audio);
      EXPECT_GT(lockRecorder(), 0);
    }
    EXPECT_EQ(ownLines(readText(logPath())), want);
    if (started) {
      EXPECT_TRUE(capture.cancel());
    }
    capture_.reset();  // before the operations it was given go
  }
}

TEST_F(ColdLaunchTest, AReadyLineAfterTheTimeOutStartsNothingAndOnlyTheRecorderIsKilled) {
  klovi::testing::ChildProcess bystander(
      {"/bin/sleep", "600"},
      {.in = klovi::testing::Stdio::discard(), .out = klovi::testing::Stdio::discard()});
  const struct Case {
    const char* name;
    const char* mode;
    bool recordersOwn;  // else the late line names the bystander
  } cases[] = {
      {"the recorder's own line", "ready-on-usr1", true},
      {"a line naming another program", "silent", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t recorder = 0;
    pid_t named = 0;
    // With no time to wait, the first read of the log is past the deadline
    // already; the ready line turns up before the read made after it.
    ReadHook hook(logPath(), 2, [&] {
      ASSERT_TRUE(eventually([&] { return fakePid() > 0; }));
      recorder = fakePid();
      if (c.recordersOwn) {
        named = recorder;
        ASSERT_EQ(::kill(recorder, SIGUSR1), 0);
        ASSERT_TRUE(eventually([&] {
          return readText(logPath()).find("ready, pid=" + std::to_string(recorder)) !=
                 std::string::npos;
        }));
      } else {
        named = bystander.pid();
        std::ofstream(logPath(), std::ios::app) << "ready, pid=" << named << "\n";
      }
    });
    Setup setup;
    setup.timing.readyTimeout = 0;
    setup.fs = &hook;
    QuickNoteCapture& capture = makeCapture(fakeRecorder(c.mode), setup);
    const std::size_t signalsBefore = signalled().size();
    auto started = capture.start(nullptr, QuickNoteActivityRecord::Kind::quickNote);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, Kind::recorderNeverReady);
    EXPECT_NE(started.error().logTail.find("ready, pid=" + std::to_string(named)),
              std::string::npos)
        << started.error().logTail;
    EXPECT_FALSE(capture.isActive());
    EXPECT_FALSE(fs::exists(capturePath("quicknote.lock")));
    EXPECT_TRUE(fs::is_empty(tempRoot()));
    const auto all = signalled();
    const std::vector<std::pair<pid_t, int>> sent(all.begin() + signalsBefore, all.end());
    if (c.recordersOwn) {
      // It would otherwise record with nobody to stop it.
      EXPECT_EQ(sent, (std::vector<std::pair<pid_t, int>>{{recorder, SIGKILL}}));
      EXPECT_TRUE(eventually([&] { return !alive(recorder); }));
    } else {
      EXPECT_TRUE(sent.empty());
      EXPECT_TRUE(alive(bystander.pid()));
    }
    capture_.reset();  // before the hook goes
  }
}

TEST_F(ColdLaunchTest, ARecorderThatCannotFinalizeLeavesItsFolderAndSaysWhere) {
  QuickNoteCapture& capture = makeCapture(fakeRecorder("fail-finalize"));
  ASSERT_TRUE(capture.start(nullptr, QuickNoteActivityRecord::Kind::quickNote));
  const pid_t pid = lockRecorder();
  ASSERT_GT(pid, 0);
  const std::string folder = *capture.sessionDirPath();
  const std::string audio = *capture.sessionAudioPath();

  auto stopped = capture.stop();
  ASSERT_FALSE(stopped);
  const QuickNoteCaptureError& error = stopped.error();
  EXPECT_EQ(error.kind, Kind::finalizeFailed);
  EXPECT_EQ(error.keptDir, folder);
  EXPECT_TRUE(error.logTail.ends_with("writer failed: status=3 disk full\nfinalize-failed " +
                                      fs::path(audio).filename().string() +
                                      " pid=" + std::to_string(pid) + "."))
      << error.logTail;
  EXPECT_EQ(error.description(),
            "The recorder failed to finalize the audio file. The partial capture was kept at " +
                folder + " (a .sb-* file there may hold the complete audio). Log tail:\n" +
                error.logTail);
  // What it wrote stays where the sentence says.
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(readText(audio), "partial audio");
  EXPECT_TRUE(eventually([&] { return !alive(pid); }));
  EXPECT_EQ(signalled(), (std::vector<std::pair<pid_t, int>>{{pid, SIGTERM}}));
  EXPECT_FALSE(capture.isActive());
  EXPECT_FALSE(fs::exists(capturePath("quicknote.lock")));
  EXPECT_FALSE(fs::exists(capturePath("quicknote-activity")));
}

}  // namespace
}  // namespace klovi::voice
