// A stretch of a benchmark that valgrind's callgrind counts: run the
// program under `valgrind --tool=callgrind --collect-atstart=no` and only
// the work inside a CountedSection is counted, so the instruction count of
// the timed steps can be read apart from the setup around them. Instruction
// counts hold still on a busy machine, where wall and CPU times do not.
// Outside valgrind a section costs a few instructions and does nothing.
//
// Threading: collection is switched for the whole process; one section at
// a time.
#pragma once

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define KLOVI_BENCH_COUNT_TOGGLE() CALLGRIND_TOGGLE_COLLECT
#else
#define KLOVI_BENCH_COUNT_TOGGLE() ((void)0)
#endif

namespace klovi::bench {

class CountedSection {
 public:
  CountedSection() { KLOVI_BENCH_COUNT_TOGGLE(); }
  ~CountedSection() { KLOVI_BENCH_COUNT_TOGGLE(); }
  CountedSection(const CountedSection&) = delete;
  CountedSection& operator=(const CountedSection&) = delete;
};

}  // namespace klovi::bench
