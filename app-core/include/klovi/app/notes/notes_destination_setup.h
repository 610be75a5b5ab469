// app::NotesDestinationSetup: the model behind every screen that sets up
// the Apple Notes destination. It walks the user from nothing known through
// the Notes automation permission (the explainer, then the question) to a
// chosen account and folder, and keeps that place until the screens write
// it into the destination profile. It also reads every account's folders
// as groups for the place menu, and finds a saved place again when its ids
// no longer match what Notes lists.
//
// Each operation that may change the stage, the lists or the selection
// takes the next number of its OperationGeneration and goes on after every
// piece of background work only while that number is still current: a
// newer operation silently retires every older one. Permission
// observations carry tickets of one PermissionObservationClock (the access
// memory's when given), and an older one never overwrites a newer one.
//
// NotesBrowsing lists Apple Notes; appleEventsBrowsing() gives the one that
// asks Notes through the helper executor.
//
// Threading: an object of the main thread (the QCoreApplication's). Every
// call, completion and signal happens there; the permission probes, the
// question and every listing run on the global thread pool, their answers
// back by queued call. No Apple event is sent on the main thread.
#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/notes/apple_event_executor.h"
#include "klovi/app/notes/notes_automation_gate.h"
#include "klovi/app/notes/notes_choices.h"
#include "klovi/app/notes/notes_setup_routing.h"
#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/destination_profile.h"

namespace klovi::app {

class NotesFolderCheck;

class NotesBrowsing {
 public:
  virtual ~NotesBrowsing() = default;
  // Both block while Notes answers.
  [[nodiscard]] virtual std::expected<std::vector<NotesAccountChoice>, delivery::DeliveryError>
  listAccounts() = 0;
  [[nodiscard]] virtual std::expected<std::vector<NotesFolderChoice>, delivery::DeliveryError>
  listFolders(const std::string& accountId) = 0;
};

// The listings of the Apple Events automation over `executor`.
std::shared_ptr<NotesBrowsing> appleEventsBrowsing(std::shared_ptr<AppleEventExecutor> executor);

struct DestinationFolderMenu;  // destination_folder_menu.h

class NotesDestinationSetup : public QObject {
  Q_OBJECT

 public:
  using Browser = std::function<std::shared_ptr<NotesBrowsing>()>;
  using Done = std::function<void()>;
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  struct SavedPlace {
    std::string accountId;
    std::string accountName;
    std::string folderId;
    std::string folderName;
    bool folderShared = false;
    // The closed folder menu's label: the folder's name ("Saved folder"
    // when it has none), then " (<account>)" when the account has a name.
    std::string closedLabel() const;
    friend bool operator==(const SavedPlace&, const SavedPlace&) = default;
  };

  struct FolderGroupsState {
    enum class Kind { notRead, reading, ready, failed };
    Kind kind = Kind::notRead;
    std::string message;  // failed only
    friend bool operator==(const FolderGroupsState&, const FolderGroupsState&) = default;
  };
  enum class FolderGroupsOutcome { finished, needsSetup };
  // How quick notes land: in periodic notes, or in the one pinned note.
  enum class QuickNoteMode { periodic, note };
  // Exactly "periodic" or "note".
  static std::optional<QuickNoteMode> quickNoteModeNamed(std::string_view text);
  enum class PlaceControl { menu, setUpButton };

  static constexpr const char* kNoAccounts =
      "Apple Notes has no accounts set up yet. Open Notes, add an account (iCloud or On My "
      "Computer), then try again.";

  // `accessMemory`, when given, is told of every accepted observation and
  // lends its clock; it must outlive the model and its background work.
  // `now` dates the group reads.
  NotesDestinationSetup(NotesAutomationGate gate, Browser browser,
                        std::chrono::nanoseconds paintDelay, NotesFolderCheck* accessMemory,
                        WallClock now, QObject* parent = nullptr);
  ~NotesDestinationSetup() override;

  // Published values.
  const NotesSetupStage& stage() const { return stage_; }
  const std::optional<NotesAutomationPermission>& permission() const { return permission_; }
  const std::vector<NotesAccountChoice>& accounts() const { return accounts_; }
  const std::vector<NotesFolderChoice>& folders() const { return folders_; }
  const std::vector<NotesFolderGroup>& folderGroups() const { return folderGroups_; }
  const FolderGroupsState& folderGroupsState() const { return folderGroupsState_; }
  const std::optional<SavedPlace>& savedPlace() const { return savedPlace_; }
  const std::optional<std::string>& selectedAccountId() const { return selectedAccountId_; }
  const std::optional<std::string>& selectedFolderId() const { return selectedFolderId_; }
  // The card's folder picker writes the folder straight.
  void setSelectedFolderId(std::optional<std::string> id);

  bool notesIsRunning() const;
  PermissionObservationClock& observationClock() { return *clock_; }
  // Run on the main thread whenever access is found granted.
  std::function<void()> onGranted;

  // The permission walk. Each calls `done` when it has run to its end.
  void begin(Done done = {});
  void recheckPermission(Done done = {});
  void loadAccounts(Done done = {});
  // The quiet probe: records what it sees; never changes the stage.
  void refreshPermissionStatus(Done done = {});
  // A permission observed elsewhere, with the ticket taken when it was.
  void observePermission(const NotesAutomationPermission& permission, uint64_t ordinal);
  void observePermission(const NotesAutomationPermission& permission);
  void acknowledgeExplainer() { explainerAcknowledged_ = true; }
  // Asks for access, only right after an acknowledgement.
  void continueAfterExplainer(Done done = {});

