// One key of the settings file, read afresh, with the home folder of the
// process's own environment (HOME, else the system's user).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "klovi/library/env_file_reader.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::voice::internal {

// The file's value for `key` (possibly empty); none when the file lacks it
// or cannot be read.
std::optional<std::string> settingsFileValue(std::string_view key, const std::string& configEnvPath,
                                             platform::FileSystem& fs,
                                             platform::Environment& system,
                                             library::RefusalLog& refusals);

}  // namespace klovi::voice::internal
