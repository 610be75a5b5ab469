// app::internal::destinationsLoaderEnv: the environment destinations.json
// is loaded with: the settings file's keys laid over the given process
// environment, HOME set to the application's home folder. Refused keys go
// to `refusals`.
#pragma once

#include <map>
#include <string>

#include "klovi/library/env_file_reader.h"
#include "klovi/platform/file_system.h"

namespace klovi::app::internal {

inline std::map<std::string, std::string> destinationsLoaderEnv(
    platform::FileSystem& fs, library::RefusalLog& refusals, const std::string& home,
    const std::string& configEnvPath, std::map<std::string, std::string> processEnv) {
  for (auto& [key, value] : library::EnvFileReader::parse(fs, configEnvPath, home, refusals)) {
    processEnv[key] = value;
  }
  processEnv["HOME"] = home;
  return processEnv;
}

}  // namespace klovi::app::internal
