// The capture run and the armed launch. One CaptureRun per process; it is
// never destroyed: the process ends while its threads still run.
#include "capture_run.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "armed_gate.h"
#include "banner_notifier.h"
#include "klovi/platform/descriptor_io.h"
#include "klovi/platform/error.h"
#include "klovi/platform/file_util.h"
#include "log.h"
#include "mic_level_file.h"
#include "output_queries.h"
#include "recorder.h"
#include "signal_source.h"

namespace klovi::recorder {
namespace {

constexpr int kExitSetupFailed = 1;
constexpr int kExitMicNotAuthorized = 5;
constexpr int kExitUsage = 64;
constexpr int kExitNoSoundServer = 69;
constexpr int kExitLockUnusable = 74;
constexpr int kExitLockHeld = 75;

// "errno=N" for a failure with an errno; else the failure's own words, as
// a log line never gives errno 0 as a cause.
std::string errnoNote(const platform::Error& error) {
  if (error.code() == 0) return error.reason();
  return "errno=" + std::to_string(error.code());
}
// " errno=N", or ": " and the words, after "failed".
std::string failedNote(const platform::Error& error) {
  if (error.code() == 0) return ": " + error.reason();
  return " " + errnoNote(error);
}

// The microphone permission as a number (0 not determined, 1 restricted,
// 2 denied, 3 authorized). Linux asks no permission: a reachable sound
// server with a default input counts as authorized.
int micAuthorizationStatus(platform::AudioSystem& audio) { return audio.defaultInput() ? 3 : 2; }

[[noreturn]] void parkForever() {
  for (;;) ::pause();
}

class CaptureRun {
 public:
  CaptureRun(EntryServices& services, EntryIo& io)
      : services_(services), io_(io), log_(services.clock, io.err) {}

  int run(const std::vector<std::string>& arguments);

 private:
  [[noreturn]] void exit(int status) {
    services_.exit(status);
    std::abort();  // services_.exit never returns
  }
  // Steps of run(); a step that ends the run answers its exit status.
  void openLogFile();
  void startLogFile();
  std::optional<int> takeCaptureLock();
  std::optional<int> requireMicAuthorized();
  void makeRecorder(const std::string& outPath);

  void finalizeHandler();
  int armedLaunch();
  void armedSignal();
  void watchRelease(const std::string& reason);
  void ownerWatch();
  [[noreturn]] void releaseArmed(const std::string& reason);
  [[noreturn]] void releaseFromMain(const std::string& reason);
  [[noreturn]] void abortArmedLaunch(const std::string& message);
  void requireFIFO(platform::File& pipe, const std::string& path, const std::string& role);
  bool writeStatusLine(const std::string& line);

