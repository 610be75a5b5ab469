// voice::WarmEngineConfig: the idle time of the warm job server, from the
// settings key KLOVI_WARM_ENGINE_IDLE_SECONDS; 0 switches the warm engine
// off.
//
// Threading: pure, apart from resolve() reading the settings file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/library/env_file_reader.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::voice::WarmEngineConfig {

inline constexpr std::string_view kIdleSecondsKey = "KLOVI_WARM_ENGINE_IDLE_SECONDS";

// Idle seconds, or none for off. Absent, blank (spaces, tabs and the other
// space separators trimmed; a line break is no blank) or anything but ASCII
// digits: 300. All zeros: off. Else the first nine digits after the leading
// zeros, within 30..86,400.
std::optional<std::int64_t> parse(std::optional<std::string_view> text);

// parse() of `processEnv`'s value when it is there and not empty; else of
// the settings file's (at `configEnvPath`, home from `processEnv`'s HOME or
// the system's user), absent when it has none.
std::optional<std::int64_t> resolve(const std::map<std::string, std::string>& processEnv,
                                    const std::string& configEnvPath, platform::FileSystem& fs,
                                    platform::Environment& system, library::RefusalLog& refusals);

}  // namespace klovi::voice::WarmEngineConfig
