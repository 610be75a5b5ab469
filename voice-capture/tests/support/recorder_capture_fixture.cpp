/*
 * Runs captures against a private sound daemon and cleans up after them. SetUp turns the daemon's
 * environment into the one recorders get, and makeCapture builds the capture over it with a signal
 * sender that also keeps a record. The daemon's address in a process's environment then tells this
 * test's recorders from others, which is how TearDown finds the ones to kill. The remaining
 * helpers read pids back from the lock and the log.
 */
#include "recorder_capture_fixture.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "klovi/platform/file_system.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/random.h"
#include "klovi/voice/quick_notes/state_files.h"

namespace klovi::voice::testing {

namespace fs = std::filesystem;

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts, and a limit of zero still checks once.
  return condition();
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void RecorderCaptureTest::SetUp() {
  ASSERT_TRUE(daemon_.started());
  for (const std::string& entry : daemon_.env()) {
    const std::size_t equals = entry.find('=');
    // Split at the first equals sign only, as a value may contain more of them.
    recorderEnv_[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  fs::create_directories(stateDir());
  fs::create_directories(tempRoot());
}

void RecorderCaptureTest::TearDown() {
  // The capture goes first, so that it is not still at work while its recorders are killed.
  capture_.reset();
  // Whatever a test left running under this daemon goes now.
  auto& table = platform::ProcessTable::system();
  for (pid_t pid : daemonRecorders()) {
    // The start time goes along with the pid because the system may give a pid to a new process
    // once the old one has ended.
    if (auto startedAt = table.startedAt(pid)) (void)table.signal(pid, *startedAt, SIGKILL);
  }
}

std::vector<pid_t> RecorderCaptureTest::daemonRecorders(std::string_view only) {
  std::vector<pid_t> pids;
  for (const platform::ProcessInfo& info : platform::ProcessTable::system().ownProcesses()) {
    // Recorders of tests running in parallel, or of the user, have another server or none and are
    // left alone.
    if (platform::processEnvironmentValue(info.pid, "PULSE_SERVER") != daemon_.server()) continue;
    const std::string name = fs::path(info.executable).filename();
    if (name != "klovi-recorder" && name != "klovi-recorder-capture") continue;
    if (only.empty() || name == only) pids.push_back(info.pid);
  }
  return pids;
}

QuickNoteCapture& RecorderCaptureTest::makeCapture(const std::string& recorder,
                                                   QuickNoteCapture::Timing timing) {
  Setup setup;
  setup.timing = timing;
  return makeCapture(recorder, std::move(setup));
}

QuickNoteCapture& RecorderCaptureTest::makeCapture(const std::string& recorder, Setup setup) {
  QuickNoteCaptureDeps deps =
      QuickNoteCaptureDeps::live(platform::ProcessTable::system(), recorderEnv_);
  if (setup.adjust) setup.adjust(deps);
  // Wrapped after the test's adjustment, so a sender the test put in is the one recorded and
  // called. The old sender is copied into the lambda before the assignment replaces it.
  deps.sendSignal = [this, send = deps.sendSignal](pid_t pid, int sig) {
    {
      // The inner block releases the lock before the signal is sent.
      std::lock_guard guard(signalledMu_);
      signalled_.emplace_back(pid, sig);
    }
    send(pid, sig);
  };
  platform::Clock& clock = setup.clock ? *setup.clock : platform::Clock::real();
  capture_.reset();  // the one before stops its tasks first
  capture_ = std::make_unique<QuickNoteCapture>(
      stateDir(), recorder, tempRoot(), std::move(deps), setup.timing,
      QuickNoteCapture::Services{setup.fs ? *setup.fs : platform::FileSystem::posix(), clock,
                                 platform::Random::kernel(), ::getpid(), &keptAudio_});
  return *capture_;
}

std::string RecorderCaptureTest::fakeRecorder(const std::string& mode) {
  const std::string dir = daemon_.dir() + "/fake-bin";
  fs::create_directories(dir);
  // The copy takes the real recorder's name so that daemonRecorders finds it. The folder is
  // shared, so a later call changes the mode for earlier paths too.
  fs::copy_file(KLOVI_FAKE_RECORDER, dir + "/klovi-recorder", fs::copy_options::overwrite_existing);
  std::ofstream(dir + "/fake-mode") << mode << "\n";
  return dir + "/klovi-recorder";
}

bool RecorderCaptureTest::alive(pid_t pid) {
  return platform::ProcessTable::system().startedAt(pid).has_value();
}

pid_t RecorderCaptureTest::lockRecorder() {
  auto content =
      state_files::readBounded(platform::FileSystem::posix(), capturePath("quicknote.lock"));
  if (!content) return 0;
  // 0 stands for no readable lock as well as for a lock without a recorder pid.
  return state_files::lockRecorderPid(*content).value_or(0);
}

pid_t RecorderCaptureTest::fakePid() {
  const std::string log = readText(capturePath("quicknote-capture.log"));
  const std::size_t at = log.find("fake-recorder pid=");
  // 18 is the length of the searched text, so "fake-recorder pid=812" gives 812. The first match
  // in the log is used.
  return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + 18);
}

std::vector<std::pair<pid_t, int>> RecorderCaptureTest::signalled() {
  std::lock_guard guard(signalledMu_);
  return signalled_;
}

}  // namespace klovi::voice::testing
