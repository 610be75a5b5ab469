/*
 * Turns an import into a note artifact, sends it through the delivery router and reports it as
 * landed in a note or queued for the app. check() and deliver() both start with placement(), which
 * settles the clock, the request and the profile in that order, so both refuse bad input there in
 * the same words. check() then asks the profile's connector about the profile and the note path
 * without delivering. deliver() goes on to choose an artifact id, fit the request to the
 * connector's capabilities and translate the router's result into an Outcome or a Failure.
 */
#include "klovi/engine/import_delivery.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "engine_delivery.h"
#include "klovi/delivery/connectors/delivery_connectors.h"
#include "klovi/delivery/connectors/profile_placement_policy.h"
#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/delivery_context.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/delivery_router.h"
#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/clock.h"

namespace klovi::engine {
namespace {

using delivery::ArtifactKind;
using delivery::DeliveryErrorClass;
using delivery::DeliveryReceipt;
using delivery::DeliveryStatus;
using delivery::NoteArtifact;
using Failure = ImportDelivery::Failure;

// Finds the default profile for the kind in the destinations document. A missing or unreadable
// document and an absent default are config failures; a default id that matches no profile is
// notFound.
[[nodiscard]] std::expected<delivery::DestinationProfile, Failure> importProfile(
    ArtifactKind kind, const std::map<std::string, std::string>& variables,
    platform::FileSystem& fs, platform::Environment& env) {
  // Without a document the loader's stand-in names a vault without a
  // folder: the refusal says where the document goes and what it holds,
  // not which key that stand-in lacks.
  if (auto missing = delivery::DestinationProfileLoader::missingDocument(variables, fs, env)) {
    return std::unexpected(Failure{
        fmt::format("no destinations file: looked for {} (KLOVI_DESTINATIONS_FILE names another); "
                    "write one there: {}",
                    *missing, delivery::DestinationProfileLoader::kDocumentExample),
        DeliveryErrorClass::config});
  }
  auto store = delivery::DestinationProfileLoader::load(variables, fs, env);
  if (!store) {
    return std::unexpected(
        Failure{"destinations.json: " + store.error().description(), DeliveryErrorClass::config});
  }
  std::optional<std::string> id = store->defaultProfileId(kind);
  if (!id) {
    return std::unexpected(Failure{
        fmt::format("destinations.json names no default profile for {}", delivery::rawValue(kind)),
        DeliveryErrorClass::config});
  }
  const delivery::DestinationProfile* profile = store->profile(*id);
  if (profile == nullptr) {
    return std::unexpected(
        Failure{store->unknownProfileMessage(*id), DeliveryErrorClass::notFound});
  }
  // The pointer came from the local store, so the profile is handed back by value and the caller
  // does not depend on the store.
  return *profile;
}

// What deliver() and check() settle before the router: the request with
// its remark, and the profile it goes to.
struct Placement {
  delivery::DeliveryRequest request;
  ImportDelivery::PlacementRemark remark;
  delivery::DestinationProfile profile;
};

// Stops at the first failure. The clock is tested first because request() may build a file name
// from it, and the destination is read before the profile, so a malformed destination is reported
// even when no destinations file exists.
[[nodiscard]] std::expected<Placement, Failure> placement(
    const json::JSONValue::Object& destination, ArtifactKind kind,
    const platform::Services& services, ImportDelivery::TimePoint now) {
  if (!EngineDelivery::clockUsable(now)) {
    return std::unexpected(
        Failure{"invalid clock value for the delivery", DeliveryErrorClass::config});
  }
  auto placed = ImportDelivery::request(destination, now, services.fs, services.env);
  if (!placed) return std::unexpected(placed.error());
  auto profile = importProfile(kind, services.env.variables(), services.fs, services.env);
  if (!profile) return std::unexpected(profile.error());
  return Placement{std::move(placed->first), std::move(placed->second), std::move(*profile)};
}

// The connectors' own words for the folder a note must stay in, for the
// connectors that keep notes under one: the refusal of check() reads as the
// connector's would.
std::optional<std::string_view> rootName(delivery::ConnectorType type) {
  // A connector without a name here has no root to confine notes to, and check() then skips its
  // path test.
  switch (type) {
    case delivery::ConnectorType::obsidian:
      return "the vault";
    case delivery::ConnectorType::markdownFolder:
      return "the destination folder";
    default:
      return std::nullopt;
  }
}

// A failure wins over text: an input with summaryFailed set is reported as failed even if it also
// carries summary markdown. An empty summary without a failure counts as skipped.
delivery::SummaryStatus summaryStatusOf(const ImportDelivery::Input& input) {
  if (input.summaryFailed) return delivery::SummaryStatus::failed;
  if (!input.summaryMarkdown.empty()) return delivery::SummaryStatus::ok;
  return delivery::SummaryStatus::skipped;
}

}  // namespace

// An outcome is either landed or queued, so a null landed() means that queued() is there to be
// read. The next two accessors rely on the same rule.
const std::string& ImportDelivery::Outcome::artifactId() const {
  return landed() ? landed()->artifactId : queued()->artifactId;
}

const DeliveryReceipt& ImportDelivery::Outcome::receipt() const {
  return landed() ? landed()->receipt : queued()->receipt;
}

const std::vector<std::string>& ImportDelivery::Outcome::logLines() const {
  return landed() ? landed()->logLines : queued()->logLines;
}

// Builds the note from its arguments alone, without reading the clock or any file, which lets
// storedBytes() measure the artifact that deliver() would build for the same id and time.
NoteArtifact ImportDelivery::artifact(const Input& input, const std::string& artifactId,
                                      TimePoint now) {
  NoteArtifact artifact;
  artifact.artifactId = artifactId;
  artifact.kind = input.kind;
  artifact.createdAt = platform::unixSeconds(now);
  artifact.title = input.title;
  const bool audio = input.kind == ArtifactKind::importAudio;
  artifact.source.type =
      audio ? delivery::ArtifactSourceType::importAudio : delivery::ArtifactSourceType::import;
  // The audio path is set for audio imports only; the original path below is set for both kinds.
  if (audio) artifact.source.audioPath = input.originalPath;
  artifact.source.originalPath = input.originalPath;
  artifact.source.label = input.sourceLabel;
  artifact.content.markdown = input.noteBody;
  auto& sections = artifact.content.sections;
  // An empty summary or prefix leaves its section unset, while the transcript section is set even
  // when its text is empty.
  if (!input.summaryMarkdown.empty()) sections.summaryMarkdown = input.summaryMarkdown;
  sections.transcriptMarkdown = input.transcriptMarkdown;
  if (!input.prefixMarkdown.empty()) sections.prefixMarkdown = input.prefixMarkdown;
  sections.frontmatter = std::map<std::string, std::string>{
      {"title", input.title},           {"source", input.sourceLabel},
      {"source_format", input.format},  {"imported_at", input.importedAt},
      {"generated_by", "klovi-import"},
  };
  artifact.content.structured.schema = 1;
  artifact.content.structured.extra = input.structuredExtra.value_or(json::JSONValue::Object{});
  artifact.summaryStatus = summaryStatusOf(input);
  // The error class is copied only for a failed summary, so a leftover class in the input does not
  // reach a note marked ok or skipped.
  if (artifact.summaryStatus == delivery::SummaryStatus::failed) {
    artifact.summaryErrorClass = input.summaryErrorClass;
  }
  return artifact;
}

// Tests a destination ahead of the import. It does not go through the router, so success means
// that the profile and path are acceptable, not that a later delivery will work.
std::expected<void, Failure> ImportDelivery::check(const json::JSONValue::Object& destination,
                                                   ArtifactKind kind,
                                                   const platform::Services& services,
                                                   TimePoint now) {
  auto placed = placement(destination, kind, services, now);
  if (!placed) return std::unexpected(placed.error());
  const delivery::DestinationProfile& profile = placed->profile;

  const auto paths =
      delivery::DeliveryEnvironment::fromEnvironment(services.env.variables(), services.env);
  const delivery::DeliveryConnectors::List connectors =
      delivery::DeliveryConnectors::make({services, paths});
  // The list may hold null entries, so each is tested before its type is read. The first connector
  // of the profile's type is used.
  auto found = std::find_if(connectors.begin(), connectors.end(), [&profile](const auto& each) {
    return each != nullptr && each->connectorType() == profile.connector;
  });
  if (found == connectors.end()) {
    return std::unexpected(
        Failure{fmt::format("no connector for {}", delivery::rawValue(profile.connector)),
                DeliveryErrorClass::config});
  }
  delivery::DestinationConnector& connector = **found;
  const delivery::ProfileValidation validation = connector.validate(profile);
  if (const delivery::DeliveryError* invalid = validation.error()) {
    return std::unexpected(Failure{invalid->message, invalid->errorClass});
  }

  const std::optional<std::string_view> root = rootName(profile.connector);
  // This is the policy deliver() applies as well, so the path tested below is the one that remains
  // after the request is fitted to the connector.
  const delivery::DeliveryRequest supported = delivery::ProfilePlacementPolicy::supported(
      placed->request, profile, connector.capabilities(), services.fs, services.env);
  const std::optional<std::string>& notePath = supported.targetHint.notePath;
  // Without a root or a note path there is nothing to confine. An inbox request, for instance,
  // starts with a folder and no note path.
  if (!root || !notePath || notePath->empty()) return {};
  // A create at the note path answers a path exactly when the connector
  // would place a note there: whatever the operation, a file connector
  // confines every note it touches to its root by that same rule.
  delivery::DeliveryRequest create;
  create.operation = delivery::DeliveryOperation::create;
  create.targetHint.notePath = *notePath;
  // Only whether a path comes back matters below, not the path itself, so an empty artifact, UTC
  // and a callback that returns an empty string are enough.
  const delivery::DeliveryContext context{now, platform::TimeZone::utc(),
                                          [] { return std::string(); }};
  if (!connector.plannedCreatePath(create, NoteArtifact{}, profile, context)) {
    return std::unexpected(
        Failure{fmt::format("{} lies outside {}", *notePath, *root), DeliveryErrorClass::config});
  }
  return {};
}

// Gives one byte more than the encoded line, so a line of 120 bytes counts as 121; nullopt means
// the artifact could not be encoded. The size is for the preferred id, and deliver() may settle on
// an id of another length.
std::optional<std::size_t> ImportDelivery::storedBytes(const Input& input, TimePoint now) {
  auto line = delivery::SchemaCodec::encodeLine(artifact(input, input.preferredArtifactId, now));
  if (!line) return std::nullopt;
  return line->size() + 1;
}

std::expected<ImportDelivery::Outcome, Failure> ImportDelivery::deliver(
    const Input& input, const platform::Services& services, TimePoint now,
    const platform::TimeZone& zone) {
  auto placed = placement(input.destination, input.kind, services, now);
  if (!placed) return std::unexpected(placed.error());
  delivery::DeliveryRequest deliveryRequest = std::move(placed->request);
  PlacementRemark remark = std::move(placed->remark);
  // The request and the remark were moved out above, but the profile stays in `placed`, which must
  // outlive this pointer.
  const delivery::DestinationProfile* profile = &placed->profile;

  const auto paths =
      delivery::DeliveryEnvironment::fromEnvironment(services.env.variables(), services.env);

  const delivery::ArtifactStore store = paths.artifactStore(services.fs);
  const delivery::ReceiptStore receipts = paths.receiptStore(services.fs);
  // The same import again: the kind, title and source of its note match.
  const EngineDelivery::ChosenId chosen = EngineDelivery::chooseId(
      input.preferredArtifactId, "IMPORT_", store, receipts.load(), *profile,
      [&input](const NoteArtifact& stored) {
        // The note's text is not compared here, so an import with changed content still matches
        // when these three fields agree.
        return stored.kind == input.kind && stored.title == input.title &&
               stored.source.label == input.sourceLabel;
      },
      services.random);
  // A repeat sends the stored note as it is, not one rebuilt from the input. Its creation time,
  // content and summary status, which the Outcome reports, are therefore those of the stored note.
  const NoteArtifact note = chosen.stored ? *chosen.stored : artifact(input, chosen.id, now);

  const EngineDelivery::Router router(services, paths, now, zone);

  // When the router gives no capabilities for the profile, the request goes on unchanged.
  if (std::optional<delivery::CapabilitySet> capabilities = router->capabilities(*profile)) {
    delivery::DeliveryRequest supported = delivery::ProfilePlacementPolicy::supported(
        deliveryRequest, *profile, *capabilities, services.fs, services.env);
    // Only a changed operation makes the fitted request replace the original; other differences
    // are ignored. If an anchoredReplace comes back as an append, for example, the remark changes
    // too, so the log does not claim a replaced marker.
    if (supported.operation != deliveryRequest.operation) {
      // The note path is read before the request is overwritten, so the remark names the note that
      // was asked for.
      remark = PlacementRemark{PlacementRemark::Kind::markerNotReplaceable,
                               deliveryRequest.targetHint.notePath.value_or("the target note")};
      deliveryRequest = std::move(supported);
    }
  }

  const delivery::RouterResult result = router->deliver(note, *profile, deliveryRequest);
  // The router's own error is preferred. The fallback text carries no error class, so callers must
  // expect a Failure without one.
  auto routerFailure = [&](std::string_view otherwise) {
    if (result.error) return Failure{result.error->message, result.error->errorClass};
    return Failure{std::string(otherwise), std::nullopt};
  };
  if (!result.receipt) return std::unexpected(routerFailure("delivery refused before it started"));
  const DeliveryReceipt& receipt = *result.receipt;
  // A handoff counts as queued only if its receipt was stored. Otherwise it falls through to the
  // tests below and ends as a failure unless the receipt also says delivered and has a path.
  if (delivery::DeliveryConnectors::isHandoff(receipt) && result.receiptPersisted) {
    Queued queued{note.artifactId,
                  receipt,
                  {"import queued \u2014 open Klovi to finish delivery to " + profile->displayName},
                  profile->displayName};
    return Outcome(std::move(queued), chosen.repeat, note.summaryStatus);
  }
  // A delivered receipt without an external path is not accepted as landed, because the outcome
  // and its log lines need a path to name.
  const std::optional<std::string> path = receipt.externalPath();
  if (receipt.status == DeliveryStatus::delivered && path) {
    Landed landed{*path, {}, note.artifactId, receipt, result.receiptPersisted, result.deduped};
    // A deduplicated delivery ignores the remark, since its lines would tell of a write that did
    // not happen.
    landed.logLines =
        result.deduped
            ? std::vector<std::string>{"already delivered to " + *path + "; nothing written"}
            : placementLogLines(remark, receipt, *path);
    // The note is already in place here, so a lost receipt adds a warning and does not turn the
    // delivery into a failure.
    if (!result.receiptPersisted) {
      landed.logLines.push_back("WARNING: the note landed at " + *path +
                                " but its delivery receipt " + "could not be recorded (" +
                                (result.error ? result.error->message : "unknown") +
                                "); it will not appear in the delivery history");
    }
    return Outcome(std::move(landed), chosen.repeat, note.summaryStatus);
  }
  // Reached by a receipt that is neither a recorded handoff nor a delivery with a path.
  return std::unexpected(routerFailure("delivery failed"));
}

}  // namespace klovi::engine
