/*
 * Plays the part of Apple Notes in memory, with accounts, folders and notes held in vectors.
 * createNote and setNoteBody log the attempt in mutations_ and take a step from the script, which
 * decides both whether the store changes and what the caller is told. Lookups take no step and so
 * never fail by script. clock_ is a plain counter that stamps notes, and setNoteBody compares that
 * stamp and a body digest with the caller's token to detect conflicts.
 */
#include "klovi/delivery/notes/scripted_notes_automation.h"

#include <algorithm>

#include "core/naming_unicode.h"
#include "klovi/delivery/notes/notes_html_renderer.h"

namespace klovi::delivery {

namespace {

using Step = ScriptedNotesAutomation::Step;

constexpr std::string_view kPicker = " \u2014 re-run the Apple Notes destination picker";

// Success for a step that goes through, else the error the step stands for.
[[nodiscard]] std::expected<void, DeliveryError> stepError(Step step) {
  switch (step) {
    case Step::ok:
      return {};
    case Step::timeout:
    case Step::timeoutApplied:
      // Both timeouts give the same error, so the caller cannot tell from the reply whether the
      // change went through.
      return std::unexpected(DeliveryError(
          DeliveryErrorClass::timeout, "the Apple Event did not reply within the deadline", true));
    case Step::conflict:
      return std::unexpected(
          DeliveryError(DeliveryErrorClass::conflict, "the note changed since it was read", true));
    case Step::denied:
      return std::unexpected(
          DeliveryError(DeliveryErrorClass::permission,
                        "Klovi is not allowed to control Notes \u2014 Settings \u2192 Privacy "
                        "& Security \u2192 Automation \u2192 Klovi \u2192 enable Notes",
                        false));
    case Step::notFound:
      return std::unexpected(
          DeliveryError(DeliveryErrorClass::notFound, "the note no longer exists", false));
  }
  // Each case above returns, so only a Step value without a case gets here, and it counts as
  // success.
  return {};
}

// Whether the store changes, which is separate from what is reported: timeoutApplied changes the
// note and still returns an error.
bool applies(Step step) { return step == Step::ok || step == Step::timeoutApplied; }

DeliveryError configError(const std::string& message) {
  return DeliveryError(DeliveryErrorClass::config, message, false);
}

// Carries the body and modifiedAt that setNoteBody checks, so a token built from them holds until
// the note is next rewritten.
NotesNoteSnapshot snapshot(const ScriptedNotesAutomation::StoredNote& stored) {
  return {stored.ref, stored.body, stored.modifiedAt};
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The one item with `id`, else the one with exactly `name`; `kind` names
// them in messages ("account", "folder"), `where` follows the name.
template <typename Ref>
[[nodiscard]] std::expected<Ref, DeliveryError> resolve(const std::vector<Ref>& items,
                                                        const std::optional<std::string>& id,
                                                        const std::optional<std::string>& name,
                                                        std::string_view kind,
                                                        std::string_view where) {
  // An id that matches nothing is not an error yet; the name gets its chance below, so an item
  // whose id has changed is still found by name.
  if (id) {
    auto hit = std::find_if(items.begin(), items.end(), [&](const Ref& r) { return r.id == *id; });
    if (hit != items.end()) return *hit;
  }
  if (!name) {
    return std::unexpected(configError("no Apple Notes " + std::string(kind) +
                                       " matches this profile" + std::string(kPicker)));
  }
  // All items with the name are collected rather than the first, because two folders called "Work"
  // must end in an error that gives the count, not in a silent choice.
  std::vector<Ref> named;
  std::copy_if(items.begin(), items.end(), std::back_inserter(named),
               [&](const Ref& r) { return r.name == *name; });
  if (named.size() == 1) return named.front();
  if (named.empty()) {
    return std::unexpected(configError("no Apple Notes " + std::string(kind) + " is named " +
                                       quoted(*name) + std::string(where) + std::string(kPicker)));
  }
  return std::unexpected(configError(std::to_string(named.size()) + " Apple Notes " +
                                     std::string(kind) + "s are named " + quoted(*name) +
                                     std::string(where) + std::string(kPicker)));
}

}  // namespace

// Spaces and tabs around the word are ignored, but the word itself must match exactly: " conflict"
// is accepted, "Conflict" gives nullopt.
std::optional<Step> ScriptedNotesAutomation::parseStep(std::string_view text) {
  const std::string_view trimmed = unicode::trimSpacesAndTabs(text);
  static constexpr std::pair<std::string_view, Step> kSteps[] = {
      {"ok", Step::ok},
      {"timeout", Step::timeout},
      {"timeout-applied", Step::timeoutApplied},
      {"conflict", Step::conflict},
      {"denied", Step::denied},
      {"not-found", Step::notFound}};
  for (const auto& [name, step] : kSteps) {
    if (trimmed == name) return step;
  }
  return std::nullopt;
}

// An empty script becomes a single ok. nextStep depends on this, since it computes size() - 1 and
// would wrap around on an empty vector.
ScriptedNotesAutomation::ScriptedNotesAutomation(std::vector<Step> script,
                                                 std::vector<NotesAccountRef> accounts,
                                                 std::vector<NotesFolderRef> folders,
                                                 std::vector<StoredNote> notes, int64_t clock)
    : script_(script.empty() ? std::vector<Step>{Step::ok} : std::move(script)),
      accounts_(std::move(accounts)),
      folders_(std::move(folders)),
      notes_(std::move(notes)),
      clock_(clock) {}

// Once the script runs out its last step repeats: {timeout, ok} yields timeout, ok, ok and so on.
Step ScriptedNotesAutomation::nextStep() {
  const Step step = script_[std::min(cursor_, script_.size() - 1)];
  ++cursor_;
  return step;
}

// Points into notes_, so the result must not be kept across a call that adds or removes notes.
// Null when the id is unknown; the first match if an id was seeded twice.
ScriptedNotesAutomation::StoredNote* ScriptedNotesAutomation::find(const std::string& id) {
  auto hit = std::find_if(notes_.begin(), notes_.end(),
                          [&](const StoredNote& n) { return n.ref.id == id; });
  return hit == notes_.end() ? nullptr : &*hit;
}

// Folder and account must both match. The pointers go into notes_ in stored order and are valid
// only until that vector changes.
std::vector<const ScriptedNotesAutomation::StoredNote*> ScriptedNotesAutomation::inFolder(
    const NotesFolderRef& folder) const {
  std::vector<const StoredNote*> out;
  for (const StoredNote& n : notes_) {
    if (n.ref.folderId == folder.id && n.ref.accountId == folder.accountId) out.push_back(&n);
  }
  return out;
}

// Puts a note straight into the store without a script step, a log entry or a tick of the clock,
// so notes seeded in a row share one modifiedAt. An unknown folder id is accepted and leaves the
// folder name empty.
void ScriptedNotesAutomation::seed(const std::string& id, const std::string& title,
                                   const std::string& body, const std::string& folderId,
                                   const std::string& accountId, bool shared) {
  auto folder = std::find_if(folders_.begin(), folders_.end(),
                             [&](const NotesFolderRef& f) { return f.id == folderId; });
  NotesNoteRef ref{id,
                   std::string(storeUUID),
                   title,
                   folderId,
                   folder == folders_.end() ? "" : folder->name,
                   accountId,
                   clock_,
                   shared};
  notes_.push_back({std::move(ref), body, clock_});
}

// Takes effect without a script step or log entry; an unknown id changes nothing.
void ScriptedNotesAutomation::remove(const std::string& id) {
  std::erase_if(notes_, [&](const StoredNote& n) { return n.ref.id == id; });
}

// Leaves the body, modifiedAt and clock_ alone, so a token read before the move still passes in
// setNoteBody. An unknown folder clears the folder name but keeps the old account id, as there is
// none to take over.
void ScriptedNotesAutomation::move(const std::string& id, const std::string& folderId) {
  StoredNote* stored = find(id);
  if (stored == nullptr) return;
  auto folder = std::find_if(folders_.begin(), folders_.end(),
                             [&](const NotesFolderRef& f) { return f.id == folderId; });
  stored->ref.folderId = folderId;
  stored->ref.folderName = folder == folders_.end() ? "" : folder->name;
  if (folder != folders_.end()) stored->ref.accountId = folder->accountId;
}

std::optional<std::string> ScriptedNotesAutomation::body(const std::string& id) const {
  for (const StoredNote& n : notes_) {
    if (n.ref.id == id) return n.body;
  }
  return std::nullopt;
}

std::expected<NotesAccountRef, DeliveryError> ScriptedNotesAutomation::resolveAccount(
    const std::optional<std::string>& id, const std::optional<std::string>& name) {
  return resolve(accounts_, id, name, "account", "");
}

// Narrows the folders to this account before resolving, so equal names in two accounts are not
// ambiguous, and an id that belongs to another account does not match.
std::expected<NotesFolderRef, DeliveryError> ScriptedNotesAutomation::resolveFolder(
    const NotesAccountRef& account, const std::optional<std::string>& id,
    const std::optional<std::string>& name) {
  std::vector<NotesFolderRef> own;
  std::copy_if(folders_.begin(), folders_.end(), std::back_inserter(own),
               [&](const NotesFolderRef& f) { return f.accountId == account.id; });
  return resolve(own, id, name, "folder", " in " + account.name);
}

// Adds a note if the step applies and reports what the step stands for. The attempt is logged and
// the clock moves even when nothing is stored.
std::expected<NotesNoteRef, DeliveryError> ScriptedNotesAutomation::createNote(
    const NotesFolderRef& folder, const std::string& title, const std::string& bodyHTML) {
  mutations_.push_back("create:" + folder.id + ":" + title);
  const Step step = nextStep();
  ++clock_;
  NotesNoteRef ref{
      "x-coredata://" + std::string(storeUUID) + "/ICNote/p" + std::to_string(notes_.size() + 1),
      std::string(storeUUID),
      title,
      folder.id,
      folder.name,
      folder.accountId,
      clock_,
      folder.shared};
  // Storing comes before the error check on purpose of the applied timeout: the note then exists
  // although the caller gets no ref, and it can only be found by a lookup such as notes().
  if (applies(step)) notes_.push_back({ref, bodyHTML, clock_});
  if (auto passed = stepError(step); !passed) return std::unexpected(std::move(passed).error());
  return ref;
}

// Reads the store directly, so a scripted denied or timeout is left for the next change.
std::expected<NotesNoteSnapshot, DeliveryError> ScriptedNotesAutomation::note(
    const std::string& id) {
  if (const StoredNote* stored = find(id)) return snapshot(*stored);
  return std::unexpected(
      DeliveryError(DeliveryErrorClass::notFound, "no Apple Notes note " + id, false));
}

// Replaces a body only if the note still matches the caller's token. With modifiedAt 7, clock_ 7
// and a timeoutApplied step, the body is saved, both become 8 and the caller sees a timeout; a
// retry with the old token then ends in a conflict. The title in the ref is not derived again from
// the new body.
std::expected<NotesNoteRef, DeliveryError> ScriptedNotesAutomation::setNoteBody(
    const std::string& id, const NotesCASToken& expecting, const std::string& bodyHTML) {
  mutations_.push_back("setBody:" + id);
  StoredNote* stored = find(id);
  // Returns before nextStep, so an unknown id is logged but uses up no step.
  if (stored == nullptr) {
    return std::unexpected(
        DeliveryError(DeliveryErrorClass::notFound, "no Apple Notes note " + id, false));
  }
  const Step step = nextStep();
  // A scripted conflict is reported even when the token matches, and before the clock moves.
  if (step == Step::conflict) return std::unexpected(stepError(step).error());
  // The step is already spent when the token turns out stale. Digests are taken of the settled
  // form, so a body that differs only in dropped markup or white space does not conflict, provided
  // modifiedAt is equal.
  if (expecting.modifiedAt != stored->modifiedAt ||
      expecting.bodyDigest != NotesHTMLRenderer::settledDigest(stored->body)) {
    return std::unexpected(stepError(Step::conflict).error());
  }
  // Moves on even if the step then fails; the note keeps its modifiedAt in that case, so the same
  // token can be used again.
  ++clock_;
  if (applies(step)) {
    stored->body = bodyHTML;
    stored->modifiedAt = clock_;
  }
  if (auto passed = stepError(step); !passed) return std::unexpected(std::move(passed).error());
  return stored->ref;
}

// A case-sensitive search in the HTML as stored, so entities must be given as written there. No
// match is an empty list, not an error, and an empty `text` matches every note in the folder.
std::expected<std::vector<NotesNoteSnapshot>, DeliveryError> ScriptedNotesAutomation::notes(
    const NotesFolderRef& folder, const std::string& text) {
  std::vector<NotesNoteSnapshot> out;
  for (const StoredNote* n : inFolder(folder)) {
    if (n->body.find(text) != std::string::npos) out.push_back(snapshot(*n));
  }
  return out;
}

// Succeeds only for exactly one note with this title. None is notFound, while several are a config
// error that gives the count, so that callers can tell a missing note from an ambiguous one.
std::expected<NotesNoteSnapshot, DeliveryError> ScriptedNotesAutomation::note(
    const NotesFolderRef& folder, const std::string& title) {
  std::vector<const StoredNote*> titled;
  for (const StoredNote* n : inFolder(folder)) {
    if (n->ref.title == title) titled.push_back(n);
  }
  if (titled.size() == 1) return snapshot(*titled.front());
  if (titled.empty()) {
    return std::unexpected(
        DeliveryError(DeliveryErrorClass::notFound,
                      "no Apple Notes note titled " + quoted(title) + " in " + folder.name, false));
  }
  return std::unexpected(configError(std::to_string(titled.size()) + " Apple Notes notes in " +
                                     folder.name + " are titled " + quoted(title) +
                                     std::string(kPicker)));
}

}  // namespace klovi::delivery
