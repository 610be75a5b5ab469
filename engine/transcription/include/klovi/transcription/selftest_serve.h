// The serve self-test behind `klovi-engine --selftest-serve`: runs the real
// job-server loop and request parser in this process with a fake
// transcription, a fixed memory probe and a lock of its own (no speech
// model, audio or other engine is involved), feeds it two jobs through a
// pipe, and checks the replies, the file written and the request grammar.
//
// Threading: blocks its caller; runs the loop on one thread of its own.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "klovi/platform/services.h"
#include "klovi/transcription/serve_lock.h"

namespace klovi::engine {

// A lock that only this process knows: held after a successful take, and
// then reported as held elsewhere.
class SelftestLock final : public ServeLock {
 public:
  bool tryAcquire() override;
  void release() override;
  bool isHeldElsewhere() override;

 private:
  bool held_ = false;
};

struct SelftestCounts {
  std::int64_t passed = 0;
  std::int64_t failed = 0;
};

// Runs the checks, writing one line per check to `out` ("ok   - <name>" or
// "FAIL - <name>: <detail>"), and answers the counts. Uses a scratch folder
// "klovi-selftest-serve-<UUID>" under the temporary folder (TMPDIR, else
// /tmp) and removes it; files, the UUID and the loop's time all come from
// `services`.
SelftestCounts runServeSelftest(const platform::Services& services, std::ostream& out);

}  // namespace klovi::engine
