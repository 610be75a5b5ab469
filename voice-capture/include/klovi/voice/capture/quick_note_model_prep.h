// voice::QuickNoteModelPrep: what the heads-up display says about the
// speech model while a capture is transcribed: preparing, downloading,
// waiting behind another transcription, waiting for the model after a
// download that failed, or a first-run preparation assumed because the
// engine has said nothing for a while.
//
// Threading: plain values; any thread.
#pragma once

#include <optional>

#include "klovi/voice/engines/dictation_asr_values.h"

namespace klovi::voice {

enum class QuickNoteModelPrep {
  preparing,
  downloading,
  waitingForOtherWork,
  assumedFirstRun,
  waitingForDownload,
};

// What a reported model phase shows: none once the model is ready.
std::optional<QuickNoteModelPrep> modelPrepFor(ASRModelPhase phase);

}  // namespace klovi::voice
