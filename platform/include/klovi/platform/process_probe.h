// platform::processAlive: whether a process id names a process this one may
// signal, the liveness test of every status file that names a pid; and
// physicalFootprint, this process's own memory.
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

// True when `pid` is above 0 and a process of that id exists, whoever owns
// it: signal 0 succeeds or is refused for permission (EPERM) — anything but
// "no such process". For locks another user's process may hold. Never
// blocks.
bool processExists(std::int32_t pid);

// This process's resident memory in bytes, as the kernel accounts it; 0
// when it cannot be read. Never blocks on anything but the kernel.
std::int64_t physicalFootprint();

}  // namespace klovi::platform
