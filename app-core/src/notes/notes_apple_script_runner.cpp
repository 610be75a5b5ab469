/*
 * Answers the Notes script handlers from a local Notes store and replies in the shape of Apple
 * event results or faults. A send checks the argument count, opens the store on first use, reads
 * the consent kept there and then hands the work to a Call, which holds the time budget of that
 * one run. Store failures are turned into Apple event codes on the way out. Writes first take a
 * scripted step from the store, which can make them time out, be refused or report a conflict.
 */
#include "klovi/app/notes/notes_apple_script_runner.h"

#include "klovi/app/notes/notes_record_decoder.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

using Handler = NotesAppleScript::Handler;
using Store = platform::NotesStore;
using Reply = std::expected<AppleEventDescriptor, AppleEventFault>;

// The codes a sender sees in AppleEventFault. The automation gate reads -1743 as denied and -1744
// as not yet requested, so the two places must agree.
constexpr int kTimedOut = -1712;
constexpr int kNoSuchObject = -1728;
constexpr int kNotPermitted = -1743;
constexpr int kWouldRequireConsent = -1744;
constexpr int kNotRunning = -600;
constexpr int kParameterError = -50;

std::unexpected<AppleEventFault> fault(int code, std::string message) {
  return std::unexpected(AppleEventFault{code, std::move(message)});
}

// A busy store gets the same code and message as a spent budget, so the sender sees one kind of
// timeout whichever of the two ran out. Failures without a code of their own leave the switch and
// become -1 with the store's message.
std::unexpected<AppleEventFault> storeFault(const Store::Failure& failure) {
  switch (failure.kind) {
    case Store::Failure::Kind::busy:
      return fault(kTimedOut, std::string(NotesAppleScriptRunner::budgetMessage));
    case Store::Failure::Kind::missing:
      return fault(kNoSuchObject, "Notes got an error: can't get object " + failure.message);
    case Store::Failure::Kind::unopenable:
      return fault(kNotRunning, "the Notes store cannot be opened (" + failure.message + ")");
    case Store::Failure::Kind::failed:
      break;
  }
  return fault(-1, "the Notes store failed: " + failure.message);
}

// Both sides are folded to a caseless key first, so "Work" and "WORK" compare equal.
bool sameText(std::string_view a, std::string_view b) {
  return platform::unicode::caselessKey(a) == platform::unicode::caselessKey(b);
}

std::string flag(bool value) { return value ? "true" : "false"; }

// Takes the note apart: bodies run to megabytes and are not copied.
AppleEventDescriptor noteRecord(Store::Note note) {
  // The order of the pushes is the wire format: nine texts, with the id first and the body last. A
  // reader that goes by position breaks if a field moves, and noteFieldCount should change along
  // with the list.
  std::vector<std::string> fields;
  fields.reserve(NotesAppleScript::noteFieldCount);
  fields.push_back(std::move(note.id));
  fields.push_back(std::move(note.title));
  fields.push_back(std::move(note.folderId));
  fields.push_back(std::move(note.folderName));
  fields.push_back(std::move(note.accountId));
  // The times go out through the same epochWire that setNoteBody uses for its comparison, so a
  // sender can hand the modified stamp back unchanged as the expected one.
  fields.push_back(NotesRecordDecoder::epochWire(note.createdAt));
  fields.push_back(NotesRecordDecoder::epochWire(note.modifiedAt));
  fields.push_back(flag(note.shared));
  fields.push_back(std::move(note.body));
  return AppleEventDescriptor::texts(std::move(fields));
}

}  // namespace

// One handler run: its budget, and the store with that budget as its
// waiting deadline.
class NotesAppleScriptRunner::Call {
 public:
  Call(platform::Clock& clock, Store& store)
      : clock_(clock), store_(store), deadline_(clock.monotonicNow() + budget) {
    // The store gets the deadline too, so its own waiting ends with this run and not with the one
    // before it.
    store_.setDeadline(deadline_);
  }

  // The budget check each loop makes at every item.
  [[nodiscard]] std::expected<void, AppleEventFault> withinBudget() const {
    // Only a time past the deadline fails; a check exactly at the deadline still passes.
    if (clock_.monotonicNow() > deadline_) {
      return std::unexpected(AppleEventFault{kTimedOut, std::string(budgetMessage)});
    }
    return {};
  }
  // A Notes that never answers: the handler holds until its budget is gone.
  std::unexpected<AppleEventFault> stall() const {
    // Sleeps just the rest of the budget: with 10 seconds allowed and 4 gone, it holds for 6 and
    // then answers the timeout fault.
    clock_.sleepFor(deadline_ - clock_.monotonicNow());
    return fault(kTimedOut, std::string(budgetMessage));
  }

