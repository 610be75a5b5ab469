// gui::quick_notes::QuickNotesListModel: the state and behaviour behind the
// Quick notes window. It loads the in-app inbox (voice::QuickNotesInbox)
// into day sections, keeps the selection, and carries out what the window
// offers on one note: send it to the current quick-note destination,
// delete it, and open a sent note where it landed (Apple Notes, Notion,
// Obsidian or the default editor). For every note it derives whether and
// where it was sent and how it opens, and it keeps at most one message per
// note. It owns no file format and writes no file itself: sending and
// deleting write through the inbox.
//
// Reloads never overlap and run in the order asked for; any number of
// reload() calls made while one waits to start collapse into it. A send
// that the inbox recorded moves the selection, 1.4 s later, to the next
// unsent note with text, unless the user moved meanwhile.
//
// Threading: main thread. The inbox's load, delete and promote, the
// receipts fold, the promote check and the Apple Notes open run on the
// given thread pool; their results come back through the event loop and
// are dropped once the model is gone. The work in flight holds the inbox
// (shared), never the model.
#pragma once

#include <QObject>
#include <QThreadPool>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "klovi/app/destinations/quick_note_open_decision.h"
#include "klovi/app/destinations/quick_note_routing_wording.h"
#include "klovi/app/env/ledger_watcher.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/notes/notes_open_handler.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/library/delivery_join.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/voice/quick_notes/quick_note_promoter.h"
#include "klovi/voice/quick_notes/quick_notes_inbox.h"

namespace klovi::gui::quick_notes {

class QuickNotesListModel : public QObject {
  Q_OBJECT

 public:
  using Item = voice::QuickNoteListItem;
  using Sections = std::vector<voice::QuickNoteDaySection>;
  using Joins = std::map<std::string, library::DeliveryJoin>;
  using Wording = klovi::app::QuickNoteDestinationWording;
  using Naming = klovi::app::QuickNoteSendNaming;
  using Env = std::map<std::string, std::string>;

  // The pause between a recorded send and the move to the next note.
  static constexpr double kAdvanceDelay = 1.4;

  struct Deps {
    // The inbox the notes come from; required. Shared with the work in
    // flight, which may outlive the model: whatever it stands on must
    // outlive `pool`'s work.
    std::shared_ptr<voice::QuickNotesInbox> inbox;
    // The folded delivery receipts of the state folder; blocking, called on
    // the pool. None: no receipts.
    std::function<Joins()> loadJoins;
    // The environment destinations load under (DestinationsConfig's loader
    // environment), read anew at every call; main thread.
    std::function<Env()> sendNamingEnv;
    // Opens an Apple Notes note; blocking, called on the pool. None: an
    // open fails with no message.
    std::function<klovi::app::NotesOpenOutcome(const klovi::app::NoteOpener::AppleNotesTarget&,
                                               const library::DeliveryJoin&)>
        openNote;
    // Hands a link (an obsidian:// or file URL, a Notion page) to the
    // desktop; main thread. None: nothing opens.
    std::function<bool(const std::string& url)> openURL;
    // Required, and must outlive the model: the notes' file checks and the
    // destinations' load, the Notion flag (user defaults), the blocking
    // work, and the auto-advance's pause.
    platform::FileSystem* fs = nullptr;
    platform::Environment* system = nullptr;
    klovi::app::UserDefaults* defaults = nullptr;
    QThreadPool* pool = nullptr;
    kit::UiClock* clock = nullptr;
    // Where the loads run, one after the other; none: `pool`. A lane of one
    // thread that stays keeps what a load sets up for its thread (the
    // zone's calendar) from one load to the next.
    QThreadPool* loadLane = nullptr;
  };

  enum class Operation { send, remove };

  explicit QuickNotesListModel(Deps deps, QObject* parent = nullptr);
  ~QuickNotesListModel() override;

  // Starts watching the inbox index (its folder made first, a failure
  // ignored) and asks for a reload; resolves sendNaming. Again: keeps the
  // watch, reloads and resolves again.
  void start();
  // Stops the watch and the pending auto-advance; the state stays.
  void stop();
  bool isStarted() const { return started_; }
  // Asks for a reload (coalesced, see above).
  void reload();
  // Queues a reload behind the running one; `applied` runs once it has
  // been applied (not when the model goes first).
  void reloadAndWait(std::function<void()> applied = {});
  // sendNaming from the destinations as they are now and the Notion flag.
  void resolveSendNaming();

