// An in-memory file system that answers as Linux does for a non-root owner.
//
// Objects are nodes shared between folder entries (hard links share one
// node). Every operation runs under one mutex; lock() waits on a condition
// variable tied to it. Errors are made by Error::fromErrno from the errno
// Linux would give, so callers see the same codes as on a real disk.
#include "klovi/platform/mem_file_system.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "fs_common.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/seeded_random.h"

namespace klovi::platform {

namespace {

// One object of the tree. Folder entries, open files and folder handles share it through NodePtr,
// so an object taken out of its folder lives on for as long as something still holds it.
struct Node {
  FileType type = FileType::regular;
  std::uint32_t mode = 0600;
  std::uint64_t inode = 0;
  // A folder starts at 2 (its entry in the parent and its own ".") and gains one for each
  // subfolder. Zero means no name is left: MemFile::link and MemFolderHandle::createTemp both test
  // for it.
  std::uint64_t links = 1;
  std::chrono::system_clock::time_point modified;
  std::chrono::system_clock::time_point created;
  // The status-change time a FolderHandle reports: it moves forward on every
  // change of content, name, links or mode, by at least a nanosecond even
  // when the clock stands still, so two versions never look alike.
  std::chrono::system_clock::time_point changed;
  std::string data;  // a regular file's bytes; a symbolic link's target
  // The sorted order matters: MemFile::readDirectory resumes with upper_bound on the last name it
  // gave out.
  std::map<std::string, std::shared_ptr<Node>> children;  // a folder's entries
  const void* lockHolder = nullptr;                       // the open description holding the flock
  int fifoReaders = 0;                                    // open descriptions reading this FIFO
};

using NodePtr = std::shared_ptr<Node>;

constexpr std::uint64_t kDevice = 1;
// Every object belongs to the user running the process, as the file system
// of an ordinary user's own folders would show it.
const std::uint32_t kOwner = static_cast<std::uint32_t>(::getuid());
constexpr int kMaxSymlinkHops = 40;  // Linux's limit before ELOOP

std::unexpected<Error> fail(int err, const std::string& path, std::string_view what) {
  return std::unexpected(Error::fromErrno(err, path, what));
}

// A folder reports a fixed 4096 bytes, since its entries live in `children` and `data` stays
// empty. For a symbolic link the size is the length of its target text, as lstat gives on Linux.
FileStatus statusOf(const Node& node) {
  FileStatus out;
  out.type = node.type;
  out.size = node.type == FileType::directory ? 4096 : node.data.size();
  out.mode = node.mode;
  out.inode = node.inode;
  out.device = kDevice;
  out.linkCount = node.links;
  out.owner = kOwner;
  out.modified = node.modified;
  out.changed = node.modified;
  out.created = node.created;
  return out;
}

// Runs of slashes and slashes at either end yield no empty parts: "/a//b/" gives {"a", "b"}, and
// "/" gives an empty list. Whether a path was absolute or ended in a slash is lost here, so
// resolve looks at the raw text for both.
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    if (end > pos) parts.emplace_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

// Judges the text alone. It has to, because resolve consumes "." and ".." and returns the folder
// they lead to, after which "a/." and "a" look the same. A trailing slash makes no difference:
// "a/./" also counts.
bool endsInDot(std::string_view path) {
  auto parts = splitPath(path);
  return !parts.empty() && (parts.back() == "." || parts.back() == "..");
}

}  // namespace

// Everything the file system owns. MemFile, MemTempLeaf and MemFolderHandle each hold a shared_ptr
// to it, so they go on working after the MemFileSystem is destroyed. The clock is held by
// reference only and must outlive them all, as every touch reads it. The methods here take no lock
// themselves; callers hold `mu`.
struct MemFileSystem::State {
  explicit State(Clock& c) : clock(c), names(0x6B6C6F7669) {}

  std::mutex mu;
  std::condition_variable lockReleased;
  Clock& clock;
  NodePtr root;
  // Kept as text, not as a node: resolve walks it from the root again for every relative path. If
  // a folder on the way is renamed or loses its search bit, relative paths fail with the error of
  // that walk.
  std::string cwd = "/";
  std::uint64_t nextInode = 2;
  SeededRandom names;

  // Where a path leads: the folder holding its last component, that
  // component's name, and the node there (null when the name is free).
  struct Lookup {
    NodePtr dir;
    std::string dirPath;
    std::string name;
    NodePtr node;
  };

  // Builds a node that is not yet in any folder. The caller enters it into `children`, touches the
  // parent, and for a folder also raises the parent's link count. Inodes count up from 2, which
  // the root takes because the MemFileSystem constructor makes it first.
  NodePtr makeNode(FileType type, std::uint32_t mode) {
    auto node = std::make_shared<Node>();
    node->type = type;
    // Keeps the permission, set-id and sticky bits and drops anything above them, such as file
    // type bits.
    node->mode = mode & 07777;
    node->inode = nextInode++;
    node->links = type == FileType::directory ? 2 : 1;
    node->modified = clock.now();
    node->created = node->modified;
    node->changed = node->modified;
    return node;
  }

