// QuickNoteDrainReconciler: closes the loop when the notes drain lands a
// delivery chain that a stored quick note waited on (Apple Notes or Notion).
// It finds the stored note behind the chain in the quick-notes index,
// retires the note's other open chains so that its text is not delivered a
// second time, and records one "promote" event, so that the inbox and the
// rest of the application see the note as sent. It touches only the index
// and the chains; the stored text stays where it is.
//
// Threading: markDelivered may be called from any thread and blocks on the
// disk and on the routing interface. Reconciles in one process run one at a
// time, so two landings of one chain at the same moment record one event.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/destinations/quick_note_sinks_router.h"
#include "klovi/app/notes_drain/notes_drain_records.h"
#include "klovi/platform/calendar.h"
#include "klovi/platform/random.h"
#include "klovi/voice/quick_notes/quick_note_store.h"

namespace klovi::voice {

class QuickNoteDrainReconciler {
 public:
  struct Deps {
    const QuickNoteStore* store = nullptr;  // required; outlives the reconciler
    // Retires chains; null: none is retired (the event is still recorded).
    // Outlives the reconciler.
    const app::QuickNoteAppleNotesRouting* appleNotes = nullptr;
    std::function<platform::Instant()> now = {};  // default: the system clock
    std::function<std::string()> newID = {};      // default: a fresh UUID of `random`
    platform::Random* random = nullptr;           // required when newID is not given
    // Receives each diagnostic line with its line feed; default: standard
    // error.
    std::function<void(std::string_view line)> diagnostic = {};
  };

  explicit QuickNoteDrainReconciler(Deps deps);

  // The chain `chainArtifactId` landed in the note titled `noteTitle`
  // through the connector of `mode` ("apple-notes" or "notion"). True
  // exactly when a "promote" event was recorded for the stored note behind
  // the chain (the last "capture" or "delivery-pending" event in the index
  // that names the chain decides which note). False, with nothing written,
  // for an empty id, an empty or unreadable index, a chain no stored note
  // waits on, a note already promoted or deleted, and a failed append (a
  // diagnostic line). Whenever the note is found, its other chains are
  // retired first, also when no event follows; a chain that will not retire
  // gives a diagnostic line and does not stop the rest. Never fails
  // otherwise; a reconcile that wrote nothing may simply be repeated.
  bool markDelivered(std::string_view chainArtifactId, const std::optional<std::string>& noteTitle,
                     std::string_view mode) const;

  // The drain's notice, reconciled when it says a chain landed in Apple
  // Notes (mode "apple-notes") or Notion ("notion"): markDelivered with its
  // artifact id and note title. False, with nothing read, for every other
  // notice and connector. Blocks as markDelivered does: the application
  // calls it off the drain's own queue.
  bool reconcile(const app::NotesDrainNotice& notice) const;

 private:
  Deps deps_;
};

}  // namespace klovi::voice
