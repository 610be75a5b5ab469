// The sweep-model-staging verb: one staging sweep with every default, its
// outcome printed as one JSON line. It never fails: housekeeping of leftover
// downloads must not trouble the application that runs it at launch.
#include <fmt/format.h>

#include <string>

#include "klovi/model_hub/staging_sweep.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "verbs.h"

namespace klovi::engine::internal {

int runSweepModelStaging(const Operands&, EngineServices& services, EngineIo& io) {
  const double now = platform::unixSecondsWithFraction(services.clock.now());
  const ModelDownloadStaging::Log log = [&io](std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    io.err << text << std::flush;
  };
  ModelDownloadStaging::Outcome outcome =
      ModelDownloadStaging::sweep({}, now, log, services.fs, services.env);
  // Keys in sorted order, no spaces.
  io.out << fmt::format("{{\"freed_bytes\":{},\"removed\":{}}}\n", outcome.freedBytes,
                        outcome.removedCount())
         << std::flush;
  return 0;
}

}  // namespace klovi::engine::internal
