/*
 * Records in the quick-note index that a delivery chain has put a capture into a note. A drain
 * notice is reduced to its chain id, note title and connector mode; the chain is then traced back
 * to its capture through the index events. Other chains linked to that capture are retired, and a
 * promote event is appended unless the capture was already promoted or deleted. The index read and
 * the append happen under one process-wide mutex.
 */
#include "klovi/voice/quick_notes/quick_note_drain_reconciler.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <variant>

#include "klovi/voice/quick_notes/linked_chain.h"

namespace klovi::voice {

namespace {

// Reconciles of one process run one at a time: between reading the index
// and appending to it another reconcile of the same chain would otherwise
// find the note not yet promoted and record a second event.
std::mutex& reconcileMutex() {
  static std::mutex m;
  return m;
}

// An event without a chain id matches no chain.
bool names(const QuickNoteIndexEvent& e, std::string_view chain) {
  return e.delivery_artifact_id && *e.delivery_artifact_id == chain;
}

}  // namespace

QuickNoteDrainReconciler::QuickNoteDrainReconciler(Deps deps) : deps_(std::move(deps)) {
  if (!deps_.now) deps_.now = [] { return std::chrono::system_clock::now(); };
  // The lambda captures random itself and not this object, so it does not depend on where the
  // reconciler lives.
  if (!deps_.newID) deps_.newID = [random = deps_.random] { return random->uuid(); };
  if (!deps_.diagnostic) {
    deps_.diagnostic = [](std::string_view line) {
      std::fwrite(line.data(), 1, line.size(), stderr);
    };
  }
}

bool QuickNoteDrainReconciler::markDelivered(std::string_view chainArtifactId,
                                             const std::optional<std::string>& noteTitle,
                                             std::string_view mode) const {
  // A true result means that a promote event was recorded by this call; an unknown chain, a
  // capture already settled and a failed write all give false.
  if (chainArtifactId.empty()) return false;
  const std::lock_guard<std::mutex> hold(reconcileMutex());
  const std::vector<QuickNoteIndexEvent> events = deps_.store->readIndex();
  if (events.empty()) return false;

  std::optional<std::string> captureID;
  std::set<std::string> promoted;
  std::set<std::string> deleted;
  // The chain may be named by the capture event, whose own id is the capture's, or by a later
  // delivery-pending event, which refers to it through capture_id. The last match wins. Promotions
  // and deletions are gathered for every capture, because the wanted id is settled only once the
  // loop ends.
  for (const QuickNoteIndexEvent& e : events) {
    if (e.event == "capture" && names(e, chainArtifactId)) {
      captureID = e.id;
    } else if (e.event == "delivery-pending" && names(e, chainArtifactId)) {
      if (e.capture_id) captureID = *e.capture_id;
    } else if (e.event == "promote" && e.capture_id) {
      promoted.insert(*e.capture_id);
    } else if (e.event == "delete" && e.capture_id) {
      deleted.insert(*e.capture_id);
    }
  }
  if (!captureID) return false;

  // The other chains are retired whatever follows: a note promoted or
  // deleted meanwhile must not be delivered again by a chain still open.
  if (deps_.appleNotes != nullptr) {
    for (const std::string& chain :
         QuickNoteChainLinks::linked(*captureID, events, chainArtifactId)) {
      if (!deps_.appleNotes->supersede(chain)) {
        deps_.diagnostic("[quicknote] could not retire superseded delivery chain " + chain +
                         " (non-fatal; it may still re-deliver)\n");
      }
    }
  }
  // Keeps a repeated notice for the same capture from adding a second promote event.
  if (promoted.contains(*captureID) || deleted.contains(*captureID)) return false;

  QuickNoteIndexEvent event;
  event.id = deps_.newID();
  event.ts = QuickNoteIndexEvent::timestamp(deps_.now());
  event.event = "promote";
  event.mode = std::string(mode);
  // With no title, or an empty one, the target stays unset.
  if (noteTitle && !noteTitle->empty()) event.target = *noteTitle;
  event.capture_id = *captureID;
  event.delivery_artifact_id = std::string(chainArtifactId);
  if (const auto recorded = deps_.store->recordEvent(event); !recorded) {
    deps_.diagnostic(
        "[quicknote] drain reconcile failed (non-fatal): " + recorded.error().description() + "\n");
    return false;
  }
  return true;
}

bool QuickNoteDrainReconciler::reconcile(const app::NotesDrainNotice& notice) const {
  std::string_view mode;
  switch (notice.connector()) {
    case delivery::ConnectorType::appleNotes:
      mode = "apple-notes";
      break;
    case delivery::ConnectorType::notion:
      mode = "notion";
      break;
    // Notices from other connectors leave the index untouched.
    default:
      return false;
  }
  if (const auto* d = std::get_if<app::NotesDrainNotice::Delivered>(&notice.value)) {
    return markDelivered(d->artifactId, d->noteTitle, mode);
  }
  if (const auto* d = std::get_if<app::NotesDrainNotice::DeliveredAsNewNote>(&notice.value)) {
    return markDelivered(d->artifactId, d->noteTitle, mode);
  }
  // Only the two delivered outcomes count; any other notice changes nothing.
  return false;
}

}  // namespace klovi::voice
