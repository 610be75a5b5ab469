// The Apple Notes destination setup over the real helper on a Notes store
// the test edits as the user: the walk from nothing known through the
// explainer and the question to an account and folder, the refusal, the
// late and retired answers, and the place menu's groups and saved place.
#include "klovi/app/notes/notes_destination_setup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "klovi/app/notes/destination_folder_menu.h"
#include "klovi/app/notes/notes_folder_check.h"
#include "notes_fixture.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

using NotesSetup = NotesDestinationSetup;
using Stage = NotesSetupStage;
using P = NotesAutomationPermission;

class NotesDestinationSetupTest : public testing::NotesFixture {
 public:
  std::unique_ptr<NotesSetup> setup(std::chrono::nanoseconds paintDelay = {}) {
    auto executor = executor_;
    return std::make_unique<NotesSetup>(
        gate(), [executor] { return appleEventsBrowsing(executor); }, paintDelay, &check_,
        [this] { return now_; });
  }
  // Runs the operation and the event loop until it calls back.
  template <typename Operation>
  static void run(Operation operation) {
    bool done = false;
    operation([&] { done = true; });
    ASSERT_TRUE(testing::runUntil([&] { return done; }));
  }
  static NotesSetup::FolderGroupsOutcome groups(NotesSetup& model) {
    std::optional<NotesSetup::FolderGroupsOutcome> outcome;
    model.loadFolderGroups([&](NotesSetup::FolderGroupsOutcome o) { outcome = o; });
    EXPECT_TRUE(testing::runUntil([&] { return outcome.has_value(); }));
    return outcome.value_or(NotesSetup::FolderGroupsOutcome::finished);
  }

  std::shared_ptr<NotesHelperExecutor> executor_ = executor();
  NotesFolderCheck check_;
  std::chrono::system_clock::time_point now_{std::chrono::seconds(1'000'000)};
};

TEST_F(NotesDestinationSetupTest, AFreshStoreWalksExplainerQuestionAccountAndFolders) {
  auto work = user().addFolder(account().id, account().id, "Work");
  auto meetings = user().addFolder(account().id, work->id, "Meetings");
  ASSERT_TRUE(work && meetings);
  auto model = setup(std::chrono::milliseconds(5));
  std::vector<Stage> stages;
  QObject::connect(model.get(), &NotesSetup::stageChanged,
                   [&] { stages.push_back(model->stage()); });
  int granted = 0;
  model->onGranted = [&] { ++granted; };

  run([&](auto done) { model->begin(done); });
  EXPECT_EQ(model->stage(), Stage::explainer());
  EXPECT_EQ(model->permission(), P::notYetRequested());
  EXPECT_EQ(check_.accessIssue(), NotesAccessIssue::neverAsked);

  // No question without the explainer's confirmation.
  run([&](auto done) { model->continueAfterExplainer(done); });
  EXPECT_EQ(model->stage(), Stage::explainer());

  model->acknowledgeExplainer();
  run([&](auto done) { model->continueAfterExplainer(done); });
  EXPECT_EQ(granted, 1);
  EXPECT_EQ(model->permission(), P::granted());
  EXPECT_EQ(check_.accessIssue(), std::nullopt);
  EXPECT_EQ(model->stage(), Stage::browsing());
  EXPECT_EQ(model->selectedAccountId(), account().id);
  std::vector<std::string> paths;
  for (const auto& folder : model->folders()) paths.push_back(folder.displayPath);
  EXPECT_EQ(paths, (std::vector<std::string>{"Notes", "Work", "Work / Meetings"}));
  EXPECT_EQ(stages,
            (std::vector<Stage>{Stage::working("Checking Apple Notes access\u2026"),
                                Stage::explainer(), Stage::working("Waiting for your answer\u2026"),
                                Stage::working("Reading your Apple Notes accounts\u2026"),
                                Stage::working("Reading folders in " + account().name + "\u2026"),
                                Stage::browsing()}));

  // The user picks the folder; its place is what the profile will name.
  model->setSelectedFolderId(meetings->id);
  ASSERT_TRUE(model->selectedFolder());
  EXPECT_EQ(model->currentPlace(), (NotesSetup::SavedPlace{account().id, account().name,
                                                           meetings->id, "Meetings", false}));
  EXPECT_EQ(model->sharedWarning(), std::nullopt);
}

