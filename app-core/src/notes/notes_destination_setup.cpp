/*
 * Drives the choice of an Apple Notes account and folder as the destination, from the permission
 * check to a selection that can be saved. Slow work runs on the thread pool and its answers come
 * back to the main thread, where the model's state lives. Numbers guard that state: a generation
 * retires older setup steps, a token older reads of all folders, and tickets put permission
 * observations in order. The selection in progress and the place saved in a profile are kept
 * apart, and a saved place whose ids have changed is matched again by name.
 */
#include "klovi/app/notes/notes_destination_setup.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>

#include "env/main_thread.h"
#include "klovi/app/notes/apple_events_notes_automation.h"
#include "klovi/app/notes/destination_folder_menu.h"
#include "klovi/app/notes/notes_folder_check.h"
#include "notes/notes_profile_config.h"

namespace klovi::app {
namespace {

using Kind = NotesAutomationPermission::Kind;
using StageKind = NotesSetupStage::Kind;

// Adapts the Apple events automation to the browsing interface, so the setup can list accounts and
// folders from another source as well.
class AppleEventsBrowsing final : public NotesBrowsing {
 public:
  explicit AppleEventsBrowsing(std::shared_ptr<AppleEventExecutor> executor)
      : notes_(std::move(executor)) {}
  [[nodiscard]] std::expected<std::vector<NotesAccountChoice>, delivery::DeliveryError>
  listAccounts() override {
    return notes_.listAccounts();
  }
  [[nodiscard]] std::expected<std::vector<NotesFolderChoice>, delivery::DeliveryError> listFolders(
      const std::string& accountId) override {
    return notes_.listFolders(accountId);
  }

 private:
  AppleEventsNotesAutomation notes_;
};

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\v\f\u2028\u2029") == std::string_view::npos;
}

// Callers may pass an empty callback, so the ends of an operation go through here.
void finish(const NotesDestinationSetup::Done& done) {
  if (done) done();
}

}  // namespace

std::shared_ptr<NotesBrowsing> appleEventsBrowsing(std::shared_ptr<AppleEventExecutor> executor) {
  return std::make_shared<AppleEventsBrowsing>(std::move(executor));
}

// Folder "Recipes" in account "Work" gives "Recipes (Work)". Without a folder name the label
// starts with "Saved folder", and without an account name the brackets are left out.
std::string NotesDestinationSetup::SavedPlace::closedLabel() const {
  std::string label = folderName.empty() ? "Saved folder" : folderName;
  if (!accountName.empty()) label += " (" + accountName + ")";
  return label;
}

// With an access memory given, clock_ only points at its clock and does not own it. Probes on the
// pool hold copies of that pointer, so the access memory must outlive them as well as this object.
NotesDestinationSetup::NotesDestinationSetup(NotesAutomationGate gate, Browser browser,
                                             std::chrono::nanoseconds paintDelay,
                                             NotesFolderCheck* accessMemory, WallClock now,
                                             QObject* parent)
    : QObject(parent),
      // One sequence of tickets with the access memory, so that neither
      // overwrites the other's newer observation.
      clock_(accessMemory != nullptr ? std::shared_ptr<PermissionObservationClock>(
                                           std::shared_ptr<void>(), &accessMemory->accessClock())
                                     : std::make_shared<PermissionObservationClock>()),
      gate_(std::move(gate)),
      browser_(std::move(browser)),
      accessMemory_(accessMemory),
      paintDelay_(paintDelay),
      now_(std::move(now)) {}

NotesDestinationSetup::~NotesDestinationSetup() = default;

template <typename Result>
void NotesDestinationSetup::offMain(std::function<Result()> work,
                                    std::function<void(Result)> then) {
  // Work runs on a pool thread and must use only what it captured by value; then runs on the main
  // thread and may touch the model. The guarded pointer is merely carried by the worker and is
  // tested on the main thread. If the model is gone, then is not run, and neither is a done
  // callback inside it.
  QPointer<NotesDestinationSetup> self(this);
  QThreadPool::globalInstance()->start([self, work = std::move(work), then = std::move(then)] {
    Result result = work();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, then, result = std::move(result)]() mutable {
          // A model that is gone takes no answer.
          if (self) then(std::move(result));
        },
        Qt::QueuedConnection);
  });
}

void NotesDestinationSetup::setStage(NotesSetupStage stage) {
  // Noted before the equality check and before the stage is moved from. Working stages are left
  // out, so this holds the last stage that was not a passing one.
  if (stage.kind != StageKind::working) lastStableStage_ = stage;
  if (stage == stage_) return;
  stage_ = std::move(stage);
  emit stageChanged();
}

