// check-provider and list-models in a build without the on-device runner:
// the grammar is the entry's, the work is not part of the build.
#include "verbs.h"

namespace klovi::engine::internal {

int runCheckProvider(const Operands&, EngineServices&, EngineIo& io) {
  return notAvailable(io.err, "check-provider");
}

int runListModels(const Operands&, EngineServices&, EngineIo& io) {
  return notAvailable(io.err, "list-models");
}

}  // namespace klovi::engine::internal
