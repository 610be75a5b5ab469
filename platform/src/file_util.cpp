#include "klovi/platform/file_util.h"

#include <cerrno>

#include "klovi/platform/random.h"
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

namespace {

constexpr std::size_t kTempSuffixLength = 6;

bool isAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::expected<TempFile, Error> createPrivateFile(FileSystem& fs, const std::string& directory,
                                                 const std::string& prefix) {
  auto unnamed = fs.createUnnamedFile(directory, 0600);
  if (unnamed) {
    // Nobody else can reach a file without a name: the lock is granted.
    KLOVI_TRY((*unnamed)->tryLock());
    return TempFile{std::string(), std::move(*unnamed)};
  }
  if (unnamed.error().kind() != ErrorKind::notSupported) return std::unexpected(unnamed.error());
  TempFile temp = KLOVI_TRY(fs.createTempFile(directory, prefix));
  if (auto locked = temp.file->tryLock(); !locked) {
    temp.file.reset();
    (void)fs.unlink(temp.path);  // ours alone, and the lock error is what matters
    return std::unexpected(locked.error());
  }
  return temp;
}

std::expected<std::string, Error> linkUnderFreshName(File& file, const std::string& directory,
                                                     const std::string& prefix) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // The kernel's source: a name that no other writer guesses needs no more,
  // and OpenSSL's generator would cost a program's first atomic write its
  // seeding (milliseconds, before a window shows).
  Random& random = Random::kernel();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (std::size_t i = 0; i < kTempSuffixLength; ++i) {
      name.push_back(kAlphabet[random.next64() % 62]);
    }
    std::string path = joinPath(directory, name);
    auto linked = file.link(path);
    if (linked) return path;
    if (!linked.error().isAlreadyExists()) return std::unexpected(linked.error());
  }
  return std::unexpected(Error::fromErrno(EEXIST, directory, "no free temporary name"));
}

std::expected<void, Error> renameOverExclusiveCreate(FileSystem& fs, const std::string& from,
                                                     const std::string& to) {
  {
    auto placeholder = fs.open(
        to, {.write = true, .create = true, .exclusive = true, .noFollow = true, .mode = 0644});
    if (!placeholder) return std::unexpected(placeholder.error());
  }
  auto renamed = fs.rename(from, to);
  if (!renamed) {
    // The placeholder is ours (made exclusively above); the error to report
    // is the rename's, so a failed removal is left unreported.
    (void)fs.unlink(to);
    return std::unexpected(renamed.error());
  }
  return {};
}

std::expected<bool, Error> removeIfAbandoned(FileSystem& fs, const std::string& path) {
  auto file = fs.open(path, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) {
    // Gone meanwhile, or a symbolic link: nothing of a writer's to remove.
    if (file.error().isNotFound() || file.error().code() == ELOOP) return false;
    return std::unexpected(file.error());
  }
  FileStatus held = KLOVI_TRY((*file)->stat());
  if (!held.isRegular()) return false;
  if (auto locked = (*file)->tryLock(); !locked) {
    if (locked.error().isWouldBlock()) return false;  // its writer is still at work
    return std::unexpected(locked.error());
  }
  // The writer may have renamed its file away and another taken the name
  // since it was opened: only the very file that nobody holds goes.
  auto now = fs.lstat(path);
  if (!now || now->inode != held.inode || now->device != held.device) return false;
  KLOVI_TRY(fs.unlink(path));
  return true;
}

bool isTempNameWithPrefix(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kTempSuffixLength || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size())) {
    if (!isAlphanumeric(c)) return false;
  }
  return true;
}

bool isAtomicWriteTempName(std::string_view name, std::string* target) {
  constexpr std::string_view kInfix = ".tmp.";
  if (name.size() < 1 + 1 + kInfix.size() + kTempSuffixLength || name.front() != '.') return false;
  const std::size_t infix = name.size() - kTempSuffixLength - kInfix.size();
  if (name.substr(infix, kInfix.size()) != kInfix) return false;
  if (!isTempNameWithPrefix(name.substr(infix), kInfix)) return false;
  if (target != nullptr) *target = std::string(name.substr(1, infix - 1));
  return true;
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
  const std::string prefix = "." + baseName(path) + ".tmp.";
  TempFile temp = KLOVI_TRY(createPrivateFile(fs, dir, prefix));
  auto abandon = [&](Error error) -> std::unexpected<Error> {
    // Removed while still locked, so no sweep mistakes it for abandoned.
    // The temp file is ours alone; failing to remove it changes nothing for
    // the caller, whose error is the one that matters.
    if (!temp.path.empty()) (void)fs.unlink(temp.path);
    temp.file.reset();
    return std::unexpected(std::move(error));
  };
  if (auto written = temp.file->write(data); !written) return abandon(written.error());
  if (options.syncFile) {
    if (auto synced = temp.file->sync(); !synced) return abandon(synced.error());
  }
  if (temp.path.empty()) {
    auto named = linkUnderFreshName(*temp.file, dir, prefix);
    if (!named) return abandon(named.error());
    temp.path = std::move(*named);
  }
  if (mode != 0600) {
    if (auto moded = fs.setMode(temp.path, mode); !moded) return abandon(moded.error());
  }
  if (auto renamed = fs.rename(temp.path, path); !renamed) return abandon(renamed.error());
  // Released only now that the temporary name is gone.
  temp.file.reset();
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
