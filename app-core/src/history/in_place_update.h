// What replacing a summary in place shares between Apple Notes and Notion:
// finding the saved copy and the destination a recording was delivered
// with, and reading the router's answer to the targeted update.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/destinations_config.h"
#include "klovi/app/history/in_place_resummarize_outcome.h"
#include "klovi/app/history/standardized_path.h"
#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/delivery_router.h"
#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/platform/services.h"

namespace klovi::app::internal {

// "<class>: <message>", the form the log and the outcomes give an error.
inline std::string deliveryErrorText(const delivery::DeliveryError& error) {
  return std::string(delivery::rawValue(error.errorClass)) + ": " + error.message;
}

struct SavedDelivery {
  delivery::NoteArtifact artifact;
  delivery::DestinationProfile profile;
};

// Why savedDelivery() found nothing to update: its kind, and the sentence
// for people that says so.
struct SavedDeliveryError {
  enum class Kind {
    artifactUnreadable,      // the saved copy could not be read
    otherAudio,              // the saved copy names another audio file
    destinationsUnreadable,  // the destinations document could not be read
    destinationGone,         // the destination is gone or of another connector
  };
  static SavedDeliveryError artifactUnreadable() {
    return {Kind::artifactUnreadable, "the saved copy of this recording couldn't be read"};
  }
  static SavedDeliveryError otherAudio() {
    return {Kind::otherAudio, "this recording's saved copy does not name the same audio file"};
  }
  static SavedDeliveryError destinationsUnreadable() {
    return {Kind::destinationsUnreadable, "your destinations couldn't be read"};
  }
  static SavedDeliveryError destinationGone(std::string sentence) {
    return {Kind::destinationGone, std::move(sentence)};
  }

  Kind kind;
  std::string message;
};

// The saved copy `artifactId` (which must name `audioPath`, when given, as
// the same file) and the destination `profileId`, which must still be of
// `connector`; otherwise why not, with `gone` as the message of
// destinationGone.
[[nodiscard]] inline std::expected<SavedDelivery, SavedDeliveryError> savedDelivery(
    const AppEnvironment& env, const std::map<std::string, std::string>& processEnv,
    const platform::Services& sys, library::RefusalLog& refusals, const std::string& artifactId,
    const std::string& profileId, const std::optional<std::string>& audioPath,
    delivery::ConnectorType connector, const std::string& gone) {
  const delivery::DeliveryEnvironment paths(env.stateDir);
  auto artifact = delivery::ArtifactStore(paths.artifactsDir(), sys.fs).load(artifactId);
  if (!artifact) return std::unexpected(SavedDeliveryError::artifactUnreadable());
  if (audioPath) {
    const auto& saved = artifact->source.audioPath;
    if (!saved || saved->empty() ||
        standardizedPath(*saved, env.home) != standardizedPath(*audioPath, env.home)) {
      return std::unexpected(SavedDeliveryError::otherAudio());
    }
  }
  auto store = delivery::DestinationProfileLoader::load(
      DestinationsConfig::loaderEnv(sys.fs, sys.env, refusals, env.home, env.configEnvPath,
                                    processEnv),
      sys.fs, sys.env);
  if (!store) return std::unexpected(SavedDeliveryError::destinationsUnreadable());
  const delivery::DestinationProfile* profile = store->profile(profileId);
  if (!profile || profile->connector != connector) {
    return std::unexpected(SavedDeliveryError::destinationGone(gone));
  }
  return SavedDelivery{std::move(*artifact), *profile};
}

// The targeted update that puts `summary` in place of the summary under
// `audioPath`'s anchor in the note at `noteTarget` (an Apple Notes note id,
// a Notion page id), forced past the receipts' deduplication.
inline delivery::DeliveryRequest summaryUpdate(const std::string& noteTarget,
                                               const std::optional<std::string>& audioPath,
                                               const std::string& summary) {
  delivery::DeliveryRequest request;
  request.operation = delivery::DeliveryOperation::targetedUpdate;
  request.targetHint.notePath = noteTarget;
  request.targetHint.anchorMarker = audioPath;
  request.force = true;
  request.payloadMarkdown = summary;
  return request;
}

// Why a landed update's receipt was not saved, as the outcome says it.
inline std::string unrecordedReason(const delivery::RouterResult& result) {
  return result.error ? result.error->message
                      : std::string("the delivery record could not be saved");
}

// None when the targeted update landed (a delivered, not deduplicated
// targeted-update receipt); otherwise how it failed: `needsManual` when
// the summary block could not be found, else `failed`.
inline std::optional<InPlaceResummarizeOutcome> notLanded(const delivery::RouterResult& result) {
  const bool landed =
      result.receipt && result.receipt->status == delivery::DeliveryStatus::delivered &&
      result.receipt->operation == delivery::DeliveryOperation::targetedUpdate && !result.deduped;
  if (landed) return std::nullopt;
  std::optional<delivery::DeliveryError> error = result.error;
  if (!error && result.receipt) error = result.receipt->error;
  if (!error) return InPlaceResummarizeOutcome::failed("the update did not land");
  if (error->errorClass == delivery::DeliveryErrorClass::anchorUnresolved) {
    return InPlaceResummarizeOutcome::needsManual(deliveryErrorText(*error));
  }
  return InPlaceResummarizeOutcome::failed(deliveryErrorText(*error));
}

}  // namespace klovi::app::internal
