/*
 * Opens the Quick notes window, keeps at most one current, and remembers its place between
 * openings. The controller builds the view's parts from the services it was given, restores the
 * saved frame before the window shows, and saves it again shortly after a move or resize and on
 * closing. When the window accepts a close it calls back into the controller, which stops the view
 * and hands the window to the event loop for deletion. The controller still tracks such closed
 * windows, since its own destructor must delete them before its pools and clock go.
 */
#include "klovi/gui/quick_notes/quick_notes_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include "klovi/app/env/destinations_config.h"
#include "klovi/json/json_value.h"
#include "klovi/library/receipts_fold_reader.h"
#include "klovi/voice/quick_notes/quick_notes_inbox.h"

namespace klovi::gui::quick_notes {

QuickNotesReaderWindow::QuickNotesReaderWindow(QuickNotesView::Parts parts,
                                               std::function<void()> closing, QWidget* parent)
    : QWidget(parent, Qt::Window), closing_(std::move(closing)) {
  setWindowTitle(QStringLiteral("Quick notes"));
  setObjectName(QStringLiteral("quick-notes"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  view_ = new QuickNotesView(std::move(parts), this);
  column->addWidget(view_);
  setMinimumSize(QuickNotesView::kMinimumWidth, QuickNotesView::kMinimumHeight);
  resize(kWidth, kHeight);
  // The window's cancel command.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  // Escape takes the same way as the window's close button, through `closeEvent`, so the frame is
  // saved and the view stopped here too.
  connect(escape, &QShortcut::activated, this, &QWidget::close);
}

QuickNotesReaderWindow::~QuickNotesReaderWindow() = default;

void QuickNotesReaderWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // The base class may leave the event ignored, and then the window stays open and must keep its
  // callback.
  if (!event->isAccepted()) return;
  // The callback is moved out and cleared before it runs, so it runs at most once even if the
  // window receives another close event before its deletion. A moved-from function has no promised
  // state, hence the explicit null.
  if (auto closing = std::move(closing_)) {
    closing_ = nullptr;
    closing();
  }
}

void QuickNotesReaderWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (moved_) moved_();
}

void QuickNotesReaderWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (moved_) moved_();
}

QuickNotesWindowController::QuickNotesWindowController(Parts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)) {
  // A private clock is made only when the parts bring none. `clock_` then points at whichever is
  // in use, and the rest of the class reads only that.
  if (parts_.clock == nullptr) ownClock_ = std::make_unique<kit::EventLoopClock>();
  clock_ = parts_.clock ? parts_.clock : ownClock_.get();
  // One thread makes the jobs of this lane run one after another, and the negative timeout keeps
  // that thread from expiring between them.
  loadLane_.setMaxThreadCount(1);
  loadLane_.setExpiryTimeout(-1);
}

QuickNotesWindowController::~QuickNotesWindowController() {
  // The pending save captures `this`, so it is cancelled before anything is torn down. The
  // window's closing callback captures it too and is cleared next.
  frameSave_.cancel();
  if (window_) {
    window_->closing_ = nullptr;
    window_->view().stop();
    delete window_.data();
  }
  // A window closed while the event loop did not turn since still has its
  // list model, whose results would arrive on the pools and clock this
  // controller takes with it.
  for (const QPointer<QuickNotesReaderWindow>& closed : closed_) delete closed.data();
  // The pool's destruction waits for the sends and deletes in flight.
}

