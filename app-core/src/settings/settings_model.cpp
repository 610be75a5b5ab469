/*
 * Converts between typed settings and the string keys and values of a config env file, and loads
 * and saves them. Loading parses the file text into a map, and settingsFromEnv turns that map into
 * settings, filling in fallbacks and limiting some numbers. Saving goes the other way through
 * envDict and hands the result to ConfigWriter. saveMerging runs both directions inside one writer
 * callback, so its caller can merge against the values the writer has just supplied. The set of
 * managed keys comes from envDict, so it follows what is written.
 */
#include "klovi/app/settings/settings_model.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "klovi/app/env/config_writer.h"
#include "klovi/app/settings/quick_note_silence_stop_setting.h"
#include "settings/plain_integer.h"

namespace klovi::app {
namespace {

using Values = SettingsModel::Values;

constexpr std::int64_t kQuickNoteSilenceMax = QuickNoteSilenceStopSetting::kMaximumSeconds;

// Null means the key is absent, which callers can tell apart from a present but empty value. The
// pointer refers into the map and must not outlive it.
const std::string* valueOf(const Values& values, const std::string& key) {
  auto found = values.find(key);
  return found == values.end() ? nullptr : &found->second;
}

// An empty value counts as missing, so "OPENAI_MODEL=" gives the default model.
std::string text(const Values& values, const std::string& key, std::string_view fallback) {
  const std::string* value = valueOf(values, key);
  return value && !value->empty() ? *value : std::string(fallback);
}

// For settings that are on unless switched off: an absent key, an empty value and "false" all read
// as on.
bool offOnlyForZero(const Values& values, const std::string& key) {
  const std::string* value = valueOf(values, key);
  return !(value && *value == "0");
}

// For settings that are off unless switched on: an absent key, an empty value and "true" all read
// as off.
bool onOnlyForOne(const Values& values, const std::string& key) {
  const std::string* value = valueOf(values, key);
  return value && *value == "1";
}

// A value that plainInteger rejects gives the same fallback as an absent key. Range limits are
// left to the caller.
std::int64_t integer(const Values& values, const std::string& key, std::int64_t fallback) {
  const std::string* value = valueOf(values, key);
  if (!value) return fallback;
  return internal::plainInteger(*value).value_or(fallback);
}

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

std::string_view trimSpacesAndTabs(std::string_view piece) {
  while (!piece.empty() && isSpaceOrTab(piece.front())) piece.remove_prefix(1);
  while (!piece.empty() && isSpaceOrTab(piece.back())) piece.remove_suffix(1);
  return piece;
}

// Keeps known names in the order given, dropping unknown ones and repeats. If the known names were
// a and b, " B, a,,b,x" would give b, a. Known names left out of the value are not added back, but
// if nothing is kept the full default order is returned.
std::vector<std::string> autoOrder(const Values& values) {
  const std::string* value = valueOf(values, "LLM_AUTO_ORDER");
  const std::string_view whole = trimSpacesAndTabs(value ? *value : std::string_view());
  const std::vector<std::string>& known = KloviSettings::Defaults::llmAutoOrder();
  std::vector<std::string> kept;
  std::size_t start = 0;
  // Using <= lets a trailing comma produce one last empty piece: for "a," the second pass starts
  // at 2, the size, where substr is still valid. The next start is then 3, which ends the loop. A
  // blank value skips the loop altogether.
  while (start <= whole.size() && !whole.empty()) {
    std::size_t comma = whole.find(',', start);
    if (comma == std::string_view::npos) comma = whole.size();
    std::string name(trimSpacesAndTabs(whole.substr(start, comma - start)));
    // Lowercases ASCII letters only, so the result does not depend on the locale.
    std::ranges::transform(name, name.begin(), [](unsigned char c) {
      return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    if (std::ranges::find(known, name) != known.end() &&
        std::ranges::find(kept, name) == kept.end()) {
      kept.push_back(std::move(name));
    }
    start = comma + 1;
  }
  return kept.empty() ? known : kept;
}

// Both flag readers understand these two values the same way, so a flag written here reads back
// unchanged under either rule.
std::string flag(bool on) { return on ? "1" : "0"; }

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

}  // namespace

// Taken from the keys envDict writes for default settings, so a key added there becomes managed
// without a second list to update.
const std::set<std::string>& SettingsModel::managedKeys() {
  static const std::set<std::string> keys = [] {
    std::set<std::string> all;
    for (const auto& [key, value] : envDict(KloviSettings{})) all.insert(key);
    return all;
  }();
  return keys;
}

// Never rejects the input: a missing or unusable value falls back to a default, so an empty map
// gives a complete set of settings.
KloviSettings SettingsModel::settingsFromEnv(const Values& v) {
  using D = KloviSettings::Defaults;
  KloviSettings s;
  s.sondrelModel = text(v, "SONDREL_MODEL", D::sondrelModel);
  s.language = text(v, "LANGUAGE", "");
  s.summarizeEnabled = offOnlyForZero(v, "SUMMARIZE_ENABLED");
  // An absent key is parsed as an empty string, and any name the parser does not recognise becomes
  // automatic.
  const std::string* provider = valueOf(v, "LLM_PROVIDER");
  s.llmProvider = parseLLMProvider(provider ? *provider : "").value_or(LLMProvider::automatic);
  s.openaiAPIKey = text(v, "OPENAI_API_KEY", "");
  s.openaiModel = text(v, "OPENAI_MODEL", D::openaiModel);
  s.anthropicAPIKey = text(v, "ANTHROPIC_API_KEY", "");
  s.anthropicModel = text(v, "ANTHROPIC_MODEL", D::anthropicModel);
  s.azureEndpoint = text(v, "AZURE_OPENAI_ENDPOINT", "");
  s.azureAPIKey = text(v, "AZURE_OPENAI_API_KEY", "");
  s.azureDeployment = text(v, "AZURE_OPENAI_DEPLOYMENT", "");
  s.azureAPIVersion = text(v, "AZURE_OPENAI_API_VERSION", D::azureAPIVersion);
  s.ollamaEndpoint = text(v, "OLLAMA_ENDPOINT", D::ollamaEndpoint);
  s.ollamaAPIKey = text(v, "OLLAMA_API_KEY", "");
  s.ollamaModel = text(v, "OLLAMA_MODEL", "");
  s.llmModelOverride = text(v, "LLM_MODEL_OVERRIDE", "");
  s.structuredNotesEnabled = onOnlyForOne(v, "STRUCTURED_NOTES_ENABLED");
  s.meetingDetectEnabled = onOnlyForOne(v, "MEETING_DETECT");
  s.audioRetentionDays = integer(v, "KLOVI_AUDIO_RETENTION_DAYS", D::audioRetentionDays);
  // The clamp comes after the fallback, so it covers the default as well: -5 becomes 0, and
  // anything above kAutoStopMaxSeconds becomes that maximum.
  s.autoStopSilenceSeconds =
      std::clamp<std::int64_t>(integer(v, "AUTO_STOP_SILENCE_SECONDS", D::autoStopSilenceSeconds),
                               0, KloviSettings::kAutoStopMaxSeconds);
  // Only negative values are corrected here; no upper limit applies.
  s.silenceWarnBeforeSeconds = std::max<std::int64_t>(
      integer(v, "SILENCE_WARN_BEFORE_SECONDS", D::silenceWarnBeforeSeconds), 0);
  s.llmAutoOrder = autoOrder(v);
  s.voiceCaptureEnabled = onOnlyForOne(v, "KLOVI_VOICE_CAPTURE");
  s.quickNoteMode = text(v, "KLOVI_QUICKNOTE_MODE", D::quickNoteMode);
  s.quickNoteNote = text(v, "KLOVI_QUICKNOTE_NOTE", "");
  s.quickNoteDir = text(v, "KLOVI_QUICKNOTE_DIR", D::quickNoteDir);
  s.quickNoteHotkey = text(v, "KLOVI_QUICKNOTE_HOTKEY", D::quickNoteHotkey);
  s.quickNoteActivation = text(v, "KLOVI_QUICKNOTE_ACTIVATION", D::quickNoteActivation);
  s.quickNoteCleanupEnabled = onOnlyForOne(v, "KLOVI_QUICKNOTE_CLEANUP");
  s.quickNoteDuckOutput = offOnlyForZero(v, "KLOVI_QUICKNOTE_DUCK_OUTPUT");
  // An absent key is passed on as nullopt and not as empty text, so the setting's own rule
  // receives the two cases separately.
  const std::string* silence = valueOf(v, std::string(QuickNoteSilenceStopSetting::kEnvKey));
  s.quickNoteAutoStopSilenceSeconds = QuickNoteSilenceStopSetting::seconds(
      silence ? std::optional<std::string_view>(*silence) : std::nullopt);
  s.quickNoteEngine = text(v, "KLOVI_ASR_BACKEND", D::quickNoteEngine);
  s.dictationEnabled = onOnlyForOne(v, "KLOVI_DICTATION");
  s.dictationHotkey = text(v, "KLOVI_DICTATION_HOTKEY", D::dictationHotkey);
  s.dictationInsertion = text(v, "KLOVI_DICTATION_INSERTION", D::dictationInsertion);
  s.dictationActivation = text(v, "KLOVI_DICTATION_ACTIVATION", D::dictationActivation);
  s.notesDir = text(v, "KLOVI_NOTES_DIR", "");
  return s;
}

// Empty strings are written too, so a text setting with a default that is saved empty comes back
// as that default. Of the numbers, only the quick note silence time is clamped on the way out; the
// others are written as they are.
Values SettingsModel::envDict(const KloviSettings& s) {
  return {
      {"SONDREL_MODEL", s.sondrelModel},
      {"LANGUAGE", s.language},
      {"SUMMARIZE_ENABLED", flag(s.summarizeEnabled)},
      {"LLM_PROVIDER", std::string(rawValue(s.llmProvider))},
      {"OPENAI_API_KEY", s.openaiAPIKey},
      {"OPENAI_MODEL", s.openaiModel},
      {"ANTHROPIC_API_KEY", s.anthropicAPIKey},
      {"ANTHROPIC_MODEL", s.anthropicModel},
      {"AZURE_OPENAI_ENDPOINT", s.azureEndpoint},
      {"AZURE_OPENAI_API_KEY", s.azureAPIKey},
      {"AZURE_OPENAI_DEPLOYMENT", s.azureDeployment},
      {"AZURE_OPENAI_API_VERSION", s.azureAPIVersion},
      {"OLLAMA_ENDPOINT", s.ollamaEndpoint},
      {"OLLAMA_API_KEY", s.ollamaAPIKey},
      {"OLLAMA_MODEL", s.ollamaModel},
      {"LLM_MODEL_OVERRIDE", s.llmModelOverride},
      {"STRUCTURED_NOTES_ENABLED", flag(s.structuredNotesEnabled)},
      {"MEETING_DETECT", flag(s.meetingDetectEnabled)},
      {"KLOVI_AUDIO_RETENTION_DAYS", std::to_string(s.audioRetentionDays)},
      {"AUTO_STOP_SILENCE_SECONDS", std::to_string(s.autoStopSilenceSeconds)},
      {"SILENCE_WARN_BEFORE_SECONDS", std::to_string(s.silenceWarnBeforeSeconds)},
      {"LLM_AUTO_ORDER", joined(s.llmAutoOrder)},
      {"KLOVI_VOICE_CAPTURE", flag(s.voiceCaptureEnabled)},
      {"KLOVI_QUICKNOTE_MODE", s.quickNoteMode},
      {"KLOVI_QUICKNOTE_NOTE", s.quickNoteNote},
      {"KLOVI_QUICKNOTE_DIR", s.quickNoteDir},
      {"KLOVI_QUICKNOTE_HOTKEY", s.quickNoteHotkey},
      {"KLOVI_QUICKNOTE_ACTIVATION", s.quickNoteActivation},
      {"KLOVI_QUICKNOTE_CLEANUP", flag(s.quickNoteCleanupEnabled)},
      {"KLOVI_QUICKNOTE_DUCK_OUTPUT", flag(s.quickNoteDuckOutput)},
      {std::string(QuickNoteSilenceStopSetting::kEnvKey),
       std::to_string(
           std::clamp<std::int64_t>(s.quickNoteAutoStopSilenceSeconds, 0, kQuickNoteSilenceMax))},
      {"KLOVI_ASR_BACKEND", s.quickNoteEngine},
      {"KLOVI_DICTATION", flag(s.dictationEnabled)},
      {"KLOVI_DICTATION_HOTKEY", s.dictationHotkey},
      {"KLOVI_DICTATION_INSERTION", s.dictationInsertion},
      {"KLOVI_DICTATION_ACTIVATION", s.dictationActivation},
  };
}

// Loading and both ways of saving take the home directory from here, so they work with the same
// one.
std::string SettingsModel::home() {
  return library::EnvFileReader::defaultHome(sys_.env.variables(), sys_.env);
}

// When no text can be read, the result is the default settings and not an error.
KloviSettings SettingsModel::load(const std::string& configEnvPath) {
  const std::optional<std::string> contents =
      library::EnvFileReader::readText(sys_.fs, configEnvPath);
  if (!contents) return settingsFromEnv({});
  return settingsFromEnv(
      library::EnvFileReader::parseContents(*contents, configEnvPath, home(), refusals_));
}

// The merge runs inside the writer's callback, on settings parsed from the values the writer
// passes in. On success the caller gets both those fresh settings and the merged ones.
std::expected<SettingsModel::Saved, SettingsSaveError> SettingsModel::saveMerging(
    const std::string& path, const Merge& merge) {
  ConfigWriter writer(sys_, refusals_);
  std::optional<Saved> saved;
  std::optional<SettingsSaveError> refused;
  auto written = writer.writeEnv(path, home(), [&](const Values& current, Values& toWrite) {
    KloviSettings fresh = settingsFromEnv(current);
    auto merged = merge(fresh);
    if (!merged) {
      // The callback can only return a bool, so the reason for the refusal is carried out through
      // this variable.
      refused = std::move(merged.error());
      return false;
    }
    // Must come before the next line, which moves the merged settings away.
    toWrite = envDict(*merged);
    saved = Saved{std::move(fresh), std::move(*merged)};
    return true;
  });
  // A writer error is checked first and takes precedence over a refusal by the merge.
  if (!written) return std::unexpected(SettingsSaveError::writer(std::move(written.error())));
  if (refused) return std::unexpected(std::move(*refused));
  return std::move(*saved);
}

// Converts the given settings as they stand, without the merge step of saveMerging, so values the
// caller read earlier are written again even if they are out of date.
std::expected<void, SettingsSaveError> SettingsModel::save(const KloviSettings& settings,
                                                           const std::string& path) {
  ConfigWriter writer(sys_, refusals_);
  auto written = writer.writeEnv(envDict(settings), path, home());
  if (!written) return std::unexpected(SettingsSaveError::writer(std::move(written.error())));
  return {};
}

}  // namespace klovi::app
