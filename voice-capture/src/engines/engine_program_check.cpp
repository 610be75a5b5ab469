/*
 * Tells whether a path names a regular file with execute access; an empty path, a directory or a
 * failed stat gives false.
 */
#include "klovi/voice/engines/engine_program_check.h"

namespace klovi::voice::DictationASRFactory {

bool isExecutableRegularFile(platform::FileSystem& fs, const std::string& path) {
  if (path.empty()) return false;
  auto status = fs.stat(path);
  if (!status || status->type != platform::FileType::regular) return false;
  return fs.checkAccess(path, platform::Access{.execute = true}).has_value();
}

}  // namespace klovi::voice::DictationASRFactory
