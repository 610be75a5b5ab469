#include "klovi/gui/app/app_shell.h"

#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "klovi/app/env/app_residency.h"
#include "klovi/app/env/menubar_helper_launcher.h"
#include "klovi/platform/termination_signals.h"
#include "klovi/voice/dictation/hotkey_suspension.h"
#include "klovi/voice/quick_notes/quick_note_capture.h"
#include "klovi/voice/quick_notes/quick_note_capture_deps.h"

namespace klovi::gui::app {
namespace {

namespace core = klovi::app;

void note(const std::string& line) {
  const std::string text = "[app] " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// A klovi-menubar copy of this desktop session: the same session bus, when
// this process knows one (a second session of the same user keeps its own).
bool isSessionMenubarHelper(const platform::ProcessInfo& info, const std::string& sessionBus) {
  const auto slash = info.executable.rfind('/');
  const std::string name =
      slash == std::string::npos ? info.executable : info.executable.substr(slash + 1);
  if (name != core::MenubarHelperLauncher::kExecutableName) return false;
  return platform::inDesktopSession(info.pid, sessionBus);
}

const char* recordBarWord(core::RecordBarState::Kind kind) {
  switch (kind) {
    case core::RecordBarState::Kind::recording:
      return "recording";
    case core::RecordBarState::Kind::processing:
      return "processing";
    case core::RecordBarState::Kind::completed:
      return "completed";
    case core::RecordBarState::Kind::queued:
      return "queued";
    case core::RecordBarState::Kind::failed:
      return "failed";
    case core::RecordBarState::Kind::idle:
      return "idle";
  }
  return "idle";
}

}  // namespace

AppShell::AppShell(AppModel& model, platform::ProcessTable& processes, platform::Clock& clock,
                   int signalFd, std::string sessionBus, QObject* parent)
    : QObject(parent),
      model_(model),
      processes_(processes),
      clock_(clock),
      window_(std::make_unique<MainWindow>(model)),
      signalFd_(signalFd),
      sessionBus_(std::move(sessionBus)) {
  gates_ = std::make_unique<QuitGates>(model_, [this] { return window_.get(); });
  window_->hooks.closeWindows = [this] { closeWindows(); };
  window_->hooks.appeared = [this] { appeared(); };
  window_->hooks.showMenubarIcon = [this] { model_.showMenubarHelper(); };
  window_->hooks.findSetting = [this] { model_.focusSettingsSearch(); };
  window_->hooks.copyUsageSummary = [this] { model_.copyUsageSummary(); };
  window_->hooks.sendFeedback = [this] { model_.setActiveSheet(AppModel::ActiveSheet::feedback); };
  window_->hooks.rerunWalkthrough = [this] { model_.resetWalkthrough(); };
  window_->hooks.openQuickNotes = [this] { model_.openQuickNotes(); };
  model_.showMainWindow = [this] { showWindow(); };
  // Until the home window's rail shows them, the window stands in for it:
  // the record bar and the Recordings badge are followed while it is on
  // screen, each change one line.
  window_->installEventFilter(this);
  followRecordings();
  connect(&model_, &AppModel::appleNotesOpenMessageChanged, this, &AppShell::showAppleNotesAlert);
  connect(&model_, &AppModel::linkRefusalMessageChanged, this, &AppShell::showLinkRefusalAlert);
  connect(&model_, &AppModel::awaitingDeliveryObserved, this,
          [this] { note("awaiting delivery: " + std::to_string(model_.awaitingDeliveryCount())); });
  if (signalFd_ >= 0) {
    signals_ = new QSocketNotifier(signalFd_, QSocketNotifier::Read, this);
    connect(signals_, &QSocketNotifier::activated, this, [this] {
      if (platform::TerminationSignals::drain(signalFd_) == 0) return;
      note("quit requested by a signal");
      requestQuit(QuitSender::other);
    });
  }
}

AppShell::~AppShell() {
  model_.showMainWindow = nullptr;
  window_->removeEventFilter(this);
  setRecordingsShown(false);
}

void AppShell::attach(AppBus& bus) {
  connect(&bus, &AppBus::urlOpened, this, [this](const QString& url) {
    const auto colon = url.indexOf(QLatin1Char(':'));
    // Only the scheme: a sign-in result carries sealed bytes.
    note("url handed over (" + url.left(std::max<qsizetype>(colon, 0)).toStdString() + ")");
    model_.openURL(url.toStdString());
  });
  connect(&bus, &AppBus::reopenRequested, this, [this] { reopen(); });
  connect(&bus, &AppBus::tabRequested, this, [this](const QVariant& tab) {
    if (model_.requestHomeTab(tab)) note("tab requested");
  });
  connect(&bus, &AppBus::quitRequested, this, [this] {
    note("quit requested by the desktop entry");
    requestQuit(QuitSender::desktopEntry);
  });
}

void AppShell::attach(BannerRelay& relay, std::function<bool(const std::string&)> openLink) {
  connect(&relay, &BannerRelay::clicked, this,
          [this, openLink = std::move(openLink)](const QString& click, const QString& target) {
            note("banner clicked (" + click.toStdString() + ")");
            if (click == QLatin1String(BannerRelay::kOpenURL)) {
              if (!openLink(target.toStdString())) note("the desktop's opener took no link");
            } else if (click == QLatin1String(BannerRelay::kOpenNote)) {
              model_.openNoteFromBanner(target.toStdString());
            } else if (click == QLatin1String(BannerRelay::kRecordings)) {
              (void)model_.requestHomeTab(QVariant(QStringLiteral("recordings")));
              reopen();
            }
          });
}

void AppShell::attach(general::Updater& updater) {
  QAction* item = window_->action(QStringLiteral("Check for Updates\u2026"));
  item->setEnabled(updater.canCheckForUpdates());
  window_->hooks.checkForUpdates = [&updater] { updater.checkForUpdates(); };
  connect(&updater, &general::Updater::canCheckForUpdatesChanged, item,
          [item, &updater] { item->setEnabled(updater.canCheckForUpdates()); });
  // A feed address stored meanwhile counts from the next opening on.
  connect(window_->menu(QStringLiteral("Klovi")), &QMenu::aboutToShow, item,
          [item, &updater] { item->setEnabled(updater.canCheckForUpdates()); });
  connect(
      &updater, &general::Updater::checkFinished, this, [this](general::Updater::Outcome outcome) {
        const QString text = general::Updater::message(outcome);
        note("update check: " + text.toStdString());
        auto* box =
            new QMessageBox(QMessageBox::Information, QString::fromUtf8(general::Updater::kTitle),
                            text, QMessageBox::Ok, window_.get());
        box->setAccessibleName(QString::fromUtf8(general::Updater::kTitle));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
      });
}

void AppShell::reopen() {
  const bool shown = window_->isVisible() || window_->isMinimized();
  const auto now = clock_.monotonicNow();
  const bool pending =
      pendingOpenSince_ && now - *pendingOpenSince_ < core::AppResidency::kPendingOpenTimeout;
  switch (core::AppResidency::reopenAction(shown, pending, false)) {
    case core::AppResidency::ReopenAction::bringForward:
      if (window_->isMinimized()) window_->showNormal();
      window_->raise();
      window_->activateWindow();
      note("window brought forward");
      return;
    case core::AppResidency::ReopenAction::waitForPendingOpen:
      note("reopen waits for the window already being opened");
      return;
    case core::AppResidency::ReopenAction::showMainWindow:
      pendingOpenSince_ = now;
      showWindow();
      return;
  }
}

void AppShell::showWindow() {
  window_->show();
  watchWindowHandle();
  window_->raise();
  window_->activateWindow();
  note("window shown");
}

void AppShell::showAppleNotesAlert() {
  followAlert(appleNotesAlert_, QStringLiteral("Apple Notes"), model_.appleNotesOpenMessage(),
              [this] { model_.clearAppleNotesOpenMessage(); });
}

void AppShell::showLinkRefusalAlert() {
  followAlert(linkRefusalAlert_, QString::fromLatin1(kLinkAlertTitle), model_.linkRefusalMessage(),
              [this] { model_.clearLinkRefusalMessage(); });
}

void AppShell::followAlert(QPointer<QMessageBox>& alert, const QString& title,
                           const std::optional<std::string>& message,
                           std::function<void()> dismissed) {
  if (!message) {
    if (alert) alert->close();
    return;
  }
  note("alert " + title.toStdString() + ": " + *message);
  if (alert) {
    alert->setText(QString::fromStdString(*message));
    return;
  }
  auto* box = new QMessageBox(QMessageBox::NoIcon, title, QString::fromStdString(*message),
                              QMessageBox::Ok, window_.get());
  box->setAccessibleName(title);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // The closed box lives on until its deferred deletion: a message that
  // comes before then gets a new alert rather than the hidden one.
  connect(box, &QMessageBox::finished, this, [&alert, dismissed = std::move(dismissed)] {
    alert = nullptr;
    dismissed();
  });
  alert = box;
  box->open();
}

bool AppShell::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.get()) {
    if (event->type() == QEvent::Show) setRecordingsShown(true);
    if (event->type() == QEvent::Hide) setRecordingsShown(false);
    return QObject::eventFilter(watched, event);
  }
  auto* handle = window_->windowHandle();
  if (watched != handle) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::Expose:
      if (!exposedOnce_ && handle->isExposed()) {
        exposedOnce_ = true;
        note("window exposed");
        beginQueue();
      }
      break;
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
      // What the user does next may change a setting: the step whose write
      // must come first runs before the input reaches a control, and what
      // it starts moves as the desktop asks (the answer, read beside that
      // step, is most often there once it has run).
      runFirstStep();
      window_->settleMotion();
      if (event->type() == QEvent::KeyPress && exposedOnce_ && !keyNoted_) {
        keyNoted_ = true;
        note("first key press taken");
      }
      break;
    default:
      break;
  }
  if (exposedOnce_ && keyNoted_ && !firstStep_) {
    handle->removeEventFilter(this);
    handleWatched_ = false;
  }
  return QObject::eventFilter(watched, event);
}

