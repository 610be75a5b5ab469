// The Quick notes tab on the offscreen platform, driven by accessible name.
// Where the next capture lands is read through the home window over a real
// AppModel in a temporary home (destinations.json and the settings file as
// the user has them, the route read again each time the tab shows, the
// wall clock held at 31 January 2025); the switch, the inbox button, the
// hotkey lines and the pickers over a real settings file that the auto-save
// controller writes, with the quick-note runtime's state as this run would
// have it. Each block is grabbed to screenshots/quick_notes/.
#include "klovi/gui/quick_notes/voice_tab.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "find_accessible.h"
#include "klovi/app/settings/settings_index.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/gui/app/screen_parts.h"
#include "klovi/gui/home/home_view.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/kit/switch_button.h"
#include "klovi/gui/quick_notes/quick_note_destination_texts.h"
#include "klovi/gui/quick_notes/quick_notes_window.h"
#include "klovi/platform/clock_wrapper.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "manual_scheduler.h"
#include "support/shell_home.h"
#include "test_services.h"

namespace klovi::gui::quick_notes {
namespace {

using namespace std::chrono;
using klovi::gui::testing::findByAccessibleName;
using klovi::testing::readFile;
using klovi::testing::writeFile;

// Gives noon UTC of the date, so day(2025, 1, 31) is 2025-01-31 12:00 UTC. Twelve hours from
// either midnight, the calendar date stays the same for a reader whose zone is a few hours off.
// The type is written std::chrono::day because this function's own name hides the one the using
// directive brings in.
system_clock::time_point day(int y, unsigned m, unsigned d) {
  return sys_days{year{y} / month{m} / std::chrono::day{d}} + hours{12};
}

// A Friday in ISO week 5, so one instant serves the daily names (2025-01-31) and the weekly ones
// (2025-W05).
const system_clock::time_point kJan31 = day(2025, 1, 31);

// Pending events are run before the grab, so that layouts and repaints still queued are in the
// picture. The widget must exist, since grab() is called on it unchecked. The function has to
// return void for ASSERT_TRUE to compile, and a failed mkpath leaves this function but not the
// test that called it.
void grabTo(QWidget* widget, const QString& name) {
  const QDir kept(QStringLiteral(KLOVI_SCREENSHOT_DIR "/quick_notes"));
  ASSERT_TRUE(kept.mkpath(QStringLiteral(".")));
  QApplication::processEvents();
  EXPECT_TRUE(widget->grab().save(kept.filePath(name + QStringLiteral(".png"))));
}

// The sentences are computed here without a tab: a summary and an instant go straight to the text
// functions, in UTC. The weekly names follow the ISO year: 1 January 2027 is a Friday whose week
// has its Thursday on 31 December 2026, so the note is 2026-W53 and not a week of 2027.
TEST(QuickNoteDestinationTextsTest, TheCardsSayWhereEachCaptureLands) {
  using Summary = klovi::app::MeetingDestinationSummary;
  // Builds an Apple Notes profile from the fields that the cases vary. nullopt stands for a field
  // the profile doesn't have: with neither folder nor account the sentence falls back to the
  // display name, and without a title it says "your chosen note".
  const auto apple = [](std::optional<std::string> folder, std::optional<std::string> account,
                        std::string mode, std::optional<std::string> title, std::string name) {
    Summary s;
    s.profileId = "n";
    s.connectorId = "apple_notes";
    s.displayName = std::move(name);
    s.notesFolderName = std::move(folder);
    s.notesAccountName = std::move(account);
    s.notesAppendMode = std::move(mode);
    s.notesAppendNoteTitle = std::move(title);
    return s;
  };
  // The Notion counterpart. Here the append mode may be absent as well, and an absent or unknown
  // mode reads as the daily page. The display name stays "Wiki" and appears in none of the
  // expected sentences: without a page title the place is left out.
  const auto notion = [](std::optional<std::string> page, std::optional<std::string> mode,
                         std::optional<std::string> title) {
    Summary s;
    s.profileId = "w";
    s.connectorId = "notion";
    s.displayName = "Wiki";
    s.notionPageTitle = std::move(page);
    s.notionAppendMode = std::move(mode);
    s.notionAppendNoteTitle = std::move(title);
    return s;
  };
  // Ten characters over the limit: the expected sentence keeps the first 80 and adds no ellipsis.
  const std::string long90(90, 'a');
  // Each row carries its own instant, so that a date at a year's edge can stand beside the
  // ordinary ones.
  const struct {
    const char* name;
    Summary summary;
    system_clock::time_point at;
    std::string detail;
  } cases[] = {
      {"notes, daily note", apple("Quick Notes", "iCloud", "periodic", std::nullopt, "Notes"),
       kJan31,
       "Each capture is appended to a daily note (today: \u201cQuick notes \u2014 "
       "2025-01-31\u201d) "
       "in Quick Notes in iCloud."},
      {"notes, no title or place", apple(std::nullopt, std::nullopt, "note", std::nullopt, "Notes"),
       kJan31, "Each capture is appended to your chosen note in Notes."},
      // A line break in the title and the name reads as a space; in the
      // folder and account names it is dropped.
      {"notes, line breaks",
       apple("Quick\nNotes", "i\r\nCloud", "note", "Ideas\nlist", "My\nNotes"), kJan31,
       "Each capture is appended to the note \u201cIdeas list\u201d in QuickNotes in iCloud."},
      {"notes, display name only",
       apple(std::nullopt, std::nullopt, "note", std::nullopt, "  Work\nNotes "), kJan31,
       "Each capture is appended to your chosen note in Work Notes."},
      {"notion, weekly", notion("Team Wiki", "weekly", std::nullopt), kJan31,
       "Added to \u201cQuick notes \u2014 2025-W05\u201d in Team Wiki."},
      {"notion, ISO week-based year", notion("Team Wiki", "weekly", std::nullopt), day(2027, 1, 1),
       "Added to \u201cQuick notes \u2014 2026-W53\u201d in Team Wiki."},
      {"notion, daily by default", notion(std::nullopt, std::nullopt, std::nullopt), kJan31,
       "Added to \u201cQuick notes \u2014 2025-01-31\u201d."},
      {"notion, unknown mode is daily", notion("P", "monthly", std::nullopt), kJan31,
       "Added to \u201cQuick notes \u2014 2025-01-31\u201d in P."},
      {"notion, pinned page", notion("Team Wiki", "note", "Inbox\npage"), kJan31,
       "Added to \u201cInbox page\u201d in Team Wiki."},
      {"notion, pinned without title", notion(std::nullopt, "note", std::nullopt), kJan31,
       "Added to your chosen page."},
      {"notion, page title breaks dropped", notion("Team\nWiki\x01", "periodic", std::nullopt),
       kJan31, "Added to \u201cQuick notes \u2014 2025-01-31\u201d in TeamWiki."},
      {"notion, long page title", notion(long90, "periodic", std::nullopt), kJan31,
       "Added to \u201cQuick notes \u2014 2025-01-31\u201d in " + std::string(80, 'a') + "."},
  };
  // The row's name goes into the trace, since every row fails at the same EXPECT_EQ.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The connector decides the text function: "notion" summaries are worded as pages, the others
    // in this table as Apple Notes notes.
    const std::string detail =
        c.summary.isNotion()
            ? QuickNoteDestinationTexts::notionDetail(c.summary, c.at, platform::TimeZone::utc())
            : QuickNoteDestinationTexts::appleNotesDetail(c.summary, c.at,
                                                          platform::TimeZone::utc());
    EXPECT_EQ(detail, c.detail);
  }
  // 80 characters, not bytes.
  EXPECT_EQ(QuickNoteDestinationTexts::displayLine(std::string(45, 'x') + std::string(40, ' ') +
                                                   "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"),
            std::string(45, 'x') + std::string(35, ' '));
  // 79 letters and two accented ones make 81 characters, so one accented letter must go. The 80
  // characters kept take 81 bytes, because that letter is two bytes in UTF-8; a cut at 80 bytes
  // would split it. In the check before this one, the 35 spaces left at the end show that the cut
  // line isn't trimmed again.
  EXPECT_EQ(QuickNoteDestinationTexts::displayLine(std::string(79, 'x') + "\u00e9\u00e9"),
            std::string(79, 'x') + "\u00e9");
}

// The home window over a real AppModel: the Quick notes tab as the user
// opens it, the wall clock held.
class HeldWallClock final : public platform::ClockWrapper {
 public:
  // The base class is built over the real clock, and now() is the one function replaced here, so
  // just the wall-clock reading is held.
  explicit HeldWallClock(system_clock::time_point at)
      : platform::ClockWrapper(platform::Clock::real()), at_(at) {}
  system_clock::time_point now() override { return at_; }
  // Open to the tests, which move the date by assigning it before they open the window.
  system_clock::time_point at_;
};

// Destinations are written with route() and the settings handed to open(), in that order, because
// the tab reads its route when it is shown. After that a test acts on the widgets and reads the
// result from the tab, or from the settings file through saved(). A destinations file changed
// later takes effect through reshow().
class VoiceTabHomeTest : public ::testing::Test {
 protected:
  // Set before any model is built over this home. The table test writes user-defaults.json itself
  // and therefore repeats this key.
  VoiceTabHomeTest() { home_.setDefault("wizard.completed", "true"); }
  // The view was built from the model's parts, so it goes first.
  ~VoiceTabHomeTest() override {
    view_.reset();
    model_.reset();
  }

