#include "klovi/platform/desktop_opener.h"

#include "klovi/platform/file_util.h"

namespace klovi::platform {

std::optional<std::string> findProgram(std::string_view name, std::string_view searchPath,
                                       FileSystem& fs) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  while (true) {
    const std::size_t colon = searchPath.find(':');
    const std::string_view folder = searchPath.substr(0, colon);
    // A relative entry would be read against this process's current
    // folder, which nobody chose for it.
    if (!folder.empty() && folder.front() == '/') {
      const std::string candidate = joinPath(folder, name);
      const auto status = fs.stat(candidate);
      if (status && status->isRegular() && fs.checkAccess(candidate, {.execute = true})) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    searchPath.remove_prefix(colon + 1);
  }
}

bool openWithDesktop(const std::string& target, std::string_view searchPath, FileSystem& fs,
                     ProcessTable& processes) {
  if (target.empty() || target.front() == '-') return false;
  const auto opener = findProgram("xdg-open", searchPath, fs);
  if (!opener) return false;
  return processes.launchDetached(*opener, {target}).has_value();
}

}  // namespace klovi::platform
