// voice::HotkeyResolver: the hotkey a setting names. A text that is not a
// hotkey never stops anything: the default applies, with a warning for the
// settings screen that quotes the value.
//
// Threading: pure, apart from resolve(configEnvPath, ...), which reads the
// settings file afresh and may be called from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/library/env_file_reader.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/voice/dictation/hotkey_spec.h"

namespace klovi::voice {

struct ResolvedHotkey {
  HotkeySpec spec;
  // The setting's text unchanged when it was valid, else the default text.
  std::string raw;
  // Only when a text was given, not empty, and not a hotkey.
  std::optional<std::string> parseWarning;
  bool operator==(const ResolvedHotkey&) const = default;
};

struct HotkeyResolver {
  static constexpr const char* kEnvKey = "KLOVI_QUICKNOTE_HOTKEY";

  // `raw` when it parses; the default (`defaultRaw`, or the quick-note
  // default when that does not parse either) for none or an empty text, with
  // no warning; the default with the warning
  //   "<value>" isn't a valid hotkey. Using the default <default> instead.
  // for anything else, the value cut to 60 characters
  // (ConfigWarningText::sanitized). White space alone is a text, not empty.
  static ResolvedHotkey resolve(std::optional<std::string_view> raw, std::string_view defaultRaw);
  // The same against the quick-note default, "ctrl+shift+space".
  static ResolvedHotkey resolve(std::optional<std::string_view> raw);
  // KLOVI_QUICKNOTE_HOTKEY: the process environment's value when not empty,
  // else the settings file's when not empty (an unreadable file has none),
  // resolved against the quick-note default.
  static ResolvedHotkey resolve(const std::string& configEnvPath,
                                const std::map<std::string, std::string>& processEnv,
                                platform::FileSystem& fs, platform::Environment& system,
                                library::RefusalLog& refusals);
};

}  // namespace klovi::voice