  std::string settingsFile() const { return home_.home() + "/.config/klovi/env"; }
  std::string destinationsFile() const { return home_.home() + "/.config/klovi/destinations.json"; }
  // Writes a store with one profile, "qn", that is the default for meetings and quick notes alike.
  // `config` is the inside of a JSON object, members without the braces, and is pasted in as it
  // stands, so the caller must quote and escape it. The display name "Notes" is what a card shows
  // when the config names no folder.
  void route(const std::string& connector, const std::string& config) {
    writeFile(destinationsFile(), R"({"v":1,"profiles":[{"profile_id":"qn","connector":")" +
                                      connector + R"(","display_name":"Notes","config":{)" +
                                      config +
                                      R"(}}],"defaults":{"meeting":"qn","quick-note":"qn"}})");
  }
  // Builds everything from the files up: settings file, services, model, view, then the tab. The
  // settings must be on disk before the model starts. To open again within a test, reset view_ and
  // model_ first, since services_ is replaced here before model_ is.
  void open(const std::string& settings) {
    writeFile(settingsFile(), settings);
    const auto base = home_.seams();
    // The home's own services with the third one, the clock, swapped for the held one. They are
    // kept in a member because the model goes on working after open() has returned.
    services_ = std::make_unique<platform::Services>(platform::Services{
        base.sys.fs, base.sys.env, wall_, base.sys.http, base.sys.random, base.sys.processes});
    // The remaining seams are passed on from the home unchanged, apart from the launch, which is
    // parsed from the bare program name with no arguments.
    app::AppModel::Seams seams{.sys = *services_,
                               .processes = base.processes,
                               .refusals = base.refusals,
                               .zone = base.zone,
                               .executablePath = base.executablePath,
                               .environment = base.environment,
                               .launch = app::HomeLaunch::parse({"klovi-app"})};
    model_ = std::make_unique<app::AppModel>(seams);
    home::HomeView::Params params;
    params.scheduler = &scheduler_;
    view_ = std::make_unique<home::HomeView>(app::homeModels(*model_), clock_, std::move(params));
    klovi::gui::testing::showAndExpose(view_.get());
    // Choosing the tab after the window is exposed makes this a real show of the tab, which is
    // when the route is read.
    view_->setSelectedTab(home::HomeTab::voice);
    QApplication::processEvents();
  }
  // Leaves the tab and comes back, as the user does.
  void reshow() {
    // The detour through another tab is needed: the route is read again when the tab shows, and a
    // tab that stays selected isn't shown anew.
    view_->setSelectedTab(home::HomeTab::general);
    view_->setSelectedTab(home::HomeTab::voice);
    QApplication::processEvents();
  }
  VoiceTab& tab() { return view_->voiceTab(); }
  // A line counts as shown when it is found by its accessible name and is not hidden inside the
  // tab. isVisibleTo() looks no further up than the tab, so the answer doesn't depend on the
  // window around it.
  bool shows(const std::string& text) {
    QWidget* found = findByAccessibleName(&tab(), QString::fromStdString(text));
    return found != nullptr && found->isVisibleTo(&tab());
  }
  // The visible line that starts "Next capture lands in ", or "".
  std::string preview() {
    // The text is matched by its start because the rest is what the tests want to learn. Hidden
    // widgets are passed over, so a line that is still there but not on show reads as no line.
    for (QWidget* w : tab().findChildren<QWidget*>()) {
      if (!w->isVisibleTo(&tab())) continue;
      const std::string name = w->accessibleName().toStdString();
      if (name.starts_with("Next capture lands in ")) return name;
    }
    return "";
  }
  // Forces the pending save and moves the manual scheduler on, so that work waiting there has run
  // before the file is read. The whole file comes back. Saved values are in double quotes, as in
  // KLOVI_QUICKNOTE_MODE="weekly", which is why the tests search for the quotes too.
  std::string saved() {
    view_->autoSave().flushPendingSave();
    scheduler_.advance(10);
    return readFile(settingsFile());
  }