  // Resolves `path` component by component as the kernel does: symbolic
  // links in the middle are always followed, the last one only when
  // `followLast`; a folder without search permission stops the walk.
  // Returns the errno on failure.
  [[nodiscard]] std::expected<Lookup, int> resolve(const std::string& path, bool followLast) {
    if (path.empty()) return std::unexpected(ENOENT);
    // A trailing slash demands a folder: it makes the walk follow a final symbolic link even
    // without `followLast`, and any other final object fails with ENOTDIR. "/" itself is exempt.
    bool trailingSlash = path.size() > 1 && path.back() == '/';
    std::deque<std::string> parts;
    if (path.front() != '/') {
      for (auto& part : splitPath(cwd)) parts.push_back(std::move(part));
    }
    for (auto& part : splitPath(path)) parts.push_back(std::move(part));
    // The chain of folders from the root to the current position. Names in it are free of links
    // and dots, so pathOf can turn it into a resolved path, and ".." is a simple pop.
    std::vector<std::pair<std::string, NodePtr>> stack{{"", root}};
    int hops = 0;
    while (!parts.empty()) {
      std::string name = std::move(parts.front());
      parts.pop_front();
      bool last = parts.empty();
      const NodePtr& current = stack.back().second;
      // Checked before the component is looked at, so even "file/." and "file/.." fail with
      // ENOTDIR, and both need search permission on a folder.
      if (current->type != FileType::directory) return std::unexpected(ENOTDIR);
      if ((current->mode & 0100) == 0) return std::unexpected(EACCES);
      if (name == ".") continue;
      if (name == "..") {
        // At the root ".." stays where it is, as on Linux.
        if (stack.size() > 1) stack.pop_back();
        continue;
      }
      auto it = current->children.find(name);
      if (it == current->children.end()) {
        // A missing name is acceptable only as the final component, where the caller may want to
        // create it. For "/a/b" with no "a" the walk stops with ENOENT; with "a" present and "b"
        // free it returns the folder "a", the name "b" and a null node.
        if (!last) return std::unexpected(ENOENT);
        return Lookup{current, pathOf(stack), name, nullptr};
      }
      NodePtr child = it->second;
      if (child->type == FileType::symlink && (!last || followLast || trailingSlash)) {
        // Counted over the whole walk, not for each component, so a loop of links ends: 40 links
        // are followed and the 41st fails with ELOOP.
        if (++hops > kMaxSymlinkHops) return std::unexpected(ELOOP);
        const std::string& target = child->data;
        if (target.empty()) return std::unexpected(ENOENT);
        auto targetParts = splitPath(target);
        // The target's parts go in front of what is still to be walked. With "/l" linking to
        // "x/y", the path "/l/z" continues as x, y, z. The link itself is not pushed on the stack,
        // so a relative target starts from the folder holding the link. If the link was last, the
        // target's last part now is, so a dangling link leads to the free name it points at.
        parts.insert(parts.begin(), targetParts.begin(), targetParts.end());
        // An absolute target starts again from the root. This invalidates `current`, which must
        // not be used past this point.
        if (target.front() == '/') stack.resize(1);
        continue;
      }
      stack.emplace_back(name, child);
    }
    NodePtr node = stack.back().second;
    if (trailingSlash && node->type != FileType::directory) return std::unexpected(ENOTDIR);
    // The root has no parent and no name, so it stands in as its own folder with an empty name.
    // Callers that would erase or join that name must compare the node with `root` first, as
    // moveEntry, removeDirectory, changeDirectory and realPath do.
    if (stack.size() == 1) return Lookup{root, "/", "", root};
    std::string name = stack.back().first;
    stack.pop_back();
    return Lookup{stack.back().second, pathOf(stack), name, node};
  }

  // Skips element 0, the root, whose name is empty. A stack of root, "a", "b" gives "/a/b"; the
  // root alone needs the special case, or the result would be an empty string.
  static std::string pathOf(const std::vector<std::pair<std::string, NodePtr>>& stack) {
    if (stack.size() == 1) return "/";
    std::string out;
    for (std::size_t i = 1; i < stack.size(); ++i) out += "/" + stack[i].first;
    return out;
  }

  // A folder takes new entries (or loses them) only with write and search
  // permission.
  static bool canModify(const Node& dir) { return (dir.mode & 0300) == 0300; }

  // For a change of content: a file's bytes or a folder's entries. A change of mode, name or link
  // count alone goes through markChanged, which leaves the modification time as it is.
  void touch(Node& node) {
    node.modified = clock.now();
    markChanged(node);
  }

  void markChanged(Node& node) {
    // With the clock standing at 100 ns and the last change also at 100, the new value is 101;
    // once the clock reads 500 it is 500. A clock set backwards therefore cannot make this time go
    // back.
    node.changed = std::max(clock.now(), node.changed + std::chrono::nanoseconds(1));
  }

  // Whether `maybeInner` is `outer` or lies anywhere below it.
  static bool contains(const NodePtr& outer, const NodePtr& maybeInner) {
    if (outer == maybeInner) return true;
    if (outer->type != FileType::directory) return false;
    for (const auto& [name, child] : outer->children) {
      if (child->type == FileType::directory && contains(child, maybeInner)) return true;
    }
    return false;
  }

  // Adjusts the count of the node alone. The caller erases or replaces the folder entry and, when
  // a folder goes, lowers the parent's count. A removed folder drops straight to 0, because its
  // "." goes with its name; the memory is freed when the last NodePtr is released.
  void dropLink(const NodePtr& node) {
    if (node->type == FileType::directory) {
      node->links = 0;
    } else if (node->links > 0) {
      --node->links;
    }
  }
};

namespace {

// An open description. It is bound to the node, not to the path, so renaming or unlinking the file
// does not disturb it, and `path_` serves for error messages and path(). Access is settled when it
// is opened: a later setMode does not change what it may do.
class MemFile final : public File {
 public:
  MemFile(std::shared_ptr<MemFileSystem::State> state, NodePtr node, std::string path,
          bool readable, bool writable, bool append, bool unnamed = false)
      : state_(std::move(state)),
        node_(std::move(node)),
        path_(std::move(path)),
        readable_(readable),
        writable_(writable),
        append_(append),
        unnamed_(unnamed) {
    // Requires: state_->mu held by the caller (open).
    if (node_->type == FileType::fifo && readable_) ++node_->fifoReaders;
  }

  // Closing drops the flock and wakes waiters, as closing a description does on Linux. It takes
  // the mutex, so a MemFile must not be destroyed by code already holding it. The guard ends with
  // the body, before `state_` is released, so the mutex is unlocked even if this was the last
  // owner of the State.
  ~MemFile() override {
    std::lock_guard lock(state_->mu);
    if (node_->type == FileType::fifo && readable_) --node_->fifoReaders;
    releaseLocked();
  }

  const std::string& path() const override { return path_; }

  [[nodiscard]] std::expected<std::string, Error> readAll(std::size_t maxBytes) override {
    // Starts at the beginning of the file, whatever `position_` is, and leaves it unmoved. readAt
    // takes the mutex, so none may be taken here.
    return readAt(0, maxBytes);
  }

