// cleanup in a build without the language-model providers: the verb is
// known, the work is not part of the build.
#include "verbs.h"

namespace klovi::engine::internal {

int runCleanup(const Operands&, EngineServices&, EngineIo& io) {
  return notAvailable(io.err, "cleanup");
}

}  // namespace klovi::engine::internal