  // The folder side.
  std::optional<NotesAccountChoice> selectedAccount() const;
  std::optional<NotesFolderChoice> selectedFolder() const;
  std::optional<std::string> sharedWarning() const;
  std::optional<SavedPlace> currentPlace() const;
  std::optional<NotesFolderChoice> loneFolder() const;
  PlaceControl placeControl(bool configured) const;
  // The folder menu of the current place and the folders read so far.
  DestinationFolderMenu folderMenu() const;
  std::optional<std::string> folderMenuProblem() const;
  static std::optional<std::string> folderMenuProblem(const FolderGroupsState& state,
                                                      const FolderGroupsState& settled,
                                                      const std::vector<NotesFolderGroup>& groups,
                                                      const std::optional<SavedPlace>& saved);
  bool folderGroupsAreFresh(std::chrono::system_clock::time_point now,
                            std::chrono::seconds within) const;
  bool pickNeedsApply(const std::string& folderId) const;
  bool selectionIsRecovered() const { return selectionIsRecovered_; }

  void loadFolders(Done done = {});
  void selectAccount(const std::string& id, Done done = {});
  void loadFolderGroups(std::function<void(FolderGroupsOutcome)> done = {});
  void choose(const NotesFolderChoice& folder);

  static std::optional<NotesFolderGroup> savedAccount(const SavedPlace& place,
                                                      const std::vector<NotesFolderGroup>& groups);
  static std::optional<NotesFolderChoice> listed(const SavedPlace& place,
                                                 const std::vector<NotesFolderGroup>& groups);
  static bool savedIdsAreStale(const SavedPlace& place, const NotesFolderChoice& listed);

  // Restoring from the Apple Notes profile being edited: the selection,
  // the saved place, the quick-note mode and the pinned note's title. When
  // the folders on show belong to another account, or to a read nobody
  // will finish, they are read again (on a later turn of the event loop).
  // Neither checks the permission nor takes a generation itself.
  void stageFrom(const delivery::DestinationProfile& profile);
  QuickNoteMode quickNoteMode() const { return quickNoteMode_; }
  void setQuickNoteMode(QuickNoteMode mode);
  const std::string& pinnedNoteTitle() const { return pinnedNoteTitle_; }
  void setPinnedNoteTitle(std::string title);
  // The saved place to write back when no listed folder is picked.
  std::optional<SavedPlace> savedPlaceForStaging() const;
  bool hasFolder() const;
  // A place, and a pinned note's title when quick notes go to one.
  bool hasCompleteSelection() const;

 signals:
  void stageChanged();
  // Any published value other than the stage.
  void changed();

 private:
  struct Observation {
    NotesAutomationPermission permission;
    uint64_t ticket = 0;
  };
  template <typename Result>
  void offMain(std::function<Result()> work, std::function<void(Result)> then);

  void setStage(NotesSetupStage stage);
  void setSelectedAccountId(std::optional<std::string> id);
  bool current(int64_t generation) const { return generation_->current() == generation; }
  void paint(NotesSetupStage stage, bool isFolderRead, Done then);
  void probe(std::function<void(Observation)> then);
  void accept(const Observation& seen);
  bool record(const Observation& seen);
  void decide(const Observation& seen, int64_t generation, Done done);
  void recheckPermission(int64_t generation, Done done);
  void loadAccounts(int64_t generation, Done done);
  void loadFolders(int64_t generation, Done done);
  uint64_t beginPendingRead(const std::string& accountId, int64_t generation);
  void releasePendingRead(uint64_t claim);
  bool selectionIsSaved(const SavedPlace& place) const;
  bool browsingStateIsForeign(const std::optional<std::string>& accountId) const;
  bool stageIsAnAbandonedFolderRead() const;
  bool stageAllowsRehydration() const;
  void reconcile(const SavedPlace& place, const NotesFolderChoice& found,
                 const std::vector<NotesFolderGroup>& groups, bool selectionWasSaved);

  NotesSetupStage stage_;
  NotesSetupStage lastStableStage_;
  std::vector<NotesAccountChoice> accounts_;
  std::vector<NotesFolderChoice> folders_;
  std::optional<SavedPlace> savedPlace_;
  std::vector<NotesFolderGroup> folderGroups_;
  FolderGroupsState folderGroupsState_;
  FolderGroupsState settledFolderGroupsState_;
  int64_t folderGroupsGeneration_ = 0;
  std::optional<std::chrono::system_clock::time_point> folderGroupsReadAt_;
  std::optional<NotesAutomationPermission> permission_;
  std::optional<std::string> selectedAccountId_;
  std::optional<std::string> selectedFolderId_;
  std::shared_ptr<OperationGeneration> generation_ = std::make_shared<OperationGeneration>();
  bool promptInFlight_ = false;
  std::optional<std::string> landedFoldersAccountId_;
  std::optional<std::string> pendingReadAccountId_;
  uint64_t pendingReadClaim_ = 0;
  uint64_t pendingReadClaimsIssued_ = 0;
  int64_t pendingReadGeneration_ = 0;
  bool workingStageIsAFolderRead_ = false;
  std::shared_ptr<PermissionObservationClock> clock_;
  uint64_t permissionOrdinal_ = 0;
  NotesAutomationGate gate_;
  Browser browser_;
  NotesFolderCheck* accessMemory_;
  std::chrono::nanoseconds paintDelay_;
  WallClock now_;
  bool explainerAcknowledged_ = false;
  bool selectionIsRecovered_ = false;
  QuickNoteMode quickNoteMode_ = QuickNoteMode::periodic;
  std::string pinnedNoteTitle_;
};

}  // namespace klovi::app
