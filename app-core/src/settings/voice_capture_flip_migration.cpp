/*
 * Turns quick notes on once in the config env file, and moves the hotkey if it is still the
 * superseded one. A latch in the flag storage makes later runs return at once.
 */
#include "klovi/app/settings/voice_capture_flip_migration.h"

#include <algorithm>

#include "klovi/app/env/config_writer.h"
#include "klovi/app/settings/voice_capture_setting.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

constexpr std::string_view kQuickNoteHotkeyKey = "KLOVI_QUICKNOTE_HOTKEY";

}  // namespace

// Trims spaces and tabs at the ends, lowercases, then drops inner spaces, so " Ctrl + K" and
// "ctrl+k" compare equal. An inner tab stays.
std::string VoiceCaptureFlipMigration::comparableHotkey(std::string_view raw) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (!raw.empty() && isBlank(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && isBlank(raw.back())) raw.remove_suffix(1);
  std::string text = platform::unicode::lowercase(raw);
  std::erase(text, ' ');
  return text;
}

VoiceCaptureFlipMigration::Outcome VoiceCaptureFlipMigration::runIfNeeded(
    const std::string& configEnvPath, FlagStorage& storage, platform::Services& sys,
    library::RefusalLog& refusals) {
  if (storage.boolValue(kLatchKey)) return AlreadyRun{};
  // The latch is set before any other work, so a failure further down is not retried on the next
  // run. If the latch itself can't be stored, the config file is left alone.
  if (auto latched = storage.set(kLatchKey, true); !latched) {
    return WriteFailed{"couldn't remember the voice capture migration: " +
                       latched.error().toString()};
  }
  if (configEnvPath.empty()) return WriteFailed{"no config env path"};

  bool enabledFlag = false;
  bool movedHotkey = false;
  // Works on the values the writer passes in and puts only the changed keys in toWrite. The two
  // flags record what was changed for the outcome below.
  const auto step = [&](const ConfigWriter::Values& current, ConfigWriter::Values& toWrite) {
    const auto flag = current.find(std::string(VoiceCaptureSetting::kEnvKey));
    if (flag != current.end() && VoiceCaptureSetting::isEnabled(std::string_view(flag->second))) {
      // Someone who already has quick notes on chose their hotkey with
      // them on; it is theirs to keep.
      return true;
    }
    toWrite[std::string(VoiceCaptureSetting::kEnvKey)] = VoiceCaptureSetting::rawValue(true);
    enabledFlag = true;
    const auto hotkey = current.find(std::string(kQuickNoteHotkeyKey));
    const std::string_view hotkeyText =
        hotkey == current.end() ? std::string_view() : std::string_view(hotkey->second);
    if (comparableHotkey(hotkeyText) == kSupersededHotkey) {
      toWrite[std::string(kQuickNoteHotkeyKey)] = std::string(kDefaultQuickNoteHotkey);
      movedHotkey = true;
    }
    return true;
  };
  const std::string home = library::EnvFileReader::defaultHome(sys.env.variables(), sys.env);
  ConfigWriter writer(sys, refusals);
  if (auto written = writer.writeEnv(configEnvPath, home, step); !written) {
    return WriteFailed{written.error().userText()};
  }
  // Reached only after the write succeeded, so Wrote never reports changes that failed to reach
  // the file.
  if (enabledFlag || movedHotkey) return Wrote{enabledFlag, movedHotkey};
  return RanWithNoChangesNeeded{};
}

}  // namespace klovi::app
