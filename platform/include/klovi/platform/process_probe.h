// platform::processAlive: whether a process id names a process this one may
// signal, the liveness test of every status file that names a pid.
//
// Threading: a pure query of the kernel; call from any thread.
#pragma once

#include <cstdint>

namespace klovi::platform {

// True when `pid` is above 0 and sending it signal 0 succeeds. Any failure,
// a permission refusal (EPERM) included, gives false. Never blocks. A pid
// reused by an unrelated process reads as alive: callers judge staleness by
// other means too.
bool processAlive(std::int32_t pid);

}  // namespace klovi::platform
