// voice::QuickNoteFinishStage: how far a capture's finish has come, as the
// finish reports it to its session while it runs: the speech model's phase
// as the engine reports it, transcribing, then delivering (which also
// covers the clean-up that follows).
//
// Threading: plain value; any thread (finishes report from their own).
#pragma once

#include "klovi/voice/engines/dictation_asr_values.h"

namespace klovi::voice {

struct QuickNoteFinishStage {
  enum class Kind { model, transcribing, delivering };

  Kind kind = Kind::transcribing;
  // Meaningful for `model` only.
  ASRModelPhase phase = ASRModelPhase::preparing;

  static QuickNoteFinishStage model(ASRModelPhase phase) { return {Kind::model, phase}; }
  static QuickNoteFinishStage transcribing() { return {Kind::transcribing}; }
  static QuickNoteFinishStage delivering() { return {Kind::delivering}; }

  friend bool operator==(const QuickNoteFinishStage& a, const QuickNoteFinishStage& b) {
    return a.kind == b.kind && (a.kind != Kind::model || a.phase == b.phase);
  }
};

}  // namespace klovi::voice