void AppShell::watchWindowHandle() {
  QWindow* handle = window_->windowHandle();
  if (handleWatched_ || handle == nullptr || (exposedOnce_ && keyNoted_ && !firstStep_)) return;
  handle->installEventFilter(this);
  handleWatched_ = true;
}

void AppShell::afterFirstExposure(std::function<void()> work) {
  queued_.push_back(std::move(work));
  runQueuedSoon();
}

void AppShell::startAfterFirstFrame(std::vector<std::function<void()>> steps, bool windowShown,
                                    std::function<void()> done) {
  if (startPending_ || steps.empty()) return;
  startPending_ = true;
  startDone_ = std::move(done);
  firstStep_ = std::move(steps.front());
  queued_.push_back([this] { runFirstStep(); });
  for (std::size_t i = 1; i < steps.size(); ++i) queued_.push_back(std::move(steps[i]));
  queued_.push_back([this] { startDone(); });
  if (!windowShown) return beginQueue();
  runQueuedSoon();
  // A window that is never exposed (shown on a workspace not in view, say)
  // must not keep the hotkeys, the drain and the rest from starting.
  QTimer::singleShot(kFirstFrameWait, this, [this] { beginQueue(); });
}

void AppShell::beginQueue() {
  queueBegun_ = true;
  // The first frame is drawn: the desktop's answer on motion can be read
  // beside what follows.
  model_.beginMotionRead();
  runQueuedSoon();
}

