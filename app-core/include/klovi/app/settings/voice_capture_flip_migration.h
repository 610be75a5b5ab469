// app::VoiceCaptureFlipMigration: the one-time rewrite of the settings file
// for users who had quick notes and dictation switched off: it turns
// KLOVI_VOICE_CAPTURE on and, only then, moves a quick-note hotkey of
// "ctrl+alt+space" to the default "ctrl+shift+space". A latch in the user
// defaults ("voiceCapture.flipMigration.v1") is set before anything else,
// so the migration runs at most once, also when its write fails.
//
// Threading: any thread; the run blocks on the file system and on the
// settings-file lock (up to ConfigWriter::kLockTimeout).
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "klovi/app/env/user_defaults_flag_storage.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/services.h"

namespace klovi::app {

class VoiceCaptureFlipMigration {
 public:
  VoiceCaptureFlipMigration() = delete;

  static constexpr std::string_view kLatchKey = "voiceCapture.flipMigration.v1";
  static constexpr std::string_view kSupersededHotkey = "ctrl+alt+space";
  static constexpr std::string_view kDefaultQuickNoteHotkey = "ctrl+shift+space";

  // The file was written with changes: the switch turned on
  // (`enabledFlag`), the quick-note hotkey moved (`movedHotkey`).
  struct Wrote {
    bool enabledFlag = false;
    bool movedHotkey = false;
    friend bool operator==(const Wrote&, const Wrote&) = default;
  };
  // Nothing could be written; `reason` is a sentence for the log.
  struct WriteFailed {
    std::string reason;
    friend bool operator==(const WriteFailed&, const WriteFailed&) = default;
  };
  // The latch was already set; nothing was done.
  struct AlreadyRun {
    friend bool operator==(const AlreadyRun&, const AlreadyRun&) = default;
  };
  // The file was processed and needed no change.
  struct RanWithNoChangesNeeded {
    friend bool operator==(const RanWithNoChangesNeeded&, const RanWithNoChangesNeeded&) = default;
  };
  using Outcome = std::variant<Wrote, WriteFailed, AlreadyRun, RanWithNoChangesNeeded>;

  // Runs the migration on the settings file at `configEnvPath` unless the
  // latch in `storage` is set; the write goes through ConfigWriter (locked,
  // atomic, other lines kept), with the home folder of `sys.env`. Never
  // fails as such: an empty path gives WriteFailed("no config env path"), a
  // writer error WriteFailed with its sentence, a latch that cannot be
  // stored WriteFailed too (and the file is left alone, so a store that
  // cannot remember the run never rewrites the file at every launch).
  // Requires: `sys`, `refusals` and `storage` live through the call.
  static Outcome runIfNeeded(const std::string& configEnvPath, FlagStorage& storage,
                             platform::Services& sys, library::RefusalLog& refusals);

  // The quick-note hotkey text compared with kSupersededHotkey: spaces and
  // tabs trimmed from both ends, lower-cased, every space inside removed.
  static std::string comparableHotkey(std::string_view raw);
};

}  // namespace klovi::app