TEST_F(NotesDestinationSetupTest, ARefusalShowsTurnedOffAndTheCheckCanComeBack) {
  ASSERT_TRUE(user().setConsent(platform::NotesStore::Consent::denied));
  auto model = setup();
  run([&](auto done) { model->begin(done); });
  EXPECT_EQ(model->stage(), Stage::denied());
  EXPECT_EQ(check_.accessIssue(), NotesAccessIssue::turnedOff);
  EXPECT_EQ(NotesSetupRouting::automationRowPrimary(model->permission()),
            NotesSetupRouting::AutomationRowPrimary::openSystemSettings);

  // Asking again does not overturn a refusal.
  model->acknowledgeExplainer();
  run([&](auto done) { model->continueAfterExplainer(done); });
  EXPECT_EQ(model->stage(), Stage::denied());

  // The user turns access on in the setting and comes back.
  ASSERT_TRUE(user().setConsent(platform::NotesStore::Consent::granted));
  run([&](auto done) { model->recheckPermission(done); });
  EXPECT_EQ(model->stage(), Stage::browsing());
  EXPECT_EQ(check_.accessIssue(), std::nullopt);
}

TEST_F(NotesDestinationSetupTest, OlderObservationsAndRetiredOperationsChangeNothing) {
  grantAccess();
  auto model = setup();
  // An observation ticketed later than the check's answer arrives first.
  run([&](auto done) { model->begin(done); });
  ASSERT_EQ(model->permission(), P::granted());
  const uint64_t late = model->observationClock().tick();
  const uint64_t later = model->observationClock().tick();
  model->observePermission(P::denied(), later);
  EXPECT_EQ(model->permission(), P::denied());
  model->observePermission(P::granted(), late);
  EXPECT_EQ(model->permission(), P::denied());
  model->observePermission(P::granted(), later);  // equal tickets pass
  EXPECT_EQ(model->permission(), P::granted());

  // A second account: the list of several asks the user to pick.
  auto second = user().addAccount("Work account");
  ASSERT_TRUE(second);
  // The first of two back-to-back checks is retired by the second.
  int finished = 0;
  model->recheckPermission([&] { ++finished; });
  model->recheckPermission([&] { ++finished; });
  ASSERT_TRUE(testing::runUntil([&] { return finished == 2; }));
  EXPECT_EQ(model->accounts().size(), 2u);
  EXPECT_EQ(model->stage(), Stage::browsing());

  // Picking the account reads its folders (a new account has none yet);
  // picking it again reads nothing.
  auto laterFolder = user().addFolder(second->id, second->id, "Later");
  ASSERT_TRUE(laterFolder);
  run([&](auto done) { model->selectAccount(second->id, done); });
  ASSERT_EQ(model->folders().size(), 1u);
  EXPECT_EQ(model->folders().front().accountId, second->id);
  ASSERT_TRUE(user().addFolder(second->id, second->id, "Even later"));
  run([&](auto done) { model->selectAccount(second->id, done); });
  EXPECT_EQ(model->folders().size(), 1u);
}

TEST_F(NotesDestinationSetupTest, TheUnexplainedAnswerIsShownWithItsCode) {
  // A store that cannot be opened: Notes runs, yet cannot be asked.
  std::filesystem::create_directories(storePath());
  auto model = setup();
  run([&](auto done) { model->begin(done); });
  EXPECT_EQ(model->stage(), Stage::unreachable(NotesSetupRouting::unreachableDetail(-600)));
  EXPECT_EQ(check_.accessIssue(), std::nullopt);
}

