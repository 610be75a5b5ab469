// The dictation settings of the settings file, each read into a value: the
// switch (KLOVI_DICTATION), its hotkey (KLOVI_DICTATION_HOTKEY), how the
// hotkey activates a dictation (KLOVI_DICTATION_ACTIVATION) and how the
// text goes into the front application (KLOVI_DICTATION_INSERTION). A value not understood never
// stops anything: the default applies, with a warning quoting the value for
// the settings screen. Missing, empty and unreadable all give the default
// without a warning.
//
// Threading: pure values; the readers of the file read it afresh, block on
// the file system and may run on any thread.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/library/env_file_reader.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/voice/dictation/hotkey_resolver.h"
#include "klovi/voice/quick_notes/quick_note_activation.h"

namespace klovi::voice {

// Where the dictation resolvers read: a non-empty value of `processEnv`
// wins, else a non-empty value of the settings file at `configEnvPath`
// (home from the process environment of `system`), else none. Values are
// taken as they stand, untrimmed. Requires: everything it refers to
// outlives the source (it is made for one round of reads).
struct DictationSettingsSource {
  const std::string& configEnvPath;
  const std::map<std::string, std::string>& processEnv;
  platform::FileSystem& fs;
  platform::Environment& system;
  library::RefusalLog& refusals;

  std::optional<std::string> value(std::string_view key) const;
};

struct DictationFlag {
  static constexpr std::string_view kKey = "KLOVI_DICTATION";

  // True exactly for "1": "true", "yes", "01", " 1" and none are off.
  static bool isEnabled(std::optional<std::string_view> rawValue) {
    return rawValue && *rawValue == "1";
  }
  // The settings file's value only: the process environment never switches
  // dictation on. A missing file or key is off.
  static bool isEnabled(const std::string& configEnvPath, platform::FileSystem& fs,
                        platform::Environment& system, library::RefusalLog& refusals);
};

struct DictationHotkeyResolver {
  static constexpr std::string_view kEnvKey = "KLOVI_DICTATION_HOTKEY";
  static constexpr std::string_view kDefault = "alt+shift+space";

  // HotkeyResolver's reading against "alt+shift+space": the text unchanged
  // when it parses, the default for none or an empty text, else the default
  // with the warning quoting the text. The text is not trimmed first.
  static ResolvedHotkey resolve(std::optional<std::string_view> raw) {
    return HotkeyResolver::resolve(raw, kDefault);
  }
  static ResolvedHotkey resolve(const DictationSettingsSource& source) {
    return resolve(source.value(kEnvKey));
  }
};

struct DictationActivationResolver {
  static constexpr std::string_view kEnvKey = "KLOVI_DICTATION_ACTIVATION";
  static constexpr QuickNoteActivationMode kDefaultMode = QuickNoteActivationMode::hold;

  // Trimmed and lower-cased: "toggle" or "hold" is that mode; empty or none
  // is hold without a warning; anything else hold with the warning
  // "\"<value>\" isn't a valid activation mode. Using hold instead."
  static ResolvedActivation resolve(std::optional<std::string_view> raw) {
    return resolveActivation(raw, kDefaultMode);
  }
  static ResolvedActivation resolve(const DictationSettingsSource& source) {
    return resolve(source.value(kEnvKey));
  }
};

// How dictated text is inserted: "paste", "accessibility" or "typing".
struct ResolvedInsertion {
  std::string raw;
  std::optional<std::string> parseWarning;
  friend bool operator==(const ResolvedInsertion&, const ResolvedInsertion&) = default;
};

struct DictationInsertionResolver {
  static constexpr std::string_view kEnvKey = "KLOVI_DICTATION_INSERTION";
  static constexpr std::string_view kDefault = "paste";
  static constexpr std::array<std::string_view, 3> kKnown = {"paste", "accessibility", "typing"};

  // Trimmed and lower-cased: one of kKnown is that method; empty or none is
  // "paste" without a warning; anything else "paste" with the warning
  // "\"<value>\" isn't a valid insertion method. Using paste instead."
  static ResolvedInsertion resolve(std::optional<std::string_view> raw);
  static ResolvedInsertion resolve(const DictationSettingsSource& source) {
    return resolve(source.value(kEnvKey));
  }
};

}  // namespace klovi::voice