// Gathers what the view needs in three steps: the inbox's dependencies, the list model's, then the
// view's own. Paths are copied into the lambdas because `env` is only borrowed for the call, while
// services are held by reference and must outlive the window.
QuickNotesView::Parts QuickNotesWindowController::viewParts(const klovi::app::AppEnvironment& env) {
  platform::Services& sys = parts_.sys;
  voice::QuickNotesInbox::Deps inbox;
  inbox.store = parts_.store;
  inbox.promoter = parts_.promoter;
  inbox.fs = &sys.fs;
  inbox.setting = voice::QuickNotesInbox::settingsLookup(env.configEnvPath, parts_.processEnv,
                                                         sys.fs, sys.env, parts_.refusals);
  inbox.timeZone = parts_.zone;
  inbox.now = [&clock = sys.clock] { return clock.now(); };
  inbox.random = &sys.random;
  // The window is made on the main thread while its first load runs: on
  // every core, the load's slowest worker shared its core with the making
  // and held each step of the load back.
  inbox.sparedCores = 1;

  QuickNotesView::Parts view;
  QuickNotesListModel::Deps& model = view.model;
  model.inbox = std::make_shared<voice::QuickNotesInbox>(std::move(inbox));
  // A new reader is made for each call, so a reload works from the receipts as they are then.
  model.loadJoins = [&fs = sys.fs, stateDir = env.stateDir] {
    return library::ReceiptsFoldReader(fs, stateDir).loadJoins();
  };
  model.sendNamingEnv = [&sys, &refusals = parts_.refusals, home = env.home,
                         config = env.configEnvPath, processEnv = parts_.processEnv] {
    return klovi::app::DestinationsConfig::loaderEnv(sys.fs, sys.env, refusals, home, config,
                                                     processEnv);
  };
  model.openNote = parts_.openNote;
  model.openURL = parts_.openLink;
  model.fs = &sys.fs;
  model.system = &sys.env;
  model.defaults = &parts_.defaults;
  model.pool = &pool_;
  model.loadLane = &loadLane_;
  model.clock = clock_;
  view.clipboard = parts_.clipboard;
  view.revealFile = parts_.showInFileManager;
  view.openFile = parts_.openLink;
  view.rail.now = [&clock = sys.clock] { return clock.now(); };
  view.rail.zone = parts_.zone;
  return view;
}

void QuickNotesWindowController::show(const klovi::app::AppEnvironment& env) {
  if (window_) {
    // An open window is brought forward with the parts it was made with; `env` is not looked at in
    // this case.
    if (window_->isMinimized()) window_->showNormal();
    window_->raise();
    window_->activateWindow();
    return;
  }
  if (parts_.store == nullptr) return;
  auto* window = new QuickNotesReaderWindow(viewParts(env), [this] { windowWillClose(); });
  restoreFrame(*window);
  window_ = window;
  // This is set after `restoreFrame`, so restoring the place does not itself ask for a save. Each
  // move or resize cancels the waiting save and starts the delay again: a drag that sends fifty
  // events without a pause leads to one save.
  window->moved_ = [this] {
    frameSave_.cancel();
    frameSave_ = clock_->after(kFrameSaveDelay, [this] { saveFrame(); });
  };
  window->show();
  window->raise();
  window->activateWindow();
}

void QuickNotesWindowController::restoreFrame(QuickNotesReaderWindow& window) {
  if (const auto saved = parts_.defaults.object(kFrameKey)) {
    if (const std::string* text = saved->stringValue()) {
      const QByteArray frame = QByteArray::fromBase64(QByteArray::fromStdString(*text));
      // A missing, non-string or unusable value falls through to centring on the primary screen.
      // There, a window of 800 by 600 in an available area of 1920 by 1040 from the origin lands
      // at (560, 220).
      if (window.restoreGeometry(frame)) return;
    }
  }
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // The content centred: the frame around it is as wide on every side.
    QRect content(QPoint(), window.size());
    content.moveCenter(screen->availableGeometry().center());
    window.setGeometry(content);
  }
}

void QuickNotesWindowController::saveFrame() {
  if (!window_) return;
  const std::string frame = window_->saveGeometry().toBase64().toStdString();
  // A frame that cannot be kept costs only the next window's place.
  (void)parts_.defaults.set(kFrameKey, json::JSONValue::string(frame));
}

// Runs inside the window's own `closeEvent`. The frame must be saved while `window_` is still set,
// because `saveFrame` does nothing without it.
void QuickNotesWindowController::windowWillClose() {
  frameSave_.cancel();
  saveFrame();
  if (!window_) return;
  QuickNotesReaderWindow* closing = window_;
  // A late move event must not schedule another save for a window that is no longer the current
  // one.
  closing->moved_ = nullptr;
  closing->view().stop();
  // From here on `show` makes a new window, even if the old one has not been deleted yet.
  window_ = nullptr;
  // Pointers to windows that the event loop has since deleted have become null by themselves;
  // dropping them here keeps the list from growing with each opening.
  std::erase_if(closed_, [](const QPointer<QuickNotesReaderWindow>& w) { return w.isNull(); });
  closed_.emplace_back(closing);
  // The window is still handling its close event, so it cannot be deleted directly here.
  closing->deleteLater();
}

}  // namespace klovi::gui::quick_notes
