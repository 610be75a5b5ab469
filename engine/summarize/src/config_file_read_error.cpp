#include "config_file_read_error.h"

#include <fmt/format.h>

namespace klovi::summarize {

namespace {

// The system's text for the failed call's error number; the platform's own
// message when the failure carries none.
std::string systemText(const platform::Error& error) {
  if (error.code() != 0) return platform::errnoMessage(error.code());
  return error.message();
}

}  // namespace

std::string ConfigFileReadError::description() const {
  switch (kind_) {
    case Kind::unreadable:
      return "cannot read (" + reason_ + ")";
    case Kind::tooLarge:
      return fmt::format("larger than the {}-byte ceiling", limit_);
    case Kind::missing:
      return "no such file";
    case Kind::notRegularFile:
      return "not a regular file (a directory, device or FIFO cannot be a config file)";
  }
  return "cannot read (unknown failure)";
}

std::expected<std::string, ConfigFileReadError> readConfigFile(const std::string& path,
                                                               std::int64_t limit,
                                                               platform::FileSystem& fs) {
  // Non-blocking, so that a FIFO at the path answers at once instead of
  // waiting for a writer that never comes.
  auto file = fs.open(path, {.read = true, .nonBlocking = true});
  if (!file) {
    if (file.error().isNotFound()) return std::unexpected(ConfigFileReadError::missing());
    return std::unexpected(ConfigFileReadError::unreadable(systemText(file.error())));
  }
  auto status = (*file)->stat();
  if (!status) return std::unexpected(ConfigFileReadError::unreadable("fstat failed"));
  if (!status->isRegular()) return std::unexpected(ConfigFileReadError::notRegularFile());
  // Only regular files get here, and reading one never waits, so the
  // non-blocking flag cannot cut a read short. One byte past the ceiling
  // tells an over-long file from one of exactly `limit` bytes without
  // reading the rest of it.
  const std::size_t cap = limit < 0 ? 0 : static_cast<std::size_t>(limit);
  auto bytes = (*file)->readAll(cap + 1);
  if (!bytes) return std::unexpected(ConfigFileReadError::unreadable(systemText(bytes.error())));
  if (bytes->size() > cap) return std::unexpected(ConfigFileReadError::tooLarge(limit));
  return std::move(*bytes);
}

}  // namespace klovi::summarize
