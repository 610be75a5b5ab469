// voice::QuickNoteTextCleaner: the optional language-model tidying of a
// transcribed quick note. When KLOVI_QUICKNOTE_CLEANUP is on, the
// transcript goes to the engine with the provider settings of the settings
// file, and the candidate replaces it only when CleanupGuard accepts it.
// Whatever goes wrong, the caller gets the transcript back unchanged; the
// cleaner never fails. The settings file is read afresh on every call, so
// a change applies to the next quick note.
//
// Threading: an immutable value; clean() may run on any thread, several at
// once, and calls `log` on the thread that runs it.
#pragma once

#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/engine/engine_seams.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/voice/quick_notes/quick_note_cleaner_config.h"
#include "klovi/voice/quick_notes/quick_note_cleaner_engine.h"

namespace klovi::voice {

class QuickNoteTextCleaner {
 public:
  using Values = std::map<std::string, std::string>;
  // Receives one diagnostic message, without prefix or line feed.
  using Log = std::function<void(const std::string& message)>;

  // What the cleaner reads the settings file through.
  struct Seams {
    platform::FileSystem& fs;
    platform::Environment& system;  // its HOME expands "~/" in settings values
    library::RefusalLog& refusals;
  };

  // The settings keys handed to the engine, by prefix.
  static const std::vector<std::string_view>& forwardedKeyPrefixes();

  // Writes "[quicknote-cleanup] ", the message and a line feed to standard
  // error in one write.
  static void defaultLog(const std::string& message);

  // Requires: `engine` and everything in `seams` outlive the cleaner and
  // its copies. `processEnv`'s non-empty values override the settings file.
  QuickNoteTextCleaner(std::string configEnvPath, TextCleaning& engine, Values processEnv,
                       Seams seams, Log log = defaultLog);

  // The configuration as the settings say right now.
  QuickNoteCleanupConfig config() const;

  // The entries of `fileEnv` whose key starts with a forwarded prefix, but
  // for keys that `processEnv` gives a non-empty value.
  static app::EngineEnv engineEnv(const Values& fileEnv, const Values& processEnv);

  // The text to deliver for `transcript`: the guard's accepted candidate,
  // else the transcript itself (clean-up off, over kMaxInputBytes, blank,
  // no candidate, a rejected one). The engine call is bounded by the
  // configured time-out and ends early when `stop` is requested. Blocks.
  std::string clean(const std::string& transcript, std::stop_token stop = {}) const;

 private:
  std::string configEnvPath_;
  TextCleaning* engine_;
  Values processEnv_;
  Seams seams_;
  Log log_;
};

}  // namespace klovi::voice
