#include "klovi/platform/file_util.h"

#include "klovi/platform/try.h"

namespace klovi::platform {

std::string joinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  std::string out(dir);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

namespace {

std::string_view withoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string parentPath(std::string_view path) {
  path = withoutTrailingSlashes(path);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view parent = withoutTrailingSlashes(path.substr(0, slash));
  if (parent.empty()) return "/";
  return std::string(parent);
}

std::string baseName(std::string_view path) {
  path = withoutTrailingSlashes(path);
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(path.substr(slash + 1));
}

std::expected<std::string, Error> readFile(FileSystem& fs, const std::string& path,
                                           std::size_t maxBytes) {
  auto file = KLOVI_TRY(fs.open(path, {.read = true, .noFollow = true, .nonBlocking = true}));
  FileStatus status = KLOVI_TRY(file->stat());
  if (!status.isRegular()) return std::unexpected(Error::notRegular(path));
  if (status.size > maxBytes) return std::unexpected(Error::tooLarge(path));
  // One byte past the cap tells a file that grew since the stat.
  std::size_t cap = maxBytes == std::numeric_limits<std::size_t>::max() ? maxBytes : maxBytes + 1;
  std::string data = KLOVI_TRY(file->readAll(cap));
  if (data.size() > maxBytes) return std::unexpected(Error::tooLarge(path));
  return data;
}

std::expected<void, Error> writeFileAtomically(FileSystem& fs, const std::string& path,
                                               std::string_view data,
                                               const AtomicWriteOptions& options) {
  std::string dir = parentPath(path);
  std::uint32_t mode = 0600;
  if (options.mode) {
    mode = *options.mode & 07777;
  } else if (auto old = fs.lstat(path); old && old->isRegular()) {
    mode = old->mode;
  }
  TempFile temp = KLOVI_TRY(fs.createTempFile(dir, "." + baseName(path) + ".tmp."));
  auto abandon = [&](Error error) -> std::unexpected<Error> {
    temp.file.reset();
    // The temp file is ours alone; failing to remove it changes nothing for
    // the caller, whose error is the one that matters.
    (void)fs.unlink(temp.path);
    return std::unexpected(std::move(error));
  };
  if (auto written = temp.file->write(data); !written) return abandon(written.error());
  if (auto synced = temp.file->sync(); !synced) return abandon(synced.error());
  if (mode != 0600) {
    if (auto moded = fs.setMode(temp.path, mode); !moded) return abandon(moded.error());
  }
  temp.file.reset();
  if (auto renamed = fs.rename(temp.path, path); !renamed) return abandon(renamed.error());
  if (options.syncDirectory) KLOVI_TRY(fs.syncDirectory(dir));
  return {};
}

namespace {

// Returns false once the visitor asked to stop.
bool walkFolder(FileSystem& fs, const std::string& dir, const std::string& relative,
                const std::vector<DirEntry>& entries,
                const std::function<WalkAction(const WalkEntry&)>& visit) {
  for (const DirEntry& entry : entries) {
    WalkEntry item;
    item.path = joinPath(dir, entry.name);
    item.relativePath = relative.empty() ? entry.name : relative + "/" + entry.name;
    item.name = entry.name;
    item.type = entry.type;
    WalkAction action = visit(item);
    if (action == WalkAction::stop) return false;
    if (action == WalkAction::skipSubtree || entry.type != FileType::directory) continue;
    // A folder that cannot be listed (permissions, removed meanwhile) is
    // passed over: the walk reports what it could see.
    auto children = fs.listDirectory(item.path);
    if (!children) continue;
    if (!walkFolder(fs, item.path, item.relativePath, *children, visit)) return false;
  }
  return true;
}

}  // namespace

std::expected<void, Error> walkTree(FileSystem& fs, const std::string& root,
                                    const std::function<WalkAction(const WalkEntry&)>& visit) {
  std::vector<DirEntry> entries = KLOVI_TRY(fs.listDirectory(root));
  walkFolder(fs, root, "", entries, visit);
  return {};
}

}  // namespace klovi::platform
