/*
 * Picks the state directory from the first source that names one: the environment, the settings
 * file under the home, XDG_STATE_HOME, then a default under the home.
 */
#include "klovi/library/state_directory.h"

#include "klovi/library/env_file_reader.h"

namespace klovi::library {
namespace {

// An absent key and an empty value look the same to the caller, so an empty KLOVI_STATE_DIR falls
// through to the next source.
std::string nonEmpty(const std::map<std::string, std::string>& values, const std::string& key) {
  const auto found = values.find(key);
  return found == values.end() ? std::string{} : found->second;
}

}  // namespace

std::string StateDirectory::resolve(const std::map<std::string, std::string>& env,
                                    const std::optional<std::string>& home,
                                    platform::FileSystem& fs, platform::Environment& system,
                                    RefusalLog& refusals) {
  const std::string homeDir = home ? *home : EnvFileReader::defaultHome(env, system);
  if (auto fromEnv = nonEmpty(env, "KLOVI_STATE_DIR"); !fromEnv.empty()) return fromEnv;
  // Read only after the environment gave nothing, so the file can't override a set variable.
  const auto settings = EnvFileReader::parse(fs, homeDir + "/.config/klovi/env", homeDir, refusals);
  if (auto fromFile = nonEmpty(settings, "KLOVI_STATE_DIR"); !fromFile.empty()) return fromFile;
  if (auto xdg = nonEmpty(env, "XDG_STATE_HOME"); !xdg.empty()) return xdg + "/klovi";
  return homeDir + "/.local/state/klovi";
}

}  // namespace klovi::library
