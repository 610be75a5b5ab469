#include "klovi/summarize/log_sink.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace klovi::summarize {

void standardErrorLog(std::string_view line) {
  std::string out(line);
  out.push_back('\n');
  // One write keeps concurrent lines whole; a short write (rare on a pipe
  // or terminal) carries on with the rest.
  std::string_view rest = out;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a lost diagnostic must not fail the caller
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace klovi::summarize
