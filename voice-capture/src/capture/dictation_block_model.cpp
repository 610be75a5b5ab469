/*
 * Answers a dictation settings block from the edited settings and a snapshot of the running state,
 * and writes edits back through the settings controller, whose signals it passes on as changed().
 * A test insertion runs on a thread of its own and reports by calls queued to this object's
 * thread, each carrying its run number; a call whose number is no longer current is ignored. The
 * accessibility findings are a second snapshot, renewed only by refreshTrust().
 */
#include "klovi/voice/capture/dictation_block_model.h"

#include <QMetaObject>
#include <cstdio>
#include <system_error>
#include <utility>

#include "klovi/voice/capture/dictation_session.h"
#include "klovi/voice/dictation/dictation_settings.h"
#include "klovi/voice/dictation/hotkey_resolver.h"

namespace klovi::voice {
namespace {

// The inserter of a test, as the runtime's: a paste's clipboard back after
// 0.3 s.
constexpr double kPasteRestoreDelay = 0.3;

std::string quickNoteDefault() {
  return std::string(app::KloviSettings::Defaults::quickNoteHotkey);
}

void writeToStandardError(const std::string& line) {
  const std::string text = std::string(DictationSession::kLogPrefix) + line + "\n";
  // One write for the whole line, line feed included, so a line from the test thread is not split
  // by other output to the stream.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The test insertion's outcome for the log, naming the route it took.
std::string logLine(const std::expected<DictationInsertionResult, DictationSessionError>& result) {
  if (!result) return "test insertion ended: " + result.error().description();
  if (const auto* report = std::get_if<DictationInsertionReport>(&*result)) {
    std::string line = "test insertion inserted into " + report->target.appName + " via " +
                       std::string(rawValue(report->strategy));
    if (report->clipboardRestored) line += " (clipboard restored)";
    if (auto summary = report->fellThroughSummary()) line += " \u2014 " + *summary;
    return line;
  }
  return "test insertion refused: " + refusalSentence(std::get<DictationRefusal>(*result));
}

}  // namespace

DictationBlockModel::DictationBlockModel(Params params, QObject* parent)
    : QObject(parent), params_(std::move(params)) {
  if (params_.runtime) runtime_ = params_.runtime();
  connect(params_.settings, &app::SettingsAutoSaveController::settingsChanged, this,
          &DictationBlockModel::changed);
  connect(params_.settings, &app::SettingsAutoSaveController::baselineChanged, this,
          &DictationBlockModel::changed);
}

DictationBlockModel::~DictationBlockModel() {
  // All threads are told to stop before the first is joined, so they wind down side by side, not
  // one after another.
  test_.request_stop();
  for (auto& stopped : stopped_) stopped.request_stop();
  // The jthreads join as they go.
}

const app::KloviSettings& DictationBlockModel::settings() const {
  return params_.settings->settings();
}

void DictationBlockModel::runtimeChanged() {
  DictationRuntimeState now = params_.runtime ? params_.runtime() : DictationRuntimeState{};
  if (now == runtime_) return;
  runtime_ = std::move(now);
  emit changed();
}

// Setters change a copy of the whole settings and hand it back, so fields they leave alone keep
// their edited values. changed() is not emitted here; it follows from the controller's signal. The
// change runs once, before this returns, so callers may capture locals by reference.
void DictationBlockModel::edit(const std::function<void(app::KloviSettings&)>& change) {
  app::KloviSettings edited = settings();
  change(edited);
  params_.settings->setSettings(std::move(edited));
}

bool DictationBlockModel::quickNotesEnabled() const { return settings().voiceCaptureEnabled; }

bool DictationBlockModel::dictationEnabled() const { return settings().dictationEnabled; }

// Dictation that is already on keeps the switch usable without quick notes, so it can still be
// turned off; after that it cannot be turned on again until quick notes are enabled.
bool DictationBlockModel::switchEnabled() const {
  return quickNotesEnabled() || dictationEnabled();
}

void DictationBlockModel::setDictationEnabled(bool on) {
  if (on && !switchEnabled()) return;
  edit([on](app::KloviSettings& s) { s.dictationEnabled = on; });
}

// Judged by the baseline, not by the edits in progress, so flipping the switch does not alter the
// note until the baseline follows.
std::optional<std::string> DictationBlockModel::disabledNote() const {
  return DictationSettingsPolicy::disabledNote(params_.settings->baseline().dictationEnabled,
                                               runtime_.voiceCapture, runtime_.dictation);
}

bool DictationBlockModel::needsRelaunch() const {
  return DictationSettingsPolicy::needsRelaunch(params_.settings->baseline().dictationEnabled,
                                                runtime_.dictation);
}

std::optional<HotkeySpec> DictationBlockModel::hotkey() const {
  return HotkeySpec::parse(settings().dictationHotkey);
}

std::vector<DictationBlockModel::Note> DictationBlockModel::hotkeyNotes() const {
  std::vector<Note> notes;
  const std::string& edited = settings().dictationHotkey;
  if (auto warning = DictationSettingsPolicy::hotkeyWarning(edited)) {
    notes.push_back({*warning, true});
  }
  const std::optional<std::string> active =
      runtime_.dictation ? std::optional<std::string>(runtime_.hotkeyRaw) : std::nullopt;
  if (auto collision = DictationSettingsPolicy::hotkeySystemCollisionWarning(
          active, edited, params_.hotkeyHeldElsewhere)) {
    notes.push_back({*collision, true});
  }
  if (auto clash =
          DictationSettingsPolicy::hotkeyClashWarning(edited, settings().quickNoteHotkey)) {
    notes.push_back({*clash, true});
  }
  if (runtime_.dictation) {
    if (auto status = DictationSettingsPolicy::hotkeyStatusNote(runtime_.hotkeyRegistered,
                                                                runtime_.clashRefusal)) {
      notes.push_back(*status);
    }
  }
  return notes;
}

// Dictation's own current hotkey is left out, so recording the same combo again does not find
// itself in the list.
std::vector<HotkeySpec> DictationBlockModel::takenCombos() const {
  std::vector<HotkeySpec> taken;
  taken.push_back(HotkeyResolver::resolve(settings().quickNoteHotkey, quickNoteDefault()).spec);
  if (params_.templateHotkeys) {
    for (const HotkeySpec& spec : params_.templateHotkeys()) taken.push_back(spec);
  }
  return taken;
}

// No recorded combo means going back to the default, which is written without asking for the taken
// combos. A recorded one is stored only when the policy gives a raw form for it; otherwise the
// settings stay as they are and the answer is false.
bool DictationBlockModel::commitHotkey(std::optional<HotkeySpec> recorded) {
  if (!recorded) {
    edit([](app::KloviSettings& s) {
      s.dictationHotkey = std::string(DictationHotkeyResolver::kDefault);
    });
    return true;
  }
  const std::vector<HotkeySpec> taken = takenCombos();
  std::optional<std::string> raw =
      DictationSettingsPolicy::hotkeyRawForRecorder(recorded->keyCode, recorded->modifiers, taken);
  if (!raw) return false;
  edit([&raw](app::KloviSettings& s) { s.dictationHotkey = std::move(*raw); });
  return true;
}

QuickNoteActivationMode DictationBlockModel::activation() const {
  return DictationSettingsPolicy::activation(settings().dictationActivation);
}

void DictationBlockModel::setActivation(QuickNoteActivationMode mode) {
  edit([mode](app::KloviSettings& s) {
    s.dictationActivation = mode == QuickNoteActivationMode::toggle ? "toggle" : "hold";
  });
}

std::string_view DictationBlockModel::activationDescription() const {
  return DictationSettingsPolicy::activationDescription(activation());
}

std::optional<std::string> DictationBlockModel::activationWarning() const {
  return DictationSettingsPolicy::activationWarning(settings().dictationActivation);
}

std::string DictationBlockModel::insertion() const {
  return DictationSettingsPolicy::insertionRaw(settings().dictationInsertion);
}

void DictationBlockModel::setInsertion(std::string_view method) {
  edit([method](app::KloviSettings& s) { s.dictationInsertion = std::string(method); });
}

std::string_view DictationBlockModel::insertionDescription() const {
  return DictationSettingsPolicy::insertionDescription(settings().dictationInsertion);
}

std::optional<std::string> DictationBlockModel::insertionWarning() const {
  return DictationSettingsPolicy::insertionWarning(settings().dictationInsertion);
}

// Each question is asked only when the one before makes it matter: the bus only when access is
// trusted, and the settings program in PATH only when the bus is then out of reach and there is a
// way to start processes.
void DictationBlockModel::refreshTrust() {
  const bool trusted = params_.insertionOS && params_.insertionOS().isAccessibilityTrusted();
  const bool bus = trusted && params_.accessibilityBus && params_.accessibilityBus();
  std::optional<AccessibilitySettings::Program> program;
  if (trusted && !bus && params_.processes) {
    program =
        AccessibilitySettings::find(params_.sys->env.get("PATH").value_or(""), params_.sys->fs);
  }
  // trusted_ holds no value until a refresh sets it, and no value differs from false, so the first
  // refresh emits even when access is not trusted.
  if (trusted_ == trusted && busReachable_ == bus && settingsProgram_ == program) return;
  trusted_ = trusted;
  busReachable_ = bus;
  settingsProgram_ = std::move(program);
  emit changed();
}

std::optional<DictationBlockModel::Note> DictationBlockModel::accessibilityNote() const {
  if (!trusted_) return std::nullopt;
  return DictationSettingsPolicy::accessibilityNote(*trusted_, busReachable_);
}

bool DictationBlockModel::offersAccessibilitySettings() const {
  // Compared with true because trusted_ is an optional: a bare test would also pass for a known
  // false.
  return trusted_ == true && !busReachable_ && settingsProgram_.has_value();
}

bool DictationBlockModel::openAccessibilitySettings() {
  if (!offersAccessibilitySettings()) return false;
  // A stored program implies that params_.processes is set, since refreshTrust() searches only
  // then; the dereference relies on it.
  return AccessibilitySettings::open(*settingsProgram_, *params_.processes).has_value();
}

bool DictationBlockModel::canTest() const {
  return quickNotesEnabled() && runtime_.dictation && !testRunning_ &&
         static_cast<bool>(params_.insertionOS);
}

void DictationBlockModel::runTestInsertion() {
  if (!canTest()) return;
  // Tells this run's queued calls from those of other runs: when run 3 is cancelled, testRun_
  // becomes 4 and whatever run 3 still posts is dropped.
  const int run = ++testRun_;
  testLine_.reset();
  testRunning_ = true;
  emit changed();
  auto inserter = std::make_shared<DictationInserter>(params_.insertionOS(), kPasteRestoreDelay);
  std::function<bool()> inFlight = params_.captureProbe ? params_.captureProbe() : nullptr;
  if (!inFlight) inFlight = [] { return false; };
  std::function<void(const std::string&)> log = params_.log;
  if (!log) log = writeToStandardError;
  // Runs on the test thread. Of this object it reads only params_, and it leaves testLine_,
  // testRun_ and testRunning_ to the calls it queues, so these need no lock.
  auto body = [this, run, inserter, inFlight, log](std::stop_token stop) {
    const DictationSettingsSource settings{params_.configEnvPath, params_.processEnv,
                                           params_.sys->fs, params_.sys->env, *params_.refusals};
    DictationSession::TestInsertion test{
        *inserter, settings, inFlight,
        [this, run](int secondsLeft) {
          QMetaObject::invokeMethod(
              this,
              [this, run, secondsLeft] {
                if (run != testRun_) return;
                testLine_ = DictationSettingsPolicy::testInsertionCountdownText(secondsLeft);
                emit changed();
              },
              Qt::QueuedConnection);
        },
        params_.sleep};
    const auto result = DictationSession::testInsertion(test, stop);
    // Called on the test thread, and for cancelled runs too, so a supplied log must accept calls
    // from there.
    log(logLine(result));
    // A stop clears the line; any other failure says why.
    std::optional<std::string> line;
    if (result) {
      line = DictationSettingsPolicy::testInsertionResultText(*result);
    } else if (result.error().kind != DictationSessionError::Kind::cancelled) {
      line = std::string(kTestFailedLead) + result.error().description();
    }
    QMetaObject::invokeMethod(
        this, [this, run, line = std::move(line)] { finishTest(run, line); }, Qt::QueuedConnection);
  };
  try {
    // Assigning over a joinable thread stops and joins it first. That wait is short, because an
    // earlier test either queued its finish as its last act or was moved to stopped_ by a cancel.
    test_ = std::jthread(std::move(body));
  } catch (const std::system_error& refused) {
    // No thread to run it on: the test ends here, and says so.
    finishTest(run,
               std::string(kTestFailedLead) + "it could not be started (" + refused.what() + ")");
  }
}

void DictationBlockModel::finishTest(int run, std::optional<std::string> line) {
  // A cancelled run reports nothing; so does one overtaken by a newer run.
  if (run != testRun_) return;
  testLine_ = std::move(line);
  testRunning_ = false;
  emit changed();
}

void DictationBlockModel::cancelTestInsertion() {
  if (!testRunning_) return;
  ++testRun_;
  test_.request_stop();
  // Joining here would hold the caller until the test notices the stop. The thread is set aside
  // for the destructor to join instead, which leaves test_ free for a new run at once, even while
  // the old one winds down.
  stopped_.push_back(std::move(test_));
  testRunning_ = false;
  testLine_.reset();
  emit changed();
}

}  // namespace klovi::voice
