/*
 * Binds the quick note session machine to a shared capture controller, on top of the dependencies
 * common to voice sessions. Start and finish pass the controller's failures on unchanged.
 */
#include "klovi/voice/capture/quick_note_session_deps.h"

#include "capture/session_deps_common.h"
#include "klovi/voice/capture/voice_capture_controller.h"
#include "klovi/voice/quick_notes/quick_note_activation.h"

namespace klovi::voice {

QuickNoteSessionMachine::Deps QuickNoteSessionDeps::makeDeps(SessionDepsParams params) {
  QuickNoteSessionMachine::Deps deps = internal::commonSessionDeps(params, kLogPrefix);
  const std::shared_ptr<VoiceCaptureController> controller = params.controller;
  // The stop token is ignored here, so a stop request does not reach the controller through this
  // call.
  deps.start = [controller](std::stop_token) {
    return controller->startQuickNote(QuickNoteActivityRecord::Kind::quickNote);
  };
  deps.finish = [controller](
                    QuickNoteSessionMachine::StageReporter report,
                    std::stop_token stop) -> std::expected<SessionOutcome, VoiceCaptureFailure> {
    auto outcome = controller->finishQuickNote(report, stop);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return SessionOutcome(std::move(*outcome));
  };
  // Moved out of params last, after commonSessionDeps has read them. The mode is resolved anew at
  // each call.
  deps.activationMode = [configEnvPath = std::move(params.configEnvPath),
                         processEnv = std::move(params.processEnv), fs = params.fs,
                         system = params.system, refusals = params.refusals] {
    return QuickNoteActivationResolver::resolve(configEnvPath, processEnv, *fs, *system, *refusals)
        .mode;
  };
  return deps;
}

}  // namespace klovi::voice
