#include "klovi/menubar/menubar_controller.h"

#include <fmt/format.h>

#include <QKeySequence>

#include "klovi/menubar/capture_activity.h"
#include "klovi/menubar/hotkey_suspend_marker.h"
#include "klovi/menubar/meeting_launch.h"
#include "klovi/menubar/state_directory.h"

namespace klovi::menubar {
namespace {

QString text(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

MenuBarController::MenuBarController(ControllerSetup setup)
    : setup_(std::move(setup)),
      item_(setup_.trayPresent, menu_),
      scripts_(RecorderScripts::Setup{
          .fs = setup_.fs,
          .env = setup_.env,
          .clock = setup_.clock,
          .alerts = setup_.alerts,
          .resourceRoot = setup_.resourceRoot,
          .installResourceRoot = setup_.installResourceRoot,
          .refresh = [this] { refresh(); },
      }),
      quitSequence_(QuitSequence::Setup{
          .clock = setup_.clock,
          .scripts = scripts_,
          .workspace = setup_.workspace,
          .recordingLive = [this] { return recordingLive(); },
          .launchInProgress = [this] { return launchInProgress(); },
          .quit = [this] { setup_.quit(); },
      }) {
  statusLine_ = menu_.addAction(text("Idle"));
  statusLine_->setEnabled(false);
  menu_.addSeparator();
  start_ = addAction(kStartTitle, [this] {
    // With templates the row is a submenu, whose rows start.
    if (start_->menu() == nullptr) startRecording();
  });
  stop_ = addAction(kStopTitle, [this] { stopRecording(); });
  addAction("Open transcription log", [this] { openTranscriptionLog(); });
  timerToggle_ = addAction("Show recording timer", [this] { toggleRecordingTimer(); });
  timerToggle_->setCheckable(true);
  timerToggle_->setChecked(setup_.defaults.boolValue(HelperDefaults::kShowRecordingTimer));
  menu_.addSeparator();
  addAction("Open Klovi", [this] { openKlovi(); });
  quit_ = addAction(kQuitTitle, [this] { quit(); });
  quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  hotkeys_ = std::make_unique<TemplateHotkeys>(TemplateHotkeys::Setup{
      .fs = setup_.fs,
      .env = setup_.env,
      .display = setup_.display,
      .startRow = *start_,
      .chosen = [this](std::optional<std::string> id) { startRecording(std::move(id)); },
      .pressed = [this](std::optional<std::string> id) { hotkeyPressed(id); },
  });

  // The application announces a change of its hold on the hotkeys; without
  // a bus the poll alone reads the marker.
  if (setup_.bus != nullptr &&
      setup_.bus->listen(HotkeySuspendMarker::busSignal(), [this] { syncHotkeySuspension(); })) {
    busNotifier_ = std::make_unique<QSocketNotifier>(setup_.bus->fd(), QSocketNotifier::Read);
    connect(busNotifier_.get(), &QSocketNotifier::activated, this, [this] {
      if (!setup_.bus->dispatch()) busNotifier_->setEnabled(false);
    });
  }

  refresh();
  logStatusItemVisibility();
  if (setup_.pollInterval.count() > 0) {
    // A QTimer fires from the event loop whatever it waits in, an open
    // menu included.
    connect(&pollTimer_, &QTimer::timeout, this, [this] { poll(); });
    pollTimer_.start(static_cast<int>(setup_.pollInterval.count()));
  }
}

MenuBarController::~MenuBarController() = default;

QAction* MenuBarController::addAction(std::string_view title, std::function<void()> handler) {
  QAction* action = menu_.addAction(text(title));
  // Queued: a panel's click returns before whatever the row starts, which
  // may wait for the user (an alert).
  connect(action, &QAction::triggered, this, std::move(handler), Qt::QueuedConnection);
  return action;
}

std::string MenuBarController::stateDir() { return StateDirectory::resolve(setup_.env, setup_.fs); }

bool MenuBarController::recordingLive() {
  return RecordingState::current(setup_.fs, stateDir(), setup_.zone, setup_.processes).has_value();
}

bool MenuBarController::launchInProgress() {
  return MeetingLaunch::inProgress(setup_.fs, stateDir(), setup_.clock.now(), setup_.processes);
}

void MenuBarController::poll() {
  scripts_.checkDeadlines();
  refresh();
}

void MenuBarController::refresh() {
  const std::string stateDir = this->stateDir();
  const auto now = setup_.clock.now();
  if (hotkeys_) {
    hotkeys_->setSuspended(
        HotkeySuspendMarker::isSuspended(setup_.fs, stateDir, now, setup_.processes));
    hotkeys_->sync();
  }
  lastRecording_ = RecordingState::current(setup_.fs, stateDir, setup_.zone, setup_.processes);
  quit_->setText(text(lastRecording_ ? kStopAndQuitTitle : kQuitTitle));

  std::optional<PipelineStatusRecord> pipeline;
  lastState_ = HelperState::resolve(
      lastRecording_.has_value(),
      [&]() -> std::optional<std::string> {
        pipeline = PipelineStatusRecord::current(setup_.fs, stateDir, setup_.processes);
        return pipeline ? pipeline->phase : std::nullopt;
      },
      [&] { return CaptureActivityReader::read(setup_.fs, stateDir, now, setup_.processes); });
  render(lastState_, pipeline, now);
  if (!item_.hasImage() && item_.title().empty()) item_.setTitle("Klovi");
  if (scripts_.inFlight()) {
    start_->setEnabled(false);
    stop_->setEnabled(false);
  }
  item_.poll();
  // What arrived on the bus while the panel was asked waits there.
  if (busNotifier_ && !setup_.bus->dispatch()) busNotifier_->setEnabled(false);
}

void MenuBarController::render(const HelperState& state,
                               const std::optional<PipelineStatusRecord>& pipeline,
                               std::chrono::system_clock::time_point now) {
  StatusImage image;
  std::string title;
  std::string line;
  bool recording = false;
  if (std::holds_alternative<HelperState::Recording>(state.value)) {
    recording = true;
    image = setup_.icons.recording();
    const auto& startedAt = lastRecording_ ? lastRecording_->startedAt : std::nullopt;
    if (startedAt) {
      const std::string elapsed = formatElapsed(*startedAt, now);
      line = "Recording · " + elapsed;
      if (setup_.defaults.boolValue(HelperDefaults::kShowRecordingTimer)) title = " " + elapsed;
    } else {
      line = "Recording";
    }
  } else if (const auto* running = std::get_if<HelperState::Pipeline>(&state.value)) {
    line = pipelineTitle(running->phase, pipeline ? pipeline->percent : std::nullopt,
                         pipeline && pipeline->stage
                             ? std::optional<std::string_view>(*pipeline->stage)
                             : std::nullopt);
    image = setup_.icons.processing(line);
  } else if (const auto* capture = std::get_if<HelperState::Capture>(&state.value)) {
    const std::string elapsed = formatElapsed(capture->activity.startedAt, now);
    line = activityTitle(capture->activity.kind, elapsed);
    image = setup_.icons.capture(capture->activity.kind, line);
  } else {
    image = setup_.icons.idle();
    line = "Idle";
  }
  item_.setImage(image.icon, image.description);
  item_.setTitle(title);
  item_.setToolTip(line);
  statusLine_->setText(text(line));
  stop_->setEnabled(recording);
  start_->setEnabled(!recording);
}

void MenuBarController::logStatusItemVisibility() {
  setup_.log(
      fmt::format("status item after first refresh: visible={} autosaveName={} length={:f} "
                  "buttonWindowFrame={} hasImage={} title={}",
                  item_.visible(), StatusItem::kAutosaveName, StatusItem::kVariableLength,
                  item_.frameText(), item_.hasImage(), item_.title()));
}

void MenuBarController::toggleRecordingTimer() {
  const bool shown = !setup_.defaults.boolValue(HelperDefaults::kShowRecordingTimer);
  setup_.defaults.setBool(HelperDefaults::kShowRecordingTimer, shown);
  timerToggle_->setChecked(shown);
  refresh();
}

void MenuBarController::openTranscriptionLog() {
  const std::string stateDir = StateDirectory::resolve(setup_.env, setup_.fs);
  const std::string path = stateDir + "/transcribe.log";
  StateDirectory::secure(stateDir, setup_.fs);
  // Made empty and owner-only when missing, so the opener has a file to
  // show; an existing log (or a link planted in its place) is left alone.
  (void)setup_.fs.open(
      path, {.write = true, .create = true, .exclusive = true, .noFollow = true, .mode = 0600});
  setup_.workspace.openFile(path);
}

void MenuBarController::openKlovi() {
  if (const auto app = setup_.workspace.companionApp(setup_.ownProgram)) {
    setup_.workspace.openApplication(*app);
  }
}

void MenuBarController::startRecording(std::optional<std::string> templateId) {
  (void)scripts_.start(templateId.value_or(""));
}

void MenuBarController::stopRecording() { (void)scripts_.stop(); }

void MenuBarController::quit() { quitSequence_.begin(); }

void MenuBarController::hotkeyPressed(const std::optional<std::string>& templateId) {
  if (scripts_.inFlight()) return;
  // Any hotkey stops a live recording.
  if (recordingLive()) {
    (void)scripts_.stop();
    return;
  }
  if (launchInProgress()) return;
  (void)scripts_.start(templateId.value_or(""));
}

void MenuBarController::syncHotkeySuspension() {
  hotkeys_->setSuspended(HotkeySuspendMarker::isSuspended(setup_.fs, stateDir(), setup_.clock.now(),
                                                          setup_.processes));
}

}  // namespace klovi::menubar