  [[nodiscard]] std::expected<std::string, Error> readAt(std::uint64_t offset,
                                                         std::size_t length) override {
    std::lock_guard lock(state_->mu);
    if (node_->type == FileType::directory) return fail(EISDIR, path_, "read");
    if (!readable_) return fail(EBADF, path_, "read");
    if (node_->type == FileType::fifo) return std::string();
    const std::string& data = node_->data;
    // An offset at or past the end is end of file, not an error. The check is also needed because
    // substr throws when the offset lies beyond the size; a length reaching past the end is simply
    // cut short.
    if (offset >= data.size()) return std::string();
    return data.substr(static_cast<std::size_t>(offset), length);
  }

  [[nodiscard]] std::expected<std::string, Error> read(std::size_t maxBytes) override {
    std::lock_guard lock(state_->mu);
    if (node_->type == FileType::directory) return fail(EISDIR, path_, "read");
    if (!readable_) return fail(EBADF, path_, "read");
    // No process writes into an in-memory FIFO: it is at its end at once.
    if (node_->type == FileType::fifo) return std::string();
    const std::string& data = node_->data;
    if (position_ >= data.size()) return std::string();
    // May return fewer bytes than asked for, so the position advances by what was really read. An
    // empty string means the end for any nonzero `maxBytes`.
    std::string out = data.substr(position_, maxBytes);
    position_ += out.size();
    return out;
  }

  // Nothing in memory ever waits.
  [[nodiscard]] std::expected<void, Error> setNonBlocking(bool) override { return {}; }

  [[nodiscard]] std::expected<void, Error> write(std::string_view bytes) override {
    std::lock_guard lock(state_->mu);
    if (!writable_) return fail(EBADF, path_, "write");
    if (node_->type == FileType::fifo) return fail(EAGAIN, path_, "write");
    std::string& data = node_->data;
    // Each append write goes to the end as it is now, even if another description has lengthened
    // the file since the last one. It moves the shared position too, so a following read starts
    // behind the new bytes.
    if (append_) position_ = data.size();
    // The position can lie past the end when the file has been truncated since. The gap is filled
    // with zero bytes, as a sparse file would read.
    if (position_ > data.size()) data.resize(position_, '\0');
    // Overwrites what exists and appends the rest: with "abcdef", position 4 and "XYZ", two old
    // bytes are replaced by three new ones, giving "abcdXYZ". The min keeps the replaced range
    // inside the data.
    data.replace(position_, std::min(bytes.size(), data.size() - position_), bytes);
    position_ += bytes.size();
    state_->touch(*node_);
    return {};
  }

  [[nodiscard]] std::expected<void, Error> writeAt(std::uint64_t offset,
                                                   std::string_view bytes) override {
    std::lock_guard lock(state_->mu);
    if (!writable_) return fail(EBADF, path_, "pwrite");
    if (node_->type == FileType::fifo) return fail(ESPIPE, path_, "pwrite");
    std::string& data = node_->data;
    // As pwrite(2) on Linux: a file opened for appending takes the bytes at
    // its end.
    std::size_t at = append_ ? data.size() : static_cast<std::size_t>(offset);
    if (at > data.size()) data.resize(at, '\0');
    data.replace(at, std::min(bytes.size(), data.size() - at), bytes);
    state_->touch(*node_);
    return {};
  }

  [[nodiscard]] std::expected<FileStatus, Error> stat() override {
    std::lock_guard lock(state_->mu);
    return statusOf(*node_);
  }

  [[nodiscard]] std::expected<void, Error> sync() override { return {}; }

  [[nodiscard]] std::expected<void, Error> truncate(std::uint64_t size) override {
    std::lock_guard lock(state_->mu);
    if (!writable_ || node_->type != FileType::regular) return fail(EINVAL, path_, "ftruncate");
    // Cuts the file or extends it with zero bytes. The position stays put, so a write after
    // shrinking may first fill a gap.
    node_->data.resize(static_cast<std::size_t>(size), '\0');
    state_->touch(*node_);
    return {};
  }

  [[nodiscard]] std::expected<void, Error> lock() override {
    std::unique_lock lock(state_->mu);
    // The wait releases the mutex, so the holder can get in to unlock. The predicate is checked
    // again after every wake-up, since notify_all wakes waiters for other files as well. Locking
    // again through the same MemFile succeeds at once, and the lock does not nest: one unlock
    // frees it. Two MemFiles on one file exclude each other, even in one thread.
    state_->lockReleased.wait(
        lock, [this] { return node_->lockHolder == nullptr || node_->lockHolder == this; });
    node_->lockHolder = this;
    return {};
  }

  [[nodiscard]] std::expected<void, Error> tryLock() override {
    std::lock_guard lock(state_->mu);
    if (node_->lockHolder != nullptr && node_->lockHolder != this) {
      return fail(EWOULDBLOCK, path_, "flock");
    }
    node_->lockHolder = this;
    return {};
  }

  [[nodiscard]] std::expected<void, Error> unlock() override {
    std::lock_guard lock(state_->mu);
    releaseLocked();
    return {};
  }

  [[nodiscard]] std::expected<void, Error> link(const std::string& newPath) override {
    std::lock_guard lock(state_->mu);
    if (node_->type == FileType::directory) return fail(EPERM, newPath, "linkat");
    auto to = state_->resolve(newPath, false);
    if (!to) return fail(to.error(), newPath, "linkat");
    if (to->node) return fail(EEXIST, newPath, "linkat");
    if (!MemFileSystem::State::canModify(*to->dir)) return fail(EACCES, newPath, "linkat");
    // As Linux: a file whose names are all gone cannot be named again,
    // except an unnamed one taking its first name.
    if (node_->links == 0 && !unnamed_) return fail(ENOENT, newPath, "linkat");
    to->dir->children[to->name] = node_;
    ++node_->links;
    state_->markChanged(*node_);
    unnamed_ = false;
    state_->touch(*to->dir);
    return {};
  }

