// Log: klovi-recorder's one diagnostic writer. Each message becomes one line
// "[<UTC time to the second>Z] <message>\n", written whole to standard error
// and, once a log file is set, to that file too (FORMAT.md).
//
// Threading: log() may be called from every thread at once; each line leaves
// in one write per destination, so lines never interleave.
#pragma once

#include <memory>
#include <mutex>
#include <ostream>
#include <string_view>

#include "klovi/platform/clock.h"
#include "klovi/platform/file.h"

namespace klovi::recorder {

class Log {
 public:
  // `clock` stamps the lines, `err` is standard error; both must outlive the
  // log.
  Log(platform::Clock& clock, std::ostream& err) : clock_(clock), err_(err) {}
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // From now on lines also go to `file` (opened for appending by the caller).
  void setFile(std::unique_ptr<platform::File> file);

  // Writes one line. A failed write is dropped: there is nowhere else to
  // report it.
  void operator()(std::string_view message);

  // "[2025-03-04T05:06:07Z] " for the clock's current time.
  std::string prefix();

 private:
  platform::Clock& clock_;
  std::ostream& err_;
  std::mutex mu_;
  std::unique_ptr<platform::File> file_;
};

}  // namespace klovi::recorder
