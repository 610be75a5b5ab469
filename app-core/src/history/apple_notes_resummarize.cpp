#include "klovi/app/history/apple_notes_resummarize.h"

#include <utility>

namespace klovi::app {

AppleNotesResummarize::AppleNotesResummarize(AppEnvironment environment,
                                             std::map<std::string, std::string> processEnvironment,
                                             const platform::Services& sys)
    : env(std::move(environment)), processEnv(std::move(processEnvironment)), sys_(sys) {
  gate = [] { return true; };
  platform::Clock* clk = &sys.clock;
  clock = [clk] { return clk->now(); };
  platform::Random* random = &sys.random;
  receiptIdFactory = [random] { return random->uuid(); };
}

}  // namespace klovi::app
