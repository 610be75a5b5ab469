/*
 * Finds the hotkey to use from the process environment, then the settings file, then a default.
 * The overloads narrow down to the first one, which parses the text and pairs the spec with the
 * text it came from, adding a warning only when given text was rejected.
 */
#include "klovi/voice/dictation/hotkey_resolver.h"

#include "engines/settings_value.h"
#include "klovi/app/settings/klovi_settings.h"
#include "klovi/voice/engines/config_warning_text.h"

namespace klovi::voice {
namespace {

constexpr std::size_t kWarningQuoteLimit = 60;

}  // namespace

ResolvedHotkey HotkeyResolver::resolve(std::optional<std::string_view> raw,
                                       std::string_view defaultRaw) {
  std::string defaultText(defaultRaw);
  HotkeySpec defaultSpec;
  if (auto parsed = HotkeySpec::parse(defaultRaw)) {
    defaultSpec = *parsed;
  } else {
    // The spec and its text must change together, or warnings would name a hotkey other than the
    // one in use.
    defaultSpec = HotkeySpec::fallback();
    defaultText = std::string(app::KloviSettings::Defaults::quickNoteHotkey);
  }
  if (!raw || raw->empty()) return {defaultSpec, defaultText, std::nullopt};
  // The text is kept as written, not in canonical form.
  if (auto spec = HotkeySpec::parse(*raw)) return {*spec, std::string(*raw), std::nullopt};
  return {defaultSpec, defaultText,
          "\"" + ConfigWarningText::sanitized(*raw, kWarningQuoteLimit) +
              "\" isn't a valid hotkey. Using the default " + defaultText + " instead."};
}

ResolvedHotkey HotkeyResolver::resolve(std::optional<std::string_view> raw) {
  return resolve(raw, app::KloviSettings::Defaults::quickNoteHotkey);
}

ResolvedHotkey HotkeyResolver::resolve(const std::string& configEnvPath,
                                       const std::map<std::string, std::string>& processEnv,
                                       platform::FileSystem& fs, platform::Environment& system,
                                       library::RefusalLog& refusals) {
  // An empty variable doesn't hide the file, but a malformed one does: it yields the default and a
  // warning.
  if (auto it = processEnv.find(kEnvKey); it != processEnv.end() && !it->second.empty()) {
    return resolve(std::string_view(it->second));
  }
  const auto fileValue = internal::settingsFileValue(kEnvKey, configEnvPath, fs, system, refusals);
  if (fileValue && !fileValue->empty()) return resolve(std::string_view(*fileValue));
  return resolve(std::nullopt);
}

}  // namespace klovi::voice