void AppShell::runQueuedSoon() {
  if (!queueBegun_ || runScheduled_ || queued_.empty()) return;
  runScheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    runScheduled_ = false;
    runNextQueued();
  });
}

void AppShell::runNextQueued() {
  // A quit under way holds what is left; a cancelled one lets it go on.
  if (quitting_ || queued_.empty()) return;
  std::function<void()> work = std::move(queued_.front());
  queued_.pop_front();
  work();
  runQueuedSoon();
}

void AppShell::runFirstStep() {
  if (auto step = std::exchange(firstStep_, nullptr)) step();
}

void AppShell::startDone() {
  startPending_ = false;
  window_->settleMotion();
  if (window_->isVisible()) {
    pendingOpenSince_.reset();
    for (auto& task : launchTasks()) queued_.push_back(std::move(task));
  }
  if (startDone_) queued_.push_back(std::exchange(startDone_, nullptr));
}

std::vector<std::function<void()>> AppShell::launchTasks() {
  // Each launch task decides by its own guard whether to act again.
  return {[this] { model_.syncPluginOnLaunch(); }, [this] { model_.launchMenubarHelperOnLaunch(); },
          [this] { model_.sweepModelDownloadStagingOnLaunch(); },
          [this] { model_.resumeModelsOnLaunch(); }};
}

void AppShell::appeared() {
  pendingOpenSince_.reset();
  // At the first appearance they wait for the start-up's steps.
  if (startPending_) return;
  for (const auto& task : launchTasks()) task();
}

void AppShell::followRecordings() {
  if (!model_.stack()) return;
  const AppModel::Stack& stack = *model_.stack();
  connect(stack.recordBar.get(), &core::RecordBarModel::stateChanged, this, [this] {
    const auto kind = model_.stack()->recordBar->state().kind;
    if (kind == lastRecordBarKind_) return;
    lastRecordBarKind_ = kind;
    note(std::string("record bar: ") + recordBarWord(kind));
  });
  connect(stack.history.get(), &core::HistoryStore::changed, this,
          [this](core::HistoryStore::Change change) {
            const auto& ledger = model_.stack()->history->ledger();
            if (change != core::HistoryStore::Change::ledger || !ledger) return;
            note("library: " + std::to_string(ledger->entries.size()) + " recordings");
          });
  connect(stack.recordingsActivity.get(), &core::RecordingsActivityModel::snapshotChanged, this,
          [this] {
            const auto indicator = core::RecordingsRailIndicator::resolve(
                model_.stack()->recordingsActivity->snapshot(), false, false);
            const std::string value(indicator.accessibilityValue().value_or("none"));
            if (value == lastBadge_) return;
            lastBadge_ = value;
            note("recordings badge: " + value);
          });
}