void NotesDestinationSetup::setSelectedAccountId(std::optional<std::string> id) {
  // Setting the same account again must leave the folder choice alone, so this returns before the
  // reset below.
  if (id == selectedAccountId_) return;
  selectedAccountId_ = std::move(id);
  // A folder of another account is no choice.
  selectedFolderId_ = std::nullopt;
  emit changed();
}

void NotesDestinationSetup::setSelectedFolderId(std::optional<std::string> id) {
  internal::requireMainThread("NotesDestinationSetup::setSelectedFolderId");
  if (id == selectedFolderId_) return;
  selectedFolderId_ = std::move(id);
  emit changed();
}

bool NotesDestinationSetup::notesIsRunning() const { return gate_.notesIsRunning(); }

void NotesDestinationSetup::paint(NotesSetupStage stage, bool isFolderRead, Done then) {
  setStage(std::move(stage));
  // Tells later code whether the working stage on show belongs to a folder read; stageFrom may
  // replace such a stage but not another working one.
  workingStageIsAFolderRead_ = isFolderRead;
  // With no delay the work starts inside this call, before paint returns, so callers must have
  // their state in order before they call it.
  if (paintDelay_.count() == 0) {
    then();
    return;
  }
  // The screen draws the working line before the blocking work starts.
  QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(paintDelay_), this,
                     std::move(then));
}

void NotesDestinationSetup::probe(std::function<void(Observation)> then) {
  // The gate and the clock are copied on the main thread because the lambda runs on the pool,
  // where the model must not be touched.
  auto gate = gate_;
  auto clock = clock_;
  offMain<Observation>(
      [gate, clock] {
        auto seen = gate.check();
        // Notes was not running yet: one more try once it is.
        if (seen == NotesAutomationPermission::unknown(-600)) seen = gate.check();
        // The ticket is drawn after the check has ended, so tickets order observations by when
        // they were made and not by when the probes were started.
        return Observation{seen, clock->tick()};
      },
      std::move(then));
}

// Takes the observation without looking at its age; record and decide make that check first. The
// access memory is told even if the permission is the same, since the newer ticket matters to it.
void NotesDestinationSetup::accept(const Observation& seen) {
  permissionOrdinal_ = seen.ticket;
  if (accessMemory_ != nullptr) accessMemory_->observeAccess(seen.permission, seen.ticket);
  if (permission_ != seen.permission) {
    permission_ = seen.permission;
    emit changed();
  }
}

bool NotesDestinationSetup::record(const Observation& seen) {
  // The question under way decides; an older observation never overwrites.
  if (promptInFlight_ || seen.ticket < permissionOrdinal_) return false;
  accept(seen);
  return true;
}

// Turns an observation into the next stage. It does not go through record, which refuses
// everything while a question is under way and would refuse the answer to that very question.
void NotesDestinationSetup::decide(const Observation& seen, int64_t generation, Done done) {
  NotesAutomationPermission decided = seen.permission;
  if (seen.ticket < permissionOrdinal_) {
    // Something newer was recorded while this result was on its way, so that one decides: a result
    // with ticket 4 gives way to the permission stored under ticket 5.
    decided = permission_.value_or(seen.permission);
  } else {
    accept(seen);
  }
  switch (decided.kind) {
    case Kind::granted:
      if (onGranted) onGranted();
      // The same generation is passed on, so a later step that retires the check also retires the
      // account reading that grew out of it.
      loadAccounts(generation, std::move(done));
      return;
    case Kind::notYetRequested:
    case Kind::denied:
    case Kind::unknown:
      setStage(NotesSetupRouting::stage(decided));
      finish(done);
      return;
  }
}

void NotesDestinationSetup::begin(Done done) { recheckPermission(std::move(done)); }

void NotesDestinationSetup::recheckPermission(Done done) {
  internal::requireMainThread("NotesDestinationSetup::recheckPermission");
  // Advancing the generation retires the setup steps still running. Their results are dropped when
  // they arrive, though their done callbacks are still called.
  recheckPermission(generation_->advance(), std::move(done));
}

void NotesDestinationSetup::recheckPermission(int64_t generation, Done done) {
  paint(NotesSetupStage::working("Checking Apple Notes access\u2026"), false,
        [this, generation, done = std::move(done)] {
          probe([this, generation, done](Observation seen) {
            // A retired check must not touch the stage, which by now belongs to the newer
            // operation.
            if (!current(generation)) return finish(done);
            decide(seen, generation, done);
          });
        });
}

