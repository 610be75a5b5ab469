/*
 * Keeps the quick notes inbox as the window shows it: its sections, the selected note, per-note
 * errors and what was sent in this session. Any change asks for a reload, which reads the inbox
 * through offMain and hands the result to applyReload, where the members are replaced and the
 * signals go out. One load runs at a time, and later requests wait in a queue. Questions about
 * where a note went combine the item's recorded fields with the session records, because a send
 * succeeds before a reload can show it.
 */
#include "klovi/gui/quick_notes/quick_notes_list_model.h"

#include <QTimer>

#include "klovi/app/env/feature_flags.h"
#include "klovi/app/notes/note_opener.h"
#include "klovi/platform/file_util.h"
#include "klovi/voice/quick_notes/inbox_selection.h"
#include "quick_notes/list_model_work.h"

namespace klovi::gui::quick_notes {

using voice::QuickNotesSelection;

// One request to load; `applied` may be empty and runs once that load's result is in the model.
struct QuickNotesListModel::Reload {
  std::function<void()> applied;
};

// Everything one load reads, carried together so that sections, vault root and joins are replaced
// in one step.
struct QuickNotesListModel::Loaded {
  Sections sections;
  std::optional<std::string> vaultRoot;
  Joins joins;
};

QuickNotesListModel::QuickNotesListModel(Deps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {}

// The delayed advance captures `this`, so it must not outlive the model.
QuickNotesListModel::~QuickNotesListModel() { pendingAdvance_.cancel(); }

// Works again after stop(), which drops the watcher but keeps the loaded sections, so a restart
// makes a new watcher and then refreshes.
void QuickNotesListModel::start() {
  started_ = true;
  if (!watcher_) {
    // A folder that cannot be made is found missing by the watch and the
    // load alike, which show an empty inbox.
    (void)deps_.inbox->ensureStorageDirectory();
    // The watch takes a folder and a name: an index at /notes/index is split into /notes and
    // index.
    const std::string index = deps_.inbox->indexPath();
    watcher_ = std::make_unique<klovi::app::LedgerWatcher>(
        platform::parentPath(index), platform::baseName(index), true, *deps_.fs);
    connect(watcher_.get(), &klovi::app::LedgerWatcher::changed, this,
            &QuickNotesListModel::reload);
  }
  // The first load starts at once (the window waits for it); later starts
  // ask as any change does.
  if (!loaded_ && !reloadRunning_ && !coalescedReloadQueued_) {
    reloadAndWait();
  } else {
    reload();
  }
  resolveSendNaming();
}

// A load already running is not cancelled and still applies its result. Clearing `started_` also
// keeps a send that finishes later from scheduling an advance.
void QuickNotesListModel::stop() {
  started_ = false;
  watcher_.reset();
  cancelAdvance();
}

void QuickNotesListModel::reload() {
  if (coalescedReloadQueued_) return;
  coalescedReloadQueued_ = true;
  // Requests made before this turn of the event loop ends, or while the
  // reload waits for the one before it, collapse into it.
  QTimer::singleShot(0, this, [this] { reloadAndWait(); });
}

// Returns without blocking, despite its name; the wait is for `applied`. A request made during a
// load gets a load of its own afterwards, since the running one may have read the inbox before the
// caller's change.
void QuickNotesListModel::reloadAndWait(std::function<void()> applied) {
  auto reload = std::make_shared<Reload>(Reload{std::move(applied)});
  if (reloadRunning_) {
    pendingReloads_.push_back(std::move(reload));
    return;
  }
  startReload(std::move(reload));
}

void QuickNotesListModel::startReload(std::shared_ptr<Reload> reload) {
  reloadRunning_ = true;
  // Cleared when a load starts, not when it ends, so a change noticed during the load can ask for
  // another. Three such changes make one more load: the first sets the flag and the other two
  // return early.
  coalescedReloadQueued_ = false;
  // The work captures copies of what it needs from deps_ and not `this`, so the model's members
  // are touched only in the continuation.
  offMain<std::shared_ptr<Loaded>>(
      [inbox = deps_.inbox, loadJoins = deps_.loadJoins] {
        auto loaded = std::make_shared<Loaded>();
        loaded->sections = inbox->load();
        loaded->vaultRoot = inbox->vaultRoot();
        if (loadJoins) loaded->joins = loadJoins();
        return loaded;
      },
      [this, reload](std::shared_ptr<Loaded> loaded) {
        // The new sections must be in place before `applied` runs, as promote() looks its note up
        // in them. `reloadRunning_` stays true until after the callback, so a reload requested
        // from inside it is queued rather than started alongside.
        applyReload(std::move(*loaded));
        if (reload->applied) reload->applied();
        reloadRunning_ = false;
        if (!pendingReloads_.empty()) {
          auto next = std::move(pendingReloads_.front());
          pendingReloads_.pop_front();
          startReload(std::move(next));
        }
      },
      deps_.loadLane);
}

// Members are replaced before any signal, because listeners read them back: the rail rebuilds its
// rows from sections() on sectionsChanged. The selection is settled after that, so the rows it
// points to already exist.
void QuickNotesListModel::applyReload(Loaded loaded) {
  sections_ = std::move(loaded.sections);
  vaultRoot_ = std::move(loaded.vaultRoot);
  deliveryJoins_ = std::move(loaded.joins);
  loaded_ = true;
  applyingReload_ = true;
  emit sectionsChanged();
  const auto outcome =
      QuickNotesSelection::selectionAfterReload(selectedID_, awaitingInitialSelection_, sections_);
  // When the outcome says keep, the selection and the wait for an initial one are both left as
  // they are.
  if (!outcome.keep) {
    awaitingInitialSelection_ = false;
    selectAsModel(outcome.id);
  }
  applyingReload_ = false;
  emit stateChanged();
}

void QuickNotesListModel::resolveSendNaming() {
  const Env env = deps_.sendNamingEnv ? deps_.sendNamingEnv() : Env{};
  setSendNaming(Naming::resolve(env, klovi::app::FeatureFlags::notionDestination(*deps_.defaults),
                                deps_.defaults, *deps_.fs, *deps_.system));
}

// An equal naming emits nothing. A new one changes row marks as well as button texts, hence both
// signals.
void QuickNotesListModel::setSendNaming(Naming naming) {
  if (naming == sendNaming_) return;
  sendNaming_ = naming;
  emit rowsChanged();
  emit stateChanged();
}

// The route for a choice made by the user. Raising the generation tells sends and deletes in
// progress that the user has moved: a send begun at 4 that finds 5 does not advance.
void QuickNotesListModel::setSelectedID(std::optional<std::string> id) {
  if (id == selectedID_) return;
  selectedID_ = std::move(id);
  awaitingInitialSelection_ = false;
  ++navigationGeneration_;
  cancelAdvance();
  emit selectionChanged();
}

// The model's own moves leave the generation alone, so they are not mistaken for the user's and do
// not hold back a later advance or fallback.
void QuickNotesListModel::selectAsModel(std::optional<std::string> id) {
  if (id == selectedID_) return;
  selectedID_ = std::move(id);
  emit selectionChanged();
}

std::optional<QuickNotesListModel::Item> QuickNotesListModel::selectedItem() const {
  return QuickNotesSelection::item(selectedID_, sections_);
}

void QuickNotesListModel::dismissError(const std::string& id) {
  if (errors_.erase(id) > 0) emit stateChanged();
}

std::optional<std::string> QuickNotesListModel::lastError() const {
  if (!selectedID_) return std::nullopt;
  const auto found = errors_.find(*selectedID_);
  if (found == errors_.end()) return std::nullopt;
  return found->second;
}

bool QuickNotesListModel::isSendingSelection() const {
  return selectedID_ && promotingIDs_.contains(*selectedID_);
}

// The session set covers the time between a successful send and the reload that brings the item
// back as promoted.
bool QuickNotesListModel::isSent(const Item& item) const {
  return item.promoted || promotedThisSession_.contains(item.id.str());
}

bool QuickNotesListModel::isPromoteLocked(const Item& item) const {
  const std::string id = item.id.str();
  return promotingIDs_.contains(id) || promotedThisSession_.contains(id) || item.promoted ||
         deletingIDs_.contains(id);
}

QuickNotesListModel::Wording QuickNotesListModel::currentWording() const {
  return Wording(sendNaming_);
}

// Gathers the facts the open decisions work from. `notionSession` picks which session records are
// consulted, so a send to one destination is not taken for the other.
klovi::app::QuickNoteOpenDecision::Send QuickNotesListModel::send(const Item& item,
                                                                  bool notionSession) const {
  const std::string id = item.id.str();
  const auto& sent = notionSession ? sessionNotionSent_ : sessionNotesSent_;
  const auto& chains = notionSession ? sessionNotionChains_ : sessionNotesChains_;
  klovi::app::QuickNoteOpenDecision::Send s;
  s.promoted = isSent(item);
  if (item.promotedMode) s.promotedMode = item.promotedMode->str();
  if (item.promotedChainId) s.chainArtifactId = item.promotedChainId->str();
  if (notionSession) {
    s.sessionNotion = sent.contains(id);
  } else {
    s.sessionAppleNotes = sent.contains(id);
  }
  // A chain remembered from this session replaces the one recorded on the item.
  if (const auto chain = chains.find(id); chain != chains.end()) s.sessionChainId = chain->second;
  return s;
}

// A recorded mode settles the matter alone; the session record counts only while the item has no
// mode yet.
bool QuickNotesListModel::wentToNotion(const Item& item) const {
  if (!isSent(item)) return false;
  if (item.promotedMode)
    return *item.promotedMode == klovi::app::QuickNoteOpenDecision::kNotionPromoteMode;
  return sessionNotionSent_.contains(item.id.str());
}

// Notion is asked first, then Apple Notes; a sent note that is neither counts as a file landing,
// worded by the present naming.
std::optional<QuickNotesListModel::Wording> QuickNotesListModel::sentDestination(
    const Item& item) const {
  if (!isSent(item)) return std::nullopt;
  if (wentToNotion(item)) return Wording(Wording::Kind::notion);
  if (appleNotesPlacement(item)) return Wording(Wording::Kind::appleNotes);
  return Wording::fileLanding(sendNaming_);
}

std::optional<klovi::app::QuickNoteSentPlacement> QuickNotesListModel::appleNotesPlacement(
    const Item& item) const {
  return klovi::app::QuickNoteOpenDecision::appleNotesPlacement(send(item, false), deliveryJoins_);
}

std::optional<std::string> QuickNotesListModel::notionOpenURL(const Item& item) const {
  return klovi::app::QuickNoteOpenDecision::notionOpenURL(
      send(item, true), deliveryJoins_,
      klovi::app::FeatureFlags::notionDestination(*deps_.defaults));
}

// Notes that went to Apple Notes or Notion have no file to open, so they are ruled out before the
// target is examined.
std::optional<klovi::app::QuickNoteFileOpen> QuickNotesListModel::fileOpen(const Item& item) const {
  if (appleNotesPlacement(item) || wentToNotion(item)) return std::nullopt;
  std::optional<std::string> target, connector;
  if (item.promotedTarget) target = item.promotedTarget->str();
  if (item.promotedConnector) connector = item.promotedConnector->str();
  return klovi::app::QuickNoteOpenDecision::fileOpen(
      *deps_.fs, target, connector, sendNaming_.kind() == Naming::Kind::folder, vaultRoot_);
}

void QuickNotesListModel::openInNotion(const Item& item) {
  const auto url = notionOpenURL(item);
  if (!url || !deps_.openURL) return;
  if (!klovi::app::NoteOpener::isOpenableNoteURL(
          *deps_.fs, *url, klovi::app::FeatureFlags::notionDestination(*deps_.defaults)))
    return;
  // The desktop's answer changes nothing here: the window offers only
  // landings that exist.
  (void)deps_.openURL(*url);
}

void QuickNotesListModel::openFileLanding(const Item& item) {
  const auto open = fileOpen(item);
  if (!open || !deps_.openURL) return;
  if (!klovi::app::NoteOpener::isOpenableNoteURL(
          *deps_.fs, open->url, klovi::app::FeatureFlags::notionDestination(*deps_.defaults)))
    return;
  (void)deps_.openURL(open->url);
}

void QuickNotesListModel::openInAppleNotes(const Item& item) {
  const auto placement = appleNotesPlacement(item);
  // A note whose Apple Notes placement is known but cannot be located stops here too.
  if (!placement || placement->kind != klovi::app::QuickNoteSentPlacement::Kind::appleNotes) return;
  const std::string id = item.id.str();
  // A second press while the first is still opening is ignored.
  if (openingNoteIDs_.contains(id)) return;
  openingNoteIDs_.insert(id);
  errors_.erase(id);
  emit stateChanged();
  offMain<klovi::app::NotesOpenOutcome>(
      [open = deps_.openNote, target = placement->target, join = placement->join] {
        return open ? open(target, join) : klovi::app::NotesOpenOutcome::failed("");
      },
      [this, id](klovi::app::NotesOpenOutcome outcome) {
        openingNoteIDs_.erase(id);
        if (const auto message = outcome.message(); message && !message->empty())
          errors_[id] = *message;
        emit stateChanged();
      });
}

void QuickNotesListModel::cancelAdvance() { pendingAdvance_.cancel(); }

}  // namespace klovi::gui::quick_notes
