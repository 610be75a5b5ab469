// AppleNotesConnector's targeted update and probe.
#include "apple_notes_parts.h"
#include "klovi/delivery/apple_notes_connector.h"

namespace klovi::delivery {

// The parameters are unnamed because none is read: the answer is the same unsupportedOperation
// failure whatever the chain, request or folder.
DeliveryOutcome AppleNotesConnector::targetedUpdate(const Chain&, const DeliveryRequest&,
                                                    const NotesFolderRef&, const DeliveryContext&) {
  return apple_notes::failed(DeliveryErrorClass::unsupportedOperation,
                             "apple_notes does not support targeted_update", false);
}

// Answers indeterminate without looking anything up, so the result says neither that the note
// exists nor that it is missing.
DeliveryProbe AppleNotesConnector::probe(const DeliveryRequest&, const NoteArtifact&,
                                         const DestinationProfile&, const DeliveryContext&) {
  return DeliveryProbe::indeterminate();
}

}  // namespace klovi::delivery
