/*
 * Picks the speech recognition backend and builds its engine. An override comes from the process
 * environment or else the settings file, and selectBackend weighs it against what is available.
 * The longer make then runs that choice through the shorter one, which only builds what it is
 * told.
 */
#include "klovi/voice/engines/dictation_asr_factory.h"

#include "engines/settings_value.h"
#include "klovi/voice/engines/parakeet_asr.h"
#include "klovi/voice/engines/sondrel_asr.h"

namespace klovi::voice::DictationASRFactory {
namespace {

std::string_view trimBlanks(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

// The override is a wish, not a guarantee. "parakeet" is taken without any check, while "apple"
// without Apple speech falls to sondrel if its program can run, and to parakeet if not. A blank or
// unknown value, and "sondrel" itself, take the default order: sondrel, apple, parakeet.
DictationASRBackend selectBackend(std::optional<std::string_view> override,
                                  bool appleSpeechAvailable, bool engineAvailable) {
  const std::string_view value = override ? trimBlanks(*override) : std::string_view();
  if (value == "parakeet") return DictationASRBackend::parakeet;
  if (value == "apple") {
    if (appleSpeechAvailable) return DictationASRBackend::apple;
    return engineAvailable ? DictationASRBackend::sondrel : DictationASRBackend::parakeet;
  }
  if (engineAvailable) return DictationASRBackend::sondrel;
  return appleSpeechAvailable ? DictationASRBackend::apple : DictationASRBackend::parakeet;
}

std::optional<std::string> overrideValue(const std::string& configEnvPath,
                                         const std::map<std::string, std::string>& processEnv,
                                         const VoiceEngineServices& services) {
  // An empty variable counts as unset and lets the settings file answer. One holding just blanks
  // is returned as it is; selectBackend trims it to nothing, so the default order applies and the
  // file is not read.
  if (auto it = processEnv.find(std::string(backendKey));
      it != processEnv.end() && !it->second.empty()) {
    return it->second;
  }
  return internal::settingsFileValue(backendKey, configEnvPath, services.engine.fs,
                                     services.engine.system, services.refusals);
}

DictationASRBackend resolveBackend(const std::string& configEnvPath, const std::string& engineBin,
                                   const std::map<std::string, std::string>& processEnv,
                                   const VoiceEngineServices& services) {
  const std::optional<std::string> override = overrideValue(configEnvPath, processEnv, services);
  // Checked anew on each call, so an engine program that appears or vanishes changes the next
  // answer.
  const bool engineAvailable =
      !engineBin.empty() && isExecutableRegularFile(services.engine.fs, engineBin);
  return selectBackend(override ? std::optional<std::string_view>(*override) : std::nullopt,
                       kAppleSpeechAvailable, engineAvailable);
}

std::shared_ptr<DictationASR> make(DictationASRBackend backend, const std::string& configEnvPath,
                                   const std::string& engineBin,
                                   const VoiceEngineServices& services) {
  if (backend == DictationASRBackend::sondrel) {
    SondrelASR::Options options;
    options.engineBin = engineBin;
    options.configEnvPath = configEnvPath;
    return SondrelASR::make(services.engine, services.refusals, std::move(options));
  }
  // Both parakeet and apple end here; only sondrel needs the program path and the settings path.
  return ParakeetASR::make(services.platform());
}

std::shared_ptr<DictationASR> make(const std::string& configEnvPath, const std::string& engineBin,
                                   const std::map<std::string, std::string>& processEnv,
                                   const VoiceEngineServices& services) {
  return make(resolveBackend(configEnvPath, engineBin, processEnv, services), configEnvPath,
              engineBin, services);
}

}  // namespace klovi::voice::DictationASRFactory
