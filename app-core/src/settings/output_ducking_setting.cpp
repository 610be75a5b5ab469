#include "klovi/app/settings/output_ducking_setting.h"

namespace klovi::app {

OutputDuckingSetting::EnvRead OutputDuckingSetting::readEnv(platform::FileSystem& fs,
                                                            const std::string& path) {
  if (auto text = library::EnvFileReader::readText(fs, path)) return Contents{std::move(*text)};
  // The reader gives none for every failure; only a name with nothing
  // behind it is a settings file not written yet. A dangling link counts as
  // missing too, as the file it names does not exist.
  const auto status = fs.stat(path);
  if (!status && status.error().isNotFound()) return Missing{};
  return Unreadable{};
}

bool OutputDuckingSetting::isEnabled(const EnvRead& read, const std::string& path,
                                     platform::Environment& system, library::RefusalLog& refusals) {
  if (std::holds_alternative<Missing>(read)) return true;
  if (std::holds_alternative<Unreadable>(read)) return false;
  const std::string home = library::EnvFileReader::defaultHome(system.variables(), system);
  const auto values =
      library::EnvFileReader::parseContents(std::get<Contents>(read).text, path, home, refusals);
  const auto it = values.find(std::string(kEnvKey));
  if (it == values.end()) return true;
  return isEnabled(std::string_view(it->second));
}

bool OutputDuckingSetting::isEnabled(const std::string& configEnvPath, platform::FileSystem& fs,
                                     platform::Environment& system, library::RefusalLog& refusals) {
  return isEnabled(readEnv(fs, configEnvPath), configEnvPath, system, refusals);
}

}  // namespace klovi::app