// A quiet check: it shows no working stage and does not advance the generation, so it can run
// beside a setup step without retiring it.
void NotesDestinationSetup::refreshPermissionStatus(Done done) {
  internal::requireMainThread("NotesDestinationSetup::refreshPermissionStatus");
  if (promptInFlight_) return finish(done);
  probe([this, done = std::move(done)](Observation seen) {
    // The callback fires only if the observation was taken; a grant that was overtaken by
    // something newer is not announced.
    if (record(seen) && seen.permission.kind == Kind::granted && onGranted) onGranted();
    finish(done);
  });
}

void NotesDestinationSetup::observePermission(const NotesAutomationPermission& permission,
                                              uint64_t ordinal) {
  internal::requireMainThread("NotesDestinationSetup::observePermission");
  record({permission, ordinal});
}

void NotesDestinationSetup::observePermission(const NotesAutomationPermission& permission) {
  // Without a ticket from the caller the observation counts as made now, which puts it after those
  // already numbered.
  observePermission(permission, clock_->tick());
}

void NotesDestinationSetup::continueAfterExplainer(Done done) {
  internal::requireMainThread("NotesDestinationSetup::continueAfterExplainer");
  // One confirmation of the explainer is good for one question.
  const bool acknowledged = std::exchange(explainerAcknowledged_, false);
  if (!acknowledged || promptInFlight_) return finish(done);
  promptInFlight_ = true;
  const int64_t generation = generation_->advance();
  // The exits below go through this one closure, so the flag is lowered before done runs and the
  // caller can start something new from there.
  auto ended = [this, done](bool) {
    promptInFlight_ = false;
    finish(done);
  };
  paint(NotesSetupStage::working("Waiting for your answer\u2026"), false,
        [this, generation, ended] {
          if (!current(generation)) return ended(true);
          auto gate = gate_;
          auto clock = clock_;
          // The worker shares the generation counter itself and not the model, so it can see that
          // the request was retired even while Notes is still starting.
          auto operations = generation_;
          offMain<std::optional<Observation>>(
              [gate, clock, operations, generation]() -> std::optional<Observation> {
                auto answer = gate.requestAccess(
                    [&operations, generation] { return operations->current() == generation; });
                if (!answer) return std::nullopt;
                return Observation{*answer, clock->tick()};
              },
              [this, generation, ended](std::optional<Observation> seen) {
                if (!seen || !current(generation)) return ended(true);
                // With access granted, this ends only when the accounts and perhaps the folders
                // have been read, so the flag stays up during that reading too.
                decide(*seen, generation, [ended] { ended(true); });
              });
        });
}

void NotesDestinationSetup::loadAccounts(Done done) {
  internal::requireMainThread("NotesDestinationSetup::loadAccounts");
  loadAccounts(generation_->advance(), std::move(done));
}

void NotesDestinationSetup::loadAccounts(int64_t generation, Done done) {
  using Listing = std::expected<std::vector<NotesAccountChoice>, delivery::DeliveryError>;
  paint(NotesSetupStage::working("Reading your Apple Notes accounts\u2026"), false,
        [this, generation, done = std::move(done)] {
          // The browser is called on the main thread; the worker only gets the source it returned
          // and keeps it alive.
          auto source = browser_();
          offMain<Listing>(
              [source] { return source->listAccounts(); },
              [this, generation, done](Listing listed) {
                if (!current(generation)) return finish(done);
                if (!listed) {
                  setStage(NotesSetupStage::problem(listed.error().message));
                  return finish(done);
                }
                accounts_ = std::move(*listed);
                emit changed();
                if (accounts_.empty()) {
                  setStage(NotesSetupStage::problem(kNoAccounts));
                  return finish(done);
                }
                // A choice that is still listed survives the reload together with its folder.
                // Otherwise a lone account is chosen for the user, while with two or more the
                // choice is left open.
                const bool kept =
                    selectedAccountId_ && std::ranges::any_of(accounts_, [&](const auto& account) {
                      return account.id == *selectedAccountId_;
                    });
                if (!kept) {
                  setSelectedAccountId(accounts_.size() == 1 ? std::optional(accounts_.front().id)
                                                             : std::nullopt);
                }
                // Goes straight on to the folders within the same generation; done is handed over,
                // not called here, so it runs once at the end of the chain.
                if (selectedAccount()) return loadFolders(generation, done);
                setStage(NotesSetupStage::browsing());
                finish(done);
              });
        });
}

// Without a choice, a lone account counts as chosen. A chosen id that is not listed gives nothing,
// even if just one other account is there.
std::optional<NotesAccountChoice> NotesDestinationSetup::selectedAccount() const {
  if (!selectedAccountId_) {
    if (accounts_.size() == 1) return accounts_.front();
    return std::nullopt;
  }
  for (const auto& account : accounts_) {
    if (account.id == *selectedAccountId_) return account;
  }
  return std::nullopt;
}

