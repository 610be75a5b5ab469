#include "klovi/voice/quick_notes/quick_note_capture.h"

#include <atomic>
#include <cmath>
#include <csignal>

#include "klovi/platform/file_util.h"
#include "klovi/voice/quick_notes/armed_status_line.h"
#include "klovi/voice/quick_notes/quick_note_ended_record.h"
#include "klovi/voice/quick_notes/state_files.h"

namespace klovi::voice {

struct QuickNoteCapture::Task {
  std::jthread thread;
  std::atomic<bool> done{false};
};

// What an exit watch's thread reaches the object through: cleared by the
// destructor, so a late report finds nobody.
struct QuickNoteCapture::Alive {
  std::mutex mu;
  QuickNoteCapture* self = nullptr;
};

QuickNoteCapture::QuickNoteCapture(std::string stateDir, std::string recorderApp,
                                   std::filesystem::path tempRoot, QuickNoteCaptureDeps deps,
                                   Timing timing, Services services)
    : stateDir_(std::move(stateDir)),
      recorderApp_(std::move(recorderApp)),
      tempRoot_(std::move(tempRoot)),
      deps_(std::move(deps)),
      timing_(timing),
      services_(services),
      lock_(stateDir_, services.fs, deps_, services.self, services.random),
      alive_(std::make_shared<Alive>()) {
  alive_->self = this;
}

QuickNoteCapture::~QuickNoteCapture() {
  {
    std::lock_guard guard(alive_->mu);
    alive_->self = nullptr;
  }
  // A task may start another while it ends (a failed re-arm schedules the
  // next); once stopping_ is set none starts, so the loop ends.
  for (;;) {
    std::list<std::shared_ptr<Task>> tasks;
    {
      std::lock_guard guard(tasksMu_);
      stopping_ = true;
      tasks.swap(tasks_);
    }
    if (tasks.empty()) break;
    for (auto& task : tasks) task->thread.request_stop();
    for (auto& task : tasks) {
      if (task->thread.joinable()) task->thread.join();
    }
  }
  // A recorder kept armed is no capture: its pipes close, so it leaves on
  // its own (no signal), and its folder goes. A running capture's recorder
  // and the lock are left as they are.
  armedSlot_.abandonNow();
}

bool QuickNoteCapture::isActive() {
  std::lock_guard guard(mu_);
  return session_.has_value();
}

std::optional<QuickNoteCaptureID> QuickNoteCapture::liveCaptureID() {
  std::lock_guard guard(mu_);
  if (!session_) return std::nullopt;
  return session_->id;
}

bool QuickNoteCapture::isLive(QuickNoteCaptureID id) {
  std::lock_guard guard(mu_);
  return session_ && session_->id == id;
}

std::optional<std::string> QuickNoteCapture::sessionDirPath() {
  std::lock_guard guard(mu_);
  if (!session_) return std::nullopt;
  return session_->tempDir;
}

std::optional<std::string> QuickNoteCapture::sessionAudioPath() {
  std::lock_guard guard(mu_);
  if (!session_) return std::nullopt;
  return session_->audioURL;
}

std::optional<QuickNoteCapture::StartPath> QuickNoteCapture::lastStartPath() {
  std::lock_guard guard(mu_);
  return lastStartPath_;
}

ArmedRecorderSlot::Snapshot QuickNoteCapture::armedSnapshot() { return armedSlot_.snapshot(); }

std::string QuickNoteCapture::levelPath(const std::string& stateDir) {
  return stateDir + "/quicknote-level";
}

std::optional<pid_t> QuickNoteCapture::parseReadyPid(std::string_view log) {
  auto pid = armed::readyPidInLog(log);
  if (!pid) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

void QuickNoteCapture::log(const std::string& line) {
  state_files::appendToLog(services_.fs, stateDir_ + "/quicknote-capture.log", line);
}

std::string QuickNoteCapture::newFolderName(std::string* uuid) {
  *uuid = services_.random.uuid();
  std::string folder = (tempRoot_ / ("klovi-quicknote-" + *uuid)).string();
  if (services_.keptAudio) services_.keptAudio->noteCreated(folder);
  return folder;
}

void QuickNoteCapture::pause(Lock& lock, double seconds) {
  if (!(seconds > 0) || !std::isfinite(seconds)) return;
  lock.unlock();
  services_.clock.sleepFor(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
  lock.lock();
}

double QuickNoteCapture::nowSeconds() { return platform::monotonicSeconds(services_.clock); }

void QuickNoteCapture::spawn(std::function<void(std::stop_token)> work,
                             std::shared_ptr<Task>* slot) {
  auto task = std::make_shared<Task>();
  std::list<std::shared_ptr<Task>> finished;
  {
    std::lock_guard guard(tasksMu_);
    if (stopping_) return;
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if ((*it)->done.load() && (*it)->thread.get_id() != std::this_thread::get_id()) {
        finished.push_back(*it);
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
    // Started under the list's lock, so the destructor never finds a task
    // listed whose thread is not yet there to stop and join.
    Task* raw = task.get();
    task->thread = std::jthread([work = std::move(work), raw](std::stop_token stop) {
      work(stop);
      raw->done.store(true);
    });
    tasks_.push_back(task);
  }
  for (auto& old : finished) {
    if (old->thread.joinable()) old->thread.join();  // it has returned already
  }
  if (slot) *slot = task;
}

void QuickNoteCapture::stopTask(const std::shared_ptr<Task>& task) {
  if (task) task->thread.request_stop();
}

void QuickNoteCapture::cancelTask(std::shared_ptr<Task>& task) {
  stopTask(task);
  task.reset();
}

std::function<void()> QuickNoteCapture::exitReporter(std::int64_t epoch) {
  std::weak_ptr<Alive> alive = alive_;
  return [alive, epoch] {
    auto token = alive.lock();
    if (!token) return;
    std::lock_guard guard(token->mu);
    if (!token->self) return;
    QuickNoteCapture* self = token->self;
    self->spawn([self, epoch](std::stop_token) { self->armedRecorderExited(epoch); }, nullptr);
  };
}

void QuickNoteCapture::terminateOrphanedRecorderSynchronously(const std::string& stateDir,
                                                              const QuickNoteCaptureDeps& deps,
                                                              platform::FileSystem& fs,
                                                              platform::Clock& clock, pid_t self) {
  auto content = state_files::readBounded(fs, stateDir + "/quicknote.lock");
  if (!content) return;
  const auto owner = state_files::lockOwnerPid(*content);
  if (!owner || *owner != self) return;  // another owner's capture is theirs to end
  std::optional<pid_t> pid = state_files::lockRecorderPid(*content);
  if (!pid) {
    auto log = platform::readFile(fs, stateDir + "/quicknote-capture.log", 8u << 20);
    if (!log) return;
    pid = parseReadyPid(*log);
  }
  if (!pid || !deps.looksLikeRecorder(*pid)) return;
  std::optional<TimePoint> startedAt;
  if (auto seconds = deps.processStartedAt(*pid)) {
    startedAt = TimePoint(
        std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(*seconds)));
  }
  // Written before the signal, so the recorder's end is already explained
  // when anyone notices it.
  (void)QuickNoteEndedRecord::write(fs, stateDir, QuickNoteEndedRecord::kCrashRecovery, *pid,
                                    startedAt, self, clock.now());  // best effort at quit
  deps.sendSignal(*pid, SIGTERM);
}

}  // namespace klovi::voice
