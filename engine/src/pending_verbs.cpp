// Verbs whose work lives in subsystems this build does not carry yet
// (join): each says plainly that it is not available rather
// than printing anything made up.
#include "verbs.h"

namespace klovi::engine::internal {

int runJoin(const Operands&, EngineServices&, EngineIo& io) { return notAvailable(io.err, "join"); }

}  // namespace klovi::engine::internal