std::optional<NotesFolderChoice> NotesDestinationSetup::selectedFolder() const {
  const auto account = selectedAccount();
  if (!selectedFolderId_ || !account) return std::nullopt;
  for (const auto& folder : folders_) {
    // The account is compared too, because folders_ may still hold another account's folders for a
    // while after the choice has changed.
    if (folder.id == *selectedFolderId_ && folder.accountId == account->id) return folder;
  }
  return std::nullopt;
}

std::optional<std::string> NotesDestinationSetup::sharedWarning() const {
  return NotesSetupRouting::sharedWarning(selectedFolder());
}

// The live selection comes first. The saved place stands in while the lists are not loaded or no
// longer hold the folder, so a configured folder keeps its name on screen.
std::optional<NotesDestinationSetup::SavedPlace> NotesDestinationSetup::currentPlace() const {
  const auto account = selectedAccount();
  const auto folder = selectedFolder();
  if (account && folder && folder->accountId == account->id) {
    return SavedPlace{account->id, account->name, folder->id, folder->name, folder->shared};
  }
  return savedPlace_;
}

// Finds the single folder across all accounts, and only when nothing is chosen or saved. Accounts
// with 0 and 1 folders give that folder; accounts with 1 and 1 give nothing.
std::optional<NotesFolderChoice> NotesDestinationSetup::loneFolder() const {
  if (folderGroupsState_.kind != FolderGroupsState::Kind::ready || selectedFolderId_ ||
      savedPlace_) {
    return std::nullopt;
  }
  std::optional<NotesFolderChoice> only;
  for (const auto& group : folderGroups_) {
    for (const auto& folder : group.folders) {
      if (only) return std::nullopt;
      only = folder;
    }
  }
  return only;
}

NotesDestinationSetup::PlaceControl NotesDestinationSetup::placeControl(bool configured) const {
  if (configured || currentPlace() || stage_.kind == StageKind::browsing) return PlaceControl::menu;
  return PlaceControl::setUpButton;
}

DestinationFolderMenu NotesDestinationSetup::folderMenu() const {
  return DestinationFolderMenu::appleNotes(
      currentPlace(), folderGroups_, selectedFolderId_,
      folderGroupsState_.kind == FolderGroupsState::Kind::reading);
}

std::optional<std::string> NotesDestinationSetup::folderMenuProblem() const {
  return folderMenuProblem(folderGroupsState_, settledFolderGroupsState_, folderGroups_,
                           savedPlace_);
}

std::optional<std::string> NotesDestinationSetup::folderMenuProblem(
    const FolderGroupsState& state, const FolderGroupsState& settled,
    const std::vector<NotesFolderGroup>& groups, const std::optional<SavedPlace>& saved) {
  using K = FolderGroupsState::Kind;
  switch (state.kind) {
    case K::notRead:
      return std::nullopt;
    case K::reading:
      // The settled state keeps the line steady while a re-read runs.
      if (settled.kind == K::reading) return std::nullopt;
      // The settled state is passed in both places and is not reading here, so this calls itself
      // no more than once.
      return folderMenuProblem(settled, settled, groups, saved);
    case K::failed:
      return state.message;
    case K::ready:
      break;
  }
  const bool anyFolder =
      std::ranges::any_of(groups, [](const auto& group) { return !group.folders.empty(); });
  // Nothing to choose from comes before the saved place: telling the user to pick another folder
  // would not help if there were none.
  if (!anyFolder) {
    if (groups.empty()) {
      return "Apple Notes has no accounts yet. Add one in Notes, then choose Reload folders.";
    }
    return "Apple Notes has no folders yet. Create one in Notes (File \u2192 New Folder), then "
           "choose Reload folders.";
  }
  if (!saved) return std::nullopt;
  if (!listed(*saved, groups)) {
    return "The folder you chose is no longer in Apple Notes. Choose another from the "
           "\u201cFolder\u201d menu.";
  }
  return std::nullopt;
}

// The limit itself is no longer fresh: within 30 seconds, a read 29 seconds old counts and one 30
// seconds old does not. A read under way or failed is not fresh, whatever the time of the last
// good one.
bool NotesDestinationSetup::folderGroupsAreFresh(std::chrono::system_clock::time_point now,
                                                 std::chrono::seconds within) const {
  return folderGroupsState_.kind == FolderGroupsState::Kind::ready && folderGroupsReadAt_ &&
         now - *folderGroupsReadAt_ < within;
}

bool NotesDestinationSetup::pickNeedsApply(const std::string& folderId) const {
  if (!selectedFolderId_ || *selectedFolderId_ != folderId) return true;
  // A folder matched again by reconcile is selected in this model only, and the profile may still
  // carry the old ids. Picking it therefore still has something to apply.
  return selectionIsRecovered_;
}

