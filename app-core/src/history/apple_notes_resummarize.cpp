/*
 * Replaces the summary in the Apple Notes note a recording was delivered to. prepare() finds the
 * saved artifact and profile, then checks the automation permission; preflight() runs only that
 * and returns the refusal, while update() runs it again before sending, since the state may have
 * changed in between. The update goes through a delivery router built for that one call, and its
 * result becomes failed, patched, or patched without a record. The permission gate and the
 * transport are replaceable functions, inert after the first constructor and live after the
 * second.
 */
#include "klovi/app/history/apple_notes_resummarize.h"

#include <utility>

#include "history/in_place_update.h"
#include "klovi/app/notes/apple_events_notes_automation.h"
#include "klovi/app/notes/notes_open_handler.h"
#include "klovi/app/notion/app_delivery_connectors.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/delivery/notes/apple_notes_connector.h"
#include "klovi/delivery/notes/notes_mutation_fence.h"
#include "klovi/delivery/notion/notion_rate_gate.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {

AppleNotesResummarize::AppleNotesResummarize(AppEnvironment environment,
                                             std::map<std::string, std::string> processEnvironment,
                                             const platform::Services& sys,
                                             library::RefusalLog& refusals)
    : env(std::move(environment)),
      processEnv(std::move(processEnvironment)),
      sys_(sys),
      refusals_(refusals) {
  // As set here the gate reports unknown, so prepare() refuses. The null transport is a second
  // stop: with only the gate replaced, update() still fails before it builds a router.
  gate = [] { return NotesAutomationPermission::unknown(-1); };
  notesTransport = [] { return std::shared_ptr<delivery::NotesAutomation>(); };
  // The lambdas below keep the addresses of the clock and the random source, so both services must
  // outlive this object.
  platform::Clock* clk = &sys.clock;
  clock = [clk] { return clk->now(); };
  platform::Random* random = &sys.random;
  receiptIdFactory = [random] { return random->uuid(); };
}

AppleNotesResummarize::AppleNotesResummarize(AppEnvironment environment,
                                             std::map<std::string, std::string> processEnvironment,
                                             const platform::Services& sys,
                                             library::RefusalLog& refusals,
                                             NotesAutomationGate liveGate,
                                             std::shared_ptr<AppleEventExecutor> executor)
    : AppleNotesResummarize(std::move(environment), std::move(processEnvironment), sys, refusals) {
  // The constructor delegated to has set the inert functions, and these assignments replace them.
  // The permission is checked anew at each prepare(), so access granted or withdrawn while the
  // application runs takes effect at the next call.
  gate = [liveGate = std::move(liveGate)] { return liveGate.check(); };
  notesTransport = [executor =
                        std::move(executor)]() -> std::shared_ptr<delivery::NotesAutomation> {
    // Each update gets its own automation object, all of them sharing the one executor.
    return std::make_shared<AppleEventsNotesAutomation>(executor);
  };
}

std::expected<AppleNotesResummarize::Prepared, AppleNotesResummarize::Refusal>
AppleNotesResummarize::prepare(const AppleNotesResummarizeTarget& target,
                               const std::optional<std::string>& audioPath) const {
  // Looked up before the permission is checked, so a recording whose destination is gone is
  // refused for that reason whatever the state of the access.
  auto saved = internal::savedDelivery(
      env, processEnv, sys_, refusals_, target.artifactId, target.profileId, audioPath,
      delivery::ConnectorType::appleNotes,
      "the Apple Notes destination this recording went to no longer exists");
  if (!saved) return std::unexpected(Refusal{std::move(saved).error().message});
  const NotesAutomationPermission permission = gate();
  switch (permission.kind) {
    case NotesAutomationPermission::Kind::granted:
      break;
    case NotesAutomationPermission::Kind::notYetRequested:
      return std::unexpected(Refusal{
          "Apple Notes access has not been granted yet; finish Apple Notes setup in Klovi"});
    case NotesAutomationPermission::Kind::denied:
      return std::unexpected(
          Refusal{"Klovi is not allowed to control Apple Notes; its access is turned off in the "
                  "Notes store on this computer"});
    case NotesAutomationPermission::Kind::unknown:
      return std::unexpected(Refusal{notesUnreachableDetail(permission.code)});
  }
  return Prepared{std::move(saved->artifact), std::move(saved->profile)};
}

std::optional<std::string> AppleNotesResummarize::preflight(
    const AppleNotesResummarizeTarget& target, const std::optional<std::string>& audioPath) const {
  auto prepared = prepare(target, audioPath);
  if (prepared) return std::nullopt;
  return prepared.error().reason;
}

InPlaceResummarizeOutcome AppleNotesResummarize::update(const AppleNotesResummarizeTarget& target,
                                                        const std::optional<std::string>& audioPath,
                                                        const std::string& summary) const {
  // Checked before prepare(), so a summary of nothing but spaces neither queries the permission
  // nor replaces the note's text.
  if (platform::unicode::trimWhiteSpace(summary).empty()) {
    return InPlaceResummarizeOutcome::failed("the new summary was empty");
  }
  auto prepared = prepare(target, audioPath);
  if (!prepared) return InPlaceResummarizeOutcome::failed(prepared.error().reason);

  std::shared_ptr<delivery::NotesAutomation> transport = notesTransport();
  if (!transport)
    return InPlaceResummarizeOutcome::failed("Apple Notes can't be reached from here");
  // No Notion connection: the list's Notion connector is the hand-off form,
  // which sends nothing and never reads this gate.
  delivery::NotionRateGate unusedGate;
  // Declared after unusedGate and so destroyed before it: a connector that refers to the gate does
  // not outlive it.
  delivery::DestinationRouter router =
      AppDeliveryConnectors::router(env.stateDir,
                                    AppDeliveryConnectors::all(std::move(transport), std::nullopt,
                                                               env.stateDir, sys_, unusedGate),
                                    sys_, receiptIdFactory);
  const delivery::RouterResult result =
      router.deliver(prepared->artifact, prepared->profile,
                     internal::summaryUpdate(target.noteId, audioPath, summary));

  // The order matters: a delivery that did not land is a failure whether or not a receipt was
  // saved. Only past this line does a missing receipt mean that the note changed without a record
  // of it, which callers must be able to tell from a failure.
  if (auto failed = internal::notLanded(result)) return *failed;
  if (!result.receiptPersisted) {
    return InPlaceResummarizeOutcome::patchedUnrecorded(internal::unrecordedReason(result));
  }
  return InPlaceResummarizeOutcome::patched();
}

}  // namespace klovi::app
