/*
 * Translates the speech model's phase into the wait a note's display can name; a ready model
 * leaves nothing to wait for, so it gives no value.
 */
#include "klovi/voice/capture/quick_note_model_prep.h"

namespace klovi::voice {

std::optional<QuickNoteModelPrep> modelPrepFor(ASRModelPhase phase) {
  switch (phase) {
    case ASRModelPhase::preparing:
      return QuickNoteModelPrep::preparing;
    case ASRModelPhase::downloading:
      return QuickNoteModelPrep::downloading;
    case ASRModelPhase::waitingForLock:
      return QuickNoteModelPrep::waitingForOtherWork;
    case ASRModelPhase::waitingForDownload:
      return QuickNoteModelPrep::waitingForDownload;
    case ASRModelPhase::ready:
      break;
  }
  return std::nullopt;
}

}  // namespace klovi::voice