TEST_F(NotesDestinationSetupTest, GroupsFindTheSavedPlaceAgainUnderFreshIds) {
  grantAccess();
  auto meetings = user().addFolder(account().id, account().id, "Meetings");
  auto other = user().addAccount("Other");
  ASSERT_TRUE(meetings && other);
  auto model = setup();
  EXPECT_EQ(groups(*model), NotesSetup::FolderGroupsOutcome::finished);
  ASSERT_EQ(model->folderGroups().size(), 2u);
  EXPECT_EQ(model->folderGroupsState().kind, NotesSetup::FolderGroupsState::Kind::ready);
  EXPECT_TRUE(
      model->folderGroupsAreFresh(now_ + std::chrono::seconds(59), std::chrono::seconds(60)));
  EXPECT_FALSE(
      model->folderGroupsAreFresh(now_ + std::chrono::seconds(60), std::chrono::seconds(60)));
  // Two folders in all: none is the lone one.
  EXPECT_EQ(model->loneFolder(), std::nullopt);

  NotesFolderChoice chosen;
  for (const auto& folder : model->folderGroups().front().folders) {
    if (folder.id == meetings->id) chosen = folder;
  }
  model->choose(chosen);
  EXPECT_EQ(model->stage(), Stage::browsing());
  EXPECT_FALSE(model->pickNeedsApply(meetings->id));
  EXPECT_EQ(model->savedPlace()->closedLabel(), "Meetings (" + account().name + ")");

  // The user deletes the folder and makes one of the same name, shared.
  ASSERT_TRUE(user().deleteFolder(meetings->id));
  auto again = user().addFolder(account().id, account().id, "Meetings", true);
  ASSERT_TRUE(again);
  groups(*model);
  EXPECT_EQ(model->savedPlace()->folderId, again->id);
  EXPECT_TRUE(model->savedPlace()->folderShared);
  EXPECT_EQ(model->selectedFolderId(), again->id);
  EXPECT_TRUE(model->selectionIsRecovered());
  EXPECT_TRUE(model->pickNeedsApply(again->id));
  EXPECT_EQ(model->folderMenuProblem(), std::nullopt);

  // Gone for good: the menu says so.
  ASSERT_TRUE(user().deleteFolder(again->id));
  groups(*model);
  EXPECT_EQ(model->folderMenuProblem(),
            "The folder you chose is no longer in Apple Notes. Choose another from the "
            "\u201cFolder\u201d menu.");

  // Access turned off: the read needs setup and shows the refusal.
  ASSERT_TRUE(user().setConsent(platform::NotesStore::Consent::denied));
  EXPECT_EQ(groups(*model), NotesSetup::FolderGroupsOutcome::needsSetup);
  EXPECT_EQ(model->stage(), Stage::denied());
  EXPECT_EQ(check_.accessIssue(), NotesAccessIssue::turnedOff);
}

delivery::DestinationProfile notesProfile(json::JSONValue::Object config) {
  delivery::DestinationProfile out;
  out.profileId = "notes";
  out.connector = delivery::ConnectorType::appleNotes;
  out.config = std::move(config);
  return out;
}
json::JSONValue text(const std::string& value) { return json::JSONValue::string(value); }

TEST_F(NotesDestinationSetupTest, RestoringAProfileOfAnotherAccountReadsItsFolders) {
  grantAccess();
  auto second = user().addAccount("Work account");
  ASSERT_TRUE(second);
  auto planning = user().addFolder(second->id, second->id, "Planning");
  ASSERT_TRUE(planning);
  auto model = setup();
  run([&](auto done) { model->begin(done); });
  run([&](auto done) { model->selectAccount(account().id, done); });
  ASSERT_FALSE(model->folders().empty());

  // The profile names the other account: the shown folders go at once and
  // that account's are read again.
  model->stageFrom(notesProfile({{"account_id", text(second->id)},
                                 {"account_name", text("Work account")},
                                 {"folder_id", text(planning->id)},
                                 {"folder_name", text("Planning")},
                                 {"folder_shared", text("true")},
                                 {"append_mode", text(" note\t")},
                                 {"append_note_title", text(" \n ")}}));
  EXPECT_TRUE(model->folders().empty());
  EXPECT_EQ(model->savedPlace(),
            (NotesSetup::SavedPlace{second->id, "Work account", planning->id, "Planning", false}));
  EXPECT_EQ(model->quickNoteMode(), NotesSetup::QuickNoteMode::note);
  ASSERT_TRUE(testing::runUntil(
      [&] { return model->stage() == Stage::browsing() && !model->folders().empty(); }));
  EXPECT_EQ(model->folders().front().accountId, second->id);
  EXPECT_EQ(model->selectedFolderId(), planning->id);
  // A title of only spaces and line breaks is no pinned note.
  EXPECT_FALSE(model->hasCompleteSelection());
  model->setPinnedNoteTitle("Inbox");
  EXPECT_TRUE(model->hasCompleteSelection());
  EXPECT_EQ(model->savedPlaceForStaging(), std::nullopt);  // a listed folder wins

  // The same account again, nothing under way: no re-read.
  int reads = 0;
  QObject::connect(model.get(), &NotesSetup::stageChanged, [&] { ++reads; });
  model->stageFrom(notesProfile({{"account_id", text(second->id)},
                                 {"folder_name", text("Elsewhere")},
                                 {"append_mode", text("Note")}}));
  testing::drainEvents();
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(model->quickNoteMode(), NotesSetup::QuickNoteMode::periodic);
  EXPECT_EQ(model->selectedFolderId(), std::nullopt);
  EXPECT_EQ(model->savedPlaceForStaging(),
            (NotesSetup::SavedPlace{second->id, "", "", "Elsewhere", false}));
  EXPECT_TRUE(model->hasCompleteSelection());
}