// Registers the folder read under way, so stageFrom can tell a live read of the right account from
// a stale one. Claims count upward and the newest takes the place of the one before; 0 stands for
// no read.
uint64_t NotesDestinationSetup::beginPendingRead(const std::string& accountId, int64_t generation) {
  pendingReadClaim_ = ++pendingReadClaimsIssued_;
  pendingReadAccountId_ = accountId;
  pendingReadGeneration_ = generation;
  return pendingReadClaim_;
}

void NotesDestinationSetup::releasePendingRead(uint64_t claim) {
  // An overtaken read never erases the newer one's registration.
  if (pendingReadClaim_ != claim) return;
  pendingReadAccountId_ = std::nullopt;
  pendingReadClaim_ = 0;
}

void NotesDestinationSetup::loadFolders(Done done) {
  internal::requireMainThread("NotesDestinationSetup::loadFolders");
  loadFolders(generation_->advance(), std::move(done));
}

void NotesDestinationSetup::selectAccount(const std::string& id, Done done) {
  internal::requireMainThread("NotesDestinationSetup::selectAccount");
  if (selectedAccountId_ == id) return finish(done);
  // Must come before the load, which takes its account from the selection. It also drops the
  // folder of the previous account.
  setSelectedAccountId(id);
  loadFolders(generation_->advance(), std::move(done));
}

void NotesDestinationSetup::loadFolders(int64_t generation, Done done) {
  using Listing = std::expected<std::vector<NotesFolderChoice>, delivery::DeliveryError>;
  const auto account = selectedAccount();
  // With no account there is nothing to read. The old folders and the note of whose they were go
  // together, so that nothing later takes them for current.
  if (!account) {
    folders_.clear();
    landedFoldersAccountId_ = std::nullopt;
    emit changed();
    setStage(NotesSetupStage::browsing());
    return finish(done);
  }
  const uint64_t claim = beginPendingRead(account->id, generation);
  paint(NotesSetupStage::working("Reading folders in " + account->name + "\u2026"), true,
        [this, generation, done = std::move(done), account = *account, claim] {
          auto source = browser_();
          offMain<Listing>(
              [source, id = account.id] { return source->listFolders(id); },
              [this, generation, done, account, claim](Listing listed) {
                // Released before the checks below return, since a retired read has also ended and
                // must not stay registered as pending.
                releasePendingRead(claim);
                // Retired, or the user moved on to another account.
                if (!current(generation) || selectedAccountId_ != account.id) return finish(done);
                if (!listed) {
                  setStage(NotesSetupStage::problem(listed.error().message));
                  return finish(done);
                }
                folders_ = std::move(*listed);
                landedFoldersAccountId_ = account.id;
                // A chosen folder that is no longer listed is dropped. The field is set directly
                // because the signal below announces the list and the selection together.
                if (selectedFolderId_ && std::ranges::none_of(folders_, [&](const auto& folder) {
                      return folder.id == *selectedFolderId_;
                    })) {
                  selectedFolderId_ = std::nullopt;
                }
                emit changed();
                setStage(NotesSetupStage::browsing());
                finish(done);
              });
        });
}

// An empty saved id matches only an empty selection. A place saved by names alone therefore agrees
// with a profile that set no ids, but not with a folder picked since.
bool NotesDestinationSetup::selectionIsSaved(const SavedPlace& place) const {
  const bool account =
      place.accountId.empty() ? !selectedAccountId_ : selectedAccountId_ == place.accountId;
  const bool folder =
      place.folderId.empty() ? !selectedFolderId_ : selectedFolderId_ == place.folderId;
  return account && folder;
}

