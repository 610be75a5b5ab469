// Armed quick-note mode with real named pipes: the line reader and the
// phase in-process, and the recorder waiting on its pipes, starting on "go",
// stopping on SIGTERM, and each way it releases.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "armed_gate.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/pulse_daemon.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/transcription/recording_tracks.h"
#include "support/recorder_process.h"
#include "support/recording_check.h"

namespace klovi::recorder {
namespace {

using testing::RecorderProcess;

TEST(ArmedGateTest, DecisionsAreByteForByte) {
  EXPECT_TRUE(decide("go").go);
  // The match is exact, with no trimming or case folding, and whatever is neither "go" nor "quit"
  // releases as "bad-line" instead of being skipped.
  const std::pair<const char*, const char*> releases[] = {{"quit", "quit"},
                                                          {"GO", "bad-line"},
                                                          {"", "bad-line"},
                                                          {"go\r", "bad-line"},
                                                          {" go", "bad-line"}};
  for (auto [line, reason] : releases) {
    const ArmedDecision decision = decide(line);
    EXPECT_FALSE(decision.go) << line;
    EXPECT_EQ(decision.reason, reason) << line;
  }
  EXPECT_EQ(armedLine(4242), "armed, pid=4242\n");
  EXPECT_EQ(readyLine(4242), "ready, pid=4242\n");
  EXPECT_EQ(releasedLine("eof"), "released eof\n");
}

TEST(ArmedGateTest, LinesComeFromPendingBytesBeforeThePipe) {
  // A named pipe as the owner makes it: the reader's end opened without
  // waiting and then made blocking, as the recorder does.
  klovi::testing::TempDir dir;
  platform::FileSystem& fs = platform::FileSystem::posix();
  ASSERT_TRUE(fs.createFifo(dir / "go", 0600));
  auto readEnd = fs.open(dir / "go", {.read = true, .nonBlocking = true});
  ASSERT_TRUE(readEnd);
  // The order of the opens matters: a blocking write-only open of a FIFO waits for a reader, and
  // readEnd already is one. The other way round this single thread would hang.
  auto writeEnd = fs.open(dir / "go", {.write = true});
  ASSERT_TRUE(writeEnd);
  platform::File& pipe = **readEnd;
  ASSERT_TRUE(pipe.setNonBlocking(false));
  // A failed ASSERT here returns from the lambda only; the test itself goes on.
  auto send = [&](std::string_view bytes) { ASSERT_TRUE((*writeEnd)->write(bytes)); };

  GoPipeReader reader;
  // Both lines go in one write, so whatever the first call takes in beyond its newline has to be
  // kept for the second.
  send("go\nquit\n");
  EXPECT_EQ(reader.readLine(pipe), "go");
  EXPECT_EQ(reader.readLine(pipe), "quit");
  // A line is handed out in pieces of at most 256 bytes: 300 gives 256 and then 44. The tail is
  // returned as a line of its own, not thrown away.
  send(std::string(300, 'x') + "\n");
  EXPECT_EQ(reader.readLine(pipe), std::string(256, 'x'));
  EXPECT_EQ(reader.readLine(pipe), std::string(44, 'x'));
  send("\xff\n");
  EXPECT_EQ(reader.readLine(pipe), "\xef\xbf\xbd");  // repaired to U+FFFD
  send("go");
  // This closes the only write end, so the reader meets end of file with "go" pending and no
  // newline after it. Returning "go" here would start a recording on a half-written command.
  writeEnd->reset();
  EXPECT_EQ(reader.readLine(pipe), std::nullopt);  // a partial line is dropped
  EXPECT_EQ(reader.readLine(pipe), std::nullopt);
}

// Each scenario takes a fresh ArmedPhase, because leaving the armed state is one-way: whichever of
// start and release claims it first makes the other fail.
TEST(ArmedGateTest, OnlyOnePathLeavesArmed) {
  using Action = ArmedPhase::SignalAction;
  ArmedPhase released;
  EXPECT_TRUE(released.tryBeginRelease());
  EXPECT_FALSE(released.tryBeginStart());
  EXPECT_FALSE(released.tryBeginRelease());
  EXPECT_EQ(released.signalAction(), Action::ignore);

  ArmedPhase signalled;
  // Asking is also claiming: the call itself moves an armed phase to releasing, so a "go" that
  // comes later can no longer start.
  EXPECT_EQ(signalled.signalAction(), Action::release);
  EXPECT_EQ(signalled.state(), ArmedPhase::State::releasing);

  ArmedPhase started;
  EXPECT_TRUE(started.tryBeginStart());
  EXPECT_FALSE(started.tryBeginRelease());
  EXPECT_EQ(started.signalAction(), Action::deferUntilRunning);
  // markRunning hands over the deferred stop once. The second call returns false, so the same
  // signal cannot stop the recording twice.
  EXPECT_TRUE(started.markRunning());  // the stop asked for while starting
  EXPECT_FALSE(started.markRunning());
  EXPECT_EQ(started.signalAction(), Action::stopNow);
}

// The owner's ends of the two pipes: both held read-write, so the
// recorder's non-blocking opens find a peer and the test's reads block
// until the recorder writes.
class Pipes {
 public:
  explicit Pipes(const std::string& dir) : go_(dir + "/go"), status_(dir + "/status") {
    EXPECT_EQ(::mkfifo(go_.c_str(), 0600), 0);
    EXPECT_EQ(::mkfifo(status_.c_str(), 0600), 0);
    // On Linux an O_RDWR open of a FIFO does not wait for a peer. O_CLOEXEC keeps the descriptors
    // out of programs started from here; a recorder that inherited the go pipe's write end would
    // never see it reach end of file.
    goFd_ = ::open(go_.c_str(), O_RDWR | O_CLOEXEC);
    statusFd_ = ::open(status_.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~Pipes() {
    closeGo();
    ::close(statusFd_);
  }
  const std::string& go() const { return go_; }
  const std::string& status() const { return status_; }
  void send(const std::string& line) {
    // ASSERT_EQ needs a function returning void, and its failure leaves only send, not the calling
    // test.
    ASSERT_EQ(::write(goFd_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  void closeGo() {
    if (goFd_ >= 0) ::close(goFd_);
    // Marks the descriptor as closed, so the destructor does not close the same number again after
    // a test has called closeGo itself.
    goFd_ = -1;
  }
  std::string statusLine() {
    std::string line;
    char c;
    // One byte at a time, so nothing past the newline is consumed and the next status line stays
    // in the pipe for the next call. The newline is part of the result, which is why the expected
    // texts end in one.
    while (::read(statusFd_, &c, 1) == 1) {
      line.push_back(c);
      if (c == '\n') break;
    }
    return line;
  }

 private:
  std::string go_;
  std::string status_;
  int goFd_ = -1;
  int statusFd_ = -1;
};

// GoogleTest builds a new fixture for each test, so each has its own sound daemon and directory,
// and a changed default source cannot leak into another test.
class ArmedTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon_.started()); }
  std::string at(const std::string& name) const { return daemon_.dir() + "/" + name; }
  std::vector<std::string> armedArgs(const Pipes& pipes, const std::string& output) {
    // The output and level files go in the daemon's directory even when the pipes live in a
    // separate TempDir, so tests look for them through at().
    return {"--output",      at(output),     "--armed",      "--go-fifo", pipes.go(),
            "--status-fifo", pipes.status(), "--level-file", at("level")};
  }

  klovi::testing::PulseDaemon daemon_;
};

TEST_F(ArmedTest, GoStartsTheRecordingAndSigtermFinalizesIt) {
  // Declared before the recorder, so the FIFOs exist when it starts and the owner's ends are
  // closed only after the recorder object is gone.
  Pipes pipes(daemon_.dir());
  RecorderProcess recorder(armedArgs(pipes, "note.m4a"), daemon_.env());
  const std::string pid = std::to_string(recorder.pid());
  // Reading this line is also the synchronisation: the recorder has finished arming once it
  // arrives, so the file check below does not race with the setup.
  EXPECT_EQ(pipes.statusLine(), "armed, pid=" + pid + "\n");
  EXPECT_TRUE(std::filesystem::exists(at("note.m4a")));  // set up, not recording
  pipes.send("go\n");
  EXPECT_EQ(pipes.statusLine(), "ready, pid=" + pid + "\n");
  EXPECT_EQ(recorder.outLine(), "pid=" + pid);
  const std::string tone = klovi::testing::makeTone(at("tone.wav"), 2, 440);
  // Waiting for the player to end puts the tone into the recording before SIGTERM stops it.
  EXPECT_EQ(daemon_.waitPlayer(daemon_.play("microphone", tone)), 0);
  recorder.kill(SIGTERM);
  EXPECT_NE(recorder.waitForLog("finalize-ok note.m4a pid=" + pid + "."), "");
  // The log has to be read to its end first, or back() and count() would judge only the lines
  // gathered so far.
  recorder.readLogToEnd();
  EXPECT_EQ(recorder.wait(), 0);
  EXPECT_EQ(recorder.log().back(), "exit");
  EXPECT_EQ(recorder.count("armed, pid=" + pid), 1);

  auto tracks = engine::AudioTracks::load(platform::FileSystem::posix(), at("note.m4a"));
  ASSERT_TRUE(tracks) << tracks.error().description();
  EXPECT_GT(testing::loudestTone(*tracks->mic, 440), 0.45);
  // A single 32-byte record: the level file does not grow with the recording.
  EXPECT_EQ(klovi::testing::readFile(at("level")).size(), 32u);
}

// The same closed pipe means opposite things on the two sides of "go": while armed it releases and
// deletes the output, here it must finalize and keep it.
TEST_F(ArmedTest, ClosingTheGoPipeAfterGoFinalizes) {
  Pipes pipes(daemon_.dir());
  RecorderProcess recorder(armedArgs(pipes, "note.m4a"), daemon_.env());
  const std::string pid = std::to_string(recorder.pid());
  EXPECT_EQ(pipes.statusLine(), "armed, pid=" + pid + "\n");
  pipes.send("go\n");
  EXPECT_EQ(pipes.statusLine(), "ready, pid=" + pid + "\n");
  pipes.send("quit\n");  // read and ignored once recording
  pipes.closeGo();
  EXPECT_NE(recorder.waitForLog("armed: owner gone after go — finalizing"), "");
  EXPECT_NE(recorder.waitForLog("finalize-ok note.m4a"), "");
  EXPECT_EQ(recorder.wait(), 0);
}

TEST_F(ArmedTest, EachReleaseDeletesTheOutputAndSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(Pipes&, RecorderProcess&)> act;
    const char* reason;
  } cases[] = {
      {"quit", [](Pipes& p, RecorderProcess&) { p.send("quit\n"); }, "quit"},
      {"bad line", [](Pipes& p, RecorderProcess&) { p.send("GO\n"); }, "bad-line"},
      {"end of go pipe", [](Pipes& p, RecorderProcess&) { p.closeGo(); }, "eof"},
      {"sigterm", [](Pipes&, RecorderProcess& r) { r.kill(SIGTERM); }, "sigterm"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    klovi::testing::TempDir dir;
    Pipes pipes(dir.path());
    RecorderProcess recorder(armedArgs(pipes, "released.m4a"), daemon_.env());
    const std::string pid = std::to_string(recorder.pid());
    // Acting before this line arrives could hit the recorder while it is still setting up, which
    // is not the case under test.
    ASSERT_EQ(pipes.statusLine(), "armed, pid=" + pid + "\n");
    c.act(pipes, recorder);
    EXPECT_EQ(pipes.statusLine(), std::string("released ") + c.reason + "\n");
    // A release is a normal end, so the exit status is 0 whatever the reason.
    EXPECT_EQ(recorder.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(at("released.m4a")));
    EXPECT_EQ(recorder.outLine(), "");  // never recorded: no "pid=" line
  }
}

// The microphone an armed recorder is bound to stops being the one a
// recording would use: the recorder releases itself rather than record the
// wrong one, or none.
TEST_F(ArmedTest, ADeviceChangeWhileArmedReleasesIt) {
  ASSERT_EQ(daemon_.pactl({"load-module", "module-null-sink", "sink_name=headset"}), 0);
  // The order of the cases matters, as both run on one daemon: the first leaves headset.monitor as
  // the default that the second binds to. Unloading by module name removes every null sink, so
  // that case has to come last.
  const struct {
    const char* name;
    std::vector<std::string> change;
    const char* reason;
  } cases[] = {
      // Bound to microphone.monitor, the default input; another becomes it.
      {"new default input", {"set-default-source", "headset.monitor"}, "input-device-changed"},
      // Bound to headset.monitor now; its output goes, and the monitor with it.
      {"bound input removed", {"unload-module", "module-null-sink"}, "device-disconnected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    klovi::testing::TempDir dir;
    Pipes pipes(dir.path());
    RecorderProcess recorder(armedArgs(pipes, "released.m4a"), daemon_.env());
    const std::string pid = std::to_string(recorder.pid());
    ASSERT_EQ(pipes.statusLine(), "armed, pid=" + pid + "\n");
    ASSERT_EQ(daemon_.pactl(c.change), 0);
    EXPECT_EQ(pipes.statusLine(), std::string("released ") + c.reason + "\n");
    EXPECT_EQ(recorder.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(at("released.m4a")));
    EXPECT_EQ(recorder.outLine(), "");
  }
}

// SIGTERM on the heels of "go" lands before the go line is read, during the
// start, or once recording: whichever, the recorder ends cleanly, with
// either no file or a whole one, and a stop asked during the start is
// honoured once it runs.
TEST_F(ArmedTest, ASigtermRightAfterGoEndsTheRunCleanlyWhereverItLands) {
  // Where the signal lands depends on scheduling, so several rounds are run. Each has its own
  // output name, so a file kept by one round cannot be taken for the next one's.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    klovi::testing::TempDir dir;
    Pipes pipes(dir.path());
    const std::string output = "race" + std::to_string(round) + ".m4a";
    RecorderProcess recorder(armedArgs(pipes, output), daemon_.env());
    ASSERT_EQ(pipes.statusLine(), "armed, pid=" + std::to_string(recorder.pid()) + "\n");
    pipes.send("go\n");
    recorder.kill(SIGTERM);
    // The first status line after "armed" tells which side won. "released sigterm" means that the
    // signal came before the start was claimed and no file may remain; otherwise the recording
    // began and must be finalized exactly once.
    const std::string status = pipes.statusLine();
    recorder.readLogToEnd();
    EXPECT_EQ(recorder.wait(), 0);
    if (status == "released sigterm\n") {
      EXPECT_FALSE(std::filesystem::exists(at(output)));
      continue;
    }
    EXPECT_EQ(status, "ready, pid=" + std::to_string(recorder.pid()) + "\n");
    EXPECT_EQ(recorder.count("finalize-ok " + output), 1);
    EXPECT_EQ(recorder.log().back(), "exit");
    auto tracks = engine::AudioTracks::load(platform::FileSystem::posix(), at(output));
    EXPECT_TRUE(tracks) << tracks.error().description();
  }
}

TEST_F(ArmedTest, PipesThatAreNotFifosAreRefusedWithoutAStatusLine) {
  std::ofstream(at("plain")) << "";
  // Supplies a valid status FIFO, so the ordinary file given as the go path is the only thing
  // wrong.
  Pipes pipes(daemon_.dir());
  RecorderProcess recorder({"--output", at("refused.m4a"), "--armed", "--go-fifo", at("plain"),
                            "--status-fifo", pipes.status()},
                           daemon_.env());
  EXPECT_NE(
      recorder.waitForLog("armed: go path " + at("plain") + " is not a FIFO — refusing to arm"),
      "");
  // Refusing to arm is a failure with its own exit status, unlike a release, which exits with 0.
  EXPECT_EQ(recorder.wait(), 74);
  EXPECT_FALSE(std::filesystem::exists(at("refused.m4a")));
}

TEST_F(ArmedTest, AStatusPipeWithoutAReaderReleasesWithEof) {
  // Made by hand because Pipes would open the status FIFO read-write and so be its reader. A
  // non-blocking write-only open of a FIFO that has no reader fails at once.
  ASSERT_EQ(::mkfifo(at("go").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(at("status").c_str(), 0600), 0);
  // The go pipe does have an owner, so "eof" can only come from the status side.
  const int go = ::open(at("go").c_str(), O_RDWR | O_CLOEXEC);
  RecorderProcess recorder({"--output", at("orphan.m4a"), "--armed", "--go-fifo", at("go"),
                            "--status-fifo", at("status")},
                           daemon_.env());
  EXPECT_NE(recorder.waitForLog("armed: status pipe has no reader — owner gone"), "");
  EXPECT_NE(recorder.waitForLog("armed: released (eof)"), "");
  EXPECT_EQ(recorder.wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(at("orphan.m4a")));
  ::close(go);
}

}  // namespace
}  // namespace klovi::recorder
