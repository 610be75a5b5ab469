/*
 * Builds the four destination connectors from one set of parameters and recognises the receipts
 * their hand-off forms leave. Apple Notes and Notion each fall back to a hand-off form when what
 * live delivery needs is absent, and isHandoff later tells such a receipt from an ordinary failure
 * by its fallback value.
 */
#include "klovi/delivery/connectors/delivery_connectors.h"

#include "klovi/delivery/files/markdown_folder_connector.h"
#include "klovi/delivery/files/obsidian_connector.h"
#include "klovi/delivery/notes/apple_notes_connector.h"
#include "klovi/delivery/notes/notes_mutation_fence.h"
#include "klovi/delivery/notion/notion_connector.h"
#include "klovi/delivery/notion/notion_handoff.h"
#include "klovi/delivery/notion/notion_send_fence.h"

namespace klovi::delivery {

namespace {

std::shared_ptr<DestinationConnector> appleNotes(const DeliveryConnectors::Params& params) {
  std::shared_ptr<NotesAutomation> automation = params.notes;
  // Over the hand-off automation every delivery ends queued for the
  // application, after the profile is checked.
  if (!automation) automation = std::make_shared<HandoffNotesAutomation>();
  return std::make_shared<AppleNotesConnector>(
      std::move(automation),
      NotesMutationFence(params.fs, params.paths.notesPendingMutationsPath()),
      NotesSentinelSurvival::proven);
}

std::shared_ptr<DestinationConnector> notion(const DeliveryConnectors::Params& params) {
  NotionSendFence fence(params.paths.notionPendingSendsPath(), params.fs, params.random);
  const DeliveryConnectors::Notion& live = params.notion;
  // Notion likewise: its hand-off form checks the profile and sends nothing.
  if (!live.transport || !live.credentials || live.rateGate == nullptr) {
    // Live sending needs transport, credentials and rate gate together; with only two of them set,
    // this form is still the one built.
    return std::make_shared<NotionConnector>(std::move(fence));
  }
  auto connector = std::make_shared<NotionConnector>(live.transport, live.credentials,
                                                     std::move(fence), *live.rateGate);
  // The clock is optional and does not decide between the live and hand-off forms.
  if (live.uptimeClock != nullptr) connector->setUptimeClock(*live.uptimeClock);
  return connector;
}

}  // namespace

// Each call makes new connectors, in this fixed order.
DeliveryConnectors::List DeliveryConnectors::make(const Params& params) {
  return {std::make_shared<ObsidianConnector>(params.fs, params.env),
          std::make_shared<MarkdownFolderConnector>(params.fs, params.env), appleNotes(params),
          notion(params)};
}

bool DeliveryConnectors::isHandoff(const DeliveryReceipt& receipt) {
  // Both hand-off forms answer the same fallback; either names it.
  static_assert(NotionHandoff::fallbackValue == HandoffNotesAutomation::fallbackValue);
  // The fallback value alone is not enough: a receipt without an error, or whose error is not
  // retryable, answers false. The error is tested before it is read.
  return receipt.status == DeliveryStatus::failed &&
         receipt.fallback == NotionHandoff::fallbackValue && receipt.error &&
         receipt.error->retryable;
}

}  // namespace klovi::delivery
