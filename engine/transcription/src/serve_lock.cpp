/*
 * Forwards taking, releasing and probing the lock straight to lock_, adding no state or checks.
 */
#include "klovi/transcription/serve_lock.h"

#include "klovi/model_hub/model_load_lock.h"

namespace klovi::engine {

bool ModelServeLock::tryAcquire() { return lock_.tryAcquire(); }

void ModelServeLock::release() { lock_.release(); }

bool ModelServeLock::isHeldElsewhere() { return lock_.isHeldElsewhere(); }

}  // namespace klovi::engine
