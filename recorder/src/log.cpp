#include "log.h"

#include <ctime>
#include <string>

namespace klovi::recorder {

void Log::setFile(std::unique_ptr<platform::File> file) {
  std::lock_guard lock(mu_);
  file_ = std::move(file);
  if (holding_ && file_ != nullptr) {
    // Nothing can be told about log lines that could not be written.
    (void)file_->write(held_);
  }
  holding_ = false;
  held_.clear();
}

void Log::holdForFile() {
  std::lock_guard lock(mu_);
  holding_ = true;
}

void Log::dropHeld() {
  std::lock_guard lock(mu_);
  holding_ = false;
  held_.clear();
}

std::string Log::prefix() {
  const std::time_t seconds = static_cast<std::time_t>(platform::unixSeconds(clock_.now()));
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[40];
  std::strftime(text, sizeof text, "[%Y-%m-%dT%H:%M:%SZ] ", &utc);
  return text;
}

void Log::operator()(std::string_view message) {
  std::string line = prefix();
  line.append(message);
  line.push_back('\n');
  std::lock_guard lock(mu_);
  err_.write(line.data(), static_cast<std::streamsize>(line.size()));
  err_.flush();
  if (file_ != nullptr) {
    // Nothing can be told about a log line that could not be written.
    (void)file_->write(line);
  } else if (holding_) {
    held_ += line;
  }
}

}  // namespace klovi::recorder
