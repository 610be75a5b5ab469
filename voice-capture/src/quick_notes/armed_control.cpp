#include "klovi/voice/quick_notes/armed_control.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "klovi/platform/error.h"
#include "klovi/platform/unicode.h"
#include "klovi/recorder/armed_lines.h"

namespace klovi::voice {

namespace {

constexpr std::size_t kReadBytes = 512;
constexpr std::size_t kMaxQueuedLines = 16;
constexpr double kMaxWaitSeconds = 3600;

void logLine(const char* line) { std::fprintf(stderr, "%s\n", line); }

int osCode(const platform::Error& error) { return error.code() != 0 ? error.code() : EIO; }

// One end of a pipe, held open for reading and writing; the path must still
// be the FIFO this call made.
std::expected<std::unique_ptr<platform::File>, ArmedControlError> openPipe(
    platform::FileSystem& fs, const std::string& path) {
  auto file = fs.open(path, {.read = true, .write = true, .noFollow = true, .nonBlocking = true});
  if (!file) return std::unexpected(ArmedControlError::openFailed(path, osCode(file.error())));
  auto status = (*file)->stat();
  if (!status) return std::unexpected(ArmedControlError::openFailed(path, osCode(status.error())));
  if (status->type != platform::FileType::fifo) {
    return std::unexpected(ArmedControlError::openFailed(path, ArmedControlError::kNotAFifo));
  }
  return std::move(*file);
}

}  // namespace

struct ArmedControl::State {
  platform::FileSystem* fs = nullptr;
  std::string goPath;
  std::string statusPath;

  std::mutex lock;
  std::condition_variable handedOver;
  std::unique_ptr<platform::File> go;
  std::unique_ptr<platform::File> status;
  std::string buffer;
  std::deque<std::string> lines;
  bool waiting = false;
  // What close() or the reader gave the waiter: a line, or none.
  std::optional<std::optional<std::string>> handed;
  bool closed = false;

  // The reader thread owns its own blocking descriptor on the status pipe,
  // and closes it as it ends; then it fulfils `stopped`.
  bool hasReader = false;
  std::thread::id readerId;
  std::shared_future<void> stopped;