  // The declaration order matters: members are destroyed from the last to the first, so the home,
  // the clock and the services outlast the model and the view that were built on them.
  app::testing::ShellHome home_;
  HeldWallClock wall_{kJan31};
  std::unique_ptr<platform::Services> services_;
  kit::ManualUiClock clock_;
  klovi::app::testing::ManualScheduler scheduler_;
  std::unique_ptr<app::AppModel> model_;
  std::unique_ptr<home::HomeView> view_;
};

// Each row is a fresh start of the application with its own route, settings and date. The rows
// cover what is done to the user's input: "/Journal/" loses its outer slashes, "../up" gives way
// to inbox, an unknown mode becomes the in-app inbox, and a pinned path that leaves the vault gets
// a warning in place of a preview. A Notion route whose switch is off falls back to the file
// settings.
TEST_F(VoiceTabHomeTest, TheNextCaptureLandsWhereTheDestinationAndPlacementSay) {
  // Members for the profile's config, in the form route() expects, with paths under this test's
  // temporary home.
  const std::string vault = R"("vault_path":")" + home_.home() + R"(/vault")";
  const std::string folder = R"("folder_path":")" + home_.home() + R"(/notes")";
  // The fields from `at` on have defaults, so a row stops at the last value it needs. A row that
  // sets `card` expects a sentence in place of the placement controls.
  const struct {
    const char* name;
    std::string connector;  // "" : no quick-note route
    std::string config;
    bool notion = false;  // the Notion switch
    std::string settings;
    system_clock::time_point at = kJan31;
    // The file settings: the mode shown and the lines; else the card.
    std::string mode = "";
    std::string preview = "";
    std::string noteInfo = "";
    std::string warning = "";
    std::string card = "";
  } cases[] = {
      {"vault, daily note", "obsidian", vault, false,
       "KLOVI_QUICKNOTE_MODE=daily\nKLOVI_QUICKNOTE_DIR=/Journal/\n", kJan31, "Daily note",
       "Next capture lands in Journal/quick-2025-01-31.md"},
      {"vault, weekly note across the year", "obsidian", vault, false,
       "KLOVI_QUICKNOTE_MODE=weekly\nKLOVI_QUICKNOTE_DIR=/Journal/\n", day(2027, 1, 1),
       "Weekly note", "Next capture lands in Journal/quick-2026-W53.md"},
      {"vault, pinned note", "obsidian", vault, false,
       "KLOVI_QUICKNOTE_MODE=note\nKLOVI_QUICKNOTE_NOTE='  /Projects/ideas.md '\n", kJan31,
       "Pinned note", "Next capture lands in Projects/ideas.md",
       "Captures are appended to this existing note in your vault."},
      {"vault, pinned note outside it", "obsidian", vault, false,
       "KLOVI_QUICKNOTE_MODE=note\nKLOVI_QUICKNOTE_NOTE=../secret.md\n", kJan31, "Pinned note", "",
       "Captures are appended to this existing note in your vault.",
       "Enter a note path inside your vault (e.g. inbox/quick-notes.md). Until then, captures "
       "stay in the in-app inbox."},
      {"notes folder, pinned note unset", "markdown_folder", folder, false,
       "KLOVI_QUICKNOTE_MODE=note\n", kJan31, "Pinned note", "",
       "Captures are appended to this existing note in your notes folder.",
       "Enter a note path inside your notes folder (e.g. inbox/quick-notes.md). Until then, "
       "captures stay in the in-app inbox."},
      {"notes folder, folder with a traversal", "markdown_folder", folder, false,
       "KLOVI_QUICKNOTE_MODE=daily\nKLOVI_QUICKNOTE_DIR=../up\n", kJan31, "Daily note",
       "Next capture lands in inbox/quick-2025-01-31.md"},
      {"notes folder, inbox", "markdown_folder", folder, false, "KLOVI_QUICKNOTE_MODE=app\n",
       kJan31, "In-app inbox", ""},
      {"notes folder, unknown mode", "markdown_folder", folder, false,
       "KLOVI_QUICKNOTE_MODE=monthly\n", kJan31, "In-app inbox", ""},
      {"no quick-note route", "", "", false, "KLOVI_QUICKNOTE_MODE=note\n", kJan31, "Pinned note",
       "", "Captures are appended to this existing note in your destination.",
       "Enter a note path inside your destination (e.g. inbox/quick-notes.md). Until then, "
       "captures stay in the in-app inbox."},
      {"Notion while its switch is off", "notion", R"("page_title":"Team Wiki")", false,
       "KLOVI_QUICKNOTE_MODE=note\nKLOVI_QUICKNOTE_NOTE=a.md\n", kJan31, "Pinned note",
       "Next capture lands in a.md",
       "Captures are appended to this existing note in your destination."},
      {"Apple Notes, daily note", "apple_notes",
       R"("folder_name":"Quick Notes","account_name":"iCloud","append_mode":"periodic")", false,
       "KLOVI_QUICKNOTE_MODE=daily\n", kJan31, "", "", "", "",
       "Each capture is appended to a daily note (today: \u201cQuick notes \u2014 "
       "2025-01-31\u201d) "
       "in Quick Notes in iCloud."},
      {"Notion, weekly page", "notion", R"("page_title":"Team Wiki","append_mode":"weekly")", true,
       "", kJan31, "", "", "", "",
       "Added to \u201cQuick notes \u2014 2025-W05\u201d in Team Wiki."},
  };
  // The rows share one home folder, so each turn rewrites every file that the expected result
  // depends on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // open() replaces the services before it replaces the model, so the last row's view and model
    // have to be gone by then.
    view_.reset();
    model_.reset();
    // Without a connector the store still holds a valid profile, but just the meeting default
    // points to it. The quick-note route is then absent, while the store itself loads.
    if (c.connector.empty()) {
      writeFile(destinationsFile(),
                R"({"v":1,"profiles":[{"profile_id":"m","connector":"markdown_folder",)"
                R"("display_name":"M","config":{)" +
                    folder + R"(}}],"defaults":{"meeting":"m"}})");
    } else {
      route(c.connector, c.config);
    }
    // The file is written whole for each row, so a Notion switch turned on by one row can't carry
    // over to the next.
    writeFile(home_.home() + "/.config/klovi/user-defaults.json",
              std::string("{\"wizard.completed\":true,\"voiceCapture.flipMigration.v1\":true,"
                          "\"klovi.flag.notionDestination\":") +
                  (c.notion ? "true" : "false") + "}");
    // The date is moved before the window opens, so the first preview is already made with it.
    wall_.at_ = c.at;
    open(c.settings);
    // A result is there in every row, the one with no quick-note route included: having no route
    // is an answer too.
    ASSERT_TRUE(tab().routing().has_value());
    const bool files = c.card.empty();
    // The placement picker and the card exclude each other, so this one check covers both kinds of
    // row.
    EXPECT_EQ(shows("Quick notes go to"), files);
    if (files) {
      // The cast is unchecked and relies on this accessible name belonging to the combo box
      // itself, not to a label beside it.
      auto* mode = static_cast<QComboBox*>(findByAccessibleName(&tab(), "Quick notes go to"));
      EXPECT_EQ(mode->currentText().toStdString(), c.mode);
      EXPECT_EQ(preview(), c.preview);
      // The Note row belongs to the pinned mode alone, and in this table the rows with an expected
      // hint are those with that mode.
      EXPECT_EQ(shows("Note"), !c.noteInfo.empty());
      if (!c.noteInfo.empty()) {
        // The hint has no name to be found by here, so it is reached through the parent that it
        // shares with the field.
        auto* info =
            findByAccessibleName(&tab(), "Note")->parentWidget()->findChild<kit::InfoHint*>();
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->hintText().toStdString(), c.noteInfo);
      }
      // Only the presence of a warning is checked. A row without one says nothing about warnings
      // being absent.
      if (!c.warning.empty()) {
        EXPECT_TRUE(shows(c.warning));
      }
      // The folder matters to the two dated modes, whose file name is made by the application. A
      // pinned note brings its own path, and the in-app inbox has none.
      EXPECT_EQ(shows("Folder"), c.mode == "Daily note" || c.mode == "Weekly note");
    } else {
      EXPECT_TRUE(shows(c.card));
      EXPECT_EQ(preview(), "");
    }
  }
}

