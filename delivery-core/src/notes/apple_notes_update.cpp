// AppleNotesConnector's targeted update (a new summary spliced into a
// delivered note) and probe (did an interrupted attempt land?).
#include "core/notes_text.h"
#include "core/quick_note_entry_dating.h"
#include "klovi/delivery/notes/apple_notes_connector.h"
#include "klovi/delivery/notes/notes_summary_splice.h"
#include "klovi/platform/clock.h"
#include "notes/apple_notes_parts.h"

namespace klovi::delivery {

namespace {

using apple_notes::failed;
using R = NotesHTMLRenderer;

// The note to splice into, as read before the fence is asked. Its body is what the splice is
// computed from, and the same snapshot later goes to writeBody.
struct UpdateTarget {
  NotesNoteSnapshot snapshot;
  // True when the id in the request was gone and the note was found by its marker instead. The
  // receipt carries it only when true and leaves the field unset otherwise.
  bool reidentified = false;
};

// A retryable error means the look can be repeated, so it becomes unavailable; any other leaves
// the question open. Neither becomes notDelivered, because a look that failed proves nothing about
// the earlier attempt.
DeliveryProbe lookFailed(const DeliveryError& error) {
  return error.retryable ? DeliveryProbe::unavailable(error) : DeliveryProbe::indeterminate();
}

// The chain's own record on the target; none also when the fence is unreadable.
std::optional<NotesPendingMutation> ownRecord(const NotesMutationFence& fence,
                                              const std::string& target,
                                              const std::string& artifactId,
                                              const std::string& profileId) {
  auto records = fence.load();
  if (!records) return std::nullopt;
  std::optional<NotesPendingMutation> mine;
  for (const NotesPendingMutation& r : *records) {
    // There is no early exit, so when several records match, the last one in load order wins.
    if (r.target == target && r.belongsTo(artifactId, profileId)) mine = r;
  }
  return mine;
}

// Whether a write of the chain to the target may still be unsettled; an
// unreadable fence counts as one.
bool mayBeUnsettled(const NotesMutationFence& fence, const std::string& target,
                    const std::string& artifactId, const std::string& profileId) {
  auto records = fence.load();
  // Errs the other way from ownRecord, which turns a failed load into no record: here the doubt
  // must keep probe from answering notDelivered.
  if (!records) return true;
  for (const NotesPendingMutation& r : *records) {
    if (r.target == target && r.belongsTo(artifactId, profileId)) return true;
  }
  return false;
}

// Why the new summary cannot be spliced into the note at all: it shows no
// text, carries Klovi's marker text, or repeats the transcript's start.
std::optional<DeliveryOutcome> refusedSummary(const NoteArtifact& artifact,
                                              const std::string& summary) {
  if (!NotesSummarySplice::rendersVisibleText(summary)) {
    return failed(DeliveryErrorClass::config,
                  "targeted_update has no summary to write; the note was left as it is", false);
  }
  // Looks in the rendered HTML rather than the Markdown, since the rendered form is what would
  // stand in the note beside the real marker.
  if (R::render(summary).find(R::sentinelPrefix) != std::string::npos) {
    return failed(DeliveryErrorClass::config,
                  "the new summary contains Klovi's own note-marker text; the note was left as it "
                  "is",
                  false);
  }
  if (NotesSummarySplice::summaryForgesBoundary(artifact, summary)) {
    return failed(DeliveryErrorClass::config,
                  "the new summary repeats the start of the transcript, so Klovi could not find "
                  "the summary again; the note was left as it is",
                  false);
  }
  return std::nullopt;
}

// The note to update: the one `noteId` names, still in `folder`, or, when
// that id is gone, the one note of the folder carrying `marker`.
[[nodiscard]] std::expected<UpdateTarget, DeliveryOutcome> locateNote(NotesAutomation& transport,
                                                                      const std::string& noteId,
                                                                      const NotesFolderRef& folder,
                                                                      const std::string& marker) {
  auto named = transport.note(noteId);
  if (named) {
    // A note that still exists but sits in another folder or account is refused at once. The
    // marker search below is not tried for it, so no other note is updated in its place.
    if (named->ref.folderId != folder.id || named->ref.accountId != folder.accountId) {
      return std::unexpected(failed(DeliveryErrorClass::notFound,
                                    "the Apple Notes note this recording landed in was moved out "
                                    "of its destination folder; move it back to update it",
                                    false));
    }
    return UpdateTarget{std::move(*named), false};
  }
  // Only notFound opens the way to the marker search. Any other error leaves unknown whether the
  // named note still exists, so it is returned as it came.
  if (named.error().errorClass != DeliveryErrorClass::notFound) {
    return std::unexpected(DeliveryOutcome::failed(std::move(named).error()));
  }
  auto found = transport.notes(folder, marker);
  if (!found) return std::unexpected(DeliveryOutcome::failed(std::move(found).error()));
  std::vector<NotesNoteSnapshot> carrying;
  for (NotesNoteSnapshot& note : *found) {
    // The transport's matches are checked again against their bodies, so a note counts only when
    // the renderer itself recognises the marker in it.
    if (R::carriesMarker(note.bodyHTML, marker)) carrying.push_back(std::move(note));
  }
  if (carrying.empty()) {
    return std::unexpected(failed(DeliveryErrorClass::notFound,
                                  "the Apple Notes note this recording landed in no longer exists",
                                  false));
  }
  // A duplicated note carries the same marker as its source, so the marker cannot tell the two
  // apart. With two matches the message starts with "2 Apple Notes notes carry".
  if (carrying.size() > 1) {
    return std::unexpected(
        failed(DeliveryErrorClass::config,
               std::to_string(carrying.size()) +
                   " Apple Notes notes carry this recording's marker; Klovi will not guess "
                   "which one to update",
               false));
  }
  return UpdateTarget{std::move(carrying.front()), true};
}

// "reformatted" when Notes changed the text before the block (against
// `priorDigest`) or after it (against `following`) as it stored the body.
std::optional<std::string> degradation(const std::string& writtenHTML, const std::string& marker,
                                       const std::string& priorDigest,
                                       const std::optional<std::string>& following) {
  std::optional<std::string> degraded;
  // Digests everything before the marker's element and compares it with the digest the splice
  // reported. If the marker is not found in the stored body, this test is skipped and only the
  // text after the block can show a change.
  if (const auto at = R::findMarker(writtenHTML, marker)) {
    const size_t start = R::markerElementStart(*at, writtenHTML);
    if (R::settledDigest(std::string_view(writtenHTML).substr(0, start)) != priorDigest) {
      degraded = "reformatted";
    }
  }
  // When no digest of the following text was taken before the write, there is nothing to compare
  // and the tail is not judged.
  if (following && NotesSummarySplice::followingDigest(writtenHTML, marker) != following) {
    degraded = "reformatted";
  }
  return degraded;
}

}  // namespace

// The order of the checks matters: request and summary come before any call to Notes, then the
// note is located, the fence is asked and the splice is computed in memory. writeBody comes last,
// once nothing is left that can refuse. While the gate says observe, this method writes nothing,
// and its one way to succeed is to find this chain's summary already in place.
DeliveryOutcome AppleNotesConnector::targetedUpdate(const Chain& chain,
                                                    const DeliveryRequest& request,
                                                    const NotesFolderRef& folder,
                                                    const DeliveryContext& context) {
  // A hint made only of white space trims to empty and is refused like a missing one.
  const std::string noteId = request.targetHint.notePath
                                 ? std::string(notes::trimWhite(*request.targetHint.notePath))
                                 : std::string();
  if (noteId.empty()) {
    return failed(DeliveryErrorClass::config,
                  "targeted_update requires target_hint.note_path (the Apple Notes id of the "
                  "note the recording landed in)",
                  false);
  }
  // The request's payload wins over the artifact's own summary. Only its presence counts: an empty
  // payload does not fall back to the artifact but goes on to refusedSummary as it is.
  const std::string summary = request.payloadMarkdown.value_or(
      chain.artifact.content.sections.summaryMarkdown.value_or(""));
  if (auto refused = refusedSummary(chain.artifact, summary)) return std::move(*refused);

  auto found = locateNote(*transport_, noteId, folder, chain.marker);
  if (!found) return std::move(found).error();
  const UpdateTarget& located = *found;
  const NotesNoteSnapshot& note = located.snapshot;
  const std::optional<bool> reidentified =
      located.reidentified ? std::optional<bool>(true) : std::nullopt;

  // Keyed by the id of the note actually found, not by `noteId`, which may name a note that is
  // gone.
  const std::string target = NotesMutationFence::noteTarget(note.ref.id);
  const FenceGate gate = fenceGate(target, chain.artifact.artifactId, chain.profileId, context);
  if (gate.kind == FenceGate::Kind::refuse) return *gate.outcome;
  const bool observing = gate.kind == FenceGate::Kind::observe;
  // Must be taken from the body as it was before the write; degradation compares the stored body
  // with it afterwards.
  const std::optional<std::string> following =
      NotesSummarySplice::followingDigest(note.bodyHTML, chain.marker);
  const NotesSummarySplice::Result spliced =
      NotesSummarySplice::splice(note.bodyHTML, chain.artifact, summary);
  switch (spliced.kind) {
    case NotesSummarySplice::Result::Kind::alreadyApplied: {
      if (observing) {
        // Only this chain's own unsettled write with exactly this block
        // proves the summary shown is the one it sent.
        const auto mine = ownRecord(fence_, target, chain.artifact.artifactId, chain.profileId);
        // An unreadable fence ends here too, because ownRecord then returns nothing.
        if (!mine || mine->blockDigest != spliced.blockDigest) {
          return DeliveryOutcome::failed(unsettledFailure());
        }
      }
      // This path succeeds without reaching writeBody, so the chain's record for the target is
      // closed here.
      closeRecord(chain, target);
      return DeliveryOutcome::delivered({apple_notes::externalRef(note.ref, folder.shared),
                                         std::nullopt, std::nullopt, reidentified});
    }
    case NotesSummarySplice::Result::Kind::refused:
      // While an earlier write may still land, the body just read may not be the final one, so a
      // refused splice is reported as unsettled and not as an unresolved anchor.
      if (observing) return DeliveryOutcome::failed(unsettledFailure());
      return failed(DeliveryErrorClass::anchorUnresolved, spliced.reason, false);
    case NotesSummarySplice::Result::Kind::spliced:
      break;
  }
  // A splice was possible, so the new summary is not in the note yet. The earlier write may still
  // bring it, and a second one is not sent on top.
  if (observing) return DeliveryOutcome::failed(unsettledFailure());
  // The new body was made from `note`, so body and snapshot belong together and must be passed as
  // a pair.
  auto written = writeBody(chain, target, note, spliced.body, spliced.blockDigest, context);
  if (!written) return DeliveryOutcome::failed(std::move(written).error());
  // A reformatted note still counts as delivered; the finding is only added to the receipt.
  const std::optional<std::string> degraded =
      degradation(written->bodyHTML, chain.marker, spliced.priorDigest, following);
  return DeliveryOutcome::delivered({apple_notes::externalRef(written->ref, folder.shared),
                                     std::nullopt, degraded, reidentified});
}

// Answers delivered when the block is found with the expected digest. It answers notDelivered only
// when the block is missing, its absence can be believed and no write of the chain may still be
// open. What lies between is indeterminate, and failed lookups go through lookFailed.
DeliveryProbe AppleNotesConnector::probe(const DeliveryRequest& request,
                                         const NoteArtifact& original,
                                         const DestinationProfile& profile,
                                         const DeliveryContext& context) {
  // The expected digest has to describe the block as it was sent, so the dated form is rebuilt
  // from the original before the marker and digest are derived.
  const NoteArtifact artifact =
      QuickNoteEntryDating::effectiveArtifact(original, original.title, context.timeZone);
  if (!transport_->isAuthoritative()) return DeliveryProbe::indeterminate();
  auto config = parseConfig(profile);
  if (!config) return DeliveryProbe::indeterminate();
  auto account = transport_->resolveAccount(config->accountId, config->accountName);
  if (!account) return lookFailed(account.error());
  auto folder = transport_->resolveFolder(*account, config->folderId, config->folderName);
  if (!folder) return lookFailed(folder.error());
  const std::string marker = R::markerHref(artifact.artifactId);
  const std::string digest = R::settledDigest(R::block(artifact));
  // Until markers are proven to survive in stored notes, a missing one may have been stripped and
  // cannot support notDelivered. A marker that is found counts either way.
  const bool survives = sentinelSurvival_ == NotesSentinelSurvival::proven;

  if (request.operation == DeliveryOperation::append) {
    auto resolved = resolveAppendTarget(apple_notes::requestedAppendNote(request, *config),
                                        config->appendNoteTitle, *folder);
    if (!resolved) return lookFailed(resolved.error());
    const NotesNoteSnapshot& note = resolved->snapshot;
    if (const auto block = R::settledBlock(note.bodyHTML, marker)) {
      // The marker is there but the content differs, which fits a partial copy as well as a later
      // edit, so neither clear answer holds.
      if (R::settledDigest(*block) != digest) return DeliveryProbe::indeterminate();
      return DeliveryProbe::delivered(
          {apple_notes::externalRef(note.ref, false), std::nullopt, std::nullopt,
           resolved->reidentified ? std::optional<bool>(true) : std::nullopt});
    }
    // Answering notDelivered would clear the way for a second append, so each doubt blocks it: a
    // displaced target, a marker that may have been lost, or a write that may still land.
    if (resolved->displaced || !survives ||
        mayBeUnsettled(fence_, NotesMutationFence::noteTarget(note.ref.id), artifact.artifactId,
                       profile.profileId)) {
      return DeliveryProbe::indeterminate();
    }
    return DeliveryProbe::notDelivered();
  }
  // A targeted update ends here as well: its marker was in the note before the update, so finding
  // it would not show whether the new summary landed.
  if (request.operation != DeliveryOperation::create) return DeliveryProbe::indeterminate();
  auto found = transport_->notes(*folder, marker);
  if (!found) return lookFailed(found.error());
  const Adjudication verdict = adjudicate(*found, marker, digest);
  if (verdict.kind == Adjudication::Kind::landed) {
    return DeliveryProbe::delivered({apple_notes::externalRef(verdict.note->ref, false),
                                     std::nullopt, std::nullopt, std::nullopt});
  }
  // The same rule as for append, but the fence is asked about the folder, because a create has no
  // note id to be recorded under when it starts.
  if (verdict.kind == Adjudication::Kind::ambiguous || !survives ||
      mayBeUnsettled(fence_, NotesMutationFence::folderTarget(folder->id), artifact.artifactId,
                     profile.profileId)) {
    return DeliveryProbe::indeterminate();
  }
  return DeliveryProbe::notDelivered();
}

}  // namespace klovi::delivery
