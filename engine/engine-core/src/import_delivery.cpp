#include "klovi/engine/import_delivery.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "delivery_connectors.h"
#include "handoff_connector.h"
#include "klovi/delivery/artifact_store.h"
#include "klovi/delivery/delivery_context.h"
#include "klovi/delivery/delivery_environment.h"
#include "klovi/delivery/delivery_router.h"
#include "klovi/delivery/destination_profile_store.h"
#include "klovi/delivery/profile_placement_policy.h"
#include "klovi/delivery/receipt_store.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/clock_wrapper.h"

namespace klovi::engine {
namespace {

using delivery::ArtifactKind;
using delivery::DeliveryErrorClass;
using delivery::DeliveryReceipt;
using delivery::DeliveryStatus;
using delivery::NoteArtifact;
using Failure = ImportDelivery::Failure;

// The caller's clock, except that its wall time stands at one moment: every
// stamp of an import's delivery (the receipts, the dates a connector
// renders) is the import's own time.
class StoppedWallClock final : public platform::ClockWrapper {
 public:
  StoppedWallClock(platform::Clock& target, std::chrono::system_clock::time_point at)
      : ClockWrapper(target), at_(at) {}
  std::chrono::system_clock::time_point now() override { return at_; }

 private:
  const std::chrono::system_clock::time_point at_;
};

bool isHandoff(const DeliveryReceipt& receipt) {
  return receipt.status == DeliveryStatus::failed &&
         receipt.fallback == HandoffConnector::fallbackValue && receipt.error &&
         receipt.error->retryable;
}

std::expected<delivery::DestinationProfile, Failure> importProfile(
    ArtifactKind kind, const std::map<std::string, std::string>& variables,
    platform::FileSystem& fs, platform::Environment& env) {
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
    return std::unexpected(Failure{"no destination profile " + *id, DeliveryErrorClass::notFound});
  }
  return *profile;
}

// The artifact id an import uses, and the note stored under it when the run
// repeats an earlier import of the same marker.
struct ChosenId {
  std::string id;
  bool repeat = false;
  std::optional<NoteArtifact> stored;
};

class IdChooser {
 public:
  IdChooser(const delivery::ArtifactStore& store, std::vector<DeliveryReceipt> journal,
            const delivery::DestinationProfile& profile, const ImportDelivery::Input& input)
      : store_(store), journal_(std::move(journal)), profile_(profile), input_(input) {}

  // The preferred id when it is free; the id itself again when it repeats
  // an import whose note landed or is queued at this profile; else the
  // first free (or repeated) of id-2 ... id-99; else a fresh UUID id.
  ChosenId choose(const std::string& preferred, platform::Random& random) const {
    const std::string fresh = "IMPORT_" + random.uuid();
    if (!delivery::ArtifactStore::validate(preferred)) return ChosenId{fresh, false, std::nullopt};
    for (int n = 1; n < 100; ++n) {
      const std::string id = n == 1 ? preferred : fmt::format("{}-{}", preferred, n);
      if (!delivery::ArtifactStore::validate(id)) break;
      if (!taken(id)) return ChosenId{id, false, std::nullopt};
      if (std::optional<ChosenId> repeat = repeatOf(id)) return *repeat;
    }
    return ChosenId{fresh, false, std::nullopt};
  }

 private:
  bool taken(const std::string& id) const {
    return store_.exists(id) || std::any_of(journal_.begin(), journal_.end(),
                                            [&](const auto& r) { return r.artifactId == id; });
  }

  // An id whose newest attempt at this profile landed, is handed off to
  // the application or is still open, and whose stored note (when there
  // still is one) is this import's: a repeat of the same import, which must
  // not make a second note. An id whose attempts all failed outright made
  // no note, and one that names another import is not ours.
  std::optional<ChosenId> repeatOf(const std::string& id) const {
    const DeliveryReceipt* newest = nullptr;
    for (const DeliveryReceipt& receipt : journal_) {
      if (receipt.artifactId == id && receipt.profileId == profile_.profileId) newest = &receipt;
    }
    if (newest == nullptr) return std::nullopt;
    if (newest->status == DeliveryStatus::failed && !isHandoff(*newest)) return std::nullopt;
    auto stored = store_.load(id);
    if (!stored) {
      const auto* error = std::get_if<delivery::DeliveryError>(&stored.error());
      if (error == nullptr || error->errorClass != DeliveryErrorClass::notFound) {
        return std::nullopt;
      }
      return ChosenId{id, true, std::nullopt};
    }
    if (stored->kind != input_.kind || stored->title != input_.title ||
        stored->source.label != input_.sourceLabel) {
      return std::nullopt;
    }
    return ChosenId{id, true, std::move(*stored)};
  }

  const delivery::ArtifactStore& store_;
  std::vector<DeliveryReceipt> journal_;
  const delivery::DestinationProfile& profile_;
  const ImportDelivery::Input& input_;
};

delivery::SummaryStatus summaryStatusOf(const ImportDelivery::Input& input) {
  if (input.summaryFailed) return delivery::SummaryStatus::failed;
  if (!input.summaryMarkdown.empty()) return delivery::SummaryStatus::ok;
  return delivery::SummaryStatus::skipped;
}

}  // namespace