// One window is kept through the whole test, and each step starts from what the step before it
// left in the fields and files.
TEST_F(VoiceTabHomeTest, ThePlacementWritesTheSettingsAndTheRouteIsReadAgainOnEachShow) {
  route("obsidian", R"("vault_path":")" + home_.home() + R"(/vault")");
  open("KLOVI_QUICKNOTE_MODE=app\n");
  grabTo(view_->findChild<QWidget*>(QStringLiteral("quickNotesDestination")),
         QStringLiteral("voice_tab_destination_inbox"));
  auto* mode = static_cast<QComboBox*>(findByAccessibleName(&tab(), "Quick notes go to"));
  EXPECT_EQ(preview(), "");
  // The picker is worked with the keyboard, as a user would, so it needs the focus before the key
  // arrives.
  mode->setFocus();
  QTest::keyClick(mode, Qt::Key_End);  // Weekly note
  EXPECT_NE(saved().find("KLOVI_QUICKNOTE_MODE=\"weekly\""), std::string::npos);
  // No folder was given in the settings, so the weekly name lands in the default one, inbox.
  EXPECT_EQ(preview(), "Next capture lands in inbox/quick-2025-W05.md");
  auto* folder = static_cast<QLineEdit*>(findByAccessibleName(&tab(), "Folder"));
  folder->setFocus();
  // The typed text has to replace the default folder; without the selection it would be added to
  // it.
  folder->selectAll();
  QTest::keyClicks(folder, "Log");
  // Checked before saved() is called, so the preview follows the field as it is typed in and
  // doesn't wait for the file.
  EXPECT_EQ(preview(), "Next capture lands in Log/quick-2025-W05.md");
  EXPECT_NE(saved().find("KLOVI_QUICKNOTE_DIR=\"Log\""), std::string::npos);
  grabTo(view_->findChild<QWidget*>(QStringLiteral("quickNotesDestination")),
         QStringLiteral("voice_tab_destination_weekly"));
  // Escape puts back the folder the field had when it took the focus.
  QTest::keyClick(folder, Qt::Key_Escape);
  // "Log" has already been saved by now. Escape still goes back to the text from when the field
  // took the focus, not to the last saved one, and the file must follow with another save.
  EXPECT_EQ(folder->text(), QStringLiteral("inbox"));
  EXPECT_EQ(preview(), "Next capture lands in inbox/quick-2025-W05.md");
  EXPECT_NE(saved().find("KLOVI_QUICKNOTE_DIR=\"inbox\""), std::string::npos);

  // A route changed while the tab shows is read when it shows again.
  route("apple_notes", R"("append_mode":"note","append_note_title":"Inbox")");
  // The new route is on disk, but the tab has not been shown since, so it must still offer the old
  // placement.
  EXPECT_TRUE(shows("Quick notes go to"));
  reshow();
  EXPECT_FALSE(shows("Quick notes go to"));
  // The config names no folder, so the place is the profile's display name, the "Notes" that
  // route() writes.
  EXPECT_TRUE(shows("Each capture is appended to the note \u201cInbox\u201d in Notes."));
  grabTo(view_->findChild<QWidget*>(QStringLiteral("quickNotesDestination")),
         QStringLiteral("voice_tab_destination_apple_notes"));

  // A store that does not load: the warning alone, no placement.
  writeFile(destinationsFile(), "{\"v\":1,\"profiles\":[");
  reshow();
  EXPECT_TRUE(shows("Couldn't read your destination settings. Kept in the in-app inbox."));
  EXPECT_FALSE(shows("Quick notes go to"));
  EXPECT_EQ(preview(), "");
  grabTo(view_->findChild<QWidget*>(QStringLiteral("quickNotesDestination")),
         QStringLiteral("voice_tab_destination_unreadable"));
}

