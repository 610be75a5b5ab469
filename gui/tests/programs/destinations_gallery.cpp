// The destination screens over a real home folder, for the eye:
//   klovi-gui-destinations-gallery --root DIR --notes-helper PATH --screenshots OUT
//       [--suffix TEXT]
// makes a world in the empty folder DIR (a home with two Obsidian vaults
// in Obsidian's own list, a Notes store served by the given
// klovi-notes-helper, the Notion relay and a Notion on loopback), shows the
// destination picker as the walkthrough holds it and drives it with real
// key and mouse events through its kinds and the Apple Notes and Notion
// cards, then the destination rows with the folder menu open. Each state
// is written to OUT/<state><suffix>.png; what the picker staged is printed
// ("continue: 1", ...). Exits 0 when every grab was written.
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "destinations_world.h"
#include "find_accessible.h"
#include "gallery_shots.h"
#include "klovi/app/destinations/destination_draft.h"
#include "klovi/app/destinations/destinations_model.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/notes/destination_folder_menu.h"
#include "klovi/app/templates/destination_overrides_model.h"
#include "klovi/app/templates/templates_model.h"
#include "klovi/gui/destinations/apple_notes_card.h"
#include "klovi/gui/destinations/automation_status_row.h"
#include "klovi/gui/destinations/box_row.h"
#include "klovi/gui/destinations/destination_overrides_section.h"
#include "klovi/gui/destinations/destination_picker.h"
#include "klovi/gui/destinations/destination_section.h"
#include "klovi/gui/destinations/destination_switch_sheet.h"
#include "klovi/gui/destinations/folder_menu_control.h"
#include "klovi/gui/destinations/notion_card.h"
#include "klovi/gui/kit/focus_resigner.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/settings_layout.h"
#include "klovi/gui/kit/ui_clock.h"
#include "shot_program.h"

using namespace klovi;
using klovi::gui::testing::findByAccessibleName;