// Reads the folders of all accounts for the menu. It has its own token beside the setup
// generation, so menu reads and setup steps do not retire each other, and a newer call retires an
// older one. The callback gets needsSetup if access is missing, and finished in the other cases, a
// failed or overtaken read included.
void NotesDestinationSetup::loadFolderGroups(std::function<void(FolderGroupsOutcome)> done) {
  internal::requireMainThread("NotesDestinationSetup::loadFolderGroups");
  // Not an expected: g++ 12 misreads the moved-from vector inside one.
  struct Groups {
    std::vector<NotesFolderGroup> groups;
    std::optional<std::string> failure;
  };
  auto answer = [done](FolderGroupsOutcome outcome) {
    if (done) done(outcome);
  };
  const int64_t token = ++folderGroupsGeneration_;
  folderGroupsState_ = {FolderGroupsState::Kind::reading, {}};
  emit changed();
  probe([this, token, answer](Observation seen) {
    if (token != folderGroupsGeneration_) return answer(FolderGroupsOutcome::finished);
    record(seen);
    if (seen.permission.kind != Kind::granted) {
      // Clears the settled state as well, so no line from an earlier read stays on show once
      // access is missing.
      folderGroupsState_ = settledFolderGroupsState_ = {};
      emit changed();
      setStage(NotesSetupRouting::stage(seen.permission));
      return answer(FolderGroupsOutcome::needsSetup);
    }
    auto source = browser_();
    offMain<Groups>(
        [source]() -> Groups {
          auto accounts = source->listAccounts();
          if (!accounts) return {{}, accounts.error().message};
          Groups read;
          for (auto& account : *accounts) {
            auto folders = source->listFolders(account.id);
            // One account that fails fails the whole read. A partial list could make a saved
            // folder look deleted when its account was merely not read.
            if (!folders) return {{}, folders.error().message};
            read.groups.push_back({std::move(account), std::move(*folders)});
          }
          return read;
        },
        [this, token, answer](Groups read) {
          if (token != folderGroupsGeneration_) return answer(FolderGroupsOutcome::finished);
          // The groups from the last good read are left in place, so the menu can still offer them
          // beside the failure message.
          if (read.failure) {
            folderGroupsState_ =
                settledFolderGroupsState_ = {FolderGroupsState::Kind::failed, *read.failure};
            emit changed();
            return answer(FolderGroupsOutcome::finished);
          }
          folderGroups_ = std::move(read.groups);
          folderGroupsState_ = settledFolderGroupsState_ = {FolderGroupsState::Kind::ready, {}};
          folderGroupsReadAt_ = now_();
          // Has to be worked out before the steps below change the selection; after them, a
          // selection that had matched the saved place might no longer do so.
          const bool selectionWasSaved = savedPlace_ && selectionIsSaved(*savedPlace_);
          accounts_.clear();
          for (const auto& group : folderGroups_) accounts_.push_back(group.account);
          // If the chosen account is gone, the folder list becomes empty and the check further
          // down drops the folder, while the account id itself is kept.
          if (selectedAccountId_) {
            auto group = std::ranges::find_if(
                folderGroups_, [&](const auto& g) { return g.account.id == *selectedAccountId_; });
            folders_ =
                group != folderGroups_.end() ? group->folders : std::vector<NotesFolderChoice>{};
            landedFoldersAccountId_ = selectedAccountId_;
          } else if (folderGroups_.size() == 1) {
            // Sets the account before its folders, since a change of account clears the chosen
            // folder.
            setSelectedAccountId(folderGroups_.front().account.id);
            folders_ = folderGroups_.front().folders;
            landedFoldersAccountId_ = selectedAccountId_;
          }
          if (selectedFolderId_ && std::ranges::none_of(folders_, [&](const auto& folder) {
                return folder.id == *selectedFolderId_;
              })) {
            selectedFolderId_ = std::nullopt;
          }
          if (savedPlace_) {
            // A saved place that is not found is left as it is, which lets folderMenuProblem tell
            // the user that the folder is gone.
            if (auto found = listed(*savedPlace_, folderGroups_)) {
              reconcile(*savedPlace_, *found, folderGroups_, selectionWasSaved);
            }
          }
          emit changed();
          answer(FolderGroupsOutcome::finished);
        });
  });
}

// Looks by id first and turns to the name if the id is empty or no longer listed. With id "a1"
// gone, one account named "Work" is accepted for a place saved under that name.
std::optional<NotesFolderGroup> NotesDestinationSetup::savedAccount(
    const SavedPlace& place, const std::vector<NotesFolderGroup>& groups) {
  if (!place.accountId.empty()) {
    for (const auto& group : groups) {
      if (group.account.id == place.accountId) return group;
    }
  }
  if (place.accountName.empty()) return std::nullopt;
  std::optional<NotesFolderGroup> named;
  for (const auto& group : groups) {
    if (group.account.name != place.accountName) continue;
    if (named) return std::nullopt;  // two accounts of that name: no guess
    named = group;
  }
  return named;
}

// Applies the same rule within the account found: the id first, then the name if just one folder
// has it. Two folders called "Ideas" give nothing, so a place is not moved to a folder the user
// may not have meant.
std::optional<NotesFolderChoice> NotesDestinationSetup::listed(
    const SavedPlace& place, const std::vector<NotesFolderGroup>& groups) {
  const auto group = savedAccount(place, groups);
  if (!group) return std::nullopt;
  if (!place.folderId.empty()) {
    for (const auto& folder : group->folders) {
      if (folder.id == place.folderId) return folder;
    }
  }
  if (place.folderName.empty()) return std::nullopt;
  std::optional<NotesFolderChoice> named;
  for (const auto& folder : group->folders) {
    if (folder.name != place.folderName) continue;
    if (named) return std::nullopt;
    named = folder;
  }
  return named;
}