const std::string& ImportDelivery::Outcome::artifactId() const {
  return landed() ? landed()->artifactId : queued()->artifactId;
}

const DeliveryReceipt& ImportDelivery::Outcome::receipt() const {
  return landed() ? landed()->receipt : queued()->receipt;
}

const std::vector<std::string>& ImportDelivery::Outcome::logLines() const {
  return landed() ? landed()->logLines : queued()->logLines;
}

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
  if (audio) artifact.source.audioPath = input.originalPath;
  artifact.source.originalPath = input.originalPath;
  artifact.source.label = input.sourceLabel;
  artifact.content.markdown = input.noteBody;
  auto& sections = artifact.content.sections;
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
  if (artifact.summaryStatus == delivery::SummaryStatus::failed) {
    artifact.summaryErrorClass = input.summaryErrorClass;
  }
  return artifact;
}

std::expected<ImportDelivery::Outcome, Failure> ImportDelivery::deliver(
    const Input& input, const platform::Services& services, TimePoint now,
    const platform::TimeZone& zone) {
  const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
  if (!std::isfinite(seconds) || std::fabs(seconds) > 9007199254740992.0) {
    return std::unexpected(
        Failure{"invalid clock value for the delivery", DeliveryErrorClass::config});
  }
  auto placement = request(input.destination, now, services.fs, services.env);
  if (!placement) return std::unexpected(placement.error());
  auto [deliveryRequest, remark] = std::move(*placement);

  const std::map<std::string, std::string> variables = services.env.variables();
  const auto paths = delivery::DeliveryEnvironment::fromEnvironment(variables, services.env);
  auto profile = importProfile(input.kind, variables, services.fs, services.env);
  if (!profile) return std::unexpected(profile.error());

  const delivery::ArtifactStore store = paths.artifactStore(services.fs);
  const delivery::ReceiptStore receipts = paths.receiptStore(services.fs);
  const ChosenId chosen = IdChooser(store, receipts.load(), *profile, input)
                              .choose(input.preferredArtifactId, services.random);
  const NoteArtifact note = chosen.stored ? *chosen.stored : artifact(input, chosen.id, now);

  StoppedWallClock clock(services.clock, now);
  const platform::Services routed{services.fs, services.env, clock, services.http, services.random};
  delivery::RouterOptions options;
  platform::Random* random = &services.random;
  options.receiptIdFactory = [random] { return random->uuid(); };
  options.timeZone = zone;
  options.tokenFactory = [random] { return delivery::DeliveryContext::token(*random); };
  options.lock = paths.deliveryLock(services.fs);
  const delivery::DestinationRouter router(store, receipts,
                                           DeliveryConnectors::make(services.fs, services.env),
                                           routed, std::move(options));

  if (std::optional<delivery::CapabilitySet> capabilities = router.capabilities(*profile)) {
    delivery::DeliveryRequest supported = delivery::ProfilePlacementPolicy::supported(
        deliveryRequest, *profile, *capabilities, services.fs, services.env);
    if (supported.operation != deliveryRequest.operation) {
      remark = PlacementRemark{PlacementRemark::Kind::markerNotReplaceable,
                               deliveryRequest.targetHint.notePath.value_or("the target note")};
      deliveryRequest = std::move(supported);
    }
  }

  const delivery::RouterResult result = router.deliver(note, *profile, deliveryRequest);
  auto routerFailure = [&](std::string_view otherwise) {
    if (result.error) return Failure{result.error->message, result.error->errorClass};
    return Failure{std::string(otherwise), std::nullopt};
  };
  if (!result.receipt) return std::unexpected(routerFailure("delivery refused before it started"));
  const DeliveryReceipt& receipt = *result.receipt;
  if (isHandoff(receipt) && result.receiptPersisted) {
    Queued queued{note.artifactId,
                  receipt,
                  {"import queued \u2014 open Klovi to finish delivery to " + profile->displayName},
                  profile->displayName};
    return Outcome(std::move(queued), chosen.repeat, note.summaryStatus);
  }
  const std::optional<std::string> path = receipt.externalPath();
  if (receipt.status == DeliveryStatus::delivered && path) {
    Landed landed{*path, {}, note.artifactId, receipt, result.receiptPersisted, result.deduped};
    landed.logLines =
        result.deduped
            ? std::vector<std::string>{"already delivered to " + *path + "; nothing written"}
            : placementLogLines(remark, receipt, *path);
    if (!result.receiptPersisted) {
      landed.logLines.push_back("WARNING: the note landed at " + *path +
                                " but its delivery receipt " + "could not be recorded (" +
                                (result.error ? result.error->message : "unknown") +
                                "); it will not appear in the delivery history");
    }
    return Outcome(std::move(landed), chosen.repeat, note.summaryStatus);
  }
  return std::unexpected(routerFailure("delivery failed"));
}

}  // namespace klovi::engine
