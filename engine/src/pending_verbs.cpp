// Verbs whose work lives in subsystems this build does not carry yet
// (resplit): each says plainly that it is not available rather
// than printing anything made up.
#include "verbs.h"

namespace klovi::engine::internal {

int runResplit(const Operands&, EngineServices&, EngineIo& io) {
  return notAvailable(io.err, "resplit");
}

}  // namespace klovi::engine::internal