  [[nodiscard]] std::expected<DirectoryBatch, Error> readDirectory(
      std::size_t maxEntries) override {
    std::lock_guard lock(state_->mu);
    if (node_->type != FileType::directory) return fail(ENOTDIR, path_, "readdir");
    DirectoryBatch batch;
    // "." and ".." come first, as most real file systems list them; then
    // the entries after the last one handed out, so removals and additions
    // while reading behave as readdir allows.
    while (batch.names.size() < maxEntries && dotsRead_ < 2) {
      batch.names.emplace_back(dotsRead_ == 0 ? "." : "..");
      ++dotsRead_;
    }
    // Resumes behind the last name by value, so it does not matter if that entry has been removed
    // in the meantime. Names added earlier in the order than the last one are not seen in this
    // pass.
    auto next = lastEntry_ ? node_->children.upper_bound(*lastEntry_) : node_->children.begin();
    while (batch.names.size() < maxEntries && next != node_->children.end()) {
      batch.names.push_back(next->first);
      lastEntry_ = next->first;
      ++next;
    }
    // A batch that is exactly full does not claim the end. With three entries and `maxEntries` 5,
    // the first batch holds "." and ".." plus the three and has `atEnd` false; the next is empty
    // with `atEnd` true.
    batch.atEnd = batch.names.size() < maxEntries;
    return batch;
  }

 private:
  // Requires: state_->mu held.
  void releaseLocked() {
    // Leaves a lock held by another description alone, so unlock and the destructor can call this
    // without knowing whether they hold it.
    if (node_->lockHolder != this) return;
    node_->lockHolder = nullptr;
    state_->lockReleased.notify_all();
  }

