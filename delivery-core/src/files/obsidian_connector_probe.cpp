// The landing probes of ObsidianConnector: after an interruption, whether an
// attempt's note is in the vault, told from the vault's files alone.

#include "core/naming_unicode.h"
#include "files/connector_paths.h"
#include "files/file_placement.h"
#include "files/marker_hunt.h"
#include "files/note_file_steps.h"
#include "klovi/delivery/core/destination_paths.h"
#include "klovi/delivery/core/obsidian_note_text.h"
#include "klovi/delivery/files/obsidian_connector.h"
#include "klovi/platform/file_util.h"

namespace klovi::delivery {

namespace {
using Primitives = FileConnectorPrimitives;
using internal::present;
}  // namespace

// Answers delivered or notDelivered where the files give evidence, and indeterminate where they
// leave the question open, such as when the vault setting or a needed hint is missing. Apart from
// clearing temporary files it changes nothing in the vault.
DeliveryProbe ObsidianConnector::probe(const DeliveryRequest& request, const NoteArtifact& artifact,
                                       const DestinationProfile& profile,
                                       const DeliveryContext& context) {
  const std::optional<std::string> vault = vaultOf(profile);
  if (!vault) return DeliveryProbe::indeterminate();
  const TargetHint& hint = request.targetHint;
  // Nothing is ever written outside the vault, so nothing there counts as
  // evidence either.
  if (present(hint.notePath) && !internal::resolvesInside(fs_, env_, *hint.notePath, *vault)) {
    return DeliveryProbe::indeterminate();
  }
  // Recovery is where an interrupted attempt's leftovers are cleared.
  if (present(hint.notePath)) internal::tidyFolderOf(fs_, *hint.notePath);
  switch (request.operation) {
    case DeliveryOperation::create:
      // Without a path in the hint, the name depended on the time of the attempt, so there is no
      // fixed place to look.
      if (!present(hint.notePath)) return DeliveryProbe::indeterminate();
      // The hint is resolved the same way as in createRequestedPath, so the probe looks where the
      // create was aimed.
      return Primitives::probeCreateFamily(fs_, resolveDestinationPath(*hint.notePath, fs_, env_),
                                           artifact.content.markdown);
    case DeliveryOperation::append: {
      if (!present(hint.notePath)) return DeliveryProbe::indeterminate();
      const std::string body = internal::datedAppendBody(artifact, *hint.notePath, context);
      return Primitives::probeContains(fs_, hint.notePath, body);
    }
    case DeliveryOperation::anchoredReplace:
      return probeAnchoredReplace(request, artifact, *vault);
    case DeliveryOperation::targetedUpdate:
      // Only an explicit payload is searched for. When the update took its text from the artifact
      // instead, the answer stays indeterminate.
      if (!request.payloadMarkdown) return DeliveryProbe::indeterminate();
      return Primitives::probeContains(fs_, hint.notePath, *request.payloadMarkdown);
  }
  return DeliveryProbe::indeterminate();
}

DeliveryProbe ObsidianConnector::probeAnchoredReplace(const DeliveryRequest& request,
                                                      const NoteArtifact& artifact,
                                                      const std::string& vault) {
  const TargetHint& hint = request.targetHint;
  if (!present(hint.anchorMarker) || !present(hint.notePath)) {
    return DeliveryProbe::indeterminate();
  }
  const std::string& notePath = *hint.notePath;
  const std::string& body = artifact.content.markdown;
  auto text = Primitives::readText(fs_, notePath);
  if (text) {
    // The marker is tested before the body, so a note that holds both counts as not delivered.
    if (text->find(ObsidianNoteText::marker(*hint.anchorMarker)) != std::string::npos) {
      return DeliveryProbe::notDelivered();  // the marker still waits
    }
    // Both sides are normalised to NFC, so an "é" stored as "e" plus a combining accent still
    // matches the single character. The empty body is excluded because it would be found in every
    // text.
    if (!body.empty() && unicode::nfc(*text).find(unicode::nfc(body)) != std::string::npos) {
      return DeliveryProbe::delivered(internal::placementAt(notePath));
    }
  }
  // Where the attempt would have gone when the named note did not take it.
  switch (huntMarker(fs_, *hint.anchorMarker, vault).kind()) {
    // The marker still waits in exactly one other note, which is where the attempt would have
    // written.
    case MarkerHuntResult::Kind::resolved:
      return DeliveryProbe::notDelivered();
    // Two matches would have sent the attempt to the inbox, so the search goes on there.
    case MarkerHuntResult::Kind::ambiguous:
      break;
    case MarkerHuntResult::Kind::notFound:
      // A readable note without marker would have taken the body by append.
      if (text) return DeliveryProbe::indeterminate();
      break;
  }
  DeliveryProbe rescued = probeInboxRescue(body, vault);
  if (rescued.kind() == DeliveryProbe::Kind::delivered) return rescued;
  return DeliveryProbe::indeterminate();
}

DeliveryProbe ObsidianConnector::probeInboxRescue(const std::string& body,
                                                  const std::string& vault) {
  // An empty body would make the wanted text a lone line feed, which any blank note could match.
  if (body.empty()) return DeliveryProbe::indeterminate();
  const std::string folder = platform::joinPath(vault, inboxFolder);
  // The check comes before the cleanup, which deletes files and must not reach through a link out
  // of the vault.
  if (!internal::resolvesWithin(fs_, env_, folder, vault)) return DeliveryProbe::indeterminate();
  Primitives::removeAbandonedTemps(fs_, folder);
  auto entries = fs_.listDirectory(folder);
  if (!entries) return DeliveryProbe::indeterminate();
  // A rescue writes the body with one line feed after it.
  const std::string wanted = unicode::nfc(body + "\n");
  std::optional<std::string> match;
  for (const platform::DirEntry& entry : *entries) {  // listed in byte order
    // Asking for a regular file leaves out symbolic links and folders, even when their names end
    // in ".md".
    if (!entry.name.ends_with(".md") || entry.type != platform::FileType::regular) continue;
    const std::string path = platform::joinPath(folder, entry.name);
    auto text = Primitives::readText(fs_, path);
    // The whole file must match: for the body "x", a note holding "x" and a line feed counts, but
    // one with a further line does not.
    if (!text || unicode::nfc(*text) != wanted) continue;
    // Two identical notes cannot be told apart, so no path is claimed for the receipt.
    if (match) return DeliveryProbe::indeterminate();
    match = path;
  }
  if (!match) return DeliveryProbe::indeterminate();
  DeliveryPlacement placement = internal::placementAt(*match);
  // Set as in inboxRescue, so a recovered delivery carries the same fallback mark as one that
  // finished normally.
  placement.fallback = std::string(inboxFolder);
  return DeliveryProbe::delivered(std::move(placement));
}

}  // namespace klovi::delivery
