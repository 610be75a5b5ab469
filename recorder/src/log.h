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
#include <string>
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

  // From now on lines also go to `file` (opened for appending by the caller),
  // the lines held for it first.
  void setFile(std::unique_ptr<platform::File> file);

  // Lines from now on are also held for a file set later, so it still opens
  // with the run's first line. The held lines go with dropHeld(), which also
  // stops the holding (no file will be set).
  void holdForFile();
  void dropHeld();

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
  bool holding_ = false;
  std::string held_;
};

}  // namespace klovi::recorder
