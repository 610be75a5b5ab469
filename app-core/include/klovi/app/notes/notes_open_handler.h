// app::NotesOpenHandler: opens the Apple Notes note an Apple Notes link
// names, against what the receipts recorded of its chain: access checked
// quietly first, the chain's current note id preferred over the link's, and
// a note whose id died (or lives in another store now) found again by its
// folder and title before it is given up. NotesOpenOutcome is the answer,
// with the sentence the user reads.
//
// AppleNotesFolderOpener shows the folder an Apple Notes destination files
// into; notesUnreachableDetail() is the sentence for an access question
// Notes answered with an unexplained code.
//
// Threading: values; open() and AppleNotesFolderOpener::open() block on
// Notes and belong on a worker thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "klovi/app/notes/note_opener.h"
#include "klovi/app/notes/notes_automation_gate.h"
#include "klovi/delivery/core/destination_profile.h"
#include "klovi/delivery/notes/notes_automation.h"
#include "klovi/library/delivery_join.h"

namespace klovi::app {

// "Klovi couldn't reach Apple Notes to ask for access (error <code>). Make
// sure Notes opens normally, then try again."
std::string notesUnreachableDetail(int32_t code);

struct NotesOpenOutcome {
  enum class Kind { shown, failed, needsSetup, denied, notFound };
  Kind kind = Kind::notFound;
  std::string text;  // shown: the note id; failed: the message

  static NotesOpenOutcome shown(std::string noteId) { return {Kind::shown, std::move(noteId)}; }
  static NotesOpenOutcome failed(std::string message) { return {Kind::failed, std::move(message)}; }
  static NotesOpenOutcome needsSetup() { return {Kind::needsSetup, {}}; }
  static NotesOpenOutcome denied() { return {Kind::denied, {}}; }
  static NotesOpenOutcome notFound() { return {Kind::notFound, {}}; }

  // What the user is told; none once the note is shown.
  std::optional<std::string> message() const;

  friend bool operator==(const NotesOpenOutcome&, const NotesOpenOutcome&) = default;
};

class NotesOpenHandler {
 public:
  using Show = std::function<std::expected<void, delivery::DeliveryError>(const std::string&)>;

  // `show` brings a note forward by id; the live one is the automation's
  // showNote() over the same helper as `transport`.
  NotesOpenHandler(NotesAutomationGate gate, std::shared_ptr<delivery::NotesAutomation> transport,
                   Show show);

  // The join whose current note is the target's; else one that held it
  // before; else none.
  static const library::DeliveryJoin* chain(
      const NoteOpener::AppleNotesTarget& target,
      const std::map<std::string, library::DeliveryJoin>& joins);

  NotesOpenOutcome open(const NoteOpener::AppleNotesTarget& target,
                        const library::DeliveryJoin& join) const;

 private:
  NotesOpenOutcome refind(const library::DeliveryJoin& join) const;

  NotesAutomationGate gate_;
  std::shared_ptr<delivery::NotesAutomation> transport_;
  Show show_;
};

class AppleNotesFolderOpener {
 public:
  AppleNotesFolderOpener() = delete;

  struct Target {
    std::string folderId;
    friend bool operator==(const Target&, const Target&) = default;
  };
  using Show = std::function<std::expected<void, delivery::DeliveryError>(const std::string&)>;

  // An Apple Notes profile with a non-empty text folder_id; else none.
  static std::optional<Target> target(const delivery::DestinationProfile* profile);
  // Whether access was granted and the folder was shown; on false the
  // caller opens the destination its own way.
  static bool open(const Target& target, const NotesAutomationGate& gate, const Show& show);
};

}  // namespace klovi::app
