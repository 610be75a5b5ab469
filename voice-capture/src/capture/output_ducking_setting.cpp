#include "klovi/voice/capture/output_ducking_setting.h"

#include "engines/settings_value.h"

namespace klovi::voice {

bool outputDuckingEnabled(const std::string& configEnvPath, platform::FileSystem& fs,
                          platform::Environment& system) {
  auto file = fs.open(configEnvPath, {.read = true});
  if (!file) return file.error().isNotFound();
  if (!(*file)->readAll(1)) return false;
  library::RefusalLog refusals([](std::string_view) {});
  const auto value = internal::settingsFileValue("KLOVI_QUICKNOTE_DUCK_OUTPUT", configEnvPath, fs,
                                                 system, refusals);
  return !value || *value != "0";
}

}  // namespace klovi::voice