  std::shared_ptr<MemFileSystem::State> state_;
  NodePtr node_;
  std::string path_;
  bool readable_;
  bool writable_;
  bool append_;
  bool unnamed_;  // made by createUnnamedFile and not linked yet
  std::size_t position_ = 0;
  int dotsRead_ = 0;                      // readDirectory: "." and ".." handed out
  std::optional<std::string> lastEntry_;  // readDirectory: the last name handed out
};

}  // namespace

// The root can be made only once the State exists, because makeNode reads its clock and inode
// counter.
MemFileSystem::MemFileSystem(Clock& clock) : state_(std::make_shared<State>(clock)) {
  state_->root = state_->makeNode(FileType::directory, 0755);
}

MemFileSystem::~MemFileSystem() = default;

std::expected<void, Error> MemFileSystem::changeDirectory(const std::string& path) {
  std::lock_guard lock(state_->mu);
  auto found = state_->resolve(path, true);
  if (!found) return fail(found.error(), path, "chdir");
  if (!found->node) return fail(ENOENT, path, "chdir");
  if (found->node->type != FileType::directory) return fail(ENOTDIR, path, "chdir");
  // Stores the resolved path, without links or dots. With "/l" linking to "a/b", changing to "/l"
  // makes the current directory "/a/b", and ".." from there leads to "/a".
  state_->cwd = found->node == state_->root ? "/" : joinPath(found->dirPath, found->name);
  return {};
}

std::expected<std::unique_ptr<File>, Error> MemFileSystem::open(const std::string& path,
                                                                const OpenOptions& options) {
  std::lock_guard lock(state_->mu);
  bool exclusiveCreate = options.create && options.exclusive;
  // O_CREAT|O_EXCL never follows a final symbolic link: the name itself is taken.
  bool follow = !options.noFollow && !exclusiveCreate;
  auto found = state_->resolve(path, follow);
  if (!found) return fail(found.error(), path, "open");
  bool writes = options.write || options.append;
  // Opening with neither read, write nor append set means read-only.
  bool reads = options.read || !writes;
  NodePtr node = found->node;
  if (node) {
    // Must come before the symlink test: an exclusive create on an existing link, dangling or not,
    // reports EEXIST rather than ELOOP.
    if (exclusiveCreate) return fail(EEXIST, path, "open");
    if (node->type == FileType::symlink) return fail(ELOOP, path, "open");
    // A folder may be opened for reading, which is how readDirectory gets one, but not for writing
    // or with create.
    if (node->type == FileType::directory && (writes || options.create)) {
      return fail(EISDIR, path, "open");
    }
    // Permission is checked for an existing file only. A file created here with mode 0400 can
    // still be written through the MemFile being returned, as with open(2).
    if ((reads && (node->mode & 0400) == 0) || (writes && (node->mode & 0200) == 0)) {
      return fail(EACCES, path, "open");
    }
    // A FIFO opened for writing without blocking needs a reader.
    if (node->type == FileType::fifo && options.nonBlocking && !reads && node->fifoReaders == 0) {
      return fail(ENXIO, path, "open");
    }
    if (options.truncate && writes && node->type == FileType::regular) {
      node->data.clear();
      state_->touch(*node);
    }
  } else {
    if (!options.create) return fail(ENOENT, path, "open");
    // `path` is not empty here, as resolve has refused an empty one with ENOENT. A trailing slash
    // on a free name asks for a folder, which open cannot create.
    if (path.back() == '/') return fail(EISDIR, path, "open");
    if (!State::canModify(*found->dir)) return fail(EACCES, path, "open");
    // When the last component was a dangling link and links are followed, `found` describes the
    // link's target, so the file is created there and the link then leads to it.
    node = state_->makeNode(FileType::regular, options.mode);
    found->dir->children[found->name] = node;
    state_->touch(*found->dir);
  }
  return std::make_unique<MemFile>(state_, node, path, reads, writes, options.append);
}

std::expected<FileStatus, Error> MemFileSystem::stat(const std::string& path) {
  std::lock_guard lock(state_->mu);
  auto found = state_->resolve(path, true);
  if (!found) return fail(found.error(), path, "stat");
  if (!found->node) return fail(ENOENT, path, "stat");
  return statusOf(*found->node);
}

std::expected<FileStatus, Error> MemFileSystem::lstat(const std::string& path) {
  std::lock_guard lock(state_->mu);
  auto found = state_->resolve(path, false);
  if (!found) return fail(found.error(), path, "lstat");
  if (!found->node) return fail(ENOENT, path, "lstat");
  return statusOf(*found->node);
}

std::expected<void, Error> MemFileSystem::createDirectory(const std::string& path,
                                                          std::uint32_t mode) {
  std::lock_guard lock(state_->mu);
  auto found = state_->resolve(path, false);
  if (!found) return fail(found.error(), path, "mkdir");
  if (found->node) return fail(EEXIST, path, "mkdir");
  if (!State::canModify(*found->dir)) return fail(EACCES, path, "mkdir");
  found->dir->children[found->name] = state_->makeNode(FileType::directory, mode);
  // The new folder's ".." counts as a link to its parent; removeDirectory and moveEntry take it
  // back.
  ++found->dir->links;
  state_->touch(*found->dir);
  return {};
}

std::expected<void, Error> MemFileSystem::createDirectories(const std::string& path,
                                                            std::uint32_t mode) {
  // Takes no lock, because the helper is handed the file system itself, whose operations lock the
  // non-recursive mutex on their own.
  return internal::createDirectoriesVia(*this, path, mode);
}

std::expected<std::vector<DirEntry>, Error> MemFileSystem::listDirectory(const std::string& path) {
  std::lock_guard lock(state_->mu);
  auto found = state_->resolve(path, true);
  if (!found) return fail(found.error(), path, "opendir");
  if (!found->node) return fail(ENOENT, path, "opendir");
  if (found->node->type != FileType::directory) return fail(ENOTDIR, path, "opendir");
  if ((found->node->mode & 0400) == 0) return fail(EACCES, path, "opendir");
  std::vector<DirEntry> out;
  for (const auto& [name, child] : found->node->children) out.push_back({name, child->type});
  return out;
}

std::expected<void, Error> MemFileSystem::link(const std::string& existing,
                                               const std::string& newPath) {
  std::lock_guard lock(state_->mu);
  auto from = state_->resolve(existing, false);
  if (!from) return fail(from.error(), existing, "link");
  if (!from->node) return fail(ENOENT, existing, "link");
  // Hard links to folders are refused, as on Linux. A second parent could place a folder below
  // itself, and State::contains would then recurse without end.
  if (from->node->type == FileType::directory) return fail(EPERM, existing, "link");
  auto to = state_->resolve(newPath, false);
  if (!to) return fail(to.error(), newPath, "link");
  if (to->node) return fail(EEXIST, newPath, "link");
  if (!State::canModify(*to->dir)) return fail(EACCES, newPath, "link");
  to->dir->children[to->name] = from->node;
  ++from->node->links;
  state_->markChanged(*from->node);
  state_->touch(*to->dir);
  return {};
}

std::expected<void, Error> MemFileSystem::symlink(const std::string& target,
                                                  const std::string& linkPath) {
  std::lock_guard lock(state_->mu);
  auto found = state_->resolve(linkPath, false);
  if (!found) return fail(found.error(), linkPath, "symlink");
  if (found->node) return fail(EEXIST, linkPath, "symlink");
  if (!State::canModify(*found->dir)) return fail(EACCES, linkPath, "symlink");
  NodePtr node = state_->makeNode(FileType::symlink, 0777);
  // The target is stored as given and not checked: it may be relative or name nothing. resolve
  // interprets it when the link is followed.
  node->data = target;
  found->dir->children[found->name] = node;
  state_->touch(*found->dir);
  return {};
}

std::expected<void, Error> MemFileSystem::createFifo(const std::string& path, std::uint32_t mode) {
  std::lock_guard lock(state_->mu);
  auto found = state_->resolve(path, false);
  if (!found) return fail(found.error(), path, "mkfifo");
  if (found->node) return fail(EEXIST, path, "mkfifo");
  if (!State::canModify(*found->dir)) return fail(EACCES, path, "mkfifo");
  found->dir->children[found->name] = state_->makeNode(FileType::fifo, mode);
  state_->touch(*found->dir);
  return {};
}

namespace {

enum class Replace { allowed, refused };

using State = MemFileSystem::State;

// The shared body of rename and renameNoReplace. It takes no lock: the caller holds the state's
// mutex from the first lookup to the last change, which makes the check for an existing target and
// the move one step. All checks come before the first change, so a failed move leaves the tree as
// it was.
[[nodiscard]] std::expected<void, Error> moveEntry(MemFileSystem::State& state,
                                                   const std::string& from, const std::string& to,
                                                   Replace replace) {
  if (endsInDot(from) || endsInDot(to)) return fail(EINVAL, to, "rename");
  auto src = state.resolve(from, false);
  if (!src) return fail(src.error(), from, "rename");
  if (!src->node) return fail(ENOENT, from, "rename");
  auto dst = state.resolve(to, false);
  if (!dst) return fail(dst.error(), to, "rename");
  if (src->node == state.root) return fail(EBUSY, from, "rename");
  if (!State::canModify(*src->dir) || !State::canModify(*dst->dir)) {
    return fail(EACCES, to, "rename");
  }
  bool srcIsDir = src->node->type == FileType::directory;
  if (dst->node) {
    if (replace == Replace::refused) return fail(EEXIST, to, "rename");
    // Two names of one file: rename does nothing and succeeds.
    if (dst->node == src->node) return {};
    bool dstIsDir = dst->node->type == FileType::directory;
    if (srcIsDir && !dstIsDir) return fail(ENOTDIR, to, "rename");
    if (!srcIsDir && dstIsDir) return fail(EISDIR, to, "rename");
    // Also protects the root as a target: it holds at least the path to the source, so it is not
    // empty and cannot be replaced.
    if (dstIsDir && !dst->node->children.empty()) return fail(ENOTEMPTY, to, "rename");
  }
  // Tests the target's folder, since the target itself may not exist yet. Moving "/a" to "/a/b/c"
  // fails because "/a/b" lies below "/a"; without this the subtree would be cut off from the root
  // and hold itself.
  if (srcIsDir && State::contains(src->node, dst->dir)) return fail(EINVAL, to, "rename");
  if (dst->node) {
    state.dropLink(dst->node);
    // A replaced folder takes its ".." link with it, and the moved one brings its own below.
    // Moving "/a/x" over an empty "/b/y" thus lowers the count of "/a" by one and leaves that of
    // "/b" unchanged.
    if (dst->node->type == FileType::directory) --dst->dir->links;
  }
  NodePtr node = src->node;
  src->dir->children.erase(src->name);
  dst->dir->children[dst->name] = node;
  state.markChanged(*node);
  if (srcIsDir) {
    --src->dir->links;
    ++dst->dir->links;
  }
  state.touch(*src->dir);
  state.touch(*dst->dir);
  return {};
}

}  // namespace

std::expected<void, Error> MemFileSystem::rename(const std::string& from, const std::string& to) {
  std::lock_guard lock(state_->mu);
  return moveEntry(*state_, from, to, Replace::allowed);
}

std::expected<void, Error> MemFileSystem::renameNoReplace(const std::string& from,
                                                          const std::string& to) {
  std::lock_guard lock(state_->mu);
  return moveEntry(*state_, from, to, Replace::refused);
}

std::expected<void, Error> MemFileSystem::unlink(const std::string& path) {
  std::lock_guard lock(state_->mu);
  auto found = state_->resolve(path, false);
  if (!found) return fail(found.error(), path, "unlink");
  if (!found->node) return fail(ENOENT, path, "unlink");
  if (found->node->type == FileType::directory) return fail(EISDIR, path, "unlink");
  if (!State::canModify(*found->dir)) return fail(EACCES, path, "unlink");
  state_->dropLink(found->node);
  // The node may still be reachable through another hard link or an open handle, where the lower
  // link count is a visible change. Open files go on reading and writing it.
  state_->markChanged(*found->node);
  found->dir->children.erase(found->name);
  state_->touch(*found->dir);
  return {};
}

std::expected<void, Error> MemFileSystem::removeDirectory(const std::string& path) {
  std::lock_guard lock(state_->mu);
  // Checked on the text before resolving, because "a/." would resolve to "a" and remove it.
  if (endsInDot(path)) return fail(EINVAL, path, "rmdir");
  auto found = state_->resolve(path, false);
  if (!found) return fail(found.error(), path, "rmdir");
  if (!found->node) return fail(ENOENT, path, "rmdir");
  if (found->node->type != FileType::directory) return fail(ENOTDIR, path, "rmdir");
  if (found->node == state_->root) return fail(EBUSY, path, "rmdir");
  if (!found->node->children.empty()) return fail(ENOTEMPTY, path, "rmdir");
  if (!State::canModify(*found->dir)) return fail(EACCES, path, "rmdir");
  // Sets the count to 0, the mark by which a MemFolderHandle still holding this folder refuses to
  // create entries in it.
  state_->dropLink(found->node);
  found->dir->children.erase(found->name);
  --found->dir->links;
  state_->touch(*found->dir);
  return {};
}

std::expected<std::string, Error> MemFileSystem::realPath(const std::string& path) {
  std::lock_guard lock(state_->mu);
  auto found = state_->resolve(path, true);
  if (!found) return fail(found.error(), path, "realpath");
  if (!found->node) return fail(ENOENT, path, "realpath");
  if (found->node == state_->root) return std::string("/");
  // resolve has already followed the links and dropped the dots, so the folder path and name
  // together are the answer. The root is handled before, having no name to join.
  return joinPath(found->dirPath, found->name);
}

std::expected<void, Error> MemFileSystem::checkAccess(const std::string& path, Access access) {
  std::lock_guard lock(state_->mu);
  auto found = state_->resolve(path, true);
  if (!found) return fail(found.error(), path, "access");
  if (!found->node) return fail(ENOENT, path, "access");
  // Only the owner bits count, as every object belongs to the user running the process. The
  // folders on the way were checked for search permission by resolve.
  const std::uint32_t mode = found->node->mode;
  if ((access.read && (mode & 0400) == 0) || (access.write && (mode & 0200) == 0) ||
      (access.execute && (mode & 0100) == 0)) {
    return fail(EACCES, path, "access");
  }
  return {};
}

std::expected<std::string, Error> MemFileSystem::currentDirectory() {
  std::lock_guard lock(state_->mu);
  return state_->cwd;
}

std::expected<void, Error> MemFileSystem::syncDirectory(const std::string& path) {
  std::lock_guard lock(state_->mu);
  // There is nothing to flush; only the errors for a path that is missing or not a folder remain.
  auto found = state_->resolve(path, true);
  if (!found) return fail(found.error(), path, "open");
  if (!found->node) return fail(ENOENT, path, "open");
  if (found->node->type != FileType::directory) return fail(ENOTDIR, path, "open");
  return {};
}

std::expected<TempFile, Error> MemFileSystem::createTempFile(const std::string& directory,
                                                             const std::string& prefix) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // As mkstemp: try fresh names until one is free; give up like glibc does
  // after many collisions.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string suffix(6, 'A');
    // The modulus is the number of letters and digits, 26 + 26 + 10 = 62, which keeps the index
    // off the terminating zero of the array.
    for (char& c : suffix) c = kAlphabet[state_->names.next64() % 62];
    std::string path = joinPath(directory, prefix + suffix);
    // An exclusive create makes the test for a free name and the taking of it one step. open locks
    // the mutex, so it must not be held around this call.
    auto file = open(path, {.read = true,
                            .write = true,
                            .create = true,
                            .exclusive = true,
                            .noFollow = true,
                            .mode = 0600});
    if (file) return TempFile{path, std::move(*file)};
    // Only a name already taken is worth another try. Other errors, such as a missing or
    // unwritable folder, would come back for each name.
    if (!file.error().isAlreadyExists()) return std::unexpected(file.error());
  }
  return fail(EEXIST, directory, "mkstemp");
}

