/*
 * Builds a temporary home on disk and, over it, the quick-note chain, promoter and window
 * controller that the tests drive. The constructor writes the settings, the folder route and an
 * xdg-open stub. The rest is made on first use: chain() first, then promoter() over its deliverer,
 * then controller() over both. controller() reads the desktop bus address when it builds, so
 * startFileManager() has to come before the first controller() or open(). Teardown runs the other
 * way, from the window back to the executor that the Notes automation works on.
 */
#include "quick_notes_home.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QLocale>
#include <QTest>
#include <filesystem>

#include "../history/file_manager_desk.h"
#include "find_accessible.h"
#include "klovi/app/notes/apple_events_notes_automation.h"
#include "klovi/app/notes/notes_open_handler.h"
#include "klovi/gui/kit/qt_clipboard.h"
#include "klovi/platform/desktop_opener.h"
#include "klovi/platform/process_table.h"
#include "klovi/testing/file_contents.h"
#include "klovi/voice/quick_notes/quick_note_store.h"

namespace klovi::gui::quick_notes::testing {

namespace fs = std::filesystem;

// Reads the components as UTC, whatever zone the machine is in. value() throws on components that
// make no instant, so a mistyped date stops the test.
platform::Instant at(int year, int month, int day, int hour, int minute) {
  return platform::instantFromComponents({year, month, day, hour, minute, 0},
                                         platform::TimeZone::utc())
      .value();
}

std::expected<voice::QuickNotePromotion, voice::QuickNotePromoteFailure> HeldPromoter::promote(
    const std::string& captureID, const std::string& text, voice::QuickNoteMode mode) {
  // Counted before the gate, so a test that sees the count rise knows the send is under way, even
  // while it is held.
  ++calls;
  gate.pass();
  std::error_code error;
  // Measured after the gate opens, so index lines written while the send was held survive the cut
  // below. When the index doesn't exist yet, `error` is set and nothing is cut.
  const auto before = fs::file_size(indexPath_, error);
  auto promoted = target_.promote(captureID, text, mode);
  // Drops only what the send appended: an index of 300 bytes that grew to 420 goes back to 300.
  // The delivered text stays where it went, and the caller still gets the successful result.
  if (loseRecord && !error) fs::resize_file(indexPath_, before);
  return promoted;
}

// Keeps the bus address next to the stub that started it, because controller() needs it later to
// connect.
struct QuickNotesHome::Desk {
  history::testing::FileManagerDesk desk;
  std::string address;
};

namespace {

// The destructor disconnects by this same name, so connecting and disconnecting must both use it.
constexpr const char* kBusConnection = "klovi-quick-notes-test";

}  // namespace

// Fixes the locale first, so dates and texts don't vary with the machine. The directories have to
// exist before the settings, route and stub are written into them.
QuickNotesHome::QuickNotesHome() {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  fs::create_directories(dir_ / ".config/klovi");
  fs::create_directories(stateDir());
  fs::create_directories(notesDir());
  fs::create_directories(dir_ / "bin");
  // Writes its arguments, one a line, where the test reads them; whole or
  // not at all.
  const std::string record = dir_ / "opened";
  klovi::testing::writeFile(dir_ / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" +
                                                       record + ".part\"\nmv \"" + record +
                                                       ".part\" \"" + record + "\"\n");
  // The stub is started as a program, so it needs the execute bit that a plainly written file
  // lacks.
  fs::permissions(dir_ / "bin/xdg-open", fs::perms::owner_all);
  settings("KLOVI_QUICKNOTE_MODE=app\nKLOVI_NOTES_DIR=\"" + notesDir() + "\"\n");
  routeToFolder();
}

// Opening the gate comes before everything else: a send still held there would otherwise keep its
// thread blocked while the parts below are taken down. The executor is shut down after the chain
// that uses it.
QuickNotesHome::~QuickNotesHome() {
  // The window first, then the work it left, then what that stood on.
  if (promoter_) promoter_->gate.set(true);
  controller_.reset();
  reveal_.reset();
  QDBusConnection::disconnectFromBus(kBusConnection);
  chain_.reset();
  if (executor_) (void)executor_->shutdown();
  QLocale::setDefault(QLocale::c());
}

std::string QuickNotesHome::storeDir() const {
  return voice::QuickNoteStore::defaultRootDir(dir_.path());
}

app::AppEnvironment QuickNotesHome::environment() const {
  return app::AppEnvironment("", stateDir(), home());
}

void QuickNotesHome::settings(const std::string& text) {
  klovi::testing::writeFile(settingsPath(), text);
}

// Replaces the whole destinations file, as routeToAppleNotes() does, so the last of the two called
// decides where quick notes go.
void QuickNotesHome::routeToFolder() {
  klovi::testing::writeFile(
      dir_ / ".config/klovi/destinations.json",
      R"({"v":1,"profiles":[{"profile_id":"notes","connector":"markdown_folder",)"
      R"("config":{"folder_path":")" +
          notesDir() + R"("}}],"defaults":{"quick-note":"notes"}})");
}

