// AppleNotesConnector's create and append, and the pieces targeted update
// and probe reuse: the fence gate, adjudication, append-target resolution
// and the verified write.
#include <fmt/format.h>

#include "core/quick_note_entry_dating.h"
#include "klovi/delivery/core/note_file_naming.h"
#include "klovi/delivery/notes/apple_notes_connector.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/unicode.h"
#include "notes/apple_notes_parts.h"

namespace klovi::delivery {

namespace {

using apple_notes::failed;

bool sameFolder(const NotesNoteRef& note, const NotesFolderRef& folder) {
  // The account must match as well as the folder, or the note is treated as lying elsewhere and is
  // not appended to.
  return note.folderId == folder.id && note.accountId == folder.accountId;
}

}  // namespace

// A note named by the request wins over the one in the profile, and an empty hint counts as none.
// The hint's notePath holds a note id here: resolveAppendTarget passes it to the transport's note
// lookup.
std::optional<std::string> apple_notes::requestedAppendNote(
    const DeliveryRequest& request, const AppleNotesConnector::Config& config) {
  if (request.targetHint.notePath && !request.targetHint.notePath->empty()) {
    return request.targetHint.notePath;
  }
  return config.appendNoteId;
}

// Runs its checks from cheap to costly: configuration, capability, transport, then the account and
// folder lookups. The first failure is returned, and no fence record is opened before the
// operation's own method runs.
DeliveryOutcome AppleNotesConnector::deliver(const DeliveryRequest& request,
                                             const NoteArtifact& artifact,
                                             const DestinationProfile& profile,
                                             const DeliveryContext& context) {
  // Marker and digest stay empty until the folder is resolved. The rest of the chain works on this
  // effective artifact, not on the incoming one, so that the expected digest describes the block
  // that is really written.
  Chain chain{QuickNoteEntryDating::effectiveArtifact(artifact, artifact.title, context.timeZone),
              profile.profileId,
              {},
              {}};
  auto config = parseConfig(profile);
  if (!config) return DeliveryOutcome::failed(std::move(config).error());
  if (!capabilities().contains(requiredCapability(request.operation))) {
    return failed(DeliveryErrorClass::unsupportedOperation,
                  fmt::format("apple_notes does not support {}", rawValue(request.operation)),
                  false);
  }
  if (!transport_->isAuthoritative()) {
    return DeliveryOutcome::failed(HandoffNotesAutomation::handoffFailure());
  }
  auto account = transport_->resolveAccount(config->accountId, config->accountName);
  if (!account) return DeliveryOutcome::failed(std::move(account).error());
  auto folder = transport_->resolveFolder(*account, config->folderId, config->folderName);
  if (!folder) return DeliveryOutcome::failed(std::move(folder).error());
  // The marker depends only on the artifact id, so a later attempt for the same artifact searches
  // for the same link. The digest covers the rendered block and tells a complete copy from a
  // partial or changed one.
  chain.marker = NotesHTMLRenderer::markerHref(chain.artifact.artifactId);
  chain.digest = NotesHTMLRenderer::settledDigest(NotesHTMLRenderer::block(chain.artifact));
  switch (request.operation) {
    case DeliveryOperation::create:
      return create(chain, *folder, context);
    case DeliveryOperation::append:
      return append(chain, request, *config, *folder, context);
    case DeliveryOperation::targetedUpdate:
      return targetedUpdate(chain, request, *folder, context);
    case DeliveryOperation::anchoredReplace:
      break;
  }
  return failed(DeliveryErrorClass::unsupportedOperation,
                "apple_notes does not support anchored_replace", false);
}

// Turns the fence's records into one of three answers. Refuse carries the outcome to return, and
// callers dereference it unchecked, so each refusal must set it. Observe lets the caller look for
// an earlier copy but not write. Proceed allows a write once that look finds nothing.
AppleNotesConnector::FenceGate AppleNotesConnector::fenceGate(const std::string& target,
                                                              const std::string& artifactId,
                                                              const std::string& profileId,
                                                              const DeliveryContext& context) {
  auto records = fence_.load();
  // Without the records an outstanding event cannot be ruled out, so a failed load stops the
  // delivery.
  if (!records) return {FenceGate::Kind::refuse, DeliveryOutcome::failed(records.error())};
  const NotesMutationFence::Standing standing = NotesMutationFence::standing(
      *records, target, artifactId, profileId, platform::unixSeconds(context.now));
  // This test must come before the plain one for standing.mine, which would also catch an expired
  // record and answer observe on each attempt, so the user would never be asked to decide.
  if (standing.mine && standing.mineIsExpired) {
    // The earlier event had its time; the user decides now, so the record goes.
    (void)fence_.close(target, artifactId, profileId);
    return {FenceGate::Kind::refuse,
            failed(DeliveryErrorClass::conflict,
                   "an earlier Apple Event for this delivery never reported back and its landing "
                   "still cannot be ruled out; check Apple Notes, then `klovi delivery ack` if "
                   "the note is there or re-deliver with --force if it is not",
                   false)};
  }
  if (standing.mine) {
    // Only a count for diagnosis; the record itself already stops writes.
    (void)fence_.noteObservation(target, artifactId, profileId);
    return {FenceGate::Kind::observe, std::nullopt};
  }
  // Retryable, unlike the expired case above: the other delivery's event can settle without the
  // user doing anything.
  if (standing.liveForeign) {
    return {FenceGate::Kind::refuse,
            failed(DeliveryErrorClass::conflict,
                   "another delivery to this Apple Notes target has an Apple Event that has not "
                   "settled; not writing until it does",
                   true)};
  }
  return {FenceGate::Kind::proceed, std::nullopt};
}

// Decides whether an earlier attempt already wrote its note. No note with the marker means absent,
// exactly one with the expected digest means landed, and anything else is ambiguous. Callers must
// not write on ambiguous, since a second copy could result.
AppleNotesConnector::Adjudication AppleNotesConnector::adjudicate(
    const std::vector<NotesNoteSnapshot>& candidates, const std::string& marker,
    const std::string& expectedDigest) {
  // These pointers refer into candidates, which must stay unchanged while they are used; the
  // landed verdict copies its snapshot out.
  std::vector<const NotesNoteSnapshot*> carrying;
  for (const NotesNoteSnapshot& note : candidates) {
    // The body decides: a candidate that the search returned without the marker is not counted.
    if (NotesHTMLRenderer::carriesMarker(note.bodyHTML, marker)) carrying.push_back(&note);
  }
  if (carrying.empty()) return {Adjudication::Kind::absent, std::nullopt, {}};
  if (carrying.size() > 1) {
    return {Adjudication::Kind::ambiguous, std::nullopt,
            fmt::format("{} Apple Notes notes carry this delivery's marker; cannot tell which one "
                        "this attempt wrote \u2014 check them, then `klovi delivery ack` or "
                        "re-deliver with --force",
                        carrying.size())};
  }
  const auto block = NotesHTMLRenderer::settledBlock(carrying.front()->bodyHTML, marker);
  // The marker alone does not prove a full copy. A block that cannot be extracted, or one whose
  // digest differs, is reported as a partial copy instead of a success.
  if (!block || NotesHTMLRenderer::settledDigest(*block) != expectedDigest) {
    return {Adjudication::Kind::ambiguous, std::nullopt, std::string(apple_notes::kPartialCopy)};
  }
  return {Adjudication::Kind::landed, *carrying.front(), {}};
}

// Must succeed before the matching transport call. If the process ends or the event times out
// after that, the record remains and makes the next attempt look first. Target, artifact id and
// profile id together identify the record; closeRecord and fenceGate use the same three.
std::expected<void, DeliveryError> AppleNotesConnector::openRecord(const Chain& chain,
                                                                   const std::string& target,
                                                                   const std::string& digest,
                                                                   const DeliveryContext& context) {
  return fence_.open({target, chain.artifact.artifactId, chain.profileId, chain.marker, digest,
                      platform::unixSeconds(context.now), 0});
}

void AppleNotesConnector::closeRecord(const Chain& chain, const std::string& target) {
  // A record left behind only makes the next attempt look before writing.
  (void)fence_.close(target, chain.artifact.artifactId, chain.profileId);
}

// Confirms a write by reading the note again, since the transport's answer alone does not show
// what the note now holds. Both failures are retryable and leave the record open, so the next
// attempt looks for the marker before it writes.
std::expected<NotesNoteSnapshot, DeliveryError> AppleNotesConnector::verify(
    const Chain& chain, const std::string& target, const NotesNoteRef& written,
    const std::string& digest) {
  auto reread = transport_->note(written.id);
  if (!reread) {
    return std::unexpected(DeliveryError(DeliveryErrorClass::conflict,
                                         "the write was sent but the note could not be re-read "
                                         "to verify it; the next attempt will check before "
                                         "writing again",
                                         true));
  }
  const auto block = NotesHTMLRenderer::settledBlock(reread->bodyHTML, chain.marker);
  if (!block || NotesHTMLRenderer::settledDigest(*block) != digest) {
    return std::unexpected(DeliveryError(DeliveryErrorClass::conflict,
                                         "the written block is not present in the note "
                                         "afterwards; the note may have been edited at the same "
                                         "moment, or Notes did not keep what was written",
                                         true));
  }
  // Closing comes only after the digest matched. Closed earlier, the record would no longer hold
  // back a second write when the first one could not be confirmed.
  closeRecord(chain, target);
  return std::move(*reread);
}

// The common write path for an existing note: open the record, replace the whole body, then
// verify. The digest is that of the delivery's block, not of the full body.
std::expected<NotesNoteSnapshot, DeliveryError> AppleNotesConnector::writeBody(
    const Chain& chain, const std::string& target, const NotesNoteSnapshot& note,
    const std::string& body, const std::string& digest, const DeliveryContext& context) {
  if (auto opened = openRecord(chain, target, digest, context); !opened) {
    return std::unexpected(std::move(opened).error());
  }
  // The token and the body must come from the same snapshot. The body replaces everything in the
  // note, so a token taken later would hide an edit made in between.
  auto written = transport_->setNoteBody(note.ref.id, note.casToken(), body);
  if (!written) {
    // After a timeout the event may still land, so the record stays. Other errors are taken as not
    // written, and closing the record lets the next attempt write at once.
    if (written.error().errorClass != DeliveryErrorClass::timeout) closeRecord(chain, target);
    return std::unexpected(std::move(written).error());
  }
  auto verified = verify(chain, target, *written, digest);
  if (!verified) return verified;
  // The reference the write answered names the note; the body is the re-read one.
  verified->ref = *written;
  return verified;
}

// Looks in the folder for an earlier copy, and only when there is none writes a new note and
// verifies it.
DeliveryOutcome AppleNotesConnector::create(const Chain& chain, const NotesFolderRef& folder,
                                            const DeliveryContext& context) {
  // No note id exists yet, so the fence guards the folder. An unsettled create of another artifact
  // in the same folder therefore holds this one back.
  const std::string target = NotesMutationFence::folderTarget(folder.id);
  const FenceGate gate = fenceGate(target, chain.artifact.artifactId, chain.profileId, context);
  if (gate.kind == FenceGate::Kind::refuse) return *gate.outcome;
  auto found = transport_->notes(folder, chain.marker);
  if (!found) return DeliveryOutcome::failed(std::move(found).error());
  const Adjudication verdict = adjudicate(*found, chain.marker, chain.digest);
  // This also runs when the gate said observe: a note whose event timed out earlier but did land
  // is reported as delivered, and its record is closed.
  if (verdict.kind == Adjudication::Kind::landed) {
    closeRecord(chain, target);
    return DeliveryOutcome::delivered({apple_notes::externalRef(verdict.note->ref, folder.shared),
                                       std::nullopt, std::nullopt, std::nullopt});
  }
  if (verdict.kind == Adjudication::Kind::ambiguous) {
    return failed(DeliveryErrorClass::conflict, verdict.message, false);
  }
  // Checked only after the search, so that a landed copy can still succeed. With nothing found,
  // the earlier event may yet arrive, and writing now could leave two notes.
  if (gate.kind == FenceGate::Kind::observe) return DeliveryOutcome::failed(unsettledFailure());

  const std::string title = MarkdownNaming::createTitle(chain.artifact, context);
  if (auto opened = openRecord(chain, target, chain.digest, context); !opened) {
    return DeliveryOutcome::failed(std::move(opened).error());
  }
  auto created =
      transport_->createNote(folder, title, NotesHTMLRenderer::createBody(chain.artifact, title));
  if (!created) {
    if (created.error().errorClass != DeliveryErrorClass::timeout) closeRecord(chain, target);
    return DeliveryOutcome::failed(std::move(created).error());
  }
  // On failure the note may exist although the outcome is failed. The record that verify leaves
  // open leads the next attempt to search for it.
  if (auto verified = verify(chain, target, *created, chain.digest); !verified) {
    return DeliveryOutcome::failed(std::move(verified).error());
  }
  return DeliveryOutcome::delivered({apple_notes::externalRef(*created, folder.shared),
                                     std::nullopt, std::nullopt, std::nullopt});
}

// Finds the note to append to, first by id and then by title within the folder. The id counts only
// while the note is still in the configured folder. The two flags of the result say whether the
// title had to stand in for an id, and whether the note with that id was found elsewhere.
std::expected<AppleNotesConnector::AppendTarget, DeliveryError>
AppleNotesConnector::resolveAppendTarget(const std::optional<std::string>& requested,
                                         const std::optional<std::string>& title,
                                         const NotesFolderRef& folder) {
  bool moved = false;
  if (requested) {
    auto named = transport_->note(*requested);
    if (named && sameFolder(named->ref, folder))
      return AppendTarget{std::move(*named), false, false};
    if (named) {
      moved = true;
    } else if (named.error().errorClass != DeliveryErrorClass::notFound) {
      return std::unexpected(std::move(named).error());
    }
  }
  if (title && !title->empty()) {
    // Only notes carrying the ownership link: a note of the user's own that
    // happens to share the name is never written.
    auto owned = transport_->notes(folder, std::string(NotesHTMLRenderer::ownershipEvidence));
    if (!owned) return std::unexpected(std::move(owned).error());
    const std::string wanted = platform::unicode::lowercase(*title);
    std::vector<NotesNoteSnapshot> titled;
    for (NotesNoteSnapshot& note : *owned) {
      // Titles match regardless of case and of how accents are encoded: "CAFÉ" with a combining
      // accent equals "café" with a single é.
      if (platform::unicode::canonicallyEquivalent(platform::unicode::lowercase(note.ref.title),
                                                   wanted)) {
        titled.push_back(std::move(note));
      }
    }
    if (titled.size() == 1) {
      // With an id that no longer exists the flags are true and false, with a moved note true and
      // true, and with a title alone false and false, since no id was replaced.
      return AppendTarget{std::move(titled.front()), requested.has_value(), moved};
    }
    // Several matches are refused instead of taking the first, because an append to the wrong note
    // would change unrelated content.
    if (titled.size() > 1) {
      return std::unexpected(DeliveryError(
          DeliveryErrorClass::config,
          fmt::format("{} notes Klovi created in this Apple Notes folder share this name; Klovi "
                      "will not guess which one \u2014 rename or remove one, or re-run the "
                      "destination picker",
                      titled.size()),
          false));
    }
    return std::unexpected(DeliveryError(
        DeliveryErrorClass::notFound,
        moved ? "the Apple Notes note this destination appends to was moved out of its folder, "
                "and no note Klovi created in the folder is named this \u2014 move it back into "
                "the folder, or re-run the destination picker"
              : "no note Klovi created in this folder is named this; Klovi appends only to notes "
                "it made, so if you are keeping one of your own by that name, re-run the "
                "destination picker and choose a name you are not using",
        false));
  }
  // Reached only without a title, so there is nothing left to search by.
  if (requested) {
    return std::unexpected(DeliveryError(
        DeliveryErrorClass::notFound,
        moved ? "the Apple Notes note this profile appends to was moved out of this "
                "destination's folder, and the profile records no title to re-find it by \u2014 "
                "move it back, or re-run the destination picker"
              : "the Apple Notes note this profile appends to no longer exists, and the profile "
                "records no title to re-find it by \u2014 re-run the destination picker",
        false));
  }
  return std::unexpected(DeliveryError(DeliveryErrorClass::config,
                                       "this profile appends to Apple Notes but names no note "
                                       "\u2014 set config.append_note_id or "
                                       "config.append_note_title by re-running the destination "
                                       "picker",
                                       false));
}

// Resolves the note, passes the gate, looks for its own block in the note and only then writes.
// The snapshot from the resolving step serves both the look and the new body.
DeliveryOutcome AppleNotesConnector::append(const Chain& chain, const DeliveryRequest& request,
                                            const Config& config, const NotesFolderRef& folder,
                                            const DeliveryContext& context) {
  auto resolved = resolveAppendTarget(apple_notes::requestedAppendNote(request, config),
                                      config.appendNoteTitle, folder);
  if (!resolved) return DeliveryOutcome::failed(std::move(resolved).error());
  const NotesNoteSnapshot& note = resolved->snapshot;
  // The flag is either true or absent, never false, so a receipt mentions it only when the title
  // replaced the id.
  const std::optional<bool> reidentified =
      resolved->reidentified ? std::optional<bool>(true) : std::nullopt;
  // Uses the id of the note that was found, not the requested one, so a re-found note is fenced
  // under its current id.
  const std::string target = NotesMutationFence::noteTarget(note.ref.id);
  const FenceGate gate = fenceGate(target, chain.artifact.artifactId, chain.profileId, context);
  if (gate.kind == FenceGate::Kind::refuse) return *gate.outcome;

  // A block already in the note with the right digest completes the delivery without a second
  // append. With another digest the outcome is a conflict that needs the user, as writing again
  // would add a second block beside the first.
  if (const auto present = NotesHTMLRenderer::settledBlock(note.bodyHTML, chain.marker)) {
    if (NotesHTMLRenderer::settledDigest(*present) != chain.digest) {
      return failed(DeliveryErrorClass::conflict, apple_notes::kPartialCopy, false);
    }
    closeRecord(chain, target);
    return DeliveryOutcome::delivered({apple_notes::externalRef(note.ref, folder.shared),
                                       std::nullopt, std::nullopt, reidentified});
  }
  if (gate.kind == FenceGate::Kind::observe) return DeliveryOutcome::failed(unsettledFailure());

  // The digest expected for everything ahead of the new block: the old body plus the separator. It
  // is taken before the write, to be compared with the re-read note.
  const std::string prior =
      NotesHTMLRenderer::settledDigest(note.bodyHTML + std::string(NotesHTMLRenderer::separator));
  auto written =
      writeBody(chain, target, note, note.bodyHTML + NotesHTMLRenderer::appendBlock(chain.artifact),
                chain.digest, context);
  if (!written) return DeliveryOutcome::failed(std::move(written).error());
  std::optional<std::string> degraded;
  // writeBody has already confirmed the new block, so this looks only at what precedes it. The cut
  // is made where the marker's element starts, which leaves the earlier content and the separator.
  if (const auto at = NotesHTMLRenderer::findMarker(written->bodyHTML, chain.marker)) {
    const size_t start = NotesHTMLRenderer::markerElementStart(*at, written->bodyHTML);
    if (NotesHTMLRenderer::settledDigest(std::string_view(written->bodyHTML).substr(0, start)) !=
        prior) {
      // The delivery still counts as delivered; the outcome only notes that the earlier content no
      // longer has the digest it had before the append.
      degraded = "reformatted";
    }
  }
  return DeliveryOutcome::delivered({apple_notes::externalRef(written->ref, folder.shared),
                                     std::nullopt, degraded, reidentified});
}

}  // namespace klovi::delivery