std::expected<std::unique_ptr<File>, Error> MemFileSystem::createUnnamedFile(
    const std::string& directory, std::uint32_t mode) {
  std::lock_guard lock(state_->mu);
  auto found = state_->resolve(directory, true);
  if (!found) return fail(found.error(), directory, "open");
  if (!found->node) return fail(ENOENT, directory, "open");
  if (found->node->type != FileType::directory) return fail(ENOTDIR, directory, "open");
  if (!State::canModify(*found->node)) return fail(EACCES, directory, "open");
  NodePtr node = state_->makeNode(FileType::regular, mode);
  // The node is entered in no folder, so the returned MemFile alone keeps it alive: it vanishes on
  // close unless MemFile::link gives it a name first. The folder is not touched, as no entry
  // changes.
  node->links = 0;
  return std::make_unique<MemFile>(state_, node, directory, true, true, false, true);
}

std::expected<void, Error> MemFileSystem::setMode(const std::string& path, std::uint32_t mode) {
  std::lock_guard lock(state_->mu);
  auto found = state_->resolve(path, true);
  if (!found) return fail(found.error(), path, "chmod");
  if (!found->node) return fail(ENOENT, path, "chmod");
  // Concerns later opens and lookups; files already open keep the access they were opened with.
  // The modification time stays, as with chmod.
  found->node->mode = mode & 07777;
  state_->markChanged(*found->node);
  return {};
}

