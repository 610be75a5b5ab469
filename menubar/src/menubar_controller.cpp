#include "klovi/menubar/menubar_controller.h"

#include <fmt/format.h>

#include <QKeySequence>

#include "klovi/menubar/capture_activity.h"
#include "klovi/menubar/state_directory.h"

namespace klovi::menubar {
namespace {

QString text(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

MenuBarController::MenuBarController(ControllerSetup setup)
    : setup_(std::move(setup)), item_(setup_.trayPresent, menu_) {
  statusLine_ = menu_.addAction(text("Idle"));
  statusLine_->setEnabled(false);
  menu_.addSeparator();
  start_ = addAction(kStartTitle, &MenuBarController::startRecording);
  stop_ = addAction(kStopTitle, &MenuBarController::stopRecording);
  addAction("Open transcription log", &MenuBarController::openTranscriptionLog);
  timerToggle_ = addAction("Show recording timer", &MenuBarController::toggleRecordingTimer);
  timerToggle_->setCheckable(true);
  timerToggle_->setChecked(setup_.defaults.boolValue(HelperDefaults::kShowRecordingTimer));
  menu_.addSeparator();
  addAction("Open Klovi", &MenuBarController::openKlovi);
  quit_ = addAction(kQuitTitle, &MenuBarController::quit);
  quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  refresh();
  logStatusItemVisibility();
  if (setup_.pollInterval.count() > 0) {
    // A QTimer fires from the event loop whatever it waits in, an open
    // menu included.
    connect(&pollTimer_, &QTimer::timeout, this, [this] { refresh(); });
    pollTimer_.start(static_cast<int>(setup_.pollInterval.count()));
  }
}

MenuBarController::~MenuBarController() = default;

QAction* MenuBarController::addAction(std::string_view title,
                                      void (MenuBarController::*handler)()) {
  QAction* action = menu_.addAction(text(title));
  connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
  return action;
}

void MenuBarController::refresh() {
  const std::string stateDir = StateDirectory::resolve(setup_.env, setup_.fs);
  const auto now = setup_.clock.now();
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
  item_.poll();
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

void MenuBarController::quit() { setup_.quit(); }

}  // namespace klovi::menubar
