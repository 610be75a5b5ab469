#include "mic_level_file.h"

#include <cmath>
#include <cstdio>

namespace klovi::recorder {

std::string expandTilde(const std::string& path, const std::string& home) {
  if (path == "~") return home;
  if (path.rfind("~/", 0) == 0) return home + path.substr(1);
  return path;
}

std::unique_ptr<MicLevelFile> MicLevelFile::open(platform::FileSystem& fs, const std::string& path,
                                                 const std::string& home, double interval) {
  auto file =
      fs.open(expandTilde(path, home),
              {.write = true, .create = true, .noFollow = true, .nonBlocking = true, .mode = 0600});
  if (!file) return nullptr;
  auto status = (*file)->stat();
  if (!status || !status->isRegular()) return nullptr;
  if (!(*file)->truncate(0)) return nullptr;
  return std::unique_ptr<MicLevelFile>(new MicLevelFile(std::move(*file), interval));
}

std::string MicLevelFile::record(float level) {
  if (!std::isfinite(level) || level < 0) level = 0;
  if (level > 1) level = 1;
  // "%.6f" of a value in 0..1 prints the same in every locale this program
  // runs in: it never calls setlocale, so it stays in the "C" locale.
  char value[16];
  std::snprintf(value, sizeof value, "%.6f", static_cast<double>(level));
  std::string text = std::string(kTag) + " " + value;
  text.resize(kRecordWidth - 1, ' ');
  text.push_back('\n');
  return text;
}

bool MicLevelFile::offer(float level, double now) {
  if (pending_ < level) pending_ = level;  // a NaN never compares higher
  if (lastWrite_.has_value() && now >= *lastWrite_ && now - *lastWrite_ < interval_) {
    return false;
  }
  const float peak = pending_;
  lastWrite_ = now;
  pending_ = 0;
  if (file_->writeAt(0, record(peak))) return true;
  if (pending_ < peak) pending_ = peak;
  return false;
}

}  // namespace klovi::recorder