std::expected<void, Error> MemFileSystem::setModified(const std::string& path,
                                                      std::chrono::system_clock::time_point time) {
  std::lock_guard lock(state_->mu);
  auto found = state_->resolve(path, true);
  if (!found) return fail(found.error(), path, "utimensat");
  if (!found->node) return fail(ENOENT, path, "utimensat");
  found->node->modified = time;
  // Setting the modification time back still moves the change time forward, so the alteration can
  // be detected.
  state_->markChanged(*found->node);
  return {};
}

namespace {

// A folder handle holds the folder's node itself, so the folder renamed or
// swapped for another under its path goes on being the one it works in.
// Its errors carry the bare name, as the POSIX handle's do.
std::unexpected<Error> leafFail(int err, const std::string& name) {
  return std::unexpected(Error::fromErrno(err, name));
}

LeafStatus leafStatusOf(const Node& node) {
  const auto split = [](std::chrono::system_clock::time_point at) {
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    // Rounds down, so the nanoseconds stay within 0 to 999,999,999 for times before 1970 too. For
    // -1 ns this gives second -1 and 999,999,999 ns; plain division would give second 0 and -1 ns.
    // Exactly -1,000,000,000 ns gives second -1 and 0 ns.
    const std::int64_t sec = nanos >= 0 ? nanos / 1'000'000'000 : (nanos + 1) / 1'000'000'000 - 1;
    return std::pair<std::int64_t, std::int64_t>{sec, nanos - sec * 1'000'000'000};
  };
  const FileStatus file = statusOf(node);
  LeafStatus out;
  out.device = file.device;
  out.inode = file.inode;
  out.size = file.size;
  out.mode = file.mode;
  std::tie(out.modifiedSec, out.modifiedNsec) = split(node.modified);
  std::tie(out.changedSec, out.changedNsec) = split(node.changed);
  out.regular = node.type == FileType::regular;
  return out;
}

// The open end of a file made by MemFolderHandle::createTemp. Destroying it does not remove the
// file: the folder keeps the entry until it is renamed or unlinked there. After close, operations
// that can report an error fail with EBADF, a second close among them.
class MemTempLeaf final : public TempLeaf {
 public:
  MemTempLeaf(std::shared_ptr<MemFileSystem::State> state, NodePtr node, std::string name)
      : state_(std::move(state)), node_(std::move(node)), name_(std::move(name)) {}

  std::expected<void, Error> write(std::string_view data) override {
    std::lock_guard lock(state_->mu);
    if (closed_) return leafFail(EBADF, name_);
    std::string& bytes = node_->data;
    // The file has a name, so someone else may have truncated it since the last write; the gap is
    // then filled with zero bytes.
    if (position_ > bytes.size()) bytes.resize(position_, '\0');
    bytes.replace(position_, std::min(data.size(), bytes.size() - position_), data);
    position_ += data.size();
    state_->touch(*node_);
    return {};
  }

  // No extended attributes live in memory: nothing to copy.
  void copyAttributesFrom(const std::string&) override {}

  std::expected<void, Error> setMode(std::uint32_t mode) override {
    std::lock_guard lock(state_->mu);
    if (closed_) return leafFail(EBADF, name_);
    node_->mode = mode & 07777;
    state_->markChanged(*node_);
    return {};
  }

  std::expected<void, Error> sync() override {
    std::lock_guard lock(state_->mu);
    if (closed_) return leafFail(EBADF, name_);
    return {};
  }

  std::expected<void, Error> close() override {
    std::lock_guard lock(state_->mu);
    if (closed_) return leafFail(EBADF, name_);
    closed_ = true;
    return {};
  }

 private:
  std::shared_ptr<MemFileSystem::State> state_;
  NodePtr node_;
  std::string name_;
  std::size_t position_ = 0;
  bool closed_ = false;
};

class MemFolderHandle final : public FolderHandle {
 public:
  MemFolderHandle(std::shared_ptr<MemFileSystem::State> state, NodePtr dir, std::string path)
      : state_(std::move(state)), dir_(std::move(dir)), path_(std::move(path)) {}

  std::expected<Leaf, Error> readLeaf(const std::string& name, std::size_t maxBytes) override {
    std::lock_guard lock(state_->mu);
    auto node = openLeaf(name);
    if (!node) return std::unexpected(node.error());
    if ((*node)->type != FileType::regular) return std::unexpected(Error::notRegular(name));
    // The bytes are cut to `maxBytes`, but the status gives the full size, so a caller can tell: a
    // 10-byte file read with a limit of 4 returns 4 bytes and size 10.
    return Leaf{(*node)->data.substr(0, maxBytes), leafStatusOf(**node)};
  }

  std::expected<LeafStatus, Error> readLeafInPieces(
      const std::string& name, std::size_t pieceBytes,
      const std::function<void(std::string_view piece)>& each) override {
    std::string bytes;
    LeafStatus status;
    {
      // The pieces are handed over without the lock, which `each` may need.
      std::lock_guard lock(state_->mu);
      auto node = openLeaf(name);
      if (!node) return std::unexpected(node.error());
      if ((*node)->type != FileType::regular) return std::unexpected(Error::notRegular(name));
      // The whole content is copied together with its status under one lock, so the pieces and the
      // returned status belong to the same version even if the file changes while `each` runs.
      bytes = (*node)->data;
      status = leafStatusOf(**node);
    }
    // A piece size of 0 would keep the loop from advancing. Ten bytes in pieces of 4 arrive as 4,
    // 4 and 2; for an empty file `each` is not called.
    pieceBytes = std::max<std::size_t>(pieceBytes, 1);
    for (std::size_t at = 0; at < bytes.size(); at += pieceBytes) {
      each(std::string_view(bytes).substr(at, pieceBytes));
    }
    return status;
  }

  std::expected<LeafStatus, Error> statLeaf(const std::string& name) override {
    std::lock_guard lock(state_->mu);
    auto node = openLeaf(name);
    if (!node) return std::unexpected(node.error());
    return leafStatusOf(**node);
  }

  std::expected<LeafStatus, Error> entryStatus(const std::string& name) override {
    std::lock_guard lock(state_->mu);
    // Uses entry rather than openLeaf, so a symbolic link is described itself and no read
    // permission on the object is needed, as with lstat.
    auto node = entry(name);
    if (!node) return leafFail(node.error(), name);
    if (!*node) return leafFail(ENOENT, name);
    return leafStatusOf(**node);
  }

  std::expected<std::vector<std::string>, Error> entryNames() override {
    std::lock_guard lock(state_->mu);
    // Needs read permission to list the names and search permission as well; either one missing
    // gives EACCES.
    if ((dir_->mode & 0500) != 0500) return leafFail(EACCES, path_);
    std::vector<std::string> names;
    names.reserve(dir_->children.size());
    for (const auto& [name, child] : dir_->children) names.push_back(name);
    return names;
  }

  std::expected<std::unique_ptr<TempLeaf>, Error> createTemp(const std::string& name,
                                                             std::uint32_t mode) override {
    std::lock_guard lock(state_->mu);
    auto node = entry(name);
    if (!node) return leafFail(node.error(), name);
    if (*node) return leafFail(EEXIST, name);
    // A folder removed while held takes no new entries.
    if (dir_->links == 0) return leafFail(ENOENT, name);
    if (!MemFileSystem::State::canModify(*dir_)) return leafFail(EACCES, name);
    NodePtr leaf = state_->makeNode(FileType::regular, mode);
    dir_->children[name] = leaf;
    state_->touch(*dir_);
    return std::make_unique<MemTempLeaf>(state_, std::move(leaf), name);
  }

  std::expected<void, Error> rename(const std::string& from, const std::string& to) override {
    std::lock_guard lock(state_->mu);
    auto src = entry(from);
    if (!src) return leafFail(src.error(), from);
    auto dst = entry(to);
    if (!dst) return leafFail(dst.error(), from);
    if (!*src) return leafFail(ENOENT, from);
    if (!MemFileSystem::State::canModify(*dir_)) return leafFail(EACCES, from);
    const NodePtr node = *src;
    const bool srcIsDir = node->type == FileType::directory;
    if (*dst) {
      // Two names of one file: rename does nothing and succeeds.
      if (*dst == node) return {};
      const bool dstIsDir = (*dst)->type == FileType::directory;
      if (srcIsDir && !dstIsDir) return leafFail(ENOTDIR, from);
      if (!srcIsDir && dstIsDir) return leafFail(EISDIR, from);
      if (dstIsDir && !(*dst)->children.empty()) return leafFail(ENOTEMPTY, from);
      state_->dropLink(*dst);
      // Source and target share one parent, so moving a folder leaves the parent's count alone;
      // only a replaced folder takes its ".." link away.
      if (dstIsDir) --dir_->links;
    }
    dir_->children.erase(from);
    dir_->children[to] = node;
    state_->markChanged(*node);
    state_->touch(*dir_);
    return {};
  }

  std::expected<void, Error> unlink(const std::string& name) override {
    std::lock_guard lock(state_->mu);
    auto node = entry(name);
    if (!node) return leafFail(node.error(), name);
    if (!*node) return leafFail(ENOENT, name);
    if ((*node)->type == FileType::directory) return leafFail(EISDIR, name);
    if (!MemFileSystem::State::canModify(*dir_)) return leafFail(EACCES, name);
    state_->dropLink(*node);
    state_->markChanged(**node);
    dir_->children.erase(name);
    state_->touch(*dir_);
    return {};
  }

  // Nothing in memory has to reach a disk.
  std::expected<void, Error> sync() override { return {}; }

 private:
  // The node the folder's entry `name` names (null when free), or the errno
  // of looking it up. Only a name directly in the folder is looked up: one
  // holding a slash, and "..", are refused with EINVAL; "." is the folder.
  // REQUIRES: state_->mu held.
  std::expected<NodePtr, int> entry(const std::string& name) const {
    if (name.empty()) return std::unexpected(ENOENT);
    if ((dir_->mode & 0100) == 0) return std::unexpected(EACCES);
    if (name == ".") return dir_;
    if (name == ".." || name.find('/') != std::string::npos) return std::unexpected(EINVAL);
    auto it = dir_->children.find(name);
    return it == dir_->children.end() ? nullptr : it->second;
  }

  // The entry `name` as an open(2) without following a symbolic link and
  // read-only would take it. REQUIRES: state_->mu held.
  std::expected<NodePtr, Error> openLeaf(const std::string& name) const {
    auto node = entry(name);
    if (!node) return leafFail(node.error(), name);
    if (!*node) return leafFail(ENOENT, name);
    // A folder or a FIFO passes this function, so readLeaf and readLeafInPieces test for a regular
    // file themselves, while statLeaf accepts either.
    if ((*node)->type == FileType::symlink) return leafFail(ELOOP, name);
    if (((*node)->mode & 0400) == 0) return leafFail(EACCES, name);
    return *node;
  }

  std::shared_ptr<MemFileSystem::State> state_;
  NodePtr dir_;
  std::string path_;
};

}  // namespace

std::expected<std::unique_ptr<FolderHandle>, Error> MemFileSystem::openFolder(
    const std::string& path) {
  std::lock_guard lock(state_->mu);
  auto found = state_->resolve(path, true);
  if (!found) return std::unexpected(Error::fromErrno(found.error(), path));
  if (!found->node) return std::unexpected(Error::fromErrno(ENOENT, path));
  if (found->node->type != FileType::directory) {
    return std::unexpected(Error::fromErrno(ENOTDIR, path));
  }
  // Read permission is checked once, here. Search and write permission are checked by the handle
  // on each operation, so a later setMode on the folder takes effect on handles already open.
  if ((found->node->mode & 0400) == 0) return std::unexpected(Error::fromErrno(EACCES, path));
  return std::make_unique<MemFolderHandle>(state_, found->node, path);
}

}  // namespace klovi::platform
