// voice::DictationASRFactory: which speech engine serves dictation and quick
// notes, and building it. The choice is the settings key KLOVI_ASR_BACKEND
// (process environment first, then the settings file), weighed against what
// this machine has: the engine program, and the system recogniser, which
// Linux does not have (so "apple" falls back and make(apple) gives the
// in-process engine).
//
// Threading: pure decisions, apart from reading the settings file and the
// engine program's status; any thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/voice/engines/dictation_asr.h"
#include "klovi/voice/engines/engine_program_check.h"
#include "klovi/voice/engines/voice_engine_services.h"

namespace klovi::voice::DictationASRFactory {

inline constexpr std::string_view backendKey = "KLOVI_ASR_BACKEND";

// The system recogniser exists on no system this builds for.
inline constexpr bool kAppleSpeechAvailable = false;

// The override trimmed of spaces and tabs, compared exactly: "parakeet" is
// parakeet; "apple" is apple when the recogniser is there, else sondrel when
// the engine program is, else parakeet; anything else (none included) is
// sondrel when the engine program is there, else apple when the recogniser
// is, else parakeet.
DictationASRBackend selectBackend(std::optional<std::string_view> override,
                                  bool appleSpeechAvailable, bool engineAvailable);

// KLOVI_ASR_BACKEND of `processEnv` when not empty; else the settings
// file's value (home from the real environment), which may be empty; none
// when the file lacks it or cannot be read.
std::optional<std::string> overrideValue(const std::string& configEnvPath,
                                         const std::map<std::string, std::string>& processEnv,
                                         const VoiceEngineServices& services);

// selectBackend of overrideValue, with the engine program available when
// `engineBin` is a non-empty path to an executable regular file.
DictationASRBackend resolveBackend(const std::string& configEnvPath, const std::string& engineBin,
                                   const std::map<std::string, std::string>& processEnv,
                                   const VoiceEngineServices& services);

// A new engine for the backend; nothing is loaded or started. sondrel: the
// engine-process engine on these paths; apple (no recogniser here) and
// parakeet: the in-process engine.
std::shared_ptr<DictationASR> make(DictationASRBackend backend, const std::string& configEnvPath,
                                   const std::string& engineBin,
                                   const VoiceEngineServices& services);
std::shared_ptr<DictationASR> make(const std::string& configEnvPath, const std::string& engineBin,
                                   const std::map<std::string, std::string>& processEnv,
                                   const VoiceEngineServices& services);

}  // namespace klovi::voice::DictationASRFactory
