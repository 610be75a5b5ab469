/*
 * Parses the whole settings file on each call to answer for a single key, so two lookups cost two
 * parses and may see different contents.
 */
#include "engines/settings_value.h"

namespace klovi::voice::internal {

std::optional<std::string> settingsFileValue(std::string_view key, const std::string& configEnvPath,
                                             platform::FileSystem& fs,
                                             platform::Environment& system,
                                             library::RefusalLog& refusals) {
  const std::string home = library::EnvFileReader::defaultHome(system.variables(), system);
  library::EnvFileReader::Values values =
      library::EnvFileReader::parse(fs, configEnvPath, home, refusals);
  auto it = values.find(std::string(key));
  // A key present with an empty value does not end here; it returns an empty string.
  if (it == values.end()) return std::nullopt;
  return it->second;
}

}  // namespace klovi::voice::internal