// An empty id is not stale, because there is nothing to compare. A place known only by its names
// is thus left that way by reconcile.
bool NotesDestinationSetup::savedIdsAreStale(const SavedPlace& place,
                                             const NotesFolderChoice& listed) {
  return (!place.accountId.empty() && place.accountId != listed.accountId) ||
         (!place.folderId.empty() && place.folderId != listed.id);
}

void NotesDestinationSetup::reconcile(const SavedPlace& place, const NotesFolderChoice& found,
                                      const std::vector<NotesFolderGroup>& groups,
                                      bool selectionWasSaved) {
  // Shared or unshared since it was saved: noticed whatever else happens.
  if (savedPlace_) savedPlace_->folderShared = found.shared;
  if (!savedIdsAreStale(place, found)) return;
  auto group =
      std::ranges::find_if(groups, [&](const auto& g) { return g.account.id == found.accountId; });
  if (group == groups.end()) return;
  savedPlace_ =
      SavedPlace{group->account.id, group->account.name, found.id, found.name, found.shared};
  // If the user has already picked something else, only the saved place gets its new ids and the
  // current pick is left alone.
  if (!selectionWasSaved) return;
  setSelectedAccountId(group->account.id);
  folders_ = group->folders;
  landedFoldersAccountId_ = group->account.id;
  // Comes after the account is set, since that would clear the folder again.
  selectedFolderId_ = found.id;
  selectionIsRecovered_ = true;
}

// Takes a pick from the menu. The folder must still be in the groups last read; a pick from an
// outdated menu is ignored and nothing changes.
void NotesDestinationSetup::choose(const NotesFolderChoice& folder) {
  internal::requireMainThread("NotesDestinationSetup::choose");
  auto group = std::ranges::find_if(
      folderGroups_, [&](const auto& g) { return g.account.id == folder.accountId; });
  if (group == folderGroups_.end()) return;
  auto listedFolder =
      std::ranges::find_if(group->folders, [&](const auto& f) { return f.id == folder.id; });
  if (listedFolder == group->folders.end()) return;
  // A copy, because setting the account emits a signal, and a listener that changed the groups
  // would leave the iterator dangling.
  const NotesFolderGroup chosen = *group;
  accounts_.clear();
  for (const auto& g : folderGroups_) accounts_.push_back(g.account);
  setSelectedAccountId(chosen.account.id);
  folders_ = chosen.folders;
  landedFoldersAccountId_ = chosen.account.id;
  selectedFolderId_ = folder.id;
  selectionIsRecovered_ = false;
  // The pick becomes the saved place of this model at once, so the label stays right even if the
  // folder lists are cleared or read again.
  savedPlace_ =
      SavedPlace{chosen.account.id, chosen.account.name, folder.id, folder.name, folder.shared};
  emit changed();
  // A problem or permission stage is over once a folder has been picked. A working stage is left
  // to the operation that set it.
  if (stage_.kind != StageKind::working && stage_.kind != StageKind::browsing) {
    setStage(NotesSetupStage::browsing());
  }
}

// Accepts the exact words only and gives nothing for others, while stageFrom reads everything but
// "note" as periodic.
std::optional<NotesDestinationSetup::QuickNoteMode> NotesDestinationSetup::quickNoteModeNamed(
    std::string_view text) {
  if (text == "periodic") return QuickNoteMode::periodic;
  if (text == "note") return QuickNoteMode::note;
  return std::nullopt;
}

void NotesDestinationSetup::setQuickNoteMode(QuickNoteMode mode) {
  if (mode == quickNoteMode_) return;
  quickNoteMode_ = mode;
  emit changed();
}

void NotesDestinationSetup::setPinnedNoteTitle(std::string title) {
  if (title == pinnedNoteTitle_) return;
  pinnedNoteTitle_ = std::move(title);
  emit changed();
}

// Offers the saved place when no listed folder is selected, which lets a profile be kept without
// reading Notes first. It needs an id or a name for both the account and the folder, and a
// selection that has not moved away from it.
std::optional<NotesDestinationSetup::SavedPlace> NotesDestinationSetup::savedPlaceForStaging()
    const {
  if (selectedFolder() || !savedPlace_) return std::nullopt;
  const auto& place = *savedPlace_;
  const bool namesAccount = !place.accountId.empty() || !place.accountName.empty();
  const bool namesFolder = !place.folderId.empty() || !place.folderName.empty();
  if (!namesAccount || !namesFolder || !selectionIsSaved(place)) return std::nullopt;
  return savedPlace_;
}

