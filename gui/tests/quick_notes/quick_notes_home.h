// What the Quick notes window's tests share: a temporary home with a
// settings file, a notes folder as the quick-note destination (a Markdown
// folder profile in destinations.json) or Apple Notes over the Notes store
// stand-in and the real klovi-notes-helper, the application's quick-note
// store, deliverer and inbox as one chain (the real `klovi` appends to the
// folder), a recording xdg-open first on the search path, and the window's
// controller over all of it with a hand-moved interface clock. Notes are
// kept as the application keeps them: through the deliverer, into the
// store. The wall clock reads 2027-01-04 10:00 UTC wherever the
// application asks for "now" (promotions land in that day's note); the
// rest of time is real.
//
// Threading: the test's main thread, whose event loop turns while it waits.
#pragma once

#include <QString>
#include <QThreadPool>
#include <QWidget>
#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/gui/history/file_manager_reveal.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/quick_notes/quick_notes_window.h"
#include "klovi/platform/calendar.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/clock_wrapper.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/voice/quick_notes/quick_notes_inbox_chain.h"
#include "notes_fixture.h"
#include "read_gate.h"

namespace klovi::gui::quick_notes::testing {

// A guard against a hang, never a timing assumption.
inline constexpr int kGuardMs = 60'000;

// The real clock with its wall time held at one instant.
class HeldWallClock final : public platform::ClockWrapper {
 public:
  explicit HeldWallClock(platform::Instant at)
      : platform::ClockWrapper(platform::Clock::real()), at_(at) {}
  std::chrono::system_clock::time_point now() override { return at_; }

 private:
  platform::Instant at_;
};

// The application's promoter (its deliverer) with a gate in front, which
// holds a send in flight until the test opens it, and the loss of the
// send's record on the way out: the "promote" line cut off the index
// again, as a write that never reached the disk.
class HeldPromoter final : public voice::QuickNotePromoter {
 public:
  HeldPromoter(voice::QuickNotePromoter& target, std::string indexPath)
      : target_(target), indexPath_(std::move(indexPath)) {}
  [[nodiscard]] std::expected<voice::QuickNotePromotion, voice::QuickNotePromoteFailure> promote(
      const std::string& captureID, const std::string& text, voice::QuickNoteMode mode) override;

  app::testing::ReadGate gate{true};
  std::atomic<int> calls{0};
  std::atomic<bool> loseRecord{false};

 private:
  voice::QuickNotePromoter& target_;
  std::string indexPath_;
};

// 2027-01-04 10:00:00 UTC and instants of that morning and before.
platform::Instant at(int year, int month, int day, int hour, int minute);
inline const platform::Instant kNow = at(2027, 1, 4, 10, 0);

class QuickNotesHome : public app::testing::NotesFixture {
 protected:
  QuickNotesHome();
  ~QuickNotesHome() override;

  std::string home() const { return dir_.path(); }
  std::string stateDir() const { return dir_ / "state"; }
  std::string notesDir() const { return dir_ / "notes"; }
  std::string settingsPath() const { return dir_ / ".config/klovi/env"; }
  std::string storeDir() const;
  // The daily note a promotion today lands in.
  std::string todaysNote() const { return notesDir() + "/inbox/quick-2027-01-04.md"; }
  app::AppEnvironment environment() const;

  // The settings file and the quick-note route.
  void settings(const std::string& text);
  void routeToFolder();
  void routeToAppleNotes();

  // Keeps `text` captured at `when` as the application does (the
  // deliverer, with quick notes kept in Klovi); returns the month file.
  std::string keep(const std::string& text, platform::Instant when);
  // Records that the capture `id` was promoted, as a send from elsewhere
  // (another window, the drain) records it.
  void recordPromote(const std::string& id, const std::string& mode,
                     std::optional<std::string> chain = std::nullopt);

  voice::QuickNotesInboxChain& chain();
  HeldPromoter& promoter();
  QuickNotesWindowController& controller();
  // Ends the controller as the application's teardown does, the event
  // loop not turning meanwhile.
  void endController() { controller_.reset(); }
  // Shows the window and waits for its first load; null on failure.
  QuickNotesReaderWindow* open();
  QuickNotesView& view() { return controller().window()->view(); }
  QuickNotesListModel& model() { return view().model(); }
  // The control named `name` in the window, the one shown first (a test
  // failure when none).
  QWidget* control(const QString& name);
  // Whether a visible control in the window is named `name`.
  bool shows(const QString& name);
  // Waits until the list model has nothing in flight.
  bool settle();
  // The ids of the notes, in list order.
  std::vector<std::string> ids();
  // What the recording xdg-open was last started with ("" when never).
  std::string opened(bool wait = true);
  // Grabs the window to screenshots/quick_notes/<name>.png.
  void grab(const char* name);

  // A session bus and, on it, the stub file manager; reveals go there.
  void startFileManager();
  std::string heardByFileManager();

  HeldWallClock wall_{kNow};
  platform::OfflineHttpClient http_;
  platform::SeededRandom random_{20270104};
  platform::Services sys_{platform::FileSystem::posix(), env_, wall_, http_, random_};
  library::RefusalLog refusals_{[](std::string_view) {}};
  app::UserDefaults defaults_{platform::FileSystem::posix(),
                              dir_ / ".config/klovi/user-defaults.json"};
  kit::ManualUiClock clock_;

 private:
  struct Desk;
  std::unique_ptr<Desk> desk_;
  std::unique_ptr<voice::QuickNotesInboxChain> chain_;
  std::unique_ptr<HeldPromoter> promoter_;
  std::unique_ptr<QuickNotesWindowController> controller_;
  std::shared_ptr<app::NotesHelperExecutor> executor_;
  std::optional<history::FileManagerReveal> reveal_;
};

}  // namespace klovi::gui::quick_notes::testing
