#include "klovi/app/history/apple_notes_resummarize.h"

#include <utility>

#include "in_place_update.h"
#include "klovi/delivery/apple_notes_connector.h"
#include "klovi/delivery/notes_mutation_fence.h"
#include "klovi/delivery/receipt_store.h"
#include "klovi/platform/unicode.h"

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

std::expected<AppleNotesResummarize::Prepared, AppleNotesResummarize::Refusal>
AppleNotesResummarize::prepare(const AppleNotesResummarizeTarget& target,
                               const std::optional<std::string>& audioPath) const {
  auto saved = internal::savedDelivery(
      env, processEnv, sys_, target.artifactId, target.profileId, audioPath,
      delivery::ConnectorType::appleNotes,
      "the Apple Notes destination this recording went to no longer exists");
  if (!saved) return std::unexpected(Refusal{saved.error()});
  if (!notesTransport) return std::unexpected(Refusal{"Apple Notes can't be reached from here"});
  if (!gate()) {
    return std::unexpected(Refusal{"access to Apple Notes or its automation was not granted"});
  }
  return Prepared{std::move(saved->artifact), std::move(saved->profile)};
}

InPlaceResummarizeOutcome AppleNotesResummarize::update(const AppleNotesResummarizeTarget& target,
                                                        const std::optional<std::string>& audioPath,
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

  if (auto failed = internal::notLanded(result)) return *failed;
  if (!result.receiptPersisted) {
    return InPlaceResummarizeOutcome::patchedUnrecorded(
        result.error ? result.error->message
                     : std::string("the delivery record could not be saved"));
  }
  return InPlaceResummarizeOutcome::patched();
}

}  // namespace klovi::app