bool NotesDestinationSetup::hasFolder() const {
  return selectedFolder().has_value() || savedPlaceForStaging().has_value();
}

bool NotesDestinationSetup::hasCompleteSelection() const {
  const bool place = (selectedAccount() && selectedFolder()) || savedPlaceForStaging();
  if (!place) return false;
  // Periodic mode needs only the place. Note mode also needs a title, and one made of spaces alone
  // does not count.
  return quickNoteMode_ == QuickNoteMode::periodic ||
         (quickNoteMode_ == QuickNoteMode::note && !blank(pinnedNoteTitle_));
}

// Tells whether the folders held or being read belong to an account other than the given one. A
// pending read that was retired counts as foreign too, since its result will be dropped. With no
// account given, any folder still held is foreign.
bool NotesDestinationSetup::browsingStateIsForeign(
    const std::optional<std::string>& accountId) const {
  if (landedFoldersAccountId_ && accountId != landedFoldersAccountId_) return true;
  if (pendingReadAccountId_ &&
      (accountId != pendingReadAccountId_ || !current(pendingReadGeneration_))) {
    return true;
  }
  return std::ranges::any_of(
      folders_, [&](const auto& folder) { return !accountId || folder.accountId != *accountId; });
}

// The screen still says that folders are being read, but no live read stands behind it, so nothing
// would end that stage by itself.
bool NotesDestinationSetup::stageIsAnAbandonedFolderRead() const {
  return stage_.kind == StageKind::working && workingStageIsAFolderRead_ &&
         (!pendingReadAccountId_ || !current(pendingReadGeneration_));
}

bool NotesDestinationSetup::stageAllowsRehydration() const {
  return stage_.kind == StageKind::browsing ||
         (stage_.kind == StageKind::working && workingStageIsAFolderRead_);
}

// Loads a saved profile into the model. The fields are replaced at once from the profile; the
// folders are read again later, and only if those on show belong elsewhere or their read was
// abandoned.
void NotesDestinationSetup::stageFrom(const delivery::DestinationProfile& profile) {
  internal::requireMainThread("NotesDestinationSetup::stageFrom");
  const auto value = [&profile](std::string_view key) {
    return internal::profileConfigText(profile, key);
  };
  auto accountId = value("account_id");
  // A profile without an account id gets the lone account as its selection, the same choice
  // loadAccounts makes.
  if (!accountId && accounts_.size() == 1) accountId = accounts_.front().id;
  // Judged before the lists are cleared below, because the answer comes from them.
  const bool foreign = browsingStateIsForeign(accountId);
  const bool abandoned = stageIsAnAbandonedFolderRead();
  if (foreign) {
    folders_.clear();
    landedFoldersAccountId_ = std::nullopt;
  }
  setSelectedAccountId(accountId);
  // Set after the account, whose setter would otherwise clear it again.
  selectedFolderId_ = value("folder_id");
  selectionIsRecovered_ = false;

  // Read from the profile again because accountId may hold the lone account filled in above. The
  // saved place records only what the profile itself says.
  const auto account = value("account_id"), accountName = value("account_name");
  const auto folder = value("folder_id"), folderName = value("folder_name");
  // A place needs an id or a name on both sides; a folder without any account, or the reverse,
  // counts as nothing saved.
  if ((!folder && !folderName) || (!account && !accountName)) {
    savedPlace_ = std::nullopt;
  } else {
    const auto shared = profile.config.find("folder_shared");
    savedPlace_ = SavedPlace{account.value_or(""), accountName.value_or(""), folder.value_or(""),
                             folderName.value_or(""),
                             shared != profile.config.end() && shared->second.boolValue() == true};
  }
  quickNoteMode_ = value("append_mode") == "note" ? QuickNoteMode::note : QuickNoteMode::periodic;
  pinnedNoteTitle_ = value("append_note_title").value_or("");
  emit changed();

  // A question under way or a stage such as a permission problem is not replaced by a folder read;
  // the new fields are in place all the same.
  if (!(foreign || abandoned) || promptInFlight_ || !stageAllowsRehydration()) return;
  if (!selectedAccount()) {
    setStage(NotesSetupStage::browsing());
    return;
  }
  // The folders on show may be another account's, or a read's nobody will
  // finish: read them again, unless a live read of this account runs.
  QTimer::singleShot(0, this, [this] {
    if (promptInFlight_ || !stageAllowsRehydration()) return;
    // A live read of the selected account will bring the folders itself; a new one would only
    // retire it and start over.
    if (pendingReadAccountId_ && pendingReadAccountId_ == selectedAccountId_ &&
        current(pendingReadGeneration_)) {
      return;
    }
    loadFolders(generation_->advance(), {});
  });
}

}  // namespace klovi::app
