#include "klovi/voice/capture/output_ducking_setting.h"

#include "klovi/app/settings/output_ducking_setting.h"
#include "klovi/library/env_file_reader.h"

namespace klovi::voice {

bool outputDuckingEnabled(const std::string& configEnvPath, platform::FileSystem& fs,
                          platform::Environment& system) {
  // The settings screen's own rule, so what its row shows is what applies;
  // the ducker has nowhere to show a refused line.
  library::RefusalLog refusals([](std::string_view) {});
  return app::OutputDuckingSetting::isEnabled(configEnvPath, fs, system, refusals);
}

}  // namespace klovi::voice
