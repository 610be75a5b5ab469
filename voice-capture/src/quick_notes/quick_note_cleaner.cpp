/*
 * Sends a transcript through a cleanup engine and returns either the engine's text or the
 * transcript unchanged. clean reads the settings file, applies the on/off switch and the size and
 * blank checks, calls the engine, then lets CleanupGuard judge the candidate. When a step says no,
 * the raw transcript comes back, so a caller needs no error path of its own for a missing or
 * rejected candidate. The engine is handed the settings picked by engineEnv, not the whole file.
 */
#include "klovi/voice/quick_notes/quick_note_cleaner.h"

#include <algorithm>

#include "klovi/platform/unicode.h"
#include "klovi/voice/quick_notes/cleanup_guard.h"

namespace klovi::voice {

// Matched as plain prefixes, so LANGUAGE, which has no trailing underscore, also lets through
// longer keys that begin with it.
const std::vector<std::string_view>& QuickNoteTextCleaner::forwardedKeyPrefixes() {
  static const std::vector<std::string_view> prefixes = {"LLM_",     "OPENAI_",    "ANTHROPIC_",
                                                         "AZURE_",   "OLLAMA_",    "KLOVI_",
                                                         "SONDREL_", "SUMMARIZE_", "LANGUAGE"};
  return prefixes;
}

void QuickNoteTextCleaner::defaultLog(const std::string& message) {
  app::writeToStandardError("[quicknote-cleanup] " + message + "\n");
}

QuickNoteTextCleaner::QuickNoteTextCleaner(std::string configEnvPath, TextCleaning& engine,
                                           Values processEnv, Seams seams, Log log)
    : configEnvPath_(std::move(configEnvPath)),
      engine_(&engine),
      processEnv_(std::move(processEnv)),
      seams_(seams),
      log_(std::move(log)) {}

QuickNoteCleanupConfig QuickNoteTextCleaner::config() const {
  return QuickNoteCleanupConfig::resolve(configEnvPath_, processEnv_, seams_.fs, seams_.system,
                                         seams_.refusals);
}

app::EngineEnv QuickNoteTextCleaner::engineEnv(const Values& fileEnv, const Values& processEnv) {
  app::EngineEnv forwarded;
  for (const auto& [key, value] : fileEnv) {
    const bool wanted =
        std::any_of(forwardedKeyPrefixes().begin(), forwardedKeyPrefixes().end(),
                    [&](std::string_view prefix) { return key.starts_with(prefix); });
    // An empty value in the process environment counts as unset: with LLM_X empty there and "a" in
    // the file, LLM_X=a is still forwarded.
    if (!wanted) continue;
    // The application's own environment already carries what it sets.
    if (auto it = processEnv.find(key); it != processEnv.end() && !it->second.empty()) continue;
    forwarded.emplace(key, value);
  }
  return forwarded;
}

std::string QuickNoteTextCleaner::clean(const std::string& transcript, std::stop_token stop) const {
  // One read of the settings file serves both the switch and what the
  // engine is handed, so one call never mixes two versions of it.
  const std::string home =
      library::EnvFileReader::defaultHome(seams_.system.variables(), seams_.system);
  const Values fileEnv =
      library::EnvFileReader::parse(seams_.fs, configEnvPath_, home, seams_.refusals);
  const QuickNoteCleanupConfig settings = QuickNoteCleanupConfig::resolve(fileEnv, processEnv_);
  if (!settings.enabled) return transcript;

  // The limit counts bytes, not characters, and a transcript of exactly kMaxInputBytes still goes
  // through.
  if (transcript.size() > QuickNoteCleanupConfig::kMaxInputBytes) {
    log_("skipped \u2014 capture is " + std::to_string(transcript.size()) + " bytes (over the " +
         std::to_string(QuickNoteCleanupConfig::kMaxInputBytes) + " limit)");
    return transcript;
  }
  if (platform::unicode::trimWhiteSpace(transcript).empty()) return transcript;

  const std::optional<std::string> candidate =
      engine_->cleanupText(transcript, settings.timeout, engineEnv(fileEnv, processEnv_), stop);
  if (!candidate) {
    log_(
        "no candidate returned (provider failure, timeout, or empty output) \u2014 keeping the "
        "raw capture");
    return transcript;
  }
  const CleanupDecision decision = CleanupGuard::evaluate(transcript, *candidate);
  // A null acceptedText means the candidate was rejected, so rejection() is dereferenced only on
  // that path.
  if (const std::string* accepted = decision.acceptedText()) return *accepted;
  log_("candidate rejected (" + std::string(decision.rejection()->category()) +
       ") \u2014 keeping the raw capture");
  return transcript;
}

}  // namespace klovi::voice
