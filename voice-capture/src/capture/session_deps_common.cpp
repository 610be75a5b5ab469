/*
 * Bundles what a session machine needs into callbacks, each of which reaches the controller, file
 * system, clock or ducker when it is called, not when the set is built. The callbacks share
 * ownership of the controller and ducker, while the file system and clock are plain pointers that
 * must outlive the returned set.
 */
#include "capture/session_deps_common.h"

#include <string>

#include "klovi/voice/capture/capture_level_parser.h"
#include "klovi/voice/capture/output_ducker.h"
#include "klovi/voice/capture/silence_stop_resolver.h"
#include "klovi/voice/capture/standard_error_line.h"
#include "klovi/voice/capture/voice_capture_controller.h"
#include "klovi/voice/quick_notes/quick_note_kept_audio_log.h"

namespace klovi::voice::internal {

QuickNoteSessionMachine::Deps commonSessionDeps(const SessionDepsParams& params,
                                                std::string_view logPrefix) {
  QuickNoteSessionMachine::Deps deps;
  const std::shared_ptr<VoiceCaptureController> controller = params.controller;
  platform::FileSystem* fs = params.fs;
  platform::Clock* clock = params.clock;

  // The path is fixed here, but the level's age is judged against the clock at each call.
  deps.readLevel = [fs, clock, levelPath = params.stateDir + "/quicknote-level"] {
    return CaptureLevelParser::readLevel(*fs, levelPath, clock->now(),
                                         CaptureLevelParser::staleAfter);
  };
  deps.recorderExit = [controller] { return controller->endQuickNoteIfRecorderExited(); };
  deps.inFlightAudioPath = [controller] { return controller->inFlightAudioPath(); };
  deps.recordKeptAudio =
      [log = std::make_shared<const QuickNoteKeptAudioLog>(params.stateDir, *fs, params.keptAudio),
       clock](const std::string& path, const std::string& reason) {
        return log->record(path, reason, clock->now());
      };
  deps.cancel = [controller] { controller->cancelQuickNote(); };
  const std::shared_ptr<OutputDucker> ducker = params.outputDucker;
  // The ducker may be null; the callback then does nothing, so the caller needs no check of its
  // own.
  deps.duckOutput = [ducker] {
    if (ducker) ducker->duck();
  };
  deps.restoreOutput = [ducker] {
    if (ducker) ducker->restore();
  };
  // Resolved anew at each call from copies of the path and environment.
  deps.silenceStop = [configEnvPath = params.configEnvPath, processEnv = params.processEnv, fs,
                      system = params.system, refusals = params.refusals] {
    return SilenceStopResolver::resolve(configEnvPath, processEnv, *fs, *system, *refusals);
  };
  deps.importAudio = params.importAudio;
  if (params.log) {
    deps.log = params.log;
  } else {
    // The prefix is copied because a string_view may not outlive this call, while the callback
    // does.
    deps.log = [prefix = std::string(logPrefix)](std::string_view line) {
      standardErrorLine(prefix, line);
    };
  }
  deps.now = [clock] { return clock->now(); };
  return deps;
}

}  // namespace klovi::voice::internal