TEST_F(NotesDestinationSetupTest, TheFolderMenuListsWhatNotesHoldsAndMarksTheSavedPlace) {
  using Menu = DestinationFolderMenu;
  const Menu::Row reload = Menu::Action::reloadFolders;
  auto work = user().addFolder(account().id, account().id, "Work");
  ASSERT_TRUE(work);
  auto meetings = user().addFolder(account().id, work->id, "Meetings");
  auto personal = user().addFolder(account().id, account().id, "Personal");
  auto icloud = user().addAccount("iCloud");
  ASSERT_TRUE(meetings && personal && icloud);
  auto family = user().addFolder(icloud->id, icloud->id, "Family", true);
  ASSERT_TRUE(family);
  auto trips = user().addFolder(icloud->id, family->id, "Trips");
  ASSERT_TRUE(trips);
  const std::string local = account().name;
  const std::string notes = notesFolder().id;

  auto model = setup();
  run([&](auto done) { model->begin(done); });
  model->acknowledgeExplainer();
  run([&](auto done) { model->continueAfterExplainer(done); });
  ASSERT_EQ(model->stage(), Stage::browsing());
  EXPECT_EQ(model->accounts().size(), 2u);
  EXPECT_EQ(model->folderMenu(), (Menu{"Choose\u2026", std::nullopt, {reload}, false}));

  // The place rows read every account's folders; the closed menu says so
  // meanwhile.
  std::optional<NotesSetup::FolderGroupsOutcome> outcome;
  model->loadFolderGroups([&](NotesSetup::FolderGroupsOutcome o) { outcome = o; });
  EXPECT_EQ(model->folderMenu(), (Menu{"Reading folders\u2026", std::nullopt, {reload}, true}));
  ASSERT_TRUE(testing::runUntil([&] { return outcome.has_value(); }));
  const std::vector<Menu::Row> everything = {Menu::Header{local},
                                             Menu::Place{notes, "Notes"},
                                             Menu::Place{work->id, "Work"},
                                             Menu::Place{meetings->id, "Work / Meetings"},
                                             Menu::Place{personal->id, "Personal"},
                                             Menu::Header{"iCloud"},
                                             Menu::Place{family->id, "Family  (shared)"},
                                             Menu::Place{trips->id, "Family / Trips"},
                                             Menu::Divider{},
                                             reload};
  EXPECT_EQ(model->folderMenu(), (Menu{"Choose\u2026", std::nullopt, everything, false}));
  EXPECT_EQ(model->loneFolder(), std::nullopt);

  // The user picks Work / Meetings in the menu; the profile names it.
  const NotesFolderChoice picked = model->folderGroups().at(0).folders.at(2);
  ASSERT_EQ(picked.id, meetings->id);
  model->choose(picked);
  const std::string closed = "Meetings (" + local + ")";
  EXPECT_EQ(model->folderMenu(), (Menu{closed, meetings->id, everything, false}));
  const NotesSetup::SavedPlace place = model->currentPlace().value();
  const auto profile =
      notesProfile({{"account_id", text(place.accountId)},
                    {"account_name", text(place.accountName)},
                    {"folder_id", text(place.folderId)},
                    {"folder_name", text(place.folderName)},
                    {"folder_shared", json::JSONValue::boolean(place.folderShared)}});

  // Reopened from the profile: before any folder is read the menu holds
  // the saved folder alone, marked; once read, every folder, the saved one
  // marked.
  auto reopened = setup();
  run([&](auto done) { reopened->begin(done); });
  ASSERT_EQ(reopened->stage(), Stage::browsing());
  reopened->stageFrom(profile);
  EXPECT_EQ(reopened->folderMenu(),
            (Menu{closed,
                  meetings->id,
                  {Menu::Place{meetings->id, "Meetings"}, Menu::Divider{}, reload},
                  false}));
  groups(*reopened);
  EXPECT_EQ(reopened->folderMenu(), (Menu{closed, meetings->id, everything, false}));
  EXPECT_EQ(reopened->folderMenuProblem(), std::nullopt);
  EXPECT_FALSE(reopened->pickNeedsApply(meetings->id));

  // A minute later the user has deleted Work, Meetings with it. The menu is
  // read again on opening: the old rows stay while that runs.
  ASSERT_TRUE(user().deleteFolder(work->id));
  now_ += std::chrono::seconds(61);
  ASSERT_FALSE(reopened->folderGroupsAreFresh(now_, std::chrono::seconds(60)));
  outcome.reset();
  reopened->loadFolderGroups([&](NotesSetup::FolderGroupsOutcome o) { outcome = o; });
  EXPECT_EQ(reopened->folderMenu(),
            (Menu{"Reading folders\u2026", meetings->id, everything, true}));
  ASSERT_TRUE(testing::runUntil([&] { return outcome.has_value(); }));
  // The saved place still names the closed menu and is still the one to
  // mark, but no row holds it any more: the problem line says it is gone.
  const Menu menu = reopened->folderMenu();
  EXPECT_EQ(menu, (Menu{closed,
                        meetings->id,
                        {Menu::Header{local}, Menu::Place{notes, "Notes"},
                         Menu::Place{personal->id, "Personal"}, Menu::Header{"iCloud"},
                         Menu::Place{family->id, "Family  (shared)"},
                         Menu::Place{trips->id, "Family / Trips"}, Menu::Divider{}, reload},
                        false}));
  EXPECT_EQ(reopened->selectedFolderId(), std::nullopt);
  EXPECT_EQ(reopened->folderMenuProblem(),
            "The folder you chose is no longer in Apple Notes. Choose another from the "
            "\u201cFolder\u201d menu.");

  // Picking a folder of the other account clears the line.
  reopened->choose(reopened->folderGroups().at(1).folders.at(0));
  EXPECT_EQ(reopened->folderMenu().current, "Family (iCloud)");
  EXPECT_EQ(reopened->folderMenu().selectedId, family->id);
  EXPECT_EQ(reopened->folderMenuProblem(), std::nullopt);
  EXPECT_TRUE(reopened->sharedWarning().has_value());
}