  void readLoop(std::unique_ptr<platform::File> source, std::promise<void> done);
  // Takes in what one read brought; true when a bound was passed.
  bool take(const std::string& bytes);
  void closeAll();
};

bool ArmedControl::State::take(const std::string& bytes) {
  buffer += bytes;
  for (std::size_t newline = buffer.find('\n'); newline != std::string::npos;
       newline = buffer.find('\n')) {
    if (newline > recorder::kMaxLineBytes) return true;
    lines.push_back(platform::unicode::repairedUtf8(buffer.substr(0, newline)));
    buffer.erase(0, newline + 1);
  }
  return buffer.size() > recorder::kMaxLineBytes || lines.size() > kMaxQueuedLines;
}

void ArmedControl::State::readLoop(std::unique_ptr<platform::File> source,
                                   std::promise<void> done) {
  for (;;) {
    // Blocks until the recorder writes or close() writes its wake-up byte
    // through the application's own writer; the pipe never ends, as the
    // application holds a writer until then.
    auto got = source->read(kReadBytes);
    bool exceeded = false;
    {
      std::lock_guard guard(lock);
      if (closed || !got) break;
      if (got->empty()) continue;
      exceeded = take(*got);
      if (!exceeded && waiting && !handed && !lines.empty()) {
        handed.emplace(std::move(lines.front()));
        lines.pop_front();
        handedOver.notify_all();
      }
    }
    if (exceeded) {
      logLine("[quicknote] ArmedControl: status pipe exceeded its bounds \u2014 closing");
      closeAll();
      break;
    }
  }
  source.reset();
  done.set_value();
}

void ArmedControl::State::closeAll() {
  std::unique_ptr<platform::File> goEnd;
  std::unique_ptr<platform::File> statusEnd;
  bool reader = false;
  std::thread::id readerThread;
  {
    std::lock_guard guard(lock);
    if (closed) return;
    closed = true;
    reader = hasReader;
    readerThread = readerId;
    goEnd = std::move(go);
    statusEnd = std::move(status);
    if (waiting && !handed) {
      handed.emplace(std::nullopt);
      handedOver.notify_all();
    }
  }
  // Wakes a reader blocked in its read: it sees `closed` and ends. A failed
  // write leaves it blocked, which the bounded wait below reports.
  if (statusEnd) (void)statusEnd->write("\n");
  goEnd.reset();
  statusEnd.reset();
  if (reader && std::this_thread::get_id() != readerThread &&
      stopped.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
    logLine(
        "[quicknote] ArmedControl.close: read source cancel did not complete within 1s; "
        "its dup closes when it does");
  }
  (void)fs->unlink(goPath);  // a pipe already gone is what was asked
  (void)fs->unlink(statusPath);
}

std::string ArmedControlError::toString() const {
  const char* what = kind == Kind::mkfifoFailed ? "mkfifo failed" : "open failed";
  const std::string reason =
      error == kNotAFifo ? "not a named pipe" : platform::errnoMessage(error);
  return std::string(what) + " for " + path + ": " + reason + " (errno " + std::to_string(error) +
         ")";
}

ArmedControl::ArmedControl(platform::FileSystem& fs, std::filesystem::path directory)
    : goPath_(directory / "go"),
      statusPath_(directory / "status"),
      state_(std::make_shared<State>()) {
  state_->fs = &fs;
  state_->goPath = goPath_.string();
  state_->statusPath = statusPath_.string();
}

std::expected<std::shared_ptr<ArmedControl>, ArmedControlError> ArmedControl::create(
    platform::FileSystem& fs, const std::filesystem::path& directory) {
  std::shared_ptr<ArmedControl> control(new ArmedControl(fs, directory));
  State& s = *control->state_;
  bool madeGo = false;
  bool madeStatus = false;
  auto fail = [&](ArmedControlError error) -> std::unexpected<ArmedControlError> {
    if (madeGo) (void)fs.unlink(s.goPath);  // only the pipes this call made
    if (madeStatus) (void)fs.unlink(s.statusPath);
    // Nothing is left to close: the control must not report a forgotten one.
    s.closed = true;
    return std::unexpected(std::move(error));
  };

  if (auto made = fs.createFifo(s.goPath, 0600); !made) {
    return fail(ArmedControlError::mkfifoFailed(s.goPath, osCode(made.error())));
  }
  madeGo = true;
  if (auto made = fs.createFifo(s.statusPath, 0600); !made) {
    return fail(ArmedControlError::mkfifoFailed(s.statusPath, osCode(made.error())));
  }
  madeStatus = true;
  auto goEnd = openPipe(fs, s.goPath);
  if (!goEnd) return fail(goEnd.error());
  auto statusEnd = openPipe(fs, s.statusPath);
  if (!statusEnd) return fail(statusEnd.error());
  auto source = openPipe(fs, s.statusPath);
  if (!source) return fail(source.error());
  if (auto blocking = (*source)->setNonBlocking(false); !blocking) {
    return fail(ArmedControlError::openFailed(s.statusPath, osCode(blocking.error())));
  }

  // The reader may close the control before this call returns (a flood on
  // the pipe), so everything closeAll() reads is in place, under the lock,
  // before it runs.
  std::lock_guard guard(s.lock);
  s.go = std::move(*goEnd);
  s.status = std::move(*statusEnd);
  std::promise<void> done;
  s.stopped = done.get_future().share();
  // The thread holds the state, never the control, so the control's owner
  // alone decides when it goes away.
  std::thread reader(
      [state = control->state_, source = std::move(*source), done = std::move(done)]() mutable {
        state->readLoop(std::move(source), std::move(done));
      });
  s.readerId = reader.get_id();
  s.hasReader = true;
  reader.detach();
  return control;
}

ArmedControl::~ArmedControl() {
  bool open = false;
  {
    std::lock_guard guard(state_->lock);
    open = !state_->closed;
  }
  if (open) {
    logLine(
        "[quicknote] ArmedControl deinit closed live descriptors \u2014 an owner forgot close()");
    close();
  }
}

std::optional<std::string> ArmedControl::nextLine(double timeoutSeconds) {
  double seconds = 0;
  if (std::isfinite(timeoutSeconds) && timeoutSeconds > 0) {
    seconds = std::min(timeoutSeconds, kMaxWaitSeconds);
  }
  State& s = *state_;
  std::unique_lock guard(s.lock);
  if (!s.lines.empty()) {
    std::string line = std::move(s.lines.front());
    s.lines.pop_front();
    return line;
  }
  if (s.closed) return std::nullopt;
  s.waiting = true;
  s.handed.reset();
  s.handedOver.wait_for(guard, std::chrono::duration<double>(seconds),
                        [&] { return s.handed.has_value(); });
  s.waiting = false;
  std::optional<std::string> line;
  if (s.handed) line = std::move(*s.handed);
  s.handed.reset();
  return line;
}

bool ArmedControl::writeGo() {
  const std::string command = std::string(recorder::kGoLine) + "\n";
  State& s = *state_;
  std::lock_guard guard(s.lock);
  if (s.closed || !s.go) return false;
  // Non-blocking: a full pipe fails at once rather than hold the lock.
  return s.go->write(command).has_value();
}

void ArmedControl::close() { state_->closeAll(); }

bool ArmedControl::isClosed() const {
  std::lock_guard guard(state_->lock);
  return state_->closed;
}

}  // namespace klovi::voice