// Captures made earlier must stay within reach when the switch is off, so the button may not
// depend on the quick-note runtime.
TEST_F(VoiceTabHomeTest, OpenQuickNotesOpensTheInboxWhileQuickNotesAreOff) {
  open("KLOVI_VOICE_CAPTURE=0\n");
  EXPECT_TRUE(
      shows("Quick notes are off, so the hotkey isn't listening. Open quick notes still shows the "
            "ones you already captured. Turn them on and relaunch Klovi to capture again."));
  auto* button = findByAccessibleName(&tab(), "Open quick notes");
  ASSERT_NE(button, nullptr);
  // Qt drops clicks on a disabled widget. Checking this first tells a disabled button from one
  // that does nothing.
  ASSERT_TRUE(button->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
  // The controller and its window are checked one after the other, because a controller can be
  // there with no window yet.
  QuickNotesWindowController* controller = model_->quickNotesWindow();
  ASSERT_NE(controller, nullptr);
  ASSERT_NE(controller->window(), nullptr);
  EXPECT_TRUE(controller->window()->isVisible());
  EXPECT_EQ(controller->window()->windowTitle(), QStringLiteral("Quick notes"));
}

// "Open quick notes" chosen in the settings search opens the window, as its
// button does, from the tab where the search was made.
TEST_F(VoiceTabHomeTest, OpenQuickNotesChosenInTheSettingsSearchOpensTheWindow) {
  open("KLOVI_VOICE_CAPTURE=0\n");
  // The search starts from another tab, so that the last check proves the choice also moved the
  // user to Quick notes.
  view_->setSelectedTab(home::HomeTab::general);
  // A checked cast: if the name belonged to something other than a line edit, the next assertion
  // would stop the test.
  auto* search = dynamic_cast<QLineEdit*>(findByAccessibleName(view_.get(), "Search settings"));
  ASSERT_NE(search, nullptr);
  search->setFocus(Qt::MouseFocusReason);
  QTest::keyClicks(search, QStringLiteral("open quick notes"));
  QTest::keyClick(search, Qt::Key_Return);
  QuickNotesWindowController* controller = model_->quickNotesWindow();
  ASSERT_NE(controller, nullptr);
  ASSERT_NE(controller->window(), nullptr);
  EXPECT_TRUE(controller->window()->isVisible());
  EXPECT_EQ(view_->selectedTab(), home::HomeTab::voice);
}

// Ties the ids in the settings index to the anchors in the tab. An id renamed on one side alone
// fails here, either because the index has no such entry or because no anchor carries it.
TEST_F(VoiceTabHomeTest, GoingToAQuickNoteSettingOpensTheTabAtItsRow) {
  route("obsidian", R"("vault_path":")" + home_.home() + R"(/vault")");
  // The daily mode is chosen because it puts the folder's row on screen and keeps the pinned
  // note's row off it, which gives go() a row to reach and one to refuse.
  open("KLOVI_QUICKNOTE_MODE=daily\n");
  for (const char* id :
       {"quicknotes.enable", "quicknotes.open", "quicknotes.mode", "quicknotes.dir",
        "quicknotes.hotkey", "quicknotes.activation", "quicknotes.engine", "quicknotes.cleanup"}) {
    SCOPED_TRACE(id);
    // Each id starts from another tab; otherwise the tab check after go() would hold from the
    // previous turn.
    view_->setSelectedTab(home::HomeTab::general);
    const auto* entry = klovi::app::SettingsIndex::entry(id);
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(view_->go(*entry));
    EXPECT_EQ(view_->selectedTab(), home::HomeTab::voice);
    kit::SettingAnchor* row = nullptr;
    for (auto* anchor : tab().findChildren<kit::SettingAnchor*>())
      if (anchor->settingId() == QString::fromLatin1(id)) row = anchor;
    ASSERT_NE(row, nullptr);
    // Finding the anchor isn't enough, since a hidden row has one as well.
    EXPECT_TRUE(row->isVisibleTo(&tab()));
  }
  // The pinned note's row is not on screen in the daily mode.
  EXPECT_FALSE(view_->go(*klovi::app::SettingsIndex::entry("quicknotes.note")));
}

// The tab by itself over a real settings file, with the quick-note
// runtime's state as this run has it.
class VoiceTabTest : public ::testing::Test {
 protected:
  // Puts the settings file in place, loads it into the auto-save controller and builds the tab
  // over that. `runtime` says whether quick notes run in this launch and `live` what became of
  // their hotkey; both are separate from the file, so a test can make the two disagree. The
  // folders are made one level at a time, and on a second call they simply exist already.
  void open(const std::string& file, bool runtime, std::optional<VoiceTab::Live> live) {
    ::mkdir((dir_.path() + "/.config").c_str(), 0700);
    ::mkdir((dir_.path() + "/.config/klovi").c_str(), 0700);
    writeFile(envPath_, file);
    runtime_ = runtime;
    live_ = std::move(live);
    // Loading and saving use the same path, so what a test reads back through saved() is the file
    // the tab was opened on.
    autoSave_.configure(settingsModel_.load(envPath_), envPath_);
    // The hooks that capture the fixture read its members at the time of the call, so a test can
    // set them before opening the tab or change them later.
    VoiceTab::Hooks hooks;
    hooks.runtimeEnabled = [this] { return runtime_; };
    hooks.live = [this] { return live_; };
    hooks.servicesReady = [this] { return ready_; };
    hooks.openInbox = [this] { ++opened_; };
    // A store with no quick-note route is enough here: it makes the tab show the file placement.
    // Routes with a destination are tested through the home window above.
    hooks.routing = [] {
      VoiceTab::Routing routing;
      routing.resolution.kind = klovi::app::QuickNoteRouting::Resolution::Kind::unconfigured;
      return routing;
    };
    // Compares parsed hotkeys rather than their spelling. The results of parse() are dereferenced
    // unchecked, so both texts must be valid combinations.
    hooks.hotkeyHeldElsewhere = [](const voice::HotkeySpec& spec) {
      // Another application holds ctrl+shift+4 and alt+shift+k.
      return spec == *voice::HotkeySpec::parse("ctrl+shift+4") ||
             spec == *voice::HotkeySpec::parse("alt+shift+k");
    };
    hooks.engineProgramAvailable = [this] { return engineProgram_; };
    hooks.now = [] { return kJan31; };
    // When a test opens again without resetting tab_, the new tab is built before the old one is
    // let go, so for a moment both exist over the same controller.
    tab_ = std::make_unique<VoiceTab>(
        VoiceTab::Parts{autoSave_, clock_, hints_, focus_, platform::TimeZone::utc(), hooks});
    // A roomy size to start from; the narrowest-width test measures its wrapping against it.
    tab_->resize(640, 1000);
    klovi::gui::testing::showAndExpose(tab_.get());
  }
  // Records a failure when nothing has this name, but returns the null pointer all the same, since
  // EXPECT doesn't stop the test.
  QWidget* control(const QString& name) {
    QWidget* found = findByAccessibleName(tab_.get(), name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
  }
  bool shows(const std::string& text) {
    QWidget* found = findByAccessibleName(tab_.get(), QString::fromStdString(text));
    return found != nullptr && found->isVisibleTo(tab_.get());
  }
  // The file comes back whole, so a test can also compare it with the text it wrote and prove that
  // nothing was touched.
  std::string saved() {
    autoSave_.flushPendingSave();
    scheduler_.advance(10);
    return readFile(envPath_);
  }
  // One picture for each block of the tab, named after the prefix and the block: "voice_tab" gives
  // voice_tab_quickNotesEnable.png and so on.
  void grabBlocks(const QString& prefix) {
    for (const char* block :
         {"quickNotesEnable", "quickNotesDestination", "quickNotesHotkey", "quickNotesSpeech"}) {
      grabTo(tab_->findChild<QWidget*>(QString::fromLatin1(block)),
             prefix + QStringLiteral("_") + QString::fromLatin1(block));
    }
  }

  // The order of the members is needed: the path and the services are made from the folder, the
  // controller from the settings model and the scheduler. The tab comes last, so it is destroyed
  // before everything it was given.
  klovi::testing::TempDir dir_;
  std::string envPath_ = dir_.path() + "/.config/klovi/env";
  klovi::app::testing::TestServices services_{dir_.path()};
  klovi::app::SettingsModel settingsModel_{services_.sys, services_.refusals};
  klovi::app::testing::ManualScheduler scheduler_;
  klovi::app::SettingsAutoSaveController autoSave_{settingsModel_, scheduler_, {}};
  // This and the next four members are what the hooks report to the tab. Their defaults describe a
  // launch in which everything works, so a test sets just what differs.
  bool runtime_ = true;
  bool ready_ = true;
  bool engineProgram_ = true;
  // Counts the requests to open the inbox, so that a click that fires twice is noticed as well.
  int opened_ = 0;
  std::optional<VoiceTab::Live> live_;
  kit::ManualUiClock clock_;
  kit::InfoHintPresenter hints_{clock_};
  kit::SettingsFocusChannel focus_{[](int) {}};
  std::unique_ptr<VoiceTab> tab_;
};

// The rows set the stored hotkey against the registered one. When the two are the same and it was
// refused, the refusal alone is shown, because the other warning would repeat it. When they
// differ, both lines appear: one for the hotkey of the next launch, one for the hotkey in force
// now.
TEST_F(VoiceTabTest, TheHotkeyLinesNameTheHotkeyInForceAndWhatTheDesktopDoesWithIt) {
  // The common ending of the warning. A row puts the hotkey before it, either bare or with the
  // words about the next launch.
  const std::string taken =
      " is already held by another app on this desktop, so Klovi can't listen for it. Set "
      "KLOVI_QUICKNOTE_HOTKEY in ~/.config/klovi/env to another combo. The default is "
      "ctrl+shift+space.";
  const struct {
    const char* name;
    std::string stored;
    // nullopt means that quick notes don't run in this launch, so there is no registered hotkey to
    // report on.
    std::optional<VoiceTab::Live> live;
    std::vector<std::string> lines;
    std::vector<std::string> absent;
  } cases[] = {
      {"saved, held by another app, quick notes off",
       "ctrl+shift+4",
       std::nullopt,
       {"ctrl+shift+4" + taken},
       {"The desktop accepted this hotkey."}},
      {"registered and saved alike, refused",
       "alt+shift+k",
       VoiceTab::Live{"alt+shift+k", false},
       {"The desktop refused this hotkey. Another app is probably using it. Set "
        "KLOVI_QUICKNOTE_HOTKEY in ~/.config/klovi/env to a different combo, then relaunch Klovi."},
       {"alt+shift+k" + taken}},
      {"saved, held by another app, another registered",
       "ctrl+shift+4",
       VoiceTab::Live{"ctrl+shift+space", true},
       {"ctrl+shift+4, which takes effect the next time Klovi launches," + taken,
        "The desktop accepted this hotkey."},
       {}},
      {"not a hotkey",
       "ctrl+banana",
       std::nullopt,
       {"\"ctrl+banana\" isn't a valid hotkey. Using the default ctrl+shift+space instead."},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tab_.reset();
    // Whether the runtime is on follows from the row: it is on exactly when there is a live
    // hotkey.
    open("KLOVI_QUICKNOTE_HOTKEY=" + c.stored + "\n", c.live.has_value(), c.live);
    // The field shows what the file says, even for "ctrl+banana", which is no hotkey. The warning
    // below it names the default used instead.
    EXPECT_TRUE(shows("Quick note " + c.stored)) << "shown as stored";
    EXPECT_EQ(static_cast<QLabel*>(control(QString::fromStdString("Quick note " + c.stored)))
                  ->text()
                  .toStdString(),
              c.stored);
    for (const auto& line : c.lines) EXPECT_TRUE(shows(line)) << line;
    for (const auto& line : c.absent) EXPECT_FALSE(shows(line)) << line;
    // With nothing registered the desktop has given no answer, so neither of its two lines may
    // appear.
    if (!c.live) {
      EXPECT_FALSE(shows("The desktop accepted this hotkey."));
      EXPECT_FALSE(
          shows("The desktop refused this hotkey. Another app is probably using it. Set "
                "KLOVI_QUICKNOTE_HOTKEY in ~/.config/klovi/env to a different combo, then relaunch "
                "Klovi."));
    }
  }
  // The tab left open is that of the last row, so these pictures show the invalid hotkey.
  grabBlocks(QStringLiteral("voice_tab_hotkey_warnings"));
  // Still the last row: the default stands in for "ctrl+banana" while running, but it must not
  // replace the user's text in the file.
  EXPECT_EQ(saved().find("KLOVI_QUICKNOTE_HOTKEY=\"ctrl+shift+space\""), std::string::npos)
      << "nothing is rewritten";
}

// Made as narrow as the tab allows, at the least height it asks for there,
// each long hotkey line holds its whole text: it wraps onto more lines
// than at the width the tab opened at.
TEST_F(VoiceTabTest, AtItsNarrowestTheHotkeyLinesShowEveryLine) {
  // The two rows are long texts from different warnings, the refusal and the hotkey held
  // elsewhere, since each has its own label to lay out.
  const struct {
    const char* shot;
    const char* stored;
    VoiceTab::Live live;
    const char* line;
  } cases[] = {
      {"refused",
       "alt+shift+k",
       {"alt+shift+k", false},
       "The desktop refused this hotkey. Another app is probably using it. Set "
       "KLOVI_QUICKNOTE_HOTKEY in ~/.config/klovi/env to a different combo, then relaunch Klovi."},
      {"held_elsewhere",
       "ctrl+shift+4",
       {"ctrl+shift+space", true},
       "ctrl+shift+4, which takes effect the next time Klovi launches, is already held by another "
       "app on this desktop, so Klovi can't listen for it. Set KLOVI_QUICKNOTE_HOTKEY in "
       "~/.config/klovi/env to another combo. The default is ctrl+shift+space."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shot);
    tab_.reset();
    open(std::string("KLOVI_QUICKNOTE_HOTKEY=") + c.stored + "\n", true, c.live);
    // The show's own geometry lands first.
    QApplication::processEvents();
    // Asked for after the events have run, because the hint depends on the layout being settled.
    const QSize least = tab_->minimumSizeHint();
    tab_->resize(least);
    QApplication::processEvents();
    // Qt enlarges a size that is below a widget's minimum. If that happened here, the checks below
    // would be made at some wider size and prove nothing about the narrowest.
    ASSERT_EQ(tab_->size(), least);
    QLabel* label = nullptr;
    // Looked for by its full text, so a label that carried a shortened line would not be found at
    // all.
    for (auto* l : tab_->findChildren<QLabel*>())
      if (l->accessibleName() == QString::fromLatin1(c.line)) label = l;
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(label->isVisibleTo(tab_.get()));
    // heightForWidth() gives the height the wrapped text needs at the width the label really got.
    // Anything less would cut off the last lines.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    // Climbs from the label to the tab. geometry() is in the parent's coordinates and so is
    // compared with the parent's rect() at every level; a label tall enough in itself could still
    // be clipped by a box further up.
    for (QWidget* w = label; w != tab_.get(); w = w->parentWidget()) {
      EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()))
          << w->metaObject()->className() << " leaves its parent";
    }
    grabTo(tab_->findChild<QWidget*>(QStringLiteral("quickNotesHotkey")),
           QStringLiteral("voice_tab_narrowest_") + QString::fromLatin1(c.shot));
  }
}

// A stored system-recogniser choice, which this system lacks, shows the
// engine that runs in its place: klovi-engine where it can start, else the
// in-process engine (with its caveat). The settings file keeps the stored
// value until the user picks an engine.
TEST_F(VoiceTabTest, AStoredSystemRecogniserShowsTheEngineThatRunsAndStaysStored) {
  // The first two rows differ in the engine program alone, and that decides which engine stands in
  // for "apple". The third shows that blanks around the stored word don't matter.
  const struct {
    const char* stored;
    bool engineProgram;
    const char* shown;
    bool caveat;
  } cases[] = {
      {"apple", true, "Most accurate (recommended)", false},
      {"apple", false, "Parakeet (fast, on-device)", true},
      {" apple\t", false, "Parakeet (fast, on-device)", true},
      // The other choices show as stored, whatever the engine program.
      {"sondrel", false, "Most accurate (recommended)", false},
      {"parakeet", true, "Parakeet (fast, on-device)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + (c.engineProgram ? ", engine" : ", no engine"));
    // Set before the tab is built, since the tab asks for it while it works out which engine to
    // show.
    engineProgram_ = c.engineProgram;
    // Written in the quoted form, which also keeps the blanks of the third row as part of the
    // value.
    const std::string file = std::string("KLOVI_ASR_BACKEND=\"") + c.stored + "\"\n";
    open(file, true, std::nullopt);
    auto* engine = static_cast<QComboBox*>(control("Speech engine"));
    EXPECT_EQ(engine->currentText().toStdString(), c.shown);
    EXPECT_EQ(shows("Faster models are more likely to mishear."), c.caveat);
    // True for the second row alone: the third has the same outcome, but its stored text is not
    // exactly "apple".
    if (std::string_view(c.stored) == "apple" && !c.engineProgram)
      grabTo(tab_->findChild<QWidget*>(QStringLiteral("quickNotesSpeech")),
             QStringLiteral("voice_tab_stored_system_recogniser"));
    // Refreshing and then forcing a save are the two moments at which the engine shown could slip
    // into the file. It must come back unchanged to the byte.
    tab_->refresh();
    EXPECT_EQ(saved(), file) << "nothing is rewritten";
  }
  // The user's pick is written.
  auto* engine = static_cast<QComboBox*>(control("Speech engine"));
  // The last row left Parakeet showing, the second of the two entries, so one step up is the
  // recommended engine.
  engine->setFocus();
  QTest::keyClick(engine, Qt::Key_Up);
  EXPECT_EQ(engine->currentText(), QStringLiteral("Most accurate (recommended)"));
  EXPECT_NE(saved().find("KLOVI_ASR_BACKEND=\"sondrel\""), std::string::npos);
}

// Starts from a file with an activation mode that doesn't exist and an engine written in the wrong
// case, then changes the controls one by one and reads the file after each. Quick notes are
// running and their hotkey is accepted.
TEST_F(VoiceTabTest, TheSwitchesAndPickersWriteTheSettingsFileThroughTheAutoSave) {
  open(
      "KLOVI_VOICE_CAPTURE=1\nKLOVI_QUICKNOTE_ACTIVATION=press\nKLOVI_ASR_BACKEND=Apple\n"
      "KLOVI_QUICKNOTE_CLEANUP=0\n",
      true, VoiceTab::Live{"ctrl+shift+space", true});
  grabBlocks(QStringLiteral("voice_tab"));
  EXPECT_FALSE(
      shows("Quick notes are off, so the hotkey isn't listening. Open quick notes still "
            "shows the ones you already captured. Turn them on and relaunch Klovi to "
            "capture again."));
  // The file and the running application agree that quick notes are on, so there is nothing to
  // relaunch for yet.
  EXPECT_FALSE(shows("Saved. Relaunch Klovi to apply."));

  // The activation in force: the default with the warning, then the choice.
  auto* activation = static_cast<QComboBox*>(control("Activation"));
  EXPECT_EQ(activation->currentText(), QStringLiteral("Press to start, press again to stop"));
  EXPECT_TRUE(shows("\"press\" isn't a valid activation mode. Using toggle instead."));
  // The same hint object is kept for the check after the change, so its text has to be updated in
  // place.
  auto* info = activation->parentWidget()->findChild<kit::InfoHint*>();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->hintText(), QStringLiteral("Press the hotkey to start, and press it again to "
                                             "stop. Best for longer notes."));
  activation->setFocus();
  QTest::keyClick(activation, Qt::Key_Down);
  EXPECT_NE(saved().find("KLOVI_QUICKNOTE_ACTIVATION=\"hold\""), std::string::npos);
  EXPECT_EQ(info->hintText().toStdString(),
            "Hold the hotkey while you speak, then release to finish. A quick tap records "
            "nothing. If a release is missed, the note keeps recording until you press the "
            "hotkey again.");
  // Choosing a mode replaces the invalid word, so the warning about it has no reason to stay.
  EXPECT_FALSE(shows("\"press\" isn't a valid activation mode. Using toggle instead."));

  // A wrong-case engine reads as the recommended one, without the caveat.
  auto* engine = static_cast<QComboBox*>(control("Speech engine"));
  // The system recogniser isn't offered as a third entry, although a file may still name it.
  EXPECT_EQ(engine->count(), 2);
  EXPECT_EQ(engine->currentText(), QStringLiteral("Most accurate (recommended)"));
  EXPECT_FALSE(shows("Faster models are more likely to mishear."));
  engine->setFocus();
  QTest::keyClick(engine, Qt::Key_Down);
  EXPECT_EQ(engine->currentText(), QStringLiteral("Parakeet (fast, on-device)"));
  EXPECT_NE(saved().find("KLOVI_ASR_BACKEND=\"parakeet\""), std::string::npos);
  EXPECT_TRUE(shows("Faster models are more likely to mishear."));

  // Drawn where they stand at once, so that the grabs show the switches'
  // states.
  for (const char* name : {"Tidy up quick notes with AI", "Enable quick notes"})
    static_cast<kit::SwitchButton*>(control(name))->setReduceMotion(true);
  // The file started with this setting at 0, so one click has to turn it on.
  QTest::mouseClick(control("Tidy up quick notes with AI"), Qt::LeftButton);
  EXPECT_NE(saved().find("KLOVI_QUICKNOTE_CLEANUP=\"1\""), std::string::npos);

  // Switching quick notes off while they run: the relaunch line once the
  // change is saved; the runtime's own note stays hidden.
  auto* enable = static_cast<kit::SwitchButton*>(control("Enable quick notes"));
  // Makes sure that the click below switches quick notes off and not on.
  ASSERT_TRUE(enable->isChecked());
  QTest::mouseClick(enable, Qt::LeftButton);
  EXPECT_FALSE(enable->isChecked());
  EXPECT_NE(saved().find("KLOVI_VOICE_CAPTURE=\"0\""), std::string::npos);
  // The line comes from a difference: the file now says off, while runtime_ still says that quick
  // notes run. saved() has to come first, as the line appears once the change is written.
  EXPECT_TRUE(shows("Saved. Relaunch Klovi to apply."));
  EXPECT_FALSE(
      shows("Quick notes are off, so the hotkey isn't listening. Open quick notes still "
            "shows the ones you already captured. Turn them on and relaunch Klovi to "
            "capture again."));
  grabBlocks(QStringLiteral("voice_tab_edited"));

  QTest::mouseClick(control("Open quick notes"), Qt::LeftButton);
  EXPECT_EQ(opened_, 1);
}

// The services are reported as not ready before the tab is built. The routing hook would still
// answer that there is no route, so the message about unreadable settings shows that its answer
// isn't used in this state.
TEST_F(VoiceTabTest, WithoutTheServicesTheInboxButtonIsOffAndTheRouteUnreadable) {
  ready_ = false;
  open("KLOVI_VOICE_CAPTURE=1\n", false, std::nullopt);
  auto* button = control("Open quick notes");
  EXPECT_FALSE(button->isEnabled());
  EXPECT_TRUE(shows("Couldn't read your destination settings. Kept in the in-app inbox."));
  EXPECT_FALSE(shows("Quick notes go to"));
  // Saved on, not running in this launch.
  EXPECT_TRUE(shows("Saved. Relaunch Klovi to apply."));
  // The one set of pictures with the inbox button disabled.
  grabBlocks(QStringLiteral("voice_tab_no_services"));
}

// Tab is pressed from the first control on, and the names met on the way are compared with the
// order in which the tab reads. The pinned mode is chosen so that the Note field takes part; the
// Folder field is off screen in it.
TEST_F(VoiceTabTest, EveryControlIsReachedByTheKeyboardInReadingOrder) {
  open("KLOVI_QUICKNOTE_MODE=note\n", true, std::nullopt);
  auto* first = control("Enable quick notes");
  first->setFocus(Qt::TabFocusReason);
  std::vector<QString> reached;
  std::set<QWidget*> seen;
  // Ends when the focus comes back to a widget already visited, which means the round is complete,
  // or when nothing has the focus. The limit of 40 steps keeps a broken tab order from running on.
  for (int i = 0; i < 40; ++i) {
    QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr || !seen.insert(focused).second) break;
    // Every stop is noted, the hints as well, so this list is longer than the list of controls.
    reached.push_back(focused->accessibleName());
    QTest::keyClick(focused, Qt::Key_Tab);
  }
  const std::vector<QString> controls = {
      "Enable quick notes", "Open quick notes", "Quick notes go to",          "Note",
      "Activation",         "Speech engine",    "Tidy up quick notes with AI"};
  // The position from which the next name is looked for. Names must appear in this order but other
  // stops may lie between them: once "Enable quick notes" is found at 0, the search for "Open
  // quick notes" starts at 1 and may pass over a hint.
  std::size_t at = 0;
  for (const QString& name : controls) {
    const auto found =
        std::find(reached.begin() + static_cast<std::ptrdiff_t>(at), reached.end(), name);
    ASSERT_NE(found, reached.end()) << name.toStdString() << " not reached in order";
    // One past the match, so a control reached too early is not found again and the assertion
    // above names it.
    at = static_cast<std::size_t>(found - reached.begin()) + 1;
  }
  // The hints are reached too: the inbox's, the note's, the hotkey's,
  // the activation's, the engine's and the clean-up's.
  EXPECT_GE(std::count_if(seen.begin(), seen.end(),
                          [](QWidget* w) { return qobject_cast<kit::InfoHint*>(w) != nullptr; }),
            6);
}

}  // namespace
}  // namespace klovi::gui::quick_notes
