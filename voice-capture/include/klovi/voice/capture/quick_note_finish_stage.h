// voice::QuickNoteFinishStage: how far a capture's finish has come, as the
// finish reports it to its session while it runs: the speech model's phase
// as the engine reports it (with what a wait for a download waits for),
// transcribing, then delivering (which also covers the clean-up that
// follows).
//
// Threading: plain value; any thread (finishes report from their own).
#pragma once

#include <optional>
#include <utility>

#include "klovi/library/speech_model_wait.h"
#include "klovi/voice/engines/dictation_asr_values.h"

namespace klovi::voice {

struct QuickNoteFinishStage {
  enum class Kind { model, transcribing, delivering };

  Kind kind = Kind::transcribing;
  // Meaningful for `model` only.
  ASRModelPhase phase = ASRModelPhase::preparing;
  // With waitingForDownload: what the engine waits for, when it said.
  std::optional<library::SpeechModelWait> wait;

  static QuickNoteFinishStage model(ASRModelPhase phase,
                                    std::optional<library::SpeechModelWait> wait = std::nullopt) {
    return {Kind::model, phase, std::move(wait)};
  }
  static QuickNoteFinishStage transcribing() {
    return {Kind::transcribing, ASRModelPhase::preparing, {}};
  }
  static QuickNoteFinishStage delivering() {
    return {Kind::delivering, ASRModelPhase::preparing, {}};
  }

  friend bool operator==(const QuickNoteFinishStage& a, const QuickNoteFinishStage& b) {
    return a.kind == b.kind && (a.kind != Kind::model || (a.phase == b.phase && a.wait == b.wait));
  }
};

}  // namespace klovi::voice