namespace {

// Upper bound, in milliseconds, for one wait. Most steps here need the state the step before them
// reached, so a wait that runs out usually ends the program with 1.
constexpr int kGuardMs = 30000;

struct Shots : gui::shots::ShotFolder {
  // Unlike a fitted column, the windows here keep the size they were given. The wait only lets
  // pending layout and painting finish before the grab.
  void window(QWidget& w, const char* name) {
    QTest::qWait(120);
    save(w.grab().toImage(), name);
  }
  // The window and whatever floats over it (a menu, a panel), as another
  // client of the X server sees it.
  void screen(QWidget& w, const QRect& area, const char* name) {
    // A menu or panel is a window of its own and needs time to appear on screen. `area` is in
    // global coordinates.
    QTest::qWait(200);
    saveScreen(w, area, name);
  }
};

// Keeps the event loop going while it polls, so answers from the helper and the loopback servers
// can arrive. Returns false when the time is up.
bool waitFor(const std::function<bool()>& condition) {
  return QTest::qWaitFor(condition, kGuardMs);
}

// A missing or hidden control is reported and skipped without failing the program here; a later
// wait that needed the click is what ends it.
void click(QWidget* widget) {
  if (!widget || !widget->isVisible()) {
    std::fprintf(stderr, "nothing to click: %s\n",
                 widget ? qPrintable(widget->accessibleName()) : "no such control");
    return;
  }
  QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Chooses the entry titled `text` of a pop-up menu as a person does.
bool choose(QComboBox* menu, const QString& text) {
  // Callers pass the result of a qobject_cast, which is null for a control that is missing or
  // isn't a combo box. That case and an unknown title return false and leave the menu as it was.
  if (!menu) return false;
  const int at = menu->findText(text);
  if (at < 0) return false;
  menu->setCurrentIndex(at);
  // setCurrentIndex doesn't emit `activated`, so without this line the choice wouldn't look like a
  // user's.
  emit menu->activated(at);
  return true;
}

// Callers pass the last value the picker reported through its callback, so the line tells whether
// the walkthrough could go on at that point.
void printContinue(bool enabled) { std::printf("continue: %d\n", enabled ? 1 : 0); }

// One long sequence over a shared world: the picker, the destination rows, the General section,
// the switch sheet and the template overrides. Later parts use what earlier ones left in the Notes
// store and on disk, so the order can't be changed freely. Returns 2 for bad arguments and 1 when
// a required wait runs out.
int run(int argc, char** argv) {
  QApplication app(argc, argv);
  gui::kit::FocusResigner::install(&app);
  const QStringList args = app.arguments();
  // Returns the argument after the flag, or an empty string when the flag is absent or has nothing
  // after it.
  const auto value = [&](const char* flag) {
    const qsizetype at = args.indexOf(QString::fromLatin1(flag));
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();
  };
  const QString root = value("--root");
  const QString helper = value("--notes-helper");
  Shots shots{{value("--screenshots"), value("--suffix")}};
  // Comes before the world is made, so a usage error creates nothing. The suffix is the one
  // argument that may be left out.
  if (root.isEmpty() || helper.isEmpty() || shots.dir.isEmpty()) {
    std::fprintf(stderr,
                 "usage: klovi-gui-destinations-gallery --root DIR --notes-helper PATH "
                 "--screenshots OUT [--suffix TEXT]\n");
    return 2;
  }
  QDir().mkpath(shots.dir);

  gui::testing::DestinationsWorld world(root.toStdString(), helper.toStdString());
  const std::string work = world.makeVault("Work notes");
  const std::string personal = world.makeVault("Personal");
  // Work notes has the larger time, 100 above that of Personal, which is what makes it the most
  // recent vault and the one expected to be staged below.
  world.listVaults({{work, 1767000200, true}, {personal, 1767000100, false}});
  auto& store = world.notes();
  const auto icloud = store.addAccount("iCloud").value();
  // The arguments are account, parent and name. A top-level folder names the account as its parent
  // too, while Meetings is put under Work and so appears later as "Work / Meetings".
  const auto workFolder = store.addFolder(icloud.id, icloud.id, "Work").value();
  (void)store.addFolder(icloud.id, workFolder.id, "Meetings").value();
  (void)store.addFolder(icloud.id, workFolder.id, "Shared team", true).value();
  (void)store.addFolder(icloud.id, icloud.id, "Personal").value();
  // The two titles are the entries of the Page menu; "Team space" is the one chosen further down.
  world.startNotion({{gui::testing::DestinationsWorld::kTeamPage, "Team space"},
                     {gui::testing::DestinationsWorld::kOtherPage, "Projects"}});

  // The picker stages its choices in this object, and the printed results are read back from it,
  // so it has to outlive the window that holds the picker.
  auto step = world.step(false);
  auto notes = world.notesSetup();
  auto notion = world.notionSetup();
  gui::kit::EventLoopClock clock;
  gui::kit::InfoHintPresenter hints(clock);
  // Written by the picker's callback through a reference, so it is declared before the window and
  // outlives the picker.
  bool continueOn = false;

  QWidget window;
  window.setWindowTitle(QStringLiteral("Klovi"));
  window.resize(720, 720);
  window.move(0, 0);
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(28, 24, 28, 24);
  column->setSpacing(14);
  auto* heading = new QLabel(QStringLiteral("Where should your meeting notes go?"), &window);
  QFont big = heading->font();
  // Scales the default size instead of setting a fixed one: 10 points become 14.
  big.setPointSizeF(big.pointSizeF() * 1.4);
  big.setBold(true);
  heading->setFont(big);
  column->addWidget(heading);
  // The Notion setup is handed over from the start, although its card is expected only after
  // Notion is switched on further down.
  auto* picker = new gui::destinations::DestinationPicker(
      gui::destinations::DestinationPicker::Parts{
          *step, *notes, notion.get(), [&](bool on) { continueOn = on; }, world.sys().fs,
          world.sys().clock, platform::TimeZone::utc(), hints, clock},
      &window);
  column->addWidget(picker, 1);
  window.show();
  window.activateWindow();
  // Without exposure there is nothing to grab. Activation is only asked for, and the answer to the
  // next wait is ignored.
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  (void)QTest::qWaitForWindowActive(&window);

  // Obsidian: the most recent vault is marked and staged.
  std::printf("cards: %zu\n", picker->shownKinds().size());
  std::printf("staged vault: %s\n", step->vault.selectedVault.value_or("none").c_str());
  printContinue(continueOn);
  shots.window(window, "picker_obsidian");

  // Keyboard focus on the cards: the ring.
  findByAccessibleName(&window, QStringLiteral("Obsidian vault"))->setFocus(Qt::TabFocusReason);
  // Sent from the Obsidian card, so the focus moves on by one stop and the shot shows a ring
  // brought up by the keyboard.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  shots.window(window, "picker_card_focus");

  // A Markdown folder, chosen in the open panel.
  click(findByAccessibleName(&window, QStringLiteral("Markdown folder")));
  const std::string meetings = world.home() + "/Meeting notes";
  // Made on disk before the panel opens, so the name typed there refers to a folder that exists.
  std::filesystem::create_directories(meetings);
  click(findByAccessibleName(&window, QStringLiteral("Choose folder\u2026")));
  // The panel pointer may be null at first, so it is asked for again at each poll and tested
  // before use.
  if (!waitFor([&] { return picker->openPanel() && picker->openPanel()->isVisible(); })) return 1;
  QFileDialog* panel = picker->openPanel();
  panel->setDirectory(QString::fromStdString(world.home()));
  // The dialog fills its listing in the background after the folder changes; the wait lets the
  // entries show up before the shot.
  QTest::qWait(300);
  shots.screen(window, window.frameGeometry().united(panel->frameGeometry()), "folder_panel");
  // This is the object name Qt gives the name field in its own file dialog. In a platform's native
  // dialog the search would find nothing, and the typing below would be skipped.
  auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (name) {
    name->clear();
    // A relative name, resolved against the folder set above, so it leads to the same path as
    // `meetings`.
    QTest::keyClicks(name, QStringLiteral("Meeting notes"));
  }
  // The completer's list opened over the panel as the name was typed.
  if (QWidget* list = QApplication::activePopupWidget()) QTest::keyClick(list, Qt::Key_Escape);
  auto* buttons = panel->findChild<QDialogButtonBox*>();
  if (buttons) click(buttons->button(QDialogButtonBox::Open));
  // A closed panel may be deleted or merely hidden, and either one ends the wait.
  if (!waitFor([&] { return !picker->openPanel() || !picker->openPanel()->isVisible(); })) {
    // The two flags tell the causes apart: a 0 means the name field or the button box wasn't
    // found, two 1s mean the panel didn't accept the name.
    std::fprintf(stderr, "the panel stayed open: name %d buttons %d\n", name != nullptr,
                 buttons != nullptr);
    return 1;
  }
  std::printf("folder: %s\n", picker->folder().value_or("none").c_str());
  // The panel was the active window, so the main one has to be made active again before keys and
  // focus are used on it.
  window.activateWindow();
  (void)QTest::qWaitForWindowActive(&window);
  shots.window(window, "picker_folder_create");

  // One running note; a blank name first.
  click(findByAccessibleName(&window, QStringLiteral("Append to one note")));
  auto* note = qobject_cast<QLineEdit*>(findByAccessibleName(&window, QStringLiteral("Note name")));
  if (note) {
    click(note);
    note->selectAll();
    // One Backspace is enough, since the whole text is selected. The shot that follows shows the
    // blank name before a new one is typed.
    QTest::keyClick(note, Qt::Key_Backspace);
  }
  shots.window(window, "picker_folder_append");
  if (note) QTest::keyClicks(note, QStringLiteral("Team.md"));
  printContinue(continueOn);
  // Looks at the disk and not at the picker: the name has been typed but nothing has been
  // confirmed, so this shows whether staging alone creates the note.
  std::printf("append note written: %d\n", std::filesystem::exists(meetings + "/Team.md") ? 1 : 0);

  // Apple Notes through the real helper.
  click(findByAccessibleName(&window, QStringLiteral("Apple Notes")));
  shots.window(window, "apple_notes_intro");
  click(findByAccessibleName(&window, QStringLiteral("Set up Apple Notes")));
  // The helper answers in its own time, so each step waits for the setup's stage and not for a
  // fixed delay: the explainer first, then browsing.
  if (!waitFor([&] { return notes->stage().kind == app::NotesSetupStage::Kind::explainer; })) {
    return 1;
  }
  shots.window(window, "apple_notes_explainer");
  click(findByAccessibleName(&window, QStringLiteral("Continue")));
  if (!waitFor([&] { return notes->stage().kind == app::NotesSetupStage::Kind::browsing; })) {
    return 1;
  }
  // The stage can change before the card has caught up with it. This lets the event loop run
  // before the Account menu is looked for.
  QTest::qWait(50);
  choose(qobject_cast<QComboBox*>(findByAccessibleName(&window, QStringLiteral("Account"))),
         QStringLiteral("iCloud"));
  // The stage is already browsing before an account is chosen, so the stage alone would pass at
  // once. The folder list has to be filled as well.
  if (!waitFor([&] {
        return notes->stage().kind == app::NotesSetupStage::Kind::browsing &&
               !notes->folders().empty();
      })) {
    return 1;
  }
  QTest::qWait(50);
  choose(qobject_cast<QComboBox*>(findByAccessibleName(&window, QStringLiteral("Folder"))),
         QStringLiteral("Work / Meetings"));
  shots.window(window, "apple_notes_browsing");
  // The menu is looked up again instead of kept in a variable, so a card that rebuilt its controls
  // after the last choice does no harm. The title has to match exactly, including the two spaces
  // before "(shared)".
  choose(qobject_cast<QComboBox*>(findByAccessibleName(&window, QStringLiteral("Folder"))),
         QStringLiteral("Work / Shared team  (shared)"));
  choose(
      qobject_cast<QComboBox*>(findByAccessibleName(&window, QStringLiteral("Quick notes go to"))),
      QStringLiteral("Pinned note"));
  shots.window(window, "apple_notes_pinned");
  if (auto* title = qobject_cast<QLineEdit*>(
          findByAccessibleName(&window, QStringLiteral("Quick note name")))) {
    click(title);
    QTest::keyClicks(title, QStringLiteral("Standup notes"));
  }
  // The selection is empty until a folder is staged, hence the test before its name is read.
  std::printf("notes folder: %s\n",
              step->notesSelection ? step->notesSelection->folderName.c_str() : "none");
  printContinue(continueOn);

  // Access turned off in the Notes store.
  (void)store.setConsent(platform::NotesStore::Consent::denied);
  // Changing the store's consent isn't enough by itself; the setup has to ask again to reach the
  // denied stage. Consent is given back after the shot because the later parts read Notes again.
  notes->recheckPermission();
  if (!waitFor([&] { return notes->stage().kind == app::NotesSetupStage::Kind::denied; })) return 1;
  shots.window(window, "apple_notes_denied");
  (void)store.setConsent(platform::NotesStore::Consent::granted);

  // Notion switched on: four cards; connect, choose a page, place quick notes.
  world.setNotionOn(true);
  // The switch is changed behind the picker's back, so it is hidden and shown to take up the new
  // state before the cards are counted.
  picker->hide();
  picker->show();
  std::printf("cards: %zu\n", picker->shownKinds().size());
  click(findByAccessibleName(&window, QStringLiteral("Notion")));
  shots.window(window, "notion_connect");
  click(findByAccessibleName(&window, QStringLiteral("Connect Notion")));
  // Waiting is the stage between the click and the return from the browser. It has to be reached
  // before returnFromBrowser is called and is photographed in between.
  if (!waitFor([&] {
        return notion->stage().kind == app::NotionDestinationSetup::Stage::Kind::waiting;
      })) {
    return 1;
  }
  shots.window(window, "notion_waiting");
  // Plays the browser's part of the sign-in. If that fails no page list can follow, so the program
  // ends here.
  if (!world.returnFromBrowser(*notion)) return 1;
  if (!waitFor([&] {
        return notion->stage().kind == app::NotionDestinationSetup::Stage::Kind::choosingPage;
      })) {
    return 1;
  }
  shots.window(window, "notion_pages");
  choose(qobject_cast<QComboBox*>(findByAccessibleName(&window, QStringLiteral("Page"))),
         QStringLiteral("Team space"));
  // Choosing a page takes an answer from the loopback Notion, so the quick note controls are used
  // only once the stage is connected.
  if (!waitFor([&] {
        return notion->stage().kind == app::NotionDestinationSetup::Stage::Kind::connected;
      })) {
    return 1;
  }
  choose(
      qobject_cast<QComboBox*>(findByAccessibleName(&window, QStringLiteral("Quick notes go to"))),
      QStringLiteral("Pinned page"));
  if (auto* page = qobject_cast<QLineEdit*>(
          findByAccessibleName(&window, QStringLiteral("Quick note page name")))) {
    click(page);
    QTest::keyClicks(page, QStringLiteral("Inbox"));
  }
  shots.window(window, "notion_connected");
  std::printf("notion page: %s\n",
              step->notionSelection ? step->notionSelection->pageTitle.c_str() : "none");
  printContinue(continueOn);

  // The destination rows with the folder menu, over the folders Notes holds.
  bool read = false;
  // The callback sets the flag whatever the outcome is, so the wait ends on a failed read too. The
  // menu below is then built from what the setup holds.
  notes->loadFolderGroups([&](app::NotesDestinationSetup::FolderGroupsOutcome) { read = true; });
  if (!waitFor([&] { return read; })) return 1;
  QWidget rows;
  rows.setWindowTitle(QStringLiteral("Destination rows"));
  rows.resize(600, 260);
  // The main window starts at 0 and is 720 wide, so 760 leaves a gap of 40 pixels and the two
  // don't overlap in a screen capture.
  rows.move(760, 0);
  auto* rowsColumn = new QVBoxLayout(&rows);
  rowsColumn->setContentsMargins(20, 20, 20, 20);
  auto* card = new gui::kit::SettingsCard(true, &rows);
  // The first list holds the two vault paths with Work notes as the chosen one. The function
  // passed in shortens each path by the home folder for display.
  auto* vaults = new gui::destinations::FolderMenuControl(
      {app::DestinationFolderMenu::vaults({work, personal}, work,
                                          [&](const std::string& path) {
                                            return app::DestinationDraft::abbreviate(path,
                                                                                     world.home());
                                          }),
       300,
       false,
       QStringLiteral("Folder"),
       {},
       {},
       {},
       {}});
  card->addRow(new gui::destinations::BoxRow(
      {QStringLiteral("Folder"), std::nullopt, gui::kit::RowHeight::Single, nullptr}, vaults));
  card->addRule();
  auto* folders = new gui::destinations::FolderMenuControl(
      {notes->folderMenu(), 300, false, QStringLiteral("Folder"), {}, {}, {}, {}});
  card->addRow(new gui::destinations::BoxRow(
      {QStringLiteral("Folder"), QStringLiteral("The Apple Notes folder meeting notes land in."),
       gui::kit::RowHeight::Single, &hints},
      folders));
  // A sample of the warning row with a fixed text, added whatever state the Notes folders are in.
  card->addRow(new gui::destinations::BoxStatusRow(
      QStringLiteral("The folder you chose is no longer in Apple Notes. Choose another from the "
                     "\u201cFolder\u201d menu."),
      gui::kit::StatusTone::Warning));
  rowsColumn->addWidget(card);
  rowsColumn->addStretch(1);
  rows.show();
  if (!QTest::qWaitForWindowExposed(&rows)) return 1;
  shots.window(rows, "box_rows");
  // Stays empty unless the timer below finds the menu open, and so doubles as the result printed
  // after the key press.
  QRect menuArea;
  // Set before the key press because opening the menu may hold that call until the menu closes.
  // The timer then fires while the menu is up, takes the shot and hides it, which lets the key
  // press return.
  QTimer::singleShot(400, [&] {
    if (QMenu* open = folders->menu(); open && open->isVisible()) {
      menuArea = open->frameGeometry();
      shots.screen(rows, rows.frameGeometry().united(menuArea), "folder_menu_open");
      open->hide();
    }
  });
  folders->setFocus(Qt::TabFocusReason);
  QTest::keyClick(folders, Qt::Key_Space);
  // Printed straight after the key press with no wait, so it counts on the timer having fired by
  // then. A default rectangle is empty and prints 0.
  std::printf("menu shown: %d\n", menuArea.isEmpty() ? 0 : 1);
  // Both windows are only hidden and live until run returns; the next ones are placed at the same
  // corner of the screen.
  rows.hide();
  window.hide();

  // The General tab's destination section, saving through the
  // destinations model: a vault is picked from its menu and saved.
  app::UserDefaults defaults(world.sys().fs, world.home() + "/.config/klovi/user-defaults.json");
  app::DestinationsModel destinations(
      world.env(), world.variables(),
      app::DestinationsModel::Seams{world.sys().fs, world.sys().env, world.sys().clock,
                                    platform::TimeZone::utc(), world.refusals()},
      [] {
        // Reports a snapshot that is there but holds default values, which isn't the same as
        // returning no snapshot.
        return std::optional<app::DestinationsModel::OutboxSnapshot>(
            app::DestinationsModel::OutboxSnapshot{});
      },
      &defaults);
  // A second step, separate from the one the picker filled, so the Notes and Notion choices made
  // there don't carry over into this section.
  auto walkthrough = world.step(false);
  QWidget general;
  general.setWindowTitle(QStringLiteral("General"));
  general.resize(720, 620);
  general.move(0, 0);
  auto* generalColumn = new QVBoxLayout(&general);
  generalColumn->setContentsMargins(24, 20, 24, 24);
  generalColumn->setSpacing(16);
  int sectionSaves = 0;
  auto* section = new gui::destinations::DestinationSection(
      gui::destinations::DestinationSection::Parts{
          destinations, *walkthrough, *notes, nullptr, nullptr, world.sys(), world.refusals(),
          &defaults, platform::TimeZone::utc(), hints, clock},
      &general);
  // Counts only saves reported as written, so a failed save leaves the number alone and the wait
  // below runs out.
  QObject::connect(section, &gui::destinations::DestinationSection::saved,
                   [&](bool written) { sectionSaves += written ? 1 : 0; });
  generalColumn->addWidget(section);
  auto* access = new gui::destinations::AutomationStatusRow({*notes, clock}, &general);
  generalColumn->addWidget(access);
  generalColumn->addStretch(1);
  general.show();
  general.activateWindow();
  if (!QTest::qWaitForWindowExposed(&general)) return 1;
  // Consent was given back in the store after the denied shot, but the setup still has to be asked
  // before the chip can read "allowed".
  notes->recheckPermission();
  if (!waitFor([&] { return access->chipText() == QStringLiteral("allowed"); })) return 1;
  shots.window(general, "section_obsidian");
  if (auto* kinds =
          qobject_cast<QComboBox*>(findByAccessibleName(&general, QStringLiteral("Save to")))) {
    // Changes what the section shows for the shot; the wait further down expects this choice not
    // to have added a written save.
    choose(kinds, QStringLiteral("Markdown folder"));
  }
  shots.window(general, "section_folder");
  if (auto* kinds =
          qobject_cast<QComboBox*>(findByAccessibleName(&general, QStringLiteral("Save to")))) {
    choose(kinds, QStringLiteral("Apple Notes"));
  }
  // Waits for exactly one written save, the one for Apple Notes. If the change to the Markdown
  // folder had been counted as well, the number would pass 1 and the wait would fail.
  if (!waitFor([&] { return sectionSaves == 1; })) return 1;
  shots.window(general, "section_apple_notes");
  std::printf("section saved: %d\n", sectionSaves);

  // The access row with the consent refused in the store, then allowed
  // there and the window active again.
  (void)store.setConsent(platform::NotesStore::Consent::denied);
  notes->recheckPermission();
  if (!waitFor([&] { return access->chipText() == QStringLiteral("turned off"); })) return 1;
  shots.window(general, "access_row_denied");
  (void)store.setConsent(platform::NotesStore::Consent::granted);
  // Access has to be back before the sheet below opens, as it uses the same Notes setup.
  notes->recheckPermission();
  if (!waitFor([&] { return access->chipText() == QStringLiteral("allowed"); })) return 1;

  // The "Change destination" sheet over the window, on a blank step.
  auto* sheet = new gui::destinations::DestinationSwitchSheet(
      gui::destinations::DestinationSwitchSheet::Parts{destinations, *walkthrough, *notes, nullptr,
                                                       world.sys(), world.refusals(), clock},
      &general);
  // open returns at once, unlike exec, so the steps below can go on while the sheet is showing.
  sheet->open();
  if (!QTest::qWaitForWindowExposed(sheet)) return 1;
  (void)waitFor([&] { return sheet->canSave(); });
  // The wait before this doesn't end the program when it runs out; a sheet that can't save is
  // still photographed and shows up as 0 here.
  std::printf("sheet can save: %d\n", sheet->canSave() ? 1 : 0);
  shots.window(*sheet, "switch_sheet");
  // Closes the sheet as Cancel would, so the destination saved by the section stays in place.
  sheet->reject();
  general.hide();

  // The template per destination, open, over the profile just saved.
  app::TemplatesModel templates(world.env(), world.variables(), world.sys(), world.refusals());
  app::DestinationOverridesModel overrides(templates, world.env(), world.variables(), world.sys(),
                                           world.refusals());
  // Loads the overrides after the section has saved its destination, so the rows are built from
  // that profile.
  overrides.reload();
  QWidget summaries;
  summaries.setWindowTitle(QStringLiteral("Summarization"));
  summaries.resize(720, 360);
  summaries.move(0, 0);
  auto* summariesColumn = new QVBoxLayout(&summaries);
  summariesColumn->setContentsMargins(24, 20, 24, 24);
  auto* perDestination =
      new gui::destinations::DestinationOverridesSection({overrides, hints, clock}, &summaries);
  // Opened before the window is shown, so the shot has the rows in it and not just the closed
  // heading.
  perDestination->setExpanded(true);
  summariesColumn->addWidget(perDestination);
  summariesColumn->addStretch(1);
  summaries.show();
  if (!QTest::qWaitForWindowExposed(&summaries)) return 1;
  shots.window(summaries, "template_per_destination");
  std::printf("override rows: %zu\n", overrides.rows().size());

  std::printf("saved: %d\n", shots.saved);
  std::fflush(stdout);
  // Work may still be running on the shared thread pool. Waiting for it here, before the locals
  // are destroyed, keeps such a task from using a world or model that is gone.
  QThreadPool::globalInstance()->waitForDone();
  // The failed waits have returned 1 before this point, so the pictures alone decide the exit
  // code.
  return shots.ok ? 0 : 1;
}

const klovi::gui::shots::ShotProgram program{"klovi-gui-destinations-gallery", run};

}  // namespace