  const Sections& sections() const { return sections_; }
  bool loaded() const { return loaded_; }
  // True while a reload is applied: its sectionsChanged and the selection
  // it makes come before the stateChanged that ends it, when the whole
  // state is new.
  bool isApplyingReload() const { return applyingReload_; }
  const std::optional<std::string>& selectedID() const { return selectedID_; }
  // The user's choice: a change that really changes the value counts as
  // navigation (it ends a pending auto-advance).
  void setSelectedID(std::optional<std::string> id);
  // The selected note, when it is listed.
  std::optional<Item> selectedItem() const;
  const std::set<std::string>& promotingIDs() const { return promotingIDs_; }
  const std::set<std::string>& deletingIDs() const { return deletingIDs_; }
  const std::set<std::string>& promotedThisSession() const { return promotedThisSession_; }
  const std::set<std::string>& openingNoteIDs() const { return openingNoteIDs_; }
  const std::map<std::string, std::string>& errors() const { return errors_; }
  // The user dismissed the note's message.
  void dismissError(const std::string& id);
  Naming sendNaming() const { return sendNaming_; }
  void setSendNaming(Naming naming);
  const std::optional<std::string>& vaultRoot() const { return vaultRoot_; }
  const voice::QuickNotesInbox& inbox() const { return *deps_.inbox; }

  // The selected note's message; none without a selection.
  std::optional<std::string> lastError() const;
  bool isSendingSelection() const;
  bool isSent(const Item& item) const;
  bool isPromoteLocked(const Item& item) const;

  void promote(const Item& item);
  void remove(const Item& item);

  std::optional<Wording> sentDestination(const Item& item) const;
  std::optional<klovi::app::QuickNoteSentPlacement> appleNotesPlacement(const Item& item) const;
  std::optional<std::string> notionOpenURL(const Item& item) const;
  std::optional<klovi::app::QuickNoteFileOpen> fileOpen(const Item& item) const;
  void openInAppleNotes(const Item& item);
  void openInNotion(const Item& item);
  void openFileLanding(const Item& item);

  // The message for a failed send or delete, worded for `destination`.
  static std::string friendly(const voice::QuickNotesInboxError& error, Operation operation,
                              Wording destination);

 signals:
  // New sections were applied (a reload).
  void sectionsChanged();
  // What a row shows of its note beside the sections changed: where sent
  // notes went (the naming, this model's sends).
  void rowsChanged();
  void selectionChanged();
  // The notes in flight, the messages or the opens changed.
  void stateChanged();

 private:
  struct Reload;
  struct Loaded;
  void startReload(std::shared_ptr<Reload> reload);
  void applyReload(Loaded loaded);
  // Sets the selection as the model: no navigation.
  void selectAsModel(std::optional<std::string> id);
  Wording currentWording() const;
  klovi::app::QuickNoteOpenDecision::Send send(const Item& item, bool notionSession) const;
  bool wentToNotion(const Item& item) const;
  void finishPromote(const std::string& id);
  void confirmPromoted(const std::string& id, voice::QuickNotePromotion promotion,
                       int navigationAtSend, std::function<void()> done);
  void scheduleAdvance(const std::string& id, int navigationAtSend);
  void cancelAdvance();
  // Runs `work` on the pool and `then` with its result on the main thread
  // while the model lives.
  template <typename Result>
  void offMain(std::function<Result()> work, std::function<void(Result)> then,
               QThreadPool* on = nullptr);

  Deps deps_;
  Sections sections_;
  bool loaded_ = false;
  bool applyingReload_ = false;
  std::optional<std::string> selectedID_;
  std::set<std::string> promotingIDs_;
  std::set<std::string> deletingIDs_;
  std::map<std::string, std::string> errors_;
  std::set<std::string> promotedThisSession_;
  std::set<std::string> openingNoteIDs_;
  Naming sendNaming_ = Naming::Kind::vault;

  std::map<std::string, Wording> sendingDestinations_;
  bool awaitingInitialSelection_ = true;
  int navigationGeneration_ = 0;
  bool started_ = false;
  std::set<std::string> sessionNotesSent_;
  std::set<std::string> sessionNotionSent_;
  std::map<std::string, std::string> sessionNotesChains_;
  std::map<std::string, std::string> sessionNotionChains_;
  std::optional<std::string> vaultRoot_;
  Joins deliveryJoins_;
  kit::UiTimer pendingAdvance_;
  std::unique_ptr<klovi::app::LedgerWatcher> watcher_;
  bool reloadRunning_ = false;
  std::deque<std::shared_ptr<Reload>> pendingReloads_;
  bool coalescedReloadQueued_ = false;
};

}  // namespace klovi::gui::quick_notes