void QuickNotesHome::routeToAppleNotes() {
  klovi::testing::writeFile(
      dir_ / ".config/klovi/destinations.json",
      R"({"v":1,"profiles":[{"profile_id":"apple","connector":"apple_notes",)"
      R"("config":{"account_id":")" +
          account().id + R"(","folder_id":")" + notesFolder().id +
          R"(","append_mode":"periodic"}}],"defaults":{"quick-note":"apple"}})");
}

// Relies on the settings keeping notes in the app; with another mode the outcome kind differs and
// the check fails. On a failed delivery the test is marked failed and an empty string comes back,
// not a crash.
std::string QuickNotesHome::keep(const std::string& text, platform::Instant when) {
  const auto kept = chain().deliverer().deliver(text, when);
  EXPECT_TRUE(kept.has_value());
  if (!kept) return {};
  EXPECT_EQ(kept->kind, voice::QuickNoteOutcome::Kind::savedToApp) << kept->place;
  return kept->place;
}

// Writes only the index line; no text is delivered anywhere. It uses chain_ directly, since the
// parameter hides the method chain(), so keep() or another call that builds the chain must have
// run before.
void QuickNotesHome::recordPromote(const std::string& id, const std::string& mode,
                                   std::optional<std::string> chain) {
  voice::QuickNoteIndexEvent event;
  event.id = "PROMOTE-" + id;
  event.ts = voice::QuickNoteIndexEvent::timestamp(kNow);
  event.event = "promote";
  event.mode = mode;
  event.capture_id = id;
  event.delivery_artifact_id = std::move(chain);
  ASSERT_TRUE(chain_->store().recordEvent(event));
}

// Built on first use, so a test can rewrite the settings or the route beforehand. The executor is
// made first because the Notes automation is handed it here, and controller() shares it later.
voice::QuickNotesInboxChain& QuickNotesHome::chain() {
  if (!chain_) {
    executor_ = executor();
    voice::QuickNotesInboxChain::Params p;
    p.configEnvPath = settingsPath();
    p.cliBin = KLOVI_CLI_BINARY;
    p.stateDir = stateDir();
    p.home = home();
    p.rootDir = storeDir();
    p.defaults = &defaults_;
    p.router.notes = std::make_shared<app::AppleEventsNotesAutomation>(executor_);
    p.router.gate = [this] { return gate(); };
    chain_ = std::make_unique<voice::QuickNotesInboxChain>(std::move(p), sys_, refusals_);
  }
  return *chain_;
}

HeldPromoter& QuickNotesHome::promoter() {
  if (!promoter_)
    promoter_ = std::make_unique<HeldPromoter>(chain().deliverer(), chain().store().indexPath());
  return *promoter_;
}

