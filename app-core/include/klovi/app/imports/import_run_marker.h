// app::ImportRunMarker: mints the run markers IMPORT_<second>_<n> of one
// import queue. The second is the request time; n is the place within that
// second plus pid x 1000, so markers never repeat within a queue, never go
// back in time (a clock set back keeps the latest second and counts on) and
// differ between processes.
//
// Threading: a plain value, mutated by its owner only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace klovi::app {

class ImportRunMarker {
 public:
  explicit ImportRunMarker(pid_t pid) : pid_(pid) {}

  struct Minted {
    std::string marker;
    std::int64_t requestedAt = 0;  // the marker's second
  };

  // The next marker at `now`. At most 1,000 markers share a second; the
  // 1,001st borrows the following second.
  Minted mint(std::chrono::system_clock::time_point now);

 private:
  pid_t pid_;
  std::int64_t lastSecond_ = 0;
  std::int64_t place_ = -1;
};

}  // namespace klovi::app
