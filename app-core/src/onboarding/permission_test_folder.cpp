#include "onboarding/permission_test_folder.h"

#include <vector>

#include "klovi/platform/file_util.h"

namespace klovi::app::internal {
namespace {

// The folder holds three files; anything deeper is not ours to chase far.
constexpr int kMaxDepth = 8;

void removeBelow(platform::FileSystem& fs, const std::string& folder, int depth) {
  auto entries = fs.listDirectory(folder);
  if (entries) {
    for (const platform::DirEntry& entry : *entries) {
      const std::string path = platform::joinPath(folder, entry.name);
      if (entry.type == platform::FileType::directory && depth < kMaxDepth) {
        removeBelow(fs, path, depth + 1);
      } else {
        (void)fs.unlink(path);  // what stays makes the folder stay; nothing more to do
      }
    }
  }
  (void)fs.removeDirectory(folder);  // a folder left behind is only litter in the temp folder
}

}  // namespace

void PermissionTestFolder::remove(platform::FileSystem& fs, const std::string& folder) {
  auto status = fs.lstat(folder);
  if (!status || !status->isDirectory()) return;
  removeBelow(fs, folder, 0);
}

std::string PermissionTestFolder::tail(std::string_view text, int count) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::string out;
  const std::size_t from =
      lines.size() > static_cast<std::size_t>(count) ? lines.size() - count : 0;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (!out.empty()) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace klovi::app::internal