  // Indexes the arguments without a check of its own. It relies on send having compared their
  // number with the handler table, so a new case must not read beyond its count there.
  [[nodiscard]] Reply run(Handler handler, const std::vector<std::string>& a) {
    switch (handler) {
      case Handler::accounts:
        return accounts(a[0], a[1]);
      case Handler::folders:
        return folders(a[0], a[1], a[2], false);
      case Handler::listFolders:
        // The empty id and name are not used for matching here, because the listing flag takes
        // every folder of the account.
        return folders(a[0], "", "", true);
      case Handler::createNote:
        return createNote(a[0], a[1]);
      case Handler::noteById:
        return noteById(a[0]);
      case Handler::setNoteBody:
        return setNoteBody(a[0], a[1], a[2]);
      case Handler::notesContaining:
        // The search is by exact bytes, so case matters, unlike the title match below. An empty
        // search text is found in every body and keeps every note.
        return notesWhere(
            a[0], [&](const Store::Note& n) { return n.body.find(a[1]) != std::string::npos; });
      case Handler::notesTitled:
        return notesWhere(a[0], [&](const Store::Note& n) { return sameText(n.title, a[1]); });
      case Handler::listAccounts:
        return accounts("", "", true);
      case Handler::showNote:
        return show("note", a[0]);
      case Handler::showFolder:
        return show("folder", a[0]);
    }
    return fault(-1, "unknown handler");
  }

 private:
  // A given id decides alone and the name is then ignored: id "a1" with name "Work" matches by id
  // only. With no id the name decides, and with neither, nothing matches unless all is set. No
  // match is an empty list, not a fault.
  [[nodiscard]] Reply accounts(const std::string& id, const std::string& name, bool all = false) {
    auto accounts = store_.accounts();
    if (!accounts) return storeFault(accounts.error());
    std::vector<AppleEventDescriptor> out;
    for (const Store::Account& account : *accounts) {
      if (auto inTime = withinBudget(); !inTime) return std::unexpected(inTime.error());
      const bool keep = all || (!id.empty() ? sameText(account.id, id)
                                            : !name.empty() && sameText(account.name, name));
      if (keep) out.push_back(AppleEventDescriptor::texts({account.id, account.name}));
    }
    return AppleEventDescriptor::list(std::move(out));
  }

  // Works in two modes. A listing returns every folder with five texts, the container id last; a
  // lookup returns the matches with four texts and no container. As with accounts, a given id wins
  // over the name and two empty keys match nothing.
  [[nodiscard]] Reply folders(const std::string& accountId, const std::string& id,
                              const std::string& name, bool listing) {
    auto folders = store_.folders(accountId);
    if (!folders) return storeFault(folders.error());
    std::vector<AppleEventDescriptor> out;
    for (const Store::Folder& folder : *folders) {
      if (auto inTime = withinBudget(); !inTime) return std::unexpected(inTime.error());
      if (listing) {
        out.push_back(AppleEventDescriptor::texts(
            {folder.id, folder.name, accountId, flag(folder.shared), folder.containerId}));
      } else if (!id.empty() ? sameText(folder.id, id)
                             : !name.empty() && sameText(folder.name, name)) {
        out.push_back(
            AppleEventDescriptor::texts({folder.id, folder.name, accountId, flag(folder.shared)}));
      }
    }
    return AppleEventDescriptor::list(std::move(out));
  }

  // The scripted outcome of a write, taken once its target is known to
  // exist. Answers a fault for the outcomes that leave the store alone.
  [[nodiscard]] std::expected<Store::WriteStep, AppleEventFault> writeStep() {
    // Callers check that the note or folder exists before they come here, so a call on a missing
    // target ends without taking a step.
    auto step = store_.takeWriteStep();
    if (!step) return storeFault(step.error());
    switch (*step) {
      case Store::WriteStep::timeout:
        return stall();
      case Store::WriteStep::denied:
        return fault(kNotPermitted, "Klovi is not allowed to send Apple events to Notes");
      case Store::WriteStep::notFound:
        return fault(kNoSuchObject, "Notes got an error: the note no longer exists");
      // The other steps go back to the caller, since createNote and setNoteBody treat conflict
      // differently and timeoutApplied must wait until the write is done.
      default:
        return *step;
    }
  }

  [[nodiscard]] Reply createNote(const std::string& folderId, const std::string& body) {
    // The folder is looked up only to prove that it exists; its contents are not needed.
    if (auto folder = store_.folder(folderId); !folder) return storeFault(folder.error());
    auto step = writeStep();
    if (!step) return std::unexpected(step.error());
    if (*step == Store::WriteStep::conflict) {
      return fault(-1, "Notes refused to make the note");
    }
    auto made = store_.createNote(folderId, body);
    if (!made) return storeFault(made.error());
    // The note is already in the store at this point, yet the sender gets a timeout. A timeout
    // therefore does not tell the sender that nothing was written.
    if (*step == Store::WriteStep::timeoutApplied) return stall();
    // A late run also reports a timeout after the note was made, for the same reason as the
    // scripted one.
    if (auto inTime = withinBudget(); !inTime) return std::unexpected(inTime.error());
    return noteRecord(std::move(*made));
  }

