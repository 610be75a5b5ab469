/*
 * Delivers one piece of a split recording as a meeting note. The destination is resolved first,
 * then an artifact id is chosen, which may bring back a note already stored for the same piece,
 * and the router delivers that note or a newly built one. The router's receipt decides the result:
 * landed, queued for the app to finish, or a failure with a message. Building the artifact has no
 * side effects; the stores and the router do the outside work.
 */
#include "klovi/engine/resplit_delivery.h"

#include <fmt/format.h>

#include "engine_delivery.h"
#include "klovi/delivery/connectors/delivery_connectors.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/delivery_router.h"
#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_util.h"

namespace klovi::engine {
namespace {

using delivery::DeliveryReceipt;
using delivery::DeliveryStatus;
using delivery::NoteArtifact;
using Failure = ResplitDelivery::Failure;

// Failure is tested first, so a failed summary is reported as failed even if some summary text is
// present. Empty text without a failure means skipped.
delivery::SummaryStatus summaryStatusOf(const ResplitDelivery::Piece& piece) {
  if (piece.summaryFailed) return delivery::SummaryStatus::failed;
  if (!piece.summaryMarkdown.empty()) return delivery::SummaryStatus::ok;
  return delivery::SummaryStatus::skipped;
}

}  // namespace

// Tries the requested profile, then the default for meetings. An id that no longer exists is
// logged and falls back, so a removed profile does not stop the delivery; an unreadable store or a
// missing default does. The profile is returned by value because `found` points into the local
// `store`.
std::expected<delivery::DestinationProfile, Failure> ResplitDelivery::profile(
    const std::optional<std::string>& id, const platform::Services& services, const LogSink& log) {
  auto store =
      delivery::DestinationProfileLoader::load(services.env.variables(), services.fs, services.env);
  if (!store) return std::unexpected(Failure{"destinations.json: " + store.error().description()});
  if (id) {
    if (const delivery::DestinationProfile* found = store->profile(*id)) return *found;
    log("profile " + *id + " no longer exists; using the meeting destination");
  }
  std::optional<std::string> fallback = store->defaultProfileId(delivery::ArtifactKind::meeting);
  const delivery::DestinationProfile* found = fallback ? store->profile(*fallback) : nullptr;
  if (found == nullptr) {
    return std::unexpected(Failure{"destinations.json names no meeting destination"});
  }
  return *found;
}

// Turns a piece into a note without touching any store. The error class is set only for a failed
// summary, and an empty summary leaves its section unset.
NoteArtifact ResplitDelivery::artifact(const Piece& piece, const std::string& artifactId,
                                       TimePoint now) {
  NoteArtifact artifact;
  artifact.artifactId = artifactId;
  artifact.kind = delivery::ArtifactKind::meeting;
  artifact.createdAt = platform::unixSeconds(now);
  artifact.title = piece.title;
  artifact.source.type = delivery::ArtifactSourceType::live;
  artifact.source.audioPath = piece.sourceAudio;
  artifact.source.label = platform::baseName(piece.sourceAudio);
  artifact.content.markdown = piece.noteBody;
  auto& sections = artifact.content.sections;
  if (!piece.summaryMarkdown.empty()) sections.summaryMarkdown = piece.summaryMarkdown;
  sections.transcriptMarkdown = piece.transcriptMarkdown;
  // `source_range` is more than information for the reader: `deliver` compares it, together with
  // the audio path, to recognise a stored note of the same piece. Changing its format would stop
  // older notes from matching.
  sections.frontmatter = std::map<std::string, std::string>{
      {"title", piece.title},
      {"source_audio", piece.sourceAudio},
      {"source_range", piece.sourceRange},
      {"generated_by", "klovi-resplit"},
  };
  artifact.content.structured.schema = 1;
  artifact.content.structured.extra = json::JSONValue::Object{};
  artifact.summaryStatus = summaryStatusOf(piece);
  if (artifact.summaryStatus == delivery::SummaryStatus::failed) {
    artifact.summaryErrorClass = piece.summaryErrorClass;
  }
  return artifact;
}

std::expected<ResplitDelivery::Outcome, Failure> ResplitDelivery::deliver(
    const Piece& piece, const std::optional<std::string>& profileId,
    const platform::Services& services, TimePoint now, const platform::TimeZone& zone,
    const LogSink& log) {
  // Checked before anything is loaded, because `now` goes into both the note's creation time and
  // the router.
  if (!EngineDelivery::clockUsable(now)) {
    return std::unexpected(Failure{"invalid clock value for the delivery"});
  }
  auto target = profile(profileId, services, log);
  if (!target) return std::unexpected(target.error());

  const auto paths =
      delivery::DeliveryEnvironment::fromEnvironment(services.env.variables(), services.env);
  const delivery::ArtifactStore store = paths.artifactStore(services.fs);
  // The same piece again: a piece of the same recording and range.
  const EngineDelivery::ChosenId chosen = EngineDelivery::chooseId(
      piece.preferredArtifactId, "SPLIT_", store, paths.receiptStore(services.fs).load(), *target,
      [&piece](const NoteArtifact& stored) {
        // Older or foreign notes may lack frontmatter or this key, so both are tested before `at`,
        // which throws on a missing key.
        const auto& front = stored.content.sections.frontmatter;
        return stored.kind == delivery::ArtifactKind::meeting && front &&
               front->contains("source_range") && front->at("source_range") == piece.sourceRange &&
               stored.source.audioPath == piece.sourceAudio;
      },
      services.random);
  // A stored note is sent as it was saved, with its first creation time and text; the current
  // piece's content is used only when nothing stored was chosen.
  const NoteArtifact note = chosen.stored ? *chosen.stored : artifact(piece, chosen.id, now);

  const EngineDelivery::Router router(services, paths, now, zone);
  delivery::DeliveryRequest request;
  request.operation = delivery::DeliveryOperation::create;
  const delivery::RouterResult result = router->deliver(note, *target, request);
  auto routerFailure = [&result](std::string_view otherwise) {
    return Failure{result.error ? result.error->message : std::string(otherwise)};
  };
  // Without a receipt there is no status to examine, so this has to come before the dereference
  // below. The router's own message is preferred to the general one.
  if (!result.receipt) return std::unexpected(routerFailure("delivery refused before it started"));
  const DeliveryReceipt& receipt = *result.receipt;
  const std::string& name = target->displayName;
  if (receipt.status == DeliveryStatus::delivered) {
    const std::optional<std::string> path = receipt.externalPath();
    log(path ? "delivered piece to " + name + ": " + *path
             : "delivered piece to " + name + " (artifact " + note.artifactId + ")");
    // The note is already at its destination, so a lost receipt is only a warning. Reporting
    // failure would tell the caller that nothing had landed.
    if (!result.receiptPersisted) {
      log("WARNING: the piece landed but its delivery receipt could not be recorded (" +
          (result.error ? result.error->message : std::string("unknown")) + ")");
    }
    return Outcome{Outcome::Kind::landed, path, note.artifactId};
  }
  // A handoff counts as queued only when its receipt was saved. Otherwise it falls through to the
  // failure below, as does any other undelivered status.
  if (delivery::DeliveryConnectors::isHandoff(receipt) && result.receiptPersisted) {
    log("piece queued \u2014 open Klovi to finish delivery to " + name + " (artifact " +
        note.artifactId + ")");
    return Outcome{Outcome::Kind::queued, std::nullopt, note.artifactId};
  }
  return std::unexpected(routerFailure("delivery failed"));
}

}  // namespace klovi::engine
