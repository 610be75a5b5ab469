// Threads kept for the inbox load's work shared out at once. A load runs
// several of its steps on up to eight threads; fresh threads for each would
// cost their start each time, and each would make its own calendar of the
// zone anew (the calendar library's set-up of a zone is as long as a large
// part of a load's own work).
//
// Threading: any thread; runs from several threads at once take turns.
#pragma once

#include <cstddef>
#include <functional>

namespace klovi::voice::internal {

// Runs `work` on `threads` threads at once, this one among them, and
// returns when every call has returned. `work` must not run another load
// step itself.
void runAtOnce(std::size_t threads, const std::function<void()>& work);

// Calls `each(i)` once for every i below `count`, the calls shared out
// among up to `threads` threads at once (this one among them), each thread
// taking the next i as it is free; returns when all calls have returned.
void forEachAtOnce(std::size_t threads, std::size_t count,
                   const std::function<void(std::size_t)>& each);

}  // namespace klovi::voice::internal
