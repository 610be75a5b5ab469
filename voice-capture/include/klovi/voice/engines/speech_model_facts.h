// voice::SpeechModelFacts: the speech model a transcription on this
// computer uses, as a person needs to know it while it is missing: its
// name, the file the model hub publishes it as with its size, the folder it
// belongs in, and whether it is there now. The engine decides what a
// complete model is; these facts say it in the same terms.
//
// Threading: plain value; the makers read the file system and may be
// called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "klovi/library/env_file_reader.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::voice {

struct SpeechModelFacts {
  std::string model;         // the name SONDREL_MODEL gives
  std::string file;          // the hub's file; empty for a name no engine fetches
  std::int64_t bytes = 0;    // about; 0 when unknown
  std::string folder;        // where the model belongs, whole
  std::string fetchCommand;  // the one command that fetches it
  bool onDisk = false;

  // bytes in two figures as people read them ("1.6 GB", "78 MB"); empty
  // when unknown.
  std::string sizeText() const;

  // One line for the log while it is missing, and what ends that: "the
  // speech model <m> (<file>, <size>) isn't on this computer yet; it
  // belongs in <folder>". Empty while it is on disk.
  std::string missingLine() const;

  // The model `model` under the model root `root`, looked at in `fs` now.
  static SpeechModelFacts of(std::string_view model, std::string_view root,
                             platform::FileSystem& fs);

  // The model an engine started now would use: SONDREL_MODEL of
  // `processEnv` when set there, else the settings file's at
  // `configEnvPath` (read afresh), else the engine's default; under the
  // model root of `system`'s home folder.
  static SpeechModelFacts current(const std::string& configEnvPath,
                                  const std::map<std::string, std::string>& processEnv,
                                  platform::FileSystem& fs, platform::Environment& system,
                                  library::RefusalLog& refusals);

  friend bool operator==(const SpeechModelFacts&, const SpeechModelFacts&) = default;
};

}  // namespace klovi::voice