TEST_F(NotesDestinationSetupTest, ABlankAccountIdTakesTheOnlyAccount) {
  grantAccess();
  auto model = setup();
  run([&](auto done) { model->begin(done); });
  model->stageFrom(notesProfile({{"account_id", text("   ")}, {"folder_id", text("f")}}));
  EXPECT_EQ(model->selectedAccountId(), account().id);
  EXPECT_EQ(model->savedPlace(), std::nullopt);  // a folder but no account
}

TEST(NotesDestinationSetupRulesTest, SavedPlacesAreFoundByIdOrByOneName) {
  const NotesFolderGroup icloud{{"a1", "iCloud"},
                                {{"f1", "Meetings", "a1", false, "Meetings"},
                                 {"f2", "Twin", "a1", false, "Twin"},
                                 {"f3", "Twin", "a1", false, "Work / Twin"}}};
  const NotesFolderGroup local{{"a2", "On My Mac"}, {}};
  const std::vector<NotesFolderGroup> groups{icloud, local};
  using Place = NotesSetup::SavedPlace;
  struct Case {
    Place place;
    std::optional<std::string> found;
    bool stale;
  };
  const Case cases[] = {
      {{"a1", "iCloud", "f1", "Meetings", false}, "f1", false},
      {{"a1", "iCloud", "f9", "Meetings", false}, "f1", true},  // fresh ids, same name
      {{"", "iCloud", "", "Meetings", false}, "f1", false},     // names only: never stale
      {{"a1", "", "", "Twin", false}, std::nullopt, false},     // two of that name
      {{"zz", "Nowhere", "f1", "Meetings", false}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto found = NotesSetup::listed(c.place, groups);
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.found) << c.place.folderName;
    if (found) {
      EXPECT_EQ(NotesSetup::savedIdsAreStale(c.place, *found), c.stale);
    }
  }
  EXPECT_EQ((Place{"", "", "", "", false}).closedLabel(), "Saved folder");

  using State = NotesSetup::FolderGroupsState;
  const State ready{State::Kind::ready, {}};
  const State reading{State::Kind::reading, {}};
  EXPECT_EQ(NotesSetup::folderMenuProblem(ready, ready, {}, std::nullopt),
            "Apple Notes has no accounts yet. Add one in Notes, then choose Reload folders.");
  EXPECT_EQ(NotesSetup::folderMenuProblem(reading, ready, {local}, std::nullopt),
            "Apple Notes has no folders yet. Create one in Notes (File \u2192 New Folder), then "
            "choose Reload folders.");
  EXPECT_EQ(NotesSetup::folderMenuProblem(reading, reading, {}, std::nullopt), std::nullopt);
  EXPECT_EQ(NotesSetup::folderMenuProblem({State::Kind::failed, "Notes timed out"}, ready, groups,
                                          std::nullopt),
            "Notes timed out");
}

}  // namespace
}  // namespace klovi::app
