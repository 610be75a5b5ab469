// summarize in a build without the on-device runner: the work is not part of
// the build.
#include "verbs.h"

namespace klovi::engine::internal {

int runSummarize(const Operands&, EngineServices&, EngineIo& io) {
  return notAvailable(io.err, "summarize");
}

}  // namespace klovi::engine::internal
