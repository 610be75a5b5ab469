#include "klovi/app/history/notion_resummarize.h"

#include <utility>

#include "klovi/app/feature_flags.h"
#include "klovi/app/user_defaults.h"

namespace klovi::app {

NotionResummarize::NotionResummarize(AppEnvironment environment,
                                     std::map<std::string, std::string> processEnvironment,
                                     const platform::Services& sys)
    : env(std::move(environment)), processEnv(std::move(processEnvironment)), sys_(sys) {
  platform::FileSystem* fs = &sys.fs;
  const std::string defaultsPath = UserDefaults::defaultPath(env.home);
  isEnabled = [fs, defaultsPath] {
    UserDefaults defaults(*fs, defaultsPath);
    return FeatureFlags::notionDestinationOverride(defaults).value_or(false);
  };
  connection = [](const std::optional<std::string>&) -> std::optional<NotionConnection> {
    return std::nullopt;
  };
  platform::Clock* clk = &sys.clock;
  clock = [clk] { return clk->now(); };
  platform::Random* random = &sys.random;
  receiptIdFactory = [random] { return random->uuid(); };
}

}  // namespace klovi::app