void AppShell::setRecordingsShown(bool shown) {
  if (!model_.stack() || shown == recordingsShown_) return;
  recordingsShown_ = shown;
  const AppModel::Stack& stack = *model_.stack();
  // One observer of the bar's poll among the window's own (the rail's
  // record button keeps one of its own while it shows): each start here is
  // matched by one stop, so the poll ends once the last observer has gone.
  if (shown) {
    stack.recordBar->startPolling();
    stack.recordingsActivity->startObserving();
  } else {
    stack.recordBar->stopPolling();
    stack.recordingsActivity->stopObserving();
  }
}

void AppShell::closeWindows() {
  // The sheet over the window goes with it.
  model_.setActiveSheet(std::nullopt);
  for (QWidget* top : QApplication::topLevelWidgets()) {
    const bool isPanel = top->windowType() == Qt::Tool || top->windowType() == Qt::Popup;
    const bool isSheet = top->parentWidget() != nullptr;
    if (!core::AppResidency::hideableWindow(isPanel, isSheet,
                                            top->isVisible() || top->isMinimized()))
      continue;
    top->close();
  }
  note("windows closed");
}

void AppShell::requestQuit(QuitSender sender) {
  if (quitting_) return;
  quitting_ = true;
  const bool endHelpers = sender == QuitSender::desktopEntry;
  const auto answer = gates_->prepareForTermination([this, endHelpers](bool quit) {
    if (quit) return terminate(endHelpers);
    quitCancelled();
  });
  switch (answer) {
    case QuitGates::Answer::terminateNow:
      return terminate(endHelpers);
    case QuitGates::Answer::cancel:
      return quitCancelled();
    case QuitGates::Answer::terminateLater:
      note("quit waits for the gates");
      return;
  }
}

void AppShell::quitCancelled() {
  quitting_ = false;
  note("quit cancelled");
  runQueuedSoon();
}

void AppShell::terminate(bool endHelpers) {
  // What the start-up had not begun yet is not begun now.
  queued_.clear();
  firstStep_ = nullptr;
  if (endHelpers) endMenubarHelpers();
  if (const auto& stack = model_.stack()) {
    // A quick-note recorder this application started would record on with
    // nobody left to stop it; its end is written down for the next start.
    voice::QuickNoteCapture::terminateOrphanedRecorderSynchronously(
        stack->env.stateDir, voice::QuickNoteCaptureDeps::live(processes_), model_.services().fs,
        clock_, ::getpid());
  }
  model_.teardownVoiceCapture();
  // Other applications' sound comes back up before the process goes, and
  // hotkeys held down for a shortcut field are given back.
  model_.restoreOutputVolume();
  if (model_.stack()) model_.hotkeySuspension().releaseAll();
  note("quitting");
  QCoreApplication::exit(0);
}

void AppShell::endMenubarHelpers() {
  std::vector<platform::ProcessInfo> copies;
  for (const auto& info : processes_.ownProcesses()) {
    if (!isSessionMenubarHelper(info, sessionBus_)) continue;
    // A copy that refuses the request is forced at once.
    if (!processes_.signal(info.pid, info.startedAt, SIGTERM)) {
      (void)processes_.signal(info.pid, info.startedAt, SIGKILL);  // it may have just ended
      continue;
    }
    note("klovi-menubar " + std::to_string(info.pid) + " asked to quit");
    copies.push_back(info);
  }
  auto running = [this](const platform::ProcessInfo& info) {
    return processes_.startedAt(info.pid) == info.startedAt;
  };
  const auto deadline = clock_.monotonicNow() + core::AppResidency::kHelperQuitWait;
  for (;;) {
    bool anyRunning = false;
    for (const auto& info : copies) anyRunning = anyRunning || running(info);
    if (!anyRunning || clock_.monotonicNow() >= deadline) break;
    // The main thread keeps serving its events while it waits.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    clock_.sleepFor(std::chrono::milliseconds(50));
  }
  for (const auto& info : copies) {
    if (!running(info)) continue;
    // The copy ignored SIGTERM; whether the kill lands is not ours to wait for.
    (void)processes_.signal(info.pid, info.startedAt, SIGKILL);
    note("klovi-menubar " + std::to_string(info.pid) + " forced to end");
  }
}

}  // namespace klovi::gui::app