QuickNotesWindowController& QuickNotesHome::controller() {
  if (!controller_) {
    // Called for its effect: the lines below use chain_, and the openNote callback uses executor_,
    // both of which are null until this has run.
    chain();
    QuickNotesWindowController::Parts parts{
        .sys = sys_, .refusals = refusals_, .defaults = defaults_};
    parts.store = &chain_->store();
    parts.promoter = &promoter();
    parts.openNote = [this](const app::NoteOpener::AppleNotesTarget& target,
                            const library::DeliveryJoin& join) {
      auto automation = std::make_shared<app::AppleEventsNotesAutomation>(executor_);
      const app::NotesOpenHandler handler(gate(), automation, [automation](const std::string& id) {
        return automation->showNote(id);
      });
      return handler.open(target, join);
    };
    // The stub's directory comes first, so xdg-open resolves to the recorder before any installed
    // one; the system directories supply the shell tools the script calls.
    const std::string searchPath = (dir_ / "bin") + ":/usr/bin:/bin";
    parts.openLink = [searchPath](const std::string& url) {
      return platform::openWithDesktop(url, searchPath, platform::FileSystem::posix(),
                                       platform::ProcessTable::system());
    };
    // Without the stub's bus, a bus that is not there: the folder opens.
    const QDBusConnection bus = QDBusConnection::connectToBus(
        QString::fromStdString(desk_ ? desk_->address : "unix:path=" + (dir_ / "no-bus")),
        kBusConnection);
    reveal_.emplace(bus, platform::FileSystem::posix(), platform::ProcessTable::system(),
                    searchPath);
    parts.showInFileManager = reveal_->hostAction();
    parts.clipboard = &kit::QtClipboard::application();
    parts.clock = &clock_;
    controller_ = std::make_unique<QuickNotesWindowController>(std::move(parts));
  }
  return *controller_;
}

// Returns with the first load applied and nothing in flight, so a test can read the list and
// selection at once. The waits are EXPECTs: a timeout fails the test but still returns the window.
QuickNotesReaderWindow* QuickNotesHome::open() {
  controller().show(environment());
  QuickNotesReaderWindow* window = controller().window();
  if (window == nullptr) {
    ADD_FAILURE() << "no window";
    return nullptr;
  }
  EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_TRUE(QTest::qWaitFor([&] { return model().loaded(); }, kGuardMs));
  settle();
  return window;
}

QWidget* QuickNotesHome::control(const QString& name) {
  // The one on screen, when a pane not shown has one of the same name.
  QWidget* window = controller().window();
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (w->accessibleName() == name && w->isVisibleTo(window)) return w;
  }
  QWidget* found = klovi::gui::testing::findByAccessibleName(window, name);
  EXPECT_NE(found, nullptr) << name.toStdString();
  return found;
}

// Unlike control(), finding nothing is a plain false and no test failure, so tests can use it to
// assert absence.
bool QuickNotesHome::shows(const QString& name) {
  QWidget* window = controller().window();
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (w->accessibleName() == name && w->isVisibleTo(window)) return true;
  }
  return false;
}

// Turns the event loop until sends, deletes and note openings have all drained. False means
// kGuardMs ran out first.
bool QuickNotesHome::settle() {
  return QTest::qWaitFor(
      [&] {
        QuickNotesListModel& m = model();
        return m.promotingIDs().empty() && m.deletingIDs().empty() && m.openingNoteIDs().empty();
      },
      kGuardMs);
}

std::vector<std::string> QuickNotesHome::ids() {
  std::vector<std::string> out;
  for (const auto& section : model().sections()) {
    for (const auto& item : section.items) out.push_back(item.id.str());
  }
  return out;
}

// Consumes the record, so each call reports a launch not yet read and an old one can't satisfy a
// later check. Pass wait = false to check that nothing was opened; otherwise a missing record
// fails the test after kGuardMs.
std::string QuickNotesHome::opened(bool wait) {
  const std::string record = dir_ / "opened";
  if (wait) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(record); }, kGuardMs));
  }
  if (!fs::exists(record)) return {};
  std::string got = klovi::testing::readFile(record);
  fs::remove(record);
  return got;
}

void QuickNotesHome::grab(const char* name) {
  const QDir kept(QStringLiteral(KLOVI_SCREENSHOT_DIR "/quick_notes"));
  ASSERT_TRUE(kept.mkpath(QStringLiteral(".")));
  // Lets pending layout and paint events run before the window is captured.
  QTest::qWait(20);
  EXPECT_TRUE(
      controller().window()->grab().save(kept.filePath(QString::fromLatin1(name) + ".png")));
}

void QuickNotesHome::startFileManager() {
  desk_ = std::make_unique<Desk>();
  desk_->address = desk_->desk.startBus();
  desk_->desk.startFileManager(desk_->address);
}

std::string QuickNotesHome::heardByFileManager() { return desk_ ? desk_->desk.heard() : ""; }

}  // namespace klovi::gui::quick_notes::testing
