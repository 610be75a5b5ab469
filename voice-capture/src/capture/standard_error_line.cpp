#include "klovi/voice/capture/standard_error_line.h"

#include <unistd.h>

#include <string>

namespace klovi::voice {

void standardErrorLine(std::string_view prefix, std::string_view line) {
  std::string text;
  text.reserve(prefix.size() + line.size() + 1);
  text.append(prefix).append(line).push_back('\n');
  const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
  (void)written;  // a diagnostic line that cannot be written has nowhere else to go
}

}  // namespace klovi::voice