  [[nodiscard]] Reply noteById(const std::string& id) {
    if (auto inTime = withinBudget(); !inTime) return std::unexpected(inTime.error());
    auto note = store_.note(id);
    if (!note) return storeFault(note.error());
    return noteRecord(std::move(*note));
  }

  [[nodiscard]] Reply setNoteBody(const std::string& id, const std::string& expected,
                                  const std::string& body) {
    if (auto note = store_.note(id); !note) return storeFault(note.error());
    auto step = writeStep();
    if (!step) return std::unexpected(step.error());
    // A conflict is an ordinary reply of one marker text, not a fault. Two paths share it: the
    // scripted conflict and a stamp that no longer matches.
    const auto conflict =
        AppleEventDescriptor::texts({std::string(NotesAppleScript::conflictMarker)});
    if (*step == Store::WriteStep::conflict) return conflict;
    // The stamp is compared and the body set in one transaction, so an edit
    // that lands between the sender's read and this write is caught here.
    auto written = store_.setBodyIf(
        id,
        [&](const Store::Note& live) {
          // An empty expected stamp turns the comparison off and the body is written whatever the
          // note's age.
          return expected.empty() || NotesRecordDecoder::epochWire(live.modifiedAt) == expected;
        },
        body);
    if (!written) return storeFault(written.error());
    // The outer result tells whether the store worked and the inner one whether the condition
    // held. An empty inner value means that the body was left alone.
    if (!*written) return conflict;
    if (*step == Store::WriteStep::timeoutApplied) return stall();
    if (auto inTime = withinBudget(); !inTime) return std::unexpected(inTime.error());
    return noteRecord(std::move(**written));
  }

  // Walks the notes of one folder and keeps those the predicate accepts. The predicate sees the
  // note before noteRecord moves its strings out, so the two must stay in this order.
  template <typename Keep>
  [[nodiscard]] Reply notesWhere(const std::string& folderId, Keep keep) {
    std::vector<AppleEventDescriptor> out;
    std::optional<AppleEventFault> late;
    auto walked = store_.forEachNote(folderId, [&](Store::Note&& note) {
      if (auto inTime = withinBudget(); !inTime) {
        // The walk's callback can only say go on or stop, so the fault is carried out through this
        // variable. Without it a run cut short would look like a complete list.
        late = inTime.error();
        return false;
      }
      if (keep(note)) out.push_back(noteRecord(std::move(note)));
      return true;
    });
    if (!walked) return storeFault(walked.error());
    if (late) return std::unexpected(*late);
    return AppleEventDescriptor::list(std::move(out));
  }

  [[nodiscard]] Reply show(std::string_view kind, const std::string& id) {
    // The target is looked up first so that a missing note or folder gives a fault and is not
    // recorded as shown. Any kind other than "note" is taken as a folder.
    if (kind == "note") {
      if (auto note = store_.note(id); !note) return storeFault(note.error());
    } else if (auto folder = store_.folder(id); !folder) {
      return storeFault(folder.error());
    }
    if (auto shown = store_.recordShown(kind, id); !shown) return storeFault(shown.error());
    return AppleEventDescriptor::texts({"ok"});
  }

  platform::Clock& clock_;
  Store& store_;
  std::chrono::steady_clock::time_point deadline_;
};

NotesAppleScriptRunner::NotesAppleScriptRunner(std::string storePath, platform::Clock& clock)
    : storePath_(std::move(storePath)), clock_(clock) {}

NotesAppleScriptRunner::~NotesAppleScriptRunner() = default;

// The order of the checks decides which fault the sender sees: a wrong argument count first, then
// a store that cannot be opened, then consent, and last the handler's own result.
std::expected<AppleEventDescriptor, AppleEventFault> NotesAppleScriptRunner::send(
    NotesAppleScript::Handler handler, const std::vector<std::string>& arguments) {
  if (arguments.size() != NotesAppleScript::parameterCount(handler)) {
    return fault(kParameterError, std::string(NotesAppleScript::name(handler)) + " takes " +
                                      std::to_string(NotesAppleScript::parameterCount(handler)) +
                                      " parameters");
  }
  // The store is opened on the first send and kept for later ones. A failed open leaves the
  // pointer null, so the next send tries again.
  if (store_ == nullptr) {
    auto opened = Store::open(storePath_, clock_, clock_.monotonicNow() + budget);
    if (!opened) return storeFault(opened.error());
    store_ = std::move(*opened);
  }
  // Made after the open, so the handler's budget starts afresh here, and before the consent is
  // read, so that this read already falls under the new deadline.
  Call call(clock_, *store_);
  auto consent = store_->consent();
  if (!consent) return storeFault(consent.error());
  if (*consent == Store::Consent::denied) {
    return fault(kNotPermitted, "Klovi is not allowed to send Apple events to Notes");
  }
  if (*consent == Store::Consent::notYetRequested) {
    return fault(kWouldRequireConsent, "sending Apple events to Notes needs the user's consent");
  }
  return call.run(handler, arguments);
}

}  // namespace klovi::app