  EntryServices& services_;
  EntryIo& io_;
  Log log_;
  std::unique_ptr<platform::File> logFile_;   // opened, not yet the log's
  std::unique_ptr<BannerNotifier> notifier_;  // from the start of a recording
  Args args_;
  std::string home_;
  std::unique_ptr<platform::File> captureLock_;  // held until the process ends
  std::unique_ptr<Recorder> recorder_;
  ArmedPhase armedPhase_;
  std::unique_ptr<platform::File> armedStatus_;  // open until the ready line
  std::unique_ptr<platform::File> goPipe_;
  GoPipeReader goReader_;
  SerialQueue signalQueue_{"klovi-recorder.signal"};
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stopSignalled_ = false;
};

int CaptureRun::run(const std::vector<std::string>& arguments) {
  ParsedArgs parsed = parseArgs(arguments);
  if (std::holds_alternative<ShowUsage>(parsed)) {
    io_.out << kUsageText;
    io_.out.flush();
    return 0;
  }
  if (auto* error = std::get_if<UsageError>(&parsed)) {
    log_(error->message);
    return kExitUsage;
  }
  args_ = std::get<Args>(parsed);
  home_ = homeFolder(services_.env);
  const std::string outPath = expandTilde(args_.output, home_);

  openLogFile();
  log_("starting capture → " + outPath);
  const int auth = micAuthorizationStatus(services_.audio);
  log_("auth: mic=" + std::to_string(auth));

  if (auto refused = takeCaptureLock()) return *refused;
  startLogFile();
  if (args_.pidPath) {
    // A pid file that cannot be written is no reason not to record.
    (void)platform::writeFileAtomically(services_.fs, expandTilde(*args_.pidPath, home_),
                                        std::to_string(::getpid()) + "\n");
  }
  if (auto refused = requireMicAuthorized()) return *refused;
  makeRecorder(outPath);
  // A sound server that goes away must not end the run through a signal.
  platform::ignorePipeSignal();
  if (auto ok = recorder_->setup(); !ok) {
    log_("setup/start failed: " + ok.error().description);
    return kExitSetupFailed;
  }
  if (args_.armed) {
    armedLaunch();
  } else if (auto ok = recorder_->start(); !ok) {
    log_("setup/start failed: " + ok.error().description);
    return kExitSetupFailed;
  }
  // The stop is in place before recording is announced: an owner may send
  // SIGTERM the moment it reads "pid=", and that must finalize the file,
  // not end the process with it unfinished.
  if (!args_.armed) SignalSource::install(signalQueue_, [this] { finalizeHandler(); });
  const std::string pid = std::to_string(::getpid());
  io_.out << "pid=" << pid << "\n";
  io_.out.flush();
  log_("ready, pid=" + pid);
  notifier_->routeClicks();
  {
    std::unique_lock lock(stopMu_);
    stopCv_.wait(lock, [this] { return stopSignalled_; });
  }
  log_("exit");
  exit(0);
}

// The log goes to --log's file as well when it opens, else to standard
// error only. The file may be the one a live capture writes: it is opened
// at once (an owner waits for it to appear) but emptied and written only by
// startLogFile(), once this run holds the capture lock; the lines before
// wait for it. A run refused for the lock leaves the file as it was.
void CaptureRun::openLogFile() {
  if (!args_.logPath) return;
  const std::string path = expandTilde(*args_.logPath, home_);
  auto file =
      services_.fs.open(path, {.write = true, .append = true, .create = true, .mode = 0644});
  if (file) {
    logFile_ = std::move(*file);
    log_.holdForFile();
  } else {
    log_("log file unavailable (" + file.error().reason() + ") — logging to stderr only: " + path);
  }
}

// REQUIRES: the capture lock is held (or none was asked for).
void CaptureRun::startLogFile() {
  if (logFile_ == nullptr) return;
  if (auto emptied = logFile_->truncate(0); !emptied) {
    log_.dropHeld();
    log_("log file could not be emptied (" + emptied.error().reason() +
         ") — logging to stderr only: " + logFile_->path());
    logFile_.reset();
    return;
  }
  log_.setFile(std::move(logFile_));
}

// Holds --lock-file's lock for the rest of the process; a lock held by
// another capture, or one that cannot be taken, ends the run.
std::optional<int> CaptureRun::takeCaptureLock() {
  if (!args_.lockPath) return std::nullopt;
  const std::string path = expandTilde(*args_.lockPath, home_);
  auto file = services_.fs.open(path, {.read = true, .write = true, .create = true, .mode = 0644});
  if (!file) {
    log_("capture-lock: open(" + path + ") failed" + failedNote(file.error()) +
         " — refusing to record without a lock");
    return kExitLockUnusable;
  }
  auto locked = (*file)->tryLock();
  if (!locked && locked.error().isWouldBlock()) {
    log_("capture-lock: another capture is already active — exiting without recording");
    return kExitLockHeld;
  }
  if (!locked) {
    log_("capture-lock: flock(" + path + ") failed" + failedNote(locked.error()) +
         " — refusing to record without a lock");
    return kExitLockUnusable;
  }
  captureLock_ = std::move(*file);
  log_("capture-lock: acquired " + path);
  return std::nullopt;
}

// A recording with the microphone needs its permission.
std::optional<int> CaptureRun::requireMicAuthorized() {
  if (!args_.includeMic) return std::nullopt;
  // No permission prompt exists here, so the status is never "not
  // determined" and nothing is asked. A server that cannot be reached is
  // told apart: no permission would change that.
  const auto input = services_.audio.defaultInput();
  if (!input && input.error().kind == platform::AudioError::Kind::connection) {
    log_("no sound server (PulseAudio or PipeWire) can be reached: " + input.error().toString());
    return kExitNoSoundServer;
  }
  const int status = input ? 3 : 2;
  log_("mic status post-request: " + std::to_string(status));
  if (status != 3) {
    log_("mic not authorized — set --no-mic or grant Microphone permission");
    return kExitMicNotAuthorized;
  }
  return std::nullopt;
}

// The notifier, the recorder for `outPath` and, with the microphone, the
// live level file.
void CaptureRun::makeRecorder(const std::string& outPath) {
  notifier_ =
      std::make_unique<BannerNotifier>(notifyServices(services_), NotifyIo{io_.out, io_.err}, log_);
  recorder_ = std::make_unique<Recorder>(
      RecorderServices{services_.fs, services_.audio, services_.clock, log_, *notifier_}, outPath,
      args_.includeSystem, args_.includeMic, args_.micUID);
  if (args_.includeMic && args_.levelPath) {
    auto level = MicLevelFile::open(services_.fs, *args_.levelPath, home_, 0.05);
    if (level == nullptr) {
      log_("level file: could not open " + *args_.levelPath + " — continuing without a live level");
    } else {
      recorder_->setLevelFile(std::move(level));
      log_("level file: publishing mic level to " + *args_.levelPath);
    }
  }
}

void CaptureRun::finalizeHandler() {
  log_("signal received");
  recorder_->stop([this] {
    {
      std::lock_guard lock(stopMu_);
      stopSignalled_ = true;
    }
    stopCv_.notify_all();
  });
}

int CaptureRun::armedLaunch() {
  platform::ignorePipeSignal();
  SignalSource::install(signalQueue_, [this] { armedSignal(); });
  const std::string statusPath = *args_.statusFIFOPath;
  const std::string goPath = *args_.goFIFOPath;
  auto status =
      services_.fs.open(statusPath, {.write = true, .noFollow = true, .nonBlocking = true});
  if (!status) {
    const int err = status.error().code();
    if (err == ENXIO) {
      log_("armed: status pipe has no reader — owner gone");
      releaseFromMain(kReasonEOF);
    }
    abortArmedLaunch("cannot open the status path " + statusPath + " (" +
                     errnoNote(status.error()) + ")");
  }
  armedStatus_ = std::move(*status);
  requireFIFO(*armedStatus_, statusPath, "status");
  auto go = services_.fs.open(goPath, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!go) {
    abortArmedLaunch("cannot open the go path " + goPath + " (" + errnoNote(go.error()) + ")");
  }
  goPipe_ = std::move(*go);
  requireFIFO(*goPipe_, goPath, "go");
  // The open did not wait for the owner's end; from here on reads wait for
  // its lines. Reading the flags and setting them is one call here: either
  // failing is the one refusal.
  if (auto blocking = goPipe_->setNonBlocking(false); !blocking) {
    abortArmedLaunch("cannot make the go pipe blocking (" + errnoNote(blocking.error()) + ")");
  }
  if (!recorder_->installArmedInputWatch([this](const std::string& r) { watchRelease(r); })) {
    releaseFromMain(kReasonStartFailed);
  }
  // The system activity an armed recorder holds keeps it from being
  // throttled while it waits; Linux throttles no waiting process, so there
  // is nothing to hold.
  const long pid = static_cast<long>(::getpid());
  (void)writeStatusLine(armedLine(pid));
  log_("armed, pid=" + std::to_string(pid));
  const auto line = goReader_.readLine(*goPipe_);
  if (!line.has_value()) releaseFromMain(kReasonEOF);
  const ArmedDecision decision = decide(*line);
  if (!decision.go) releaseFromMain(decision.reason);
  if (auto stale = recorder_->armedDeviceStaleReason()) {
    log_("armed: bound input no longer valid at go (" + *stale + ")");
    releaseFromMain(*stale);
  }
  if (!armedPhase_.tryBeginStart()) parkForever();
  recorder_->removeArmedInputWatch();
  std::thread([this] { ownerWatch(); }).detach();
  if (auto ok = recorder_->start(); !ok) {
    log_("armed: start after go failed: " + ok.error().description);
    recorder_->discardArmed();
    (void)writeStatusLine(releasedLine(kReasonStartFailed));
    exit(0);
  }
  if (!writeStatusLine(readyLine(pid))) {
    log_(
        "armed: could not write ready — owner may be gone; the go-pipe watch will finalize on "
        "EOF");
  }
  armedStatus_.reset();
  if (armedPhase_.markRunning()) signalQueue_.async([this] { finalizeHandler(); });
  return 0;
}

void CaptureRun::armedSignal() {
  switch (armedPhase_.signalAction()) {
    case ArmedPhase::SignalAction::release:
      releaseArmed(kReasonSigterm);
    case ArmedPhase::SignalAction::deferUntilRunning:
      log_("signal received during start — honoured once running");
      return;
    case ArmedPhase::SignalAction::stopNow:
      finalizeHandler();
      return;
    case ArmedPhase::SignalAction::ignore:
      return;
  }
}

void CaptureRun::watchRelease(const std::string& reason) {
  if (armedPhase_.tryBeginRelease()) releaseArmed(reason);
}

void CaptureRun::ownerWatch() {
  while (goReader_.readLine(*goPipe_).has_value()) {
  }
  log_("armed: owner gone after go — finalizing");
  switch (armedPhase_.signalAction()) {
    case ArmedPhase::SignalAction::release:
      signalQueue_.async([this] { releaseArmed(kReasonEOF); });
      return;
    case ArmedPhase::SignalAction::stopNow:
      signalQueue_.async([this] { finalizeHandler(); });
      return;
    case ArmedPhase::SignalAction::deferUntilRunning:
    case ArmedPhase::SignalAction::ignore:
      return;
  }
}

void CaptureRun::releaseArmed(const std::string& reason) {
  log_("armed: released (" + reason + ")");
  recorder_->discardArmed();
  (void)writeStatusLine(releasedLine(reason));
  exit(0);
}

void CaptureRun::releaseFromMain(const std::string& reason) {
  if (armedPhase_.tryBeginRelease()) releaseArmed(reason);
  parkForever();
}

void CaptureRun::abortArmedLaunch(const std::string& message) {
  log_("armed: " + message + " — refusing to arm");
  recorder_->discardArmed();
  exit(kExitLockUnusable);
}

void CaptureRun::requireFIFO(platform::File& pipe, const std::string& path,
                             const std::string& role) {
  auto status = pipe.stat();
  if (!status) {
    abortArmedLaunch("cannot fstat the " + role + " path " + path + " (" +
                     errnoNote(status.error()) + ")");
  }
  if (status->type != platform::FileType::fifo) {
    abortArmedLaunch(role + " path " + path + " is not a FIFO");
  }
}

bool CaptureRun::writeStatusLine(const std::string& line) {
  if (armedStatus_ == nullptr) return false;
  auto written = armedStatus_->write(line);
  if (written) return true;
  // A line this short goes into a pipe whole or not at all.
  log_("armed: status write '" + line.substr(0, line.size() - 1) + "' incomplete (0 of " +
       std::to_string(line.size()) + " bytes, " + errnoNote(written.error()) + ")");
  return false;
}

}  // namespace

int runCapture(const std::vector<std::string>& arguments, EntryServices& services, EntryIo& io) {
  // Lives until the process ends: its threads outlast this call.
  auto* run = new CaptureRun(services, io);
  return run->run(arguments);
}

}  // namespace klovi::recorder
