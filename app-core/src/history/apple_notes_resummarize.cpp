#include "klovi/app/history/apple_notes_resummarize.h"

#include <utility>

namespace klovi::app {

AppleNotesResummarize::AppleNotesResummarize(AppEnvironment environment,
                                             std::map<std::string, std::string> processEnvironment,
                                             const platform::Services& sys)
    : env(std::move(environment)), processEnv(std::move(processEnvironment)), sys_(sys) {
  gate = [] { return true; };
  platform::Clock* clk = &sys.clock;
  clock = [clk] { return clk->now(); };
  platform::Random* random = &sys.random;
  receiptIdFactory = [random] { return random->uuid(); };
}

}  // namespace klovi::app

#include "destinations_loader_env.h"
#include "klovi/app/history/standardized_path.h"
#include "klovi/delivery/apple_notes_connector.h"
#include "klovi/delivery/artifact_store.h"
#include "klovi/delivery/delivery_environment.h"
#include "klovi/delivery/delivery_router.h"
#include "klovi/delivery/destination_profile_store.h"
#include "klovi/delivery/notes_mutation_fence.h"
#include "klovi/delivery/receipt_store.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

std::string errorText(const delivery::DeliveryError& error) {
  return std::string(delivery::rawValue(error.errorClass)) + ": " + error.message;
}

}  // namespace

std::expected<AppleNotesResummarize::Prepared, AppleNotesResummarize::Refusal>
AppleNotesResummarize::prepare(const AppleNotesResummarizeTarget& target,
                               const std::optional<std::string>& audioPath) const {
  const delivery::DeliveryEnvironment paths(env.stateDir);
  auto artifact = delivery::ArtifactStore(paths.artifactsDir(), sys_.fs).load(target.artifactId);
  if (!artifact) {
    return std::unexpected(Refusal{"the saved copy of this recording couldn't be read"});
  }
  if (audioPath) {
    const auto& saved = artifact->source.audioPath;
    if (!saved || saved->empty() ||
        standardizedPath(*saved, env.home) != standardizedPath(*audioPath, env.home)) {
      return std::unexpected(
          Refusal{"this recording's saved copy does not name the same audio file"});
    }
  }
  auto store = delivery::DestinationProfileLoader::load(
      internal::destinationsLoaderEnv(sys_.fs, env.home, env.configEnvPath, processEnv), sys_.fs,
      sys_.env);
  if (!store) return std::unexpected(Refusal{"your destinations couldn't be read"});
  const delivery::DestinationProfile* profile = store->profile(target.profileId);
  if (!profile || profile->connector != delivery::ConnectorType::appleNotes) {
    return std::unexpected(
        Refusal{"the Apple Notes destination this recording went to no longer exists"});
  }
  if (!notesTransport) return std::unexpected(Refusal{"Apple Notes can't be reached from here"});
  if (!gate()) {
    return std::unexpected(Refusal{"access to Apple Notes or its automation was not granted"});
  }
  return Prepared{std::move(*artifact), *profile};
}

InPlaceResummarizeOutcome AppleNotesResummarize::update(
    const AppleNotesResummarizeTarget& target, const std::optional<std::string>& audioPath,
    const std::string& summary) const {
  if (platform::unicode::trimWhiteSpace(summary).empty()) {
    return InPlaceResummarizeOutcome::failed("the new summary was empty");
  }
  auto prepared = prepare(target, audioPath);
  if (!prepared) return InPlaceResummarizeOutcome::failed(prepared.error().reason);

  const delivery::DeliveryEnvironment paths(env.stateDir);
  auto connector = std::make_shared<delivery::AppleNotesConnector>(
      notesTransport, delivery::NotesMutationFence(sys_.fs, paths.notesPendingMutationsPath()));
  delivery::RouterOptions options;
  options.receiptIdFactory = receiptIdFactory;
  options.timeZone = platform::TimeZone::system();
  options.lock = delivery::DeliveryLock(paths.lockPath(), sys_.fs);
  delivery::DestinationRouter router(delivery::ArtifactStore(paths.artifactsDir(), sys_.fs),
                                     delivery::ReceiptStore(paths.receiptsPath(), sys_.fs),
                                     {connector}, sys_, std::move(options));
  delivery::DeliveryRequest request;
  request.operation = delivery::DeliveryOperation::targetedUpdate;
  request.targetHint.notePath = target.noteId;
  request.targetHint.anchorMarker = audioPath;
  request.force = true;
  request.payloadMarkdown = summary;
  const delivery::RouterResult result =
      router.deliver(prepared->artifact, prepared->profile, request);

  const bool landed = result.receipt &&
                      result.receipt->status == delivery::DeliveryStatus::delivered &&
                      result.receipt->operation == delivery::DeliveryOperation::targetedUpdate &&
                      !result.deduped;
  if (!landed) {
    std::optional<delivery::DeliveryError> error = result.error;
    if (!error && result.receipt) error = result.receipt->error;
    if (!error) return InPlaceResummarizeOutcome::failed("the update did not land");
    if (error->errorClass == delivery::DeliveryErrorClass::anchorUnresolved) {
      return InPlaceResummarizeOutcome::needsManual(errorText(*error));
    }
    return InPlaceResummarizeOutcome::failed(errorText(*error));
  }
  if (!result.receiptPersisted) {
    return InPlaceResummarizeOutcome::patchedUnrecorded(
        result.error ? result.error->message : std::string("the delivery record could not be saved"));
  }
  return InPlaceResummarizeOutcome::patched();
}

}  // namespace klovi::app
