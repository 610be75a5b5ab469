// The Apple Notes permission refresh at the end of the home window's probe
// routines, through a real AppModel and HomeView under a temporary home:
// the destinations file names an Apple Notes or a Markdown folder
// destination, and the Notes store stand-in (whose file being there is
// Notes running) holds the user's answer to the automation question.
#include <gtest/gtest.h>

#include <QTest>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "find_accessible.h"
#include "klovi/app/notes/notes_destination_setup.h"
#include "klovi/gui/app/screen_parts.h"
#include "klovi/gui/home/home_view.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/notes_store.h"
#include "klovi/testing/file_contents.h"
#include "support/shell_home.h"

namespace klovi::gui::home {
namespace {

namespace core = klovi::app;
using app::AppModel;
using Consent = platform::NotesStore::Consent;
using Permission = core::NotesAutomationPermission;

// A guard against a hang, never a timing assumption.
constexpr int kGuardMs = 60'000;

// Debounced saves wait here (the tests make no edits).
class HeldScheduler final : public core::SettingsScheduler {
 public:
  std::unique_ptr<Handle> schedule(double, std::function<void()>) override {
    return std::make_unique<Handle>();
  }
};

enum class Destination { appleNotes, markdownFolder };
enum class Routine { quietProbe, refresh };

class HomeViewNotesAccessTest : public ::testing::Test {
 protected:
  HomeViewNotesAccessTest() { home_.setDefault("wizard.completed", "true"); }

  void writeDestination(Destination destination) {
    const std::string profile =
        destination == Destination::appleNotes
            ? R"({"profile_id":"apple","connector":"apple_notes","display_name":"Notes",)"
              R"("config":{"account_name":"iCloud","folder_name":"Meetings"}})"
            : R"({"profile_id":"notes","connector":"markdown_folder",)"
              R"("display_name":"Meeting notes","config":{"folder_path":")" +
                  home_.home() + R"(/notes"}})";
    const std::string id = destination == Destination::appleNotes ? "apple" : "notes";
    klovi::testing::writeFile(
        home_.home() + "/.config/klovi/destinations.json",
        R"({"v":1,"profiles":[)" + profile + R"(],"defaults":{"meeting":")" + id + R"("}})");
  }
  std::string storePath() const { return home_.home() + "/.local/share/klovi/notes-store.sqlite"; }
  // Notes runs (its store is there) with the user's answer in it.
  void runNotes(Consent consent) {
    auto store = platform::NotesStore::open(
        storePath(), platform::Clock::real(),
        platform::Clock::real().monotonicNow() + std::chrono::seconds(30));
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE((*store)->setConsent(consent).has_value());
  }

  std::unique_ptr<HomeView> view(AppModel& model) {
    auto home = std::make_unique<HomeView>(app::homeModels(model), clock_,
                                           HomeView::Params{.scheduler = &scheduler_});
    gui::testing::showAndExpose(home.get());
    return home;
  }
  // Runs the routine to its end, the appearance's quiet probe first.
  void run(HomeView& home, Routine routine) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !home.refreshing(); }, kGuardMs));
    if (routine == Routine::quietProbe) return;
    home.refresh();
    ASSERT_TRUE(home.refreshing());
    // The refresh pauses before each of its three step probes.
    for (int step = 0; step < 3 && home.refreshing(); ++step) {
      const std::size_t before = home.results().size();
      clock_.advance(0.2);
      ASSERT_TRUE(QTest::qWaitFor([&] { return home.results().size() > before; }, kGuardMs));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !home.refreshing(); }, kGuardMs));
  }

  app::testing::ShellHome home_;
  kit::ManualUiClock clock_;
  HeldScheduler scheduler_;
};

// Asked, the setup publishes what the Notes store answers; not asked, it
// still knows nothing. A quiet probe never starts Notes; a refresh asks
// even when Notes is not running, which starts it.
TEST_F(HomeViewNotesAccessTest, AProbeRoutineRefreshesThePermissionOnlyForAppleNotes) {
  const struct {
    const char* name;
    Destination destination;
    std::optional<Consent> notes;  // none: Notes is not running
    Routine routine;
    std::optional<Permission> published;
  } cases[] = {
      {"quiet probe, Notes running", Destination::appleNotes, Consent::granted, Routine::quietProbe,
       Permission::granted()},
      {"quiet probe, Notes not running", Destination::appleNotes, std::nullopt, Routine::quietProbe,
       std::nullopt},
      {"quiet probe, no Apple Notes destination", Destination::markdownFolder, Consent::denied,
       Routine::quietProbe, std::nullopt},
      {"refresh, Notes not running", Destination::appleNotes, std::nullopt, Routine::refresh,
       Permission::notYetRequested()},
      {"refresh, no Apple Notes destination", Destination::markdownFolder, Consent::granted,
       Routine::refresh, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(storePath());
    writeDestination(c.destination);
    if (c.notes) runNotes(*c.notes);
    AppModel model(home_.seams());
    ASSERT_NE(model.notesSetup(), nullptr);
    ASSERT_FALSE(model.awaitingNotesAccess());
    EXPECT_EQ(model.notesSetup()->permission(), std::nullopt);
    auto home = view(model);
    run(*home, c.routine);
    EXPECT_EQ(model.notesSetup()->permission(), c.published);
    // Only the refresh starts Notes.
    EXPECT_EQ(std::filesystem::exists(storePath()),
              c.notes.has_value() || (c.routine == Routine::refresh && c.published.has_value()));
  }
}

}  // namespace
}  // namespace klovi::gui::home
