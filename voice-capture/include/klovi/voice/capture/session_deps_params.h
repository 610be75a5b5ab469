// voice::SessionDepsParams: what a session machine's dependency set is
// built over, the same for quick notes and dictation: the shared capture
// controller, where the settings and the state live, the optional output
// ducker, the application's import of kept audio and the log.
//
// Threading: a plain value; the dependency set built from it may be called
// from any thread (its blocking calls off the main one).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "klovi/app/history/kept_quick_note_audio.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::voice {

class OutputDucker;
class VoiceCaptureController;

struct SessionDepsParams {
  // Required; shared with the application, kept alive by the dependency set.
  std::shared_ptr<VoiceCaptureController> controller;
  std::string configEnvPath;
  // Holds quicknote-level and the kept-audio log.
  std::string stateDir;
  // Consulted before the settings file, key by key.
  std::map<std::string, std::string> processEnv;
  // None: nothing is lowered or restored.
  std::shared_ptr<OutputDucker> outputDucker;
  // Called on the main thread with a kept audio file; true when the
  // application's import took it. Empty: never taken.
  std::function<bool(const std::string& path)> importAudio;
  // Told of every kept-audio record; none: nobody.
  app::KeptQuickNoteAudio::Registry* keptAudio = nullptr;
  // One line, no line feed. Empty: the session's prefix + the line + a line
  // feed on standard error, in one write.
  std::function<void(std::string_view line)> log;

  // Required: the settings file's readers and the clock; each must outlive
  // the dependency set.
  platform::FileSystem* fs = nullptr;
  platform::Environment* system = nullptr;
  library::RefusalLog* refusals = nullptr;
  platform::Clock* clock = nullptr;
};

}  // namespace klovi::voice
