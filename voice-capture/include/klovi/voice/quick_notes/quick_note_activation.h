// How the quick-note hotkey drives a capture: toggle (press to start, press
// again to stop) or hold (hold to talk, release to finish), from
// KLOVI_QUICKNOTE_ACTIVATION in the process environment or the settings
// file. A value not understood never fails: the default applies, with a
// warning for the settings screen. Pure values; resolve() reads the
// settings file afresh and may be called from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/library/env_file_reader.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::voice {

enum class QuickNoteActivationMode { toggle, hold };

// "toggle" or "hold", exact and case-sensitive; none otherwise.
std::optional<QuickNoteActivationMode> activationModeFromRaw(std::string_view raw);
const char* rawText(QuickNoteActivationMode mode);

struct ResolvedActivation {
  QuickNoteActivationMode mode = QuickNoteActivationMode::toggle;
  std::string raw;                          // the value applied, lower-cased, or "toggle"
  std::optional<std::string> parseWarning;  // only for a value given and not recognised
  bool operator==(const ResolvedActivation&) const = default;
};

// The activation text `raw` trimmed and lower-cased: a mode word gives that
// mode; empty or none gives `defaultMode`, no warning; anything else
// `defaultMode` with the warning quoting the trimmed text. The quick-note
// and dictation hotkeys share this reading with their own defaults.
ResolvedActivation resolveActivation(std::optional<std::string_view> raw,
                                     QuickNoteActivationMode defaultMode);

struct QuickNoteActivationResolver {
  static constexpr const char* kEnvKey = "KLOVI_QUICKNOTE_ACTIVATION";
  static constexpr QuickNoteActivationMode kDefaultMode = QuickNoteActivationMode::toggle;

  // The process environment's value when not empty, else the settings
  // file's when not empty (an unreadable file has none), then resolve(raw).
  static ResolvedActivation resolve(const std::string& configEnvPath,
                                    const std::map<std::string, std::string>& processEnv,
                                    platform::FileSystem& fs, platform::Environment& system,
                                    library::RefusalLog& refusals);
  // Trimmed and lower-cased; empty or none gives the default, no warning.
  static ResolvedActivation resolve(std::optional<std::string_view> raw);
};

}  // namespace klovi::voice
